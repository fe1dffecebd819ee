# Builds a documentation example the way its reader does, outside this tree:
# installs the build (BUILD_DIR) into a prefix under WORK_DIR, configures the
# example (EXAMPLE_DIR) against the installed package with nothing else to
# find it by, builds it, and runs PROGRAM headless with the example's
# tap.script. Fails at the first step that fails.
#   cmake -D BUILD_DIR=... -D EXAMPLE_DIR=... -D WORK_DIR=... -D PROGRAM=...
#         [-D GENERATOR=...] [-D CXX=...] [-D LAUNCHER=...] [-D BUILD_TYPE=...] -P BuildOutside.cmake
foreach(required BUILD_DIR EXAMPLE_DIR WORK_DIR PROGRAM)
  if(NOT ${required})
    message(FATAL_ERROR "BuildOutside.cmake needs -D ${required}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
# The example's own code is held to the project's warnings.
set(configure -S ${EXAMPLE_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror")
foreach(setting GENERATOR:-G CXX:-DCMAKE_CXX_COMPILER= LAUNCHER:-DCMAKE_CXX_COMPILER_LAUNCHER=
                BUILD_TYPE:-DCMAKE_BUILD_TYPE=)
  string(REPLACE ":" ";" setting ${setting})
  list(GET setting 0 variable)
  list(GET setting 1 option)
  if(${variable})
    list(APPEND configure "${option}${${variable}}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} ${configure} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} COMMAND_ERROR_IS_FATAL ANY)
# The package hands the program the page process it installed, under the
# prefix: its web views need nothing of this build tree.
file(READ ${build}/walkie-talkie/PageProcessLocation.cpp location)
# Each MATCHES sets CMAKE_MATCH_1 anew: the path is kept before it is looked at.
set(pageProcess "")
if(location MATCHES "return \"([^\"]+)\"")
  set(pageProcess "${CMAKE_MATCH_1}")
endif()
string(FIND "${pageProcess}" "${prefix}/" underPrefix)
if(NOT underPrefix EQUAL 0 OR NOT EXISTS "${pageProcess}")
  message(FATAL_ERROR "The package does not hand the program its installed page process: ${location}")
endif()
execute_process(COMMAND ${build}/${PROGRAM} --headless --virtual-clock --script ${EXAMPLE_DIR}/tap.script
                COMMAND_ERROR_IS_FATAL ANY)
