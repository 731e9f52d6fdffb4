"""The Macros tab in its test window, driven from another process: the list refreshed from the web service on
a press, a choice, a recording typed from outside and saved, its file as written, a playback stopped during
its wait and one that ends by itself."""

import json
import os
import shutil
import time
from pathlib import Path

import harness
from harness import wait_until
from setup_ui import Driver

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"
TITLE = "Quillane Macros"


class Tab:
    def __init__(self, log):
        self.log = log

    def run(self, *args):
        out = self.log.with_suffix(".out")
        out.unlink(missing_ok=True)
        code = harness.run_windows_tool([str(TOOLS / "macros_tab_driver.exe"), TITLE, *args], TOOLS, out)
        text = out.read_text(errors="replace")
        with open(self.log, "a") as log:
            log.write(f"> {' '.join(args)} ({code})\n{text}")
        assert code == 0, text
        return text.splitlines()

    def state(self):
        lines = self.run("state")
        return " ".join(lines)

    def wait_state(self, expected, timeout=10):
        return wait_until(lambda: self.state() == expected, timeout, what=f"the tab showing {expected!r}")


IDLE_NOTHING_CHOSEN = "Record|off Play|off status="
IDLE_WITHOUT_FILE = "Record|on Play|off status="
IDLE_WITH_FILE = "Record|on Play|on status="
RECORDING = "Stop/Save|on Play|off status=Status: Recording..."
PLAYING = "Record|off Stop|on status=Status: Playing..."


def close_window(window, tmp_path):
    """Closes the tab's window as a user would, then makes sure its process is gone."""
    if window.process.poll() is None:
        harness.run_windows_tool([str(TOOLS / "macros_tab_driver.exe"), TITLE, "close"], TOOLS, tmp_path / "close.log")
        try:
            window.wait_exit(timeout=10)
        except Exception:
            pass
    window.stop()


def test_choose_record_save_play_and_stop(webservice, program, appdata, tmp_path):
    webservice.script("macros.php", body={"status": "success",
                                          "data": [{"macroname": "Typing"}, {"macroname": "typing"},
                                                   {"macroname": "CON"}]})
    shutil.copy2(TOOLS / "macros_tab_window.exe", program.path)
    window = harness.WindowsProgram(program.path, "macros_tab_window.exe", tmp_path)
    try:
        window.wait_for_output("shown", timeout=20)
        tab = Tab(tmp_path / "driver.log")
        assert tab.state() == IDLE_NOTHING_CHOSEN

        # The press asks the web service before the list opens.
        tab.run("press-list")
        assert [r.endpoint for r in webservice.requests] == ["macros.php"]
        assert tab.run("items") == ["Typing", "typing", "CON"]
        # A device name is no macro: choosing it changes nothing.
        tab.run("select", "CON")
        assert tab.state() == IDLE_NOTHING_CHOSEN
        tab.run("select", "typing")
        assert tab.state() == IDLE_WITHOUT_FILE
        # A refresh keeps the very name chosen, letter case included: "Typing" is another macro's file.
        tab.run("press-list")
        assert tab.run("selected") == ["typing"]

        tab.run("click", "Record")
        assert tab.state() == RECORDING
        tab.run("type", "ab")
        time.sleep(2.5)
        tab.run("type", "c")
        tab.run("click", "Stop/Save")
        assert tab.state() == IDLE_WITH_FILE

        raw = (appdata.dir / "Macros" / "typing.pmr").read_bytes()
        text = raw.decode("ascii")
        events = json.loads(text)["events"]
        # The file's form: 4-space indentation, CR LF, nothing after the closing brace.
        assert text == json.dumps(json.loads(text), indent=4).replace("\n", "\r\n")
        keys = [(e["key"], e["pressed"]) for e in events if e["type"] == "keyboardEvent"]
        assert keys == [("a", True), ("a", False), ("b", True), ("b", False), ("c", True), ("c", False)], events
        pause = next(e for e in events if e["type"] == "keyboardEvent" and e["key"] == "c")
        assert pause["timestamp"] > 2.0, events

        # Stopped during its long wait: idle at once.
        tab.run("click", "Play")
        assert tab.state() == PLAYING
        tab.run("click", "Stop")
        assert tab.state() == IDLE_WITH_FILE

        # A run that ends by itself puts the tab back to idle.
        tab.run("click", "Play")
        assert tab.state() == PLAYING
        tab.wait_state(IDLE_WITH_FILE, timeout=15)
        assert window.process.poll() is None
    finally:
        close_window(window, tmp_path)
    assert "Windows error" not in window.output(), window.output()


def test_a_session_expired_box_belongs_to_the_window_and_a_second_press_starts_nothing(webservice, program,
                                                                                        tmp_path):
    webservice.script("macros.php", body={"status": "invalidtoken"})
    shutil.copy2(TOOLS / "macros_tab_window.exe", program.path)
    window = harness.WindowsProgram(program.path, "macros_tab_window.exe", tmp_path)
    ui = Driver()
    try:
        window.wait_for_output("shown", timeout=20)
        tab = Tab(tmp_path / "driver.log")
        host = ui.wait_window("QuillaneMacrosTabWindow")
        tab.run("post-press-list")
        box = ui.wait_window("#32770", title="Session Expired")
        assert box.info["owner"] == host.hwnd
        list_box = host.control("ComboBox")
        assert not list_box["enabled"], "the list takes no press while its refresh runs"
        # A press that comes while the box is open (its message loop lets it through) asks nothing.
        tab.run("post-press-list")
        time.sleep(2)
        assert [r.endpoint for r in webservice.requests] == ["macros.php"]
        assert len(ui.windows("#32770")) == 1
        box.click("OK")
        ui.wait_gone(box)
        wait_until(lambda: host.control("ComboBox")["enabled"], 10, what="the list enabled again")
        assert tab.state() == IDLE_NOTHING_CHOSEN
    finally:
        close_window(window, tmp_path)
