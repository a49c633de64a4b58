# cmake -DDOCUMENT=<markdown file> -DSOURCE=<C++ file> -P ExtractSnippets.cmake
#
# Writes the document's C++ blocks as one source file. All else becomes empty lines, so that the compiler names the
# document's own line numbers.
cmake_minimum_required(VERSION 3.25)

set(opening "```cpp\n")
string(LENGTH "${opening}" opening_length)

file(READ ${DOCUMENT} rest)
string(FIND "${rest}" "${opening}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${DOCUMENT} has no C++ block")
endif()

set(code "#line 1 \"${DOCUMENT}\"\n")
while(NOT start EQUAL -1)
  math(EXPR start "${start} + ${opening_length}")
  string(SUBSTRING "${rest}" 0 ${start} prose)
  string(SUBSTRING "${rest}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(SUBSTRING "${rest}" ${end} -1 rest)

  string(REGEX REPLACE "[^\n]+" "" empty_lines "${prose}")
  string(APPEND code "${empty_lines}${block}")
  string(FIND "${rest}" "${opening}" start)
endwhile()
file(WRITE ${SOURCE} "${code}")
