# One compile of the heavy headers per target instead of one per source file: nlohmann/json and GoogleTest
# take seconds to parse each time (json alone about 3.5 s under the sanitizers), far more than most of our own
# files. Only targets with many sources get one: for a program of one or two files, compiling the
# header once more costs as much as it saves. Run after the targets exist, so the source lists stay plain.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # With the compile cache, gcc must leave the #pragma of the precompiled header in its preprocessed output,
  # or the cache cannot tell which header a compile used.
  set(quillane_pch_option -fpch-preprocess)
endif()

function(quillane_precompile target)
  if(TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
    target_compile_options(${target} PRIVATE ${quillane_pch_option})
  endif()
endfunction()

# Native builds only: mingw's gcc 12 at -O2 reports its false array-bounds and stringop warnings from inside
# the standard and wchar headers when they come from a precompiled header (it keeps them quiet when the file
# itself parses them), and the warnings gate the build.
if(NOT WIN32)
  quillane_precompile(quillane_core <nlohmann/json.hpp>)
  quillane_precompile(unit_tests <gtest/gtest.h> <nlohmann/json.hpp>)
  quillane_precompile(quillane_bench <nlohmann/json.hpp>)
endif()
