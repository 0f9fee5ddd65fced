# Keeps the layers true: the portable core includes only the standard library, the platform
# interfaces and the core folders below its own; never an operating system's folder, a toolkit, or
# a system header.
#   cmake -DQO_SOURCE_DIR=<repository> -P CheckIncludes.cmake
# Lists every include that breaks a rule and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT QO_SOURCE_DIR)
  message(FATAL_ERROR "QO_SOURCE_DIR is not set")
endif()

# Core folders, lowest first. A folder may include its own headers and those of lower folders;
# folders of one level do not include each other. The interfaces in src/platform (its files, not
# its subfolders) are the lowest level.
set(levels
  "platform"
  "logging"
  "settings"
  "link controller"
  "modules"
  "app")

# System headers the core still includes (none: file appends, replaces and reads, local time and
# folders go through the platform layer).
set(allowed_system_headers "")

set(level_of_platform 0)
set(core_folders "")
set(level 0)
foreach(entry IN LISTS levels)
  string(REPLACE " " ";" folders "${entry}")
  foreach(folder IN LISTS folders)
    set(level_of_${folder} ${level})
    list(APPEND core_folders ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(violations "")
foreach(folder IN LISTS core_folders)
  if(folder STREQUAL "platform")
    file(GLOB files RELATIVE ${QO_SOURCE_DIR}
      ${QO_SOURCE_DIR}/src/platform/*.h ${QO_SOURCE_DIR}/src/platform/*.cpp)
  else()
    file(GLOB_RECURSE files RELATIVE ${QO_SOURCE_DIR}
      ${QO_SOURCE_DIR}/src/${folder}/*.h ${QO_SOURCE_DIR}/src/${folder}/*.cpp)
  endif()
  foreach(file IN LISTS files)
    file(STRINGS ${QO_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(header "${CMAKE_MATCH_1}")
        # The standard library's headers have plain lower-case names without an extension.
        if(NOT header MATCHES "^[a-z_0-9]+$" AND NOT "${file}:${header}" IN_LIST allowed_system_headers)
          list(APPEND violations "${file}: system or toolkit header <${header}>")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header "${CMAKE_MATCH_1}")
        if(NOT header MATCHES "/")
          continue()  # generated in the build folder, e.g. the version header
        endif()
        string(REGEX MATCH "^[^/]+" target "${header}")
        if(target STREQUAL "platform" AND header MATCHES "^platform/[^/]+/")
          list(APPEND violations "${file}: operating system layer \"${header}\"")
        elseif(NOT DEFINED level_of_${target})
          list(APPEND violations "${file}: outside the core \"${header}\"")
        elseif(NOT target STREQUAL folder AND
               NOT level_of_${target} LESS level_of_${folder})
          list(APPEND violations "${file}: ${folder} reaches up to \"${header}\"")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

# The tests' support library (tests/support) sits above the program: it may include src/'s public
# headers (the core folders' and the platform interfaces), its own headers, and system or test
# framework headers; not an operating system's layer, a face, a private header of a layer or
# another test folder. Nothing in src/ or tools/ includes it.
file(GLOB_RECURSE support_files RELATIVE ${QO_SOURCE_DIR}
  ${QO_SOURCE_DIR}/tests/support/*.h ${QO_SOURCE_DIR}/tests/support/*.cpp)
if(NOT support_files)
  list(APPEND violations "tests/support: no sources found")
endif()
foreach(file IN LISTS support_files)
  file(STRINGS ${QO_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]+" target "${header}")
    if(header MATCHES "^platform/[^/]+/")
      list(APPEND violations "${file}: operating system layer \"${header}\"")
    elseif(header MATCHES "_impl\\.h$")
      list(APPEND violations "${file}: a layer's private header \"${header}\"")
    elseif(NOT header MATCHES "/" OR
           (NOT target STREQUAL "support" AND NOT DEFINED level_of_${target}))
      list(APPEND violations "${file}: neither src/'s public headers nor tests/support \"${header}\"")
    elseif(NOT EXISTS ${QO_SOURCE_DIR}/src/${header} AND
           NOT EXISTS ${QO_SOURCE_DIR}/tests/${header})
      list(APPEND violations "${file}: no such header \"${header}\"")
    endif()
  endforeach()
endforeach()
file(GLOB_RECURSE program_files RELATIVE ${QO_SOURCE_DIR}
  ${QO_SOURCE_DIR}/src/*.h ${QO_SOURCE_DIR}/src/*.cpp
  ${QO_SOURCE_DIR}/tools/*.h ${QO_SOURCE_DIR}/tools/*.cpp)
foreach(file IN LISTS program_files)
  file(STRINGS ${QO_SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(support|tests)/")
  foreach(line IN LISTS lines)
    list(APPEND violations "${file}: the program reaches into the tests: ${line}")
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes break the layering:\n  ${text}")
endif()
list(LENGTH core_folders count)
list(LENGTH support_files support_count)
message(STATUS "Includes of ${count} core folders and ${support_count} test-support files keep the layering")
