# Builds QuillaneWindowsChecks.zip from QUILLANE_CHECK_KIT_SUITES and QUILLANE_CHECK_KIT_HELPERS (targets)
# with pack.cmake, and registers the run of its run.cmd under Wine as the test win32_check_kit.
set(kit_zip "${CMAKE_BINARY_DIR}/QuillaneWindowsChecks.zip")
set(kit_source "${CMAKE_CURRENT_LIST_DIR}")
set(kit_suites "")
foreach(target IN LISTS QUILLANE_CHECK_KIT_SUITES)
  list(APPEND kit_suites "$<TARGET_FILE:${target}>")
endforeach()
set(kit_helpers "")
foreach(target IN LISTS QUILLANE_CHECK_KIT_HELPERS)
  list(APPEND kit_helpers "$<TARGET_FILE:${target}>")
endforeach()
# "|" between the files: a ";" would split the argument on its way through the build tool's shell.
list(JOIN kit_suites "|" kit_suites)
list(JOIN kit_helpers "|" kit_helpers)
# What goes into the kit, in a file of its own: scripts/release packs the same files again, signed.
set(kit_inputs "${CMAKE_BINARY_DIR}/check-kit-inputs.cmake")
file(GENERATE OUTPUT "${kit_inputs}" CONTENT "\
set(BUILD_DIR \"${CMAKE_BINARY_DIR}\")
set(SUITES \"${kit_suites}\")
set(HELPERS \"${kit_helpers}\")
set(SOURCE \"${kit_source}\")
set(STRIP \"${CMAKE_STRIP}\")
")
add_custom_command(OUTPUT "${kit_zip}"
  COMMAND "${CMAKE_COMMAND}"
    "-DINPUTS=${kit_inputs}"
    "-DSTAGE=${CMAKE_BINARY_DIR}/check-kit"
    "-DZIP=${kit_zip}"
    -P "${kit_source}/pack.cmake"
  DEPENDS ${QUILLANE_CHECK_KIT_SUITES} ${QUILLANE_CHECK_KIT_HELPERS} "${kit_inputs}"
    "${kit_source}/pack.cmake" "${kit_source}/run.cmd.in" "${kit_source}/README.txt"
  COMMENT "Packing the Windows check kit"
  VERBATIM)
add_custom_target(check_kit ALL DEPENDS "${kit_zip}")

add_test(NAME win32_check_kit
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/peers/run_check_kit.py -- "${kit_zip}")
