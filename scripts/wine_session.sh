# A private Wine session for the Windows suites of scripts/test and for scripts/soak run on its own. Sourced,
# never run.
#
# wine_session_start RUN_DIR prepares RUN_DIR (emptied first) with a copy of the booted template prefix, starts
# an Xvfb display and a persistent wineserver of its own, makes the stand-ins' certificates and trusts their CA
# inside the prefix, and exports what the Windows programs and the harness read. wine_session_stop ends the
# display and the wineserver it started (call it from the EXIT trap).

wine_session_xvfb_pid=

wine_session_start() {
  local run_dir=$1
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  # Each run gets its own copy of the booted template, so nothing a test leaves in the prefix reaches the next run.
  cp -a "$WINE_TEMPLATE" "$run_dir/prefix"

  export HOME="$TEST_HOME"
  export WINEPREFIX="$run_dir/prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINESERVER="$WINESERVER_BIN"

  # A display of our own: GDI capture and windows need one. Xvfb picks a free number itself and writes it to
  # the file, so runs started at the same moment never share a display.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp </dev/null >"$run_dir/xvfb.log" 2>&1 3>"$run_dir/display" &
  wine_session_xvfb_pid=$!
  local display=
  for _ in $(seq 100); do
    display=$(cat "$run_dir/display" 2>/dev/null || true)
    [ -n "$display" ] && [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  if [ -z "$display" ]; then
    cat "$run_dir/xvfb.log" >&2
    printf 'Xvfb did not start\n' >&2
    return 1
  fi
  export DISPLAY=":$display"
  # A persistent server makes each Windows program start in milliseconds instead of seconds. Its output goes
  # nowhere: it inherits the handles of whoever starts it.
  "$WINESERVER_BIN" -p </dev/null >/dev/null 2>&1
  # The first program of a prefix starts its background services, which keep the handles they inherit: start
  # them here with /dev/null, so that no later test's output pipe stays open after its program ends.
  "$WINE_LOADER" cmd /c exit </dev/null >/dev/null 2>&1
  # No X input method: the display has none, and with Xlib's built-in one, which Wine opens for every thread
  # that makes a window, a service whose twenty threads opened message windows at the same moment was seen to
  # die of a corrupted heap (3 runs in 24); without it, in none of 24.
  "$WINE_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v UseXIM /d N /f </dev/null >/dev/null 2>&1

  # The stand-ins' certificates, made fresh for each run. Their CA is trusted inside this run's prefix only; the
  # machine's own trust store never sees it, and the product never loosens its checks.
  "$PYTHON" "$QUILLANE_ROOT/console/testca.py" "$run_dir/certs" >"$run_dir/testca.log"
  if ! "$WINE_LOADER" "$QUILLANE_ROOT/build/windows/tests/tools/trust_ca.exe" "$run_dir/certs/ca.der" \
    </dev/null >"$run_dir/trust_ca.log" 2>&1; then
    cat "$run_dir/trust_ca.log"
    printf 'the test CA could not be trusted in the prefix\n' >&2
    return 1
  fi
  export QUILLANE_TEST_CERTS="$run_dir/certs"
  export QUILLANE_WINDOWS_BUILD="$QUILLANE_ROOT/build/windows"
}

wine_session_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER_BIN" -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$wine_session_xvfb_pid" ]; then
    kill "$wine_session_xvfb_pid" 2>/dev/null || true
    wait "$wine_session_xvfb_pid" 2>/dev/null || true
    wine_session_xvfb_pid=
  fi
}
