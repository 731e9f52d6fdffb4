"""One service per user under Wine: a second copy ends by itself and the relay keeps one connection; "Restart
Service" asks the running service to end, so a key that a playing macro holds is released; and the setup
window names the installed service in the Run value wherever it was started from."""

import contextlib
import json
import os
import time
from pathlib import Path

import pytest

import harness
import winerun

from harness import wait_until
from setup_ui import RUN_KEY, Driver
from test_service_commands import command, start
from test_service_connection import registered_config
from test_setup_app import log_in, open_home

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"
VK_LSHIFT = 160


@pytest.fixture
def ui():
    return Driver()


def accepted(server):
    return [c for c in server.connections() if c.accepted]


def test_a_second_copy_ends_by_itself_and_the_relay_keeps_one_connection(webservice, relays, appdata,
                                                                          run_service):
    server, conn, first = start(webservice, relays, appdata, run_service)
    second = run_service()
    assert second.wait_exit(15) != 0, "the second copy gave up"
    # Long enough for a second copy that had gone on to fetch the list and connect.
    time.sleep(6)
    assert first.process.poll() is None
    assert [c.id for c in accepted(server)] == [conn]
    assert server.connection(conn).open
    # Both copies write to the scenario's one log.
    lines = second.lines()
    assert lines.count("Another copy of the service runs for this user; this one ends") == 1, lines
    assert len([line for line in lines if line.startswith("Connected to")]) == 1, lines


def macro(name, events, appdata):
    (appdata.dir / "Macros").mkdir(exist_ok=True)
    (appdata.dir / "Macros" / f"{name}.pmr").write_text(json.dumps({"events": events}, indent=4))


def key(name, pressed, wait=0.05):
    return {"type": "keyboardEvent", "key": name, "timestamp": wait, "pressed": pressed}


@contextlib.contextmanager
def shift_held_by_a_macro(webservice, relays, appdata, run_service, tmp_path):
    """The service connected and playing a macro that holds Shift down, with a key log watching; gives the
    relay, the connection, the service and a check that Shift went up after it was pressed."""
    keys = tmp_path / "keys.log"
    key_log = harness.WindowsProgram(TOOLS, str(TOOLS / "key_log.exe"), tmp_path,
                                     args=(winerun.windows_path(keys),))
    try:
        wait_until(lambda: keys.exists() and "ready" in keys.read_text(), 10, what="the key log")
        # Shift goes down for good: the run then waits a minute before its next key.
        macro("shifted", [key("Key.shift", True, 0.2), key("a", True), key("a", False),
                          key("z", True, 60), key("z", False)], appdata)
        server, conn, service = start(webservice, relays, appdata, run_service)
        server.send(conn, command("cmdstartmacro", {"macroname": "shifted"}))
        wait_until(lambda: f"down {VK_LSHIFT}" in keys.read_text().splitlines(), 15, what="Shift pressed")

        def assert_shift_up():
            seen = keys.read_text().splitlines()
            after = seen[len(seen) - seen[::-1].index(f"down {VK_LSHIFT}"):]
            assert f"up {VK_LSHIFT}" in after, f"Shift was left held: {seen}"

        yield server, conn, service, assert_shift_up
    finally:
        key_log.stop()


def test_restart_service_while_a_macro_holds_shift_leaves_shift_up(webservice, relays, appdata, run_service,
                                                                    run_setup, ui, tmp_path):
    with shift_held_by_a_macro(webservice, relays, appdata, run_service, tmp_path) as (server, _, service,
                                                                                         assert_shift_up):
        _, home = open_home(webservice, appdata, run_setup, ui, config=registered_config())
        home.click("Restart Service")
        assert service.wait_exit(20) == 0, "the service ended on request"
        assert "The service ends on request" in service.output()
        assert_shift_up()
        server.wait_for_connection(1, timeout=40)
        wait_until(lambda: len(ui.processes("quillaneservice.exe")) == 1, 20, what="one service running")


def test_started_from_another_folder_the_run_value_names_the_installed_service(webservice, appdata, program,
                                                                               ui, tmp_path):
    drive_c = Path(os.environ["WINEPREFIX"]) / "drive_c"
    webservice.script("getpcname.php", body={"status": "success", "pchash": "ph-1", "pcname": "Counter-1"})
    appdata.write("config.json", {"userhash": "uh-1", "username": "", "pchash": "ph-1", "whatpcid": "pchash"})
    harness.run_windows_tool(["reg", "add", r"HKCU\Software\Wine\AppDefaults\Quillane.exe\X11 Driver", "/v",
                              "Decorated", "/d", "N", "/f"], program.path, tmp_path / "reg.log")
    setup = harness.WindowsProgram(drive_c, str(program.path / "Quillane.exe"), tmp_path)
    try:
        log_in(ui.wait_window("QuillaneLogin"), "operator", "secret")
        ui.wait_window("QuillaneHome")
        expected = '"z:' + str(program.path / "quillaneservice.exe").replace("/", "\\") + '"'
        assert ui.reg_value(RUN_KEY, "Quillane").lower() == expected.lower()
    finally:
        setup.stop()
        harness.run_windows_tool(["reg", "delete", "HKCU\\" + RUN_KEY, "/v", "Quillane", "/f"],
                                 program.path, tmp_path / "reg.log")
