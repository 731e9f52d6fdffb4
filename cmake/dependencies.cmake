# Third-party libraries, all from Debian packages. The native build uses the installed packages directly; the
# Windows build reuses the header-only ones and links libjpeg-turbo that scripts/bootstrap cross-built.

if(WIN32)
  # The mingw sysroot must not see /usr/include (glibc headers), so header-only packages are exposed through a
  # folder that holds nothing else.
  set(QUILLANE_THIRD_PARTY_INCLUDE "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${QUILLANE_THIRD_PARTY_INCLUDE}")
  file(CREATE_LINK /usr/include/nlohmann "${QUILLANE_THIRD_PARTY_INCLUDE}/nlohmann" SYMBOLIC)
  add_library(quillane_json INTERFACE)
  target_include_directories(quillane_json SYSTEM INTERFACE "${QUILLANE_THIRD_PARTY_INCLUDE}")

  if(NOT QUILLANE_MINGW_JPEG_PREFIX)
    if(DEFINED ENV{MINGW_JPEG_PREFIX})
      set(QUILLANE_MINGW_JPEG_PREFIX "$ENV{MINGW_JPEG_PREFIX}")
    elseif(DEFINED ENV{QUILLANE_CACHE})
      set(QUILLANE_MINGW_JPEG_PREFIX "$ENV{QUILLANE_CACHE}/mingw-libjpeg-turbo")
    else()
      set(QUILLANE_MINGW_JPEG_PREFIX "$ENV{HOME}/.cache/quillane/mingw-libjpeg-turbo")
    endif()
  endif()
  if(NOT EXISTS "${QUILLANE_MINGW_JPEG_PREFIX}/lib/libjpeg.a")
    message(FATAL_ERROR "mingw libjpeg-turbo not found in ${QUILLANE_MINGW_JPEG_PREFIX}: run scripts/bootstrap")
  endif()
  add_library(quillane_jpeg STATIC IMPORTED)
  set_target_properties(quillane_jpeg PROPERTIES
    IMPORTED_LOCATION "${QUILLANE_MINGW_JPEG_PREFIX}/lib/libjpeg.a"
    INTERFACE_INCLUDE_DIRECTORIES "${QUILLANE_MINGW_JPEG_PREFIX}/include")

  # GoogleTest from Debian's sources, compiled with the cross compiler.
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)

  # Programs run on PCs without mingw's DLLs.
  add_link_options(-static)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  add_library(quillane_json INTERFACE)
  target_link_libraries(quillane_json INTERFACE nlohmann_json::nlohmann_json)

  find_package(JPEG REQUIRED)
  add_library(quillane_jpeg INTERFACE)
  target_link_libraries(quillane_jpeg INTERFACE JPEG::JPEG)

  find_package(GTest REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(Threads REQUIRED)
endif()
