include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_compile_features(KRSDKGost PUBLIC cxx_std_20)
target_include_directories(KRSDKGost PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(KRSDKGost PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
# Our threads are joined when the process exits, so the code must stay mapped until then, dlclose or not.
target_link_options(KRSDKGost PRIVATE LINKER:-z,nodelete LINKER:-z,relro,-z,now)
# The bridge exports names as common as `hmac`. A function of the host with such a name must not receive our keys.
target_link_options(KRSDKGost PRIVATE LINKER:-Bsymbolic-functions)
target_link_options(KRSDKGost PRIVATE LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/exports.map)
set_property(TARGET KRSDKGost PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports.map)
if(NOT KRSDK_SANITIZERS)
  target_link_options(KRSDKGost PRIVATE LINKER:--no-undefined)
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KRSDKGost)
install(TARGETS KRSDKGost EXPORT KRSDKGost)
install(DIRECTORY include/krsdk TYPE INCLUDE)
install(EXPORT KRSDKGost NAMESPACE KRSDKGost:: FILE KRSDKGostConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(KRSDKGostConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KRSDKGostConfigVersion.cmake DESTINATION ${package_dir})
