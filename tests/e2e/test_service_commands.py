"""The remote commands in the real service under Wine: the shutdown command lines reach an intercepting
shutdown.bat, a message window opens and closes on the relay's word, a macro started by name types into a
window until it is stopped, and malformed commands are reported and answered with nothing while the service
keeps running."""

import json
import os
import time
from pathlib import Path

import harness
import winerun

from command_intercept import read_intercepted, write_intercepts
from harness import one_line, run_windows_tool, wait_until
from test_service_connection import USERHASH, registered_config, setup_list

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"
# What the service sends of its own accord; a command is never answered.
PERIODIC = {"updatescreentime", "setpcisalive", "sendpcinfo", "screenshot", "updateresourceusage",
            "updatetasklist"}


def command(name, data=None, with_data=True):
    message = {"action": "cmdcommand", "userhash": USERHASH, "pctoken": "", "command": name}
    if with_data:
        message["data"] = data
    return one_line(message)


def window_open(title, log):
    return run_windows_tool([str(TOOLS / "find_window.exe"), title], TOOLS, log) == 0


def start(webservice, relays, appdata, run_service, extra_env=None):
    server = relays(1)[0]
    setup_list(webservice, [server])
    appdata.write("config.json", registered_config())
    appdata.write("pcsettings.json", {"automaticshutdown": "Never"})
    service = run_service(extra_env)
    conn = server.wait_for_connection(timeout=15).id
    server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", conn_id=conn, timeout=10)
    return server, conn, service


def test_power_commands_run_their_command_lines_and_malformed_ones_run_nothing(webservice, relays, appdata,
                                                                               run_service, tmp_path):
    log = tmp_path / "intercepted.log"
    server, conn, service = start(webservice, relays, appdata, run_service,
                                  write_intercepts(tmp_path / "intercept", log))
    malformed = [
        one_line({"action": "cmdcommand", "userhash": USERHASH, "pctoken": "", "data": {}}),
        command(5),
        command("cmdsetvolume", with_data=False),
        command("cmdsetvolume", {"volumevalue": "loud"}),
        command("cmdsendmessage", {"message": "no title"}),
        command("cmdstopmacro", with_data=False),
        command("cmdstartmacro", {"macroname": "..\\..\\config"}),
    ]
    for text in malformed:
        server.send(conn, text)
    server.send(conn, command("cmdformatdisk", {}))
    service.wait_for_output("cmdstartmacro is dropped", timeout=10)
    dropped = [line for line in service.lines() if "remote command" in line]
    assert len(dropped) == len(malformed), service.lines()

    server.send(conn, command("cmdpoweroff", with_data=False))
    server.send(conn, command("cmdreboot", {}))
    lines = wait_until(lambda: len(read_intercepted(log)) >= 2 and read_intercepted(log), 15,
                       what="both shutdown command lines")
    assert lines == ["shutdown /s /f /t 0", "shutdown /r /f /t 0"]
    assert service.process.poll() is None
    actions = {json.loads(m.text)["action"] for m in server.messages(conn)}
    assert actions <= PERIODIC, actions


def test_a_message_window_opens_and_closes_on_request(webservice, relays, appdata, run_service, tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    title = "Quillane e2e notice"
    find_log = tmp_path / "find_window.log"
    server.send(conn, command("cmdsendmessage", {"title": title, "message": "<h1>Time is up</h1><noclose>"}))
    wait_until(lambda: window_open(title, find_log), 10, interval=0.3, what="the message window")
    server.send(conn, command("cmdclosemessage", with_data=False))
    # The first close check comes 2 s after opening; without a window manager Wine takes up to 2 s more to
    # take the window away.
    wait_until(lambda: not window_open(title, find_log), 10, interval=0.3, what="the message window to close")
    assert service.process.poll() is None


def test_a_macro_started_by_name_types_and_a_stop_ends_it(webservice, relays, appdata, run_service, tmp_path):
    typed = tmp_path / "typed.txt"
    title = "Quillane typing target"
    target = harness.WindowsProgram(TOOLS, str(TOOLS / "text_window.exe"), tmp_path,
                                    args=(title, winerun.windows_path(typed)))
    try:
        wait_until(lambda: typed.exists(), 10, what="the text window")
        keys = []
        for ch in "abc":
            keys += [{"type": "keyboardEvent", "key": ch, "timestamp": 0.2, "pressed": True},
                     {"type": "keyboardEvent", "key": ch, "timestamp": 0.05, "pressed": False}]
        # A long wait before the last key: the stop comes during it.
        keys += [{"type": "keyboardEvent", "key": "z", "timestamp": 6, "pressed": True},
                 {"type": "keyboardEvent", "key": "z", "timestamp": 0.05, "pressed": False}]
        (appdata.dir / "Macros").mkdir(exist_ok=True)
        (appdata.dir / "Macros" / "typer.pmr").write_text(json.dumps({"events": keys}, indent=4))
        server, conn, service = start(webservice, relays, appdata, run_service)

        server.send(conn, command("cmdstartmacro", {"macroname": "typer"}))
        wait_until(lambda: typed.read_text() == "abc", 15, what="the macro's keys in the text window")
        server.send(conn, command("cmdstopmacro", None))
        time.sleep(8)
        assert typed.read_text() == "abc", "the stopped macro went on typing"
        assert service.process.poll() is None
        actions = {json.loads(m.text)["action"] for m in server.messages(conn)}
        assert actions <= PERIODIC, actions
    finally:
        target.stop()


def test_macros_whose_names_end_in_a_dot_or_a_blank_play(webservice, relays, appdata, run_service, tmp_path):
    # ".pmr" follows the name, so Windows keeps "v2..pmr" and "night run .pmr" as they are.
    typed = tmp_path / "typed.txt"
    target = harness.WindowsProgram(TOOLS, str(TOOLS / "text_window.exe"), tmp_path,
                                    args=("Quillane name target", winerun.windows_path(typed)))
    try:
        wait_until(lambda: typed.exists(), 10, what="the text window")
        (appdata.dir / "Macros").mkdir(exist_ok=True)
        for name, ch in (("v2.", "v"), ("night run ", "n")):
            keys = [{"type": "keyboardEvent", "key": ch, "timestamp": 0.2, "pressed": True},
                    {"type": "keyboardEvent", "key": ch, "timestamp": 0.05, "pressed": False}]
            (appdata.dir / "Macros" / (name + ".pmr")).write_text(json.dumps({"events": keys}, indent=4))
        server, conn, service = start(webservice, relays, appdata, run_service)

        server.send(conn, command("cmdstartmacro", {"macroname": "v2."}))
        wait_until(lambda: typed.read_text() == "v", 15, what="the keys of the macro \"v2.\"")
        # A start while the first run still plays would only stop it.
        time.sleep(1)
        server.send(conn, command("cmdstartmacro", {"macroname": "night run "}))
        wait_until(lambda: typed.read_text() == "vn", 15, what="the keys of the macro \"night run \"")
        assert not [line for line in service.lines() if "remote command" in line], service.lines()
        # The text window runs at our level: no run is said to miss it.
        assert not [line for line in service.lines() if "administrator" in line], service.lines()
    finally:
        target.stop()
