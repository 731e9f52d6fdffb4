# Shared locations for scripts/bootstrap and scripts/test. Sourced, never run.
#
# Everything the build and the tests prepare outside the source tree lives under one cache folder, so a fresh
# clone reuses the mingw libjpeg-turbo and the Wine template prefix that an earlier run made.

QUILLANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUILLANE_CACHE=${QUILLANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillane}

# libjpeg-turbo cross-built for mingw-w64 from Debian's source package.
MINGW_JPEG_PREFIX="$QUILLANE_CACHE/mingw-libjpeg-turbo"

# The Wine template prefix, booted once; each test run copies it.
WINE_TEMPLATE="$QUILLANE_CACHE/wine-template"
# A HOME that the tests own: its .asoundrc makes a null ALSA device the default.
TEST_HOME="$QUILLANE_CACHE/test-home"

WINE_LOADER=/usr/lib/wine/wine64
WINESERVER_BIN=/usr/lib/wine/wineserver64

# The one Python that has the Debian test packages (another may come first on PATH).
PYTHON=/usr/bin/python3

export QUILLANE_ROOT QUILLANE_CACHE MINGW_JPEG_PREFIX WINE_TEMPLATE TEST_HOME WINE_LOADER WINESERVER_BIN PYTHON

# Wine 8's loader now and then fails to start a program: "failed to map the shared user data" (c0000018,
# conflicting addresses), before any of the program's code runs, so it ends with code 1 and, with WINEDEBUG=-all,
# without a word. Seen about once in a few thousand starts here, which the test runs and the demo, polling
# windows a few times a second, reach. The conflict comes from where Linux's address-space randomisation puts
# the loader's own mappings: with it off for these scripts (inherited by every program they start, Wine's
# included) 12,215 starts gave none, against 3 in 15,370 with it on. Call it before the first Wine program.
without_address_randomisation() {
  if [ -z "${QUILLANE_FIXED_LAYOUT:-}" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    export QUILLANE_FIXED_LAYOUT=1
    exec setarch "$(uname -m)" -R "$@"
  fi
}
