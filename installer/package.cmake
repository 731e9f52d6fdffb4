# Builds the installer: run with cmake -P and
#   INPUTS   the file the build writes beside this target (installer/package-inputs.cmake in the build folder):
#            the stripped programs, makensis, the version and the icon
#   OUTFILE  the installer to write
#   SIGN     optional: a program run as SIGN FILE that signs FILE in place (scripts/sign). Then the programs
#            are signed in copies under WORK before they are packed (the build's own copies stay unsigned),
#            and makensis signs the uninstaller before it packs it and the installer once it is written.
#   WORK     with SIGN: a scratch folder for the signed copies
cmake_minimum_required(VERSION 3.25)
include("${INPUTS}")

set(service "${SERVICE_EXE}")
set(setup "${SETUP_EXE}")
set(helper "${HELPER_EXE}")
set(signing "")
if(SIGN)
  file(REMOVE_RECURSE "${WORK}")
  file(MAKE_DIRECTORY "${WORK}")
  foreach(program IN ITEMS service setup helper)
    get_filename_component(name "${${program}}" NAME)
    file(COPY_FILE "${${program}}" "${WORK}/${name}")
    set(${program} "${WORK}/${name}")
    execute_process(COMMAND "${SIGN}" "${${program}}" RESULT_VARIABLE signed)
    if(NOT signed EQUAL 0)
      message(FATAL_ERROR "${SIGN} could not sign ${name}")
    endif()
  endforeach()
  set(signing "-DSIGN=${SIGN}")
endif()

execute_process(
  COMMAND "${MAKENSIS}" -V2 "-DVERSION=${VERSION}" "-DNUMERIC_VERSION=${NUMERIC_VERSION}" "-DOUTFILE=${OUTFILE}"
          "-DSERVICE_EXE=${service}" "-DSETUP_EXE=${setup}" "-DHELPER_EXE=${helper}" "-DICON=${ICON}" ${signing}
          "${NSI}"
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "makensis could not build ${OUTFILE}")
endif()
