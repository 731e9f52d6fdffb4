"""The volume ceiling and the idle shutdown in the real service under Wine: Wine's endpoint volume refuses
every change, so the limiter's correction fails at every pass, with one line for all of them, while the
relay connection goes on; with "Never" the idle shutdown says it is off and no countdown window opens."""

import os
import time
from pathlib import Path

import command_intercept
import harness
from harness import wait_until
from test_service_connection import heartbeats, registered_config, setup_list

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"
COUNTDOWN_TITLE = "No Activity Detected"
CEILING_NOT_HELD = "The volume ceiling is not held: "


def window_open(title, log):
    return harness.run_windows_tool([str(TOOLS / "find_window.exe"), title], TOOLS, log) == 0


def test_the_limiter_reports_the_refused_volume_once_and_never_opens_no_countdown(webservice, relays, appdata,
                                                                                   run_service, tmp_path):
    server = relays(1)[0]
    setup_list(webservice, [server])
    appdata.write("config.json", registered_config())
    # Wine's endpoint reads 1.0: above a 50 % maximum that holds all day, so every pass corrects it, and
    # Wine refuses every time.
    appdata.write("pcsettings.json", {"maxvolume": 50, "automaticshutdown": "Never",
                                      "volumeschedule": "12 AM - 12 AM"})
    commands = tmp_path / "commands.log"
    service = run_service(command_intercept.write_intercepts(tmp_path / "bin", commands))
    conn = server.wait_for_connection(timeout=15).id

    service.wait_for_output(CEILING_NOT_HELD, timeout=10)
    refused_at = time.monotonic()
    limiter_lines = [line for line in service.lines() if line.startswith(CEILING_NOT_HELD)]
    assert len(limiter_lines) == 1 and "SetMasterVolumeLevelScalar failed: HRESULT 0x" in limiter_lines[0], \
        service.lines()

    # "Never" switches the idle shutdown off, and the service says so; one that read the setting as a time
    # would go on watching instead. (The shortest time is 5 minutes, longer than a scenario can wait for
    # the window itself.)
    service.wait_for_output('The idle shutdown is off: automatic shutdown is "Never"', timeout=10)
    # The connection carries on: heartbeats keep coming while the limiter tries again.
    wait_until(lambda: len([m for m in heartbeats(server, conn) if m.time > refused_at]) >= 3, 10,
               what="three heartbeats after the refused volume")
    # Two passes of the watcher, 5 s apart, have passed by now.
    while time.monotonic() - refused_at < 11:
        time.sleep(0.5)
    assert not window_open(COUNTDOWN_TITLE, tmp_path / "find_window.log")
    assert command_intercept.read_intercepted(commands) == []
    assert service.process.poll() is None
    # About ten more refused passes by now, and still the one line; the limiter never ended.
    assert len([line for line in service.lines() if line.startswith(CEILING_NOT_HELD)]) == 1
    assert not [line for line in service.lines() if line.startswith("The volume limiter stops")]
