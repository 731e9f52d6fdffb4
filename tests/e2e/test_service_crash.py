"""A crashed service comes back by itself under Wine: made to fault from outside (a thread started at address 0
inside it, as a call through a null function pointer of its own would), it writes its dump and one line,
releases the key a playing macro held, and its new copy connects to the relay again within the first back-off;
a second crash soon after waits the 5 s of a loop first. And scripts/symbolize turns a dump and a crash line
into the function that faulted."""

import os
import re
import subprocess
import time
from pathlib import Path

import harness
import winerun

from harness import wait_until
from setup_ui import Driver, capture
from test_service_instance import TOOLS, shift_held_by_a_macro

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", ""))
CRASH_LINE = re.compile(r"Crash: access violation \(0xC0000005\) at 0x0 on thread (\d+) \(executing 0x0\); "
                        r"dump (quillaneservice-\d{8}-\d{6}-\d+\.dmp)")


def log_folder():
    users = Path(os.environ["WINEPREFIX"]) / "drive_c" / "users"
    local = [p for p in users.glob("*/AppData/Local") if p.parts[-3] != "Public"]
    assert len(local) == 1, local
    return local[0] / "Quillane" / "logs"


def forget_crashes():
    """The dumps and the crash history of earlier scenarios in this prefix would change the back-off."""
    folder = log_folder()
    for path in [*folder.glob("quillaneservice-*.dmp"), folder / "quillaneservice-crashes.json"]:
        path.unlink(missing_ok=True)


def fault(tmp_path, exe="quillaneservice.exe"):
    """A thread started at address 0 inside the one running `exe`."""
    out = tmp_path / "fault.log"
    assert harness.run_windows_tool([str(TOOLS / "fault_thread.exe"), exe], TOOLS, out) == 0, \
        out.read_text(errors="replace")


def test_a_service_made_to_fault_comes_back_with_its_dump_and_the_macros_key_up(webservice, relays, appdata,
                                                                                 run_service, tmp_path):
    forget_crashes()
    try:
        with shift_held_by_a_macro(webservice, relays, appdata, run_service, tmp_path) as (server, _, service,
                                                                                             assert_shift_up):
            check_comes_back(server, service, assert_shift_up, tmp_path)
    finally:
        forget_crashes()


def check_comes_back(server, service, assert_shift_up, tmp_path):
    fault(tmp_path)
    crash = service.wait_for_output(CRASH_LINE.pattern, 30)
    crashed_at = time.monotonic()
    dump = log_folder() / crash.group(2)
    # The first crash: at once, and within the first back-off the new copy is connected again.
    again = server.wait_for_connection(1, timeout=5).id
    back = time.monotonic() - crashed_at
    assert "The service starts again now" in service.output()
    assert dump.is_file() and dump.read_bytes()[:4] == b"MDMP", dump
    history = (log_folder() / "quillaneservice-crashes.json").read_text()
    assert history.startswith('{"crashes": 1, '), history
    assert_shift_up()

    # A second crash within ten minutes of running is a loop: the new copy waits 5 s before it goes on.
    server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", conn_id=again, timeout=10)
    fault(tmp_path)
    wait_until(lambda: len(CRASH_LINE.findall(service.output())) == 2, 30, what="the second crash line")
    second_at = time.monotonic()
    service.wait_for_output(r"The service crashed 2 times, the last after \d+ s of running: it starts again "
                            r"in 5 s", 10)
    service.wait_for_output(r"Started again after a crash: waiting 5 s before going on", 10)
    server.wait_for_connection(2, timeout=20)
    waited = time.monotonic() - second_at
    assert waited >= 5, f"connected {waited:.1f} s after the second crash, before its 5 s wait"
    assert len(list(log_folder().glob("quillaneservice-*.dmp"))) == 2
    print(f"first crash: connected again after {back:.1f} s; second: after {waited:.1f} s")


def test_the_setup_window_made_to_fault_says_so_in_one_box_and_does_not_restart(run_setup, tmp_path):
    for path in log_folder().glob("Quillane-*.dmp"):
        path.unlink()
    ui = Driver()
    setup = run_setup()
    ui.wait_window("QuillaneLogin")
    fault(tmp_path, "Quillane.exe")
    crash = setup.wait_for_output(r"Crash: access violation \(0xC0000005\) at 0x0 on thread \d+ \(executing 0x0\); "
                                  r"dump (Quillane-\d{8}-\d{6}-\d+\.dmp)", 30)
    box = ui.wait_window("#32770", 20, title="Quillane")
    capture(box, tmp_path / "setup-crash-box.png")
    text = " ".join(c["text"] for c in box.controls("Static") if c["text"])
    assert text.startswith("Quillane ended because of an error."), text
    assert crash.group(1) in text and "\\Quillane\\logs" in text, text
    # The frozen login window went; the box is the program's one window.
    assert [w["class"] for w in ui.windows() if w["class"] in ("QuillaneLogin", "#32770")] == ["#32770"]
    assert (log_folder() / crash.group(1)).is_file()
    box.click("OK")
    setup.wait_exit(20)
    time.sleep(2)
    assert ui.processes("Quillane.exe") == [], "the setup window started again"
    assert setup.output().count("Crash: ") == 1


def test_symbolize_names_the_function_that_faulted_from_a_dump_and_from_its_line(tmp_path):
    folder = tmp_path / "dumps"
    folder.mkdir()
    probe = BUILD / "tests" / "win32" / "crash_probe.exe"
    out = tmp_path / "probe.out"
    # Its exit code is the exception's, of which a Unix exit status keeps only the low byte.
    harness.run_windows_tool([str(probe), "access_violation", winerun.windows_path(folder)], probe.parent, out)
    line = out.read_text(errors="replace")
    dumps = list(folder.glob("crash_probe-*.dmp"))
    assert len(dumps) == 1, line

    def symbolize(path):
        result = subprocess.run([str(ROOT / "scripts" / "symbolize"), str(path)], capture_output=True,
                                text=True, timeout=180, stdin=subprocess.DEVNULL)
        assert result.returncode == 0, result.stderr
        return result.stdout

    frames = symbolize(dumps[0]).splitlines()
    assert frames[0].startswith("#0  probe_write_through_null at tests/win32/crash_probe.cpp:"), frames
    assert any(" wmain at tests/win32/crash_probe.cpp:" in f for f in frames), frames
    places = symbolize(out)
    assert places.startswith("probe_write_through_null at tests/win32/crash_probe.cpp:"), places
