# The library, and the same objects as an archive through which tests reach what the library hides.
add_library(KRSDKGost SHARED)
add_library(KRSDKGost::KRSDKGost ALIAS KRSDKGost)
add_library(krsdk_internals STATIC EXCLUDE_FROM_ALL)
target_include_directories(krsdk_internals INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

# krsdk_layer(<name> SEES <folder>...)
#
# A layer compiles against a view of the tree that holds only the given folders, so an #include against the arrows
# fails to build.
function(krsdk_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" SEES)
  set(view ${PROJECT_BINARY_DIR}/layers/${name})
  foreach(folder IN LISTS arg_SEES)
    cmake_path(GET folder PARENT_PATH parent)
    file(MAKE_DIRECTORY ${view}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  add_library(krsdk_layer_${name} INTERFACE)
  target_include_directories(krsdk_layer_${name} INTERFACE ${view} ${PROJECT_SOURCE_DIR}/include)
endfunction()

# krsdk_component(<name> LAYER <layer> SOURCES <file>... [USES <third-party target>...])
function(krsdk_component name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" LAYER "SOURCES;USES")
  add_library(${name} OBJECT ${arg_SOURCES})
  set(uses fmt::fmt Threads::Threads ${arg_USES})
  target_link_libraries(${name} PRIVATE krsdk_layer_${arg_LAYER} ${uses})
  foreach(library KRSDKGost krsdk_internals)
    target_sources(${library} PRIVATE $<TARGET_OBJECTS:${name}>)
  endforeach()
  target_link_libraries(KRSDKGost PRIVATE ${uses})
  target_link_libraries(krsdk_internals PUBLIC ${uses})
endfunction()
