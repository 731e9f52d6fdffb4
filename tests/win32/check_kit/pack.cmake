# Packs the check kit: run with cmake -P and
#   BUILD_DIR  the build folder, whose layout the kit keeps (the suites find files by their paths in it)
#   SUITES     the suites' programs, "|" between them, run in this order
#   HELPERS    the files the suites start or read, "|" between them
#   SOURCE     this folder (run.cmd.in, README.txt)
#   STAGE      a scratch folder, emptied first
#   ZIP        the zip to write
#   STRIP      the toolchain's strip, for copies without debug information (the programs shrink to a tenth)
#   SIGN       optional: a program run as SIGN FILE that signs FILE in place (scripts/release's scripts/sign),
#              run on every program of the kit
# or with INPUTS, a file that sets the first five (the build writes check-kit-inputs.cmake).
cmake_minimum_required(VERSION 3.25)
if(INPUTS)
  include("${INPUTS}")
endif()

set(kit "${STAGE}/QuillaneWindowsChecks")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${kit}")

string(REPLACE "|" ";" suites "${SUITES}")
string(REPLACE "|" ";" helpers "${HELPERS}")
set(calls "")
foreach(file IN LISTS suites helpers)
  file(RELATIVE_PATH inside "${BUILD_DIR}" "${file}")
  if(inside MATCHES "^\\.\\./")
    message(FATAL_ERROR "${file} is outside the build folder ${BUILD_DIR}")
  endif()
  get_filename_component(folder "${kit}/${inside}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${STRIP}" --strip-debug -o "${kit}/${inside}" "${file}" RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "${STRIP} could not copy ${file}")
  endif()
  if(SIGN AND inside MATCHES "\\.(exe|dll)$")
    execute_process(COMMAND "${SIGN}" "${kit}/${inside}" RESULT_VARIABLE signed)
    if(NOT signed EQUAL 0)
      message(FATAL_ERROR "${SIGN} could not sign ${inside}")
    endif()
  endif()
  if(file IN_LIST suites)
    get_filename_component(name "${file}" NAME_WE)
    string(REPLACE "/" "\\" windows_path "${inside}")
    string(APPEND calls "call :suite ${name} \"${windows_path}\"\n")
  endif()
endforeach()

# cmd.exe reads labels reliably only in a file of CR LF lines.
file(READ "${SOURCE}/run.cmd.in" runner)
string(REPLACE "@QUILLANE_KIT_CALLS@\n" "${calls}" runner "${runner}")
string(REPLACE "\n" "\r\n" runner "${runner}")
file(WRITE "${kit}/run.cmd" "${runner}")
file(READ "${SOURCE}/README.txt" readme)
string(REPLACE "\n" "\r\n" readme "${readme}")
file(WRITE "${kit}/README.txt" "${readme}")

file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip QuillaneWindowsChecks
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "the kit could not be zipped into ${ZIP}")
endif()
