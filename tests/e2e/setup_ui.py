"""Driving the setup application's windows from another process, through tests/tools/ui_driver.exe.

Each call runs the driver under Wine with its output in a file (never a pipe) and returns its JSON answer.
Windows are found by their class: QuillaneLogin, QuillaneHome, QuillaneConfirm, and #32770 for message boxes.
"""

import json
import os
import subprocess
import tempfile
from pathlib import Path

from harness import WINE, wait_until

RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"

# WS_VISIBLE, WS_DISABLED, WS_THICKFRAME, WS_MAXIMIZEBOX, ES_PASSWORD, ES_READONLY.
WS_VISIBLE = 0x10000000
WS_DISABLED = 0x08000000
WS_THICKFRAME = 0x00040000
WS_MAXIMIZEBOX = 0x00010000
ES_PASSWORD = 0x0020
ES_READONLY = 0x0800


def button_kind(control):
    """"push", "radio" or "group" for a control of the Button class, else None."""
    if control["class"] != "Button":
        return None
    return {0: "push", 1: "push", 4: "radio", 9: "radio", 7: "group"}.get(control["style"] & 0xF, "other")


# Wine's own word on why a program could not start or run (no display, a driver that did not load) reaches
# the driver's error output, which is shown only when a run fails.
DRIVER_ENV = {**os.environ, "WINEDEBUG": "-all,err+winediag"}

# The driver's commands that only look.
QUERIES = {"windows", "controls", "focus", "regget", "processes", "cursor"}


class Driver:
    def __init__(self, env=None):
        """env: the environment of the Wine session whose windows it drives (the caller's by default)."""
        self.exe = str(Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "tests" / "tools" / "ui_driver.exe")
        self.env = DRIVER_ENV if env is None else {**env, "WINEDEBUG": DRIVER_ENV["WINEDEBUG"]}

    def run(self, *args):
        # A query whose run ended without a word (code 1 and nothing on either output: Wine's loader failed to
        # map its shared user data, which scripts/test keeps from happening by running without address-space
        # randomisation; a run of pytest alone may still meet it), or
        # whose Wine loader died at its own exit (seen in the demo, several prefixes at work: code 127 and
        # ld.so's "Inconsistency detected" assertion), is asked once more; a command that acts is never repeated.
        for _ in range(2 if args[0] in QUERIES else 1):
            code, out, err = self._run_once(args)
            if code == 0:
                return json.loads(out.decode("utf-8"))
            if err.strip() and b"Inconsistency detected by ld.so" not in err:
                break
        raise AssertionError(f"ui_driver {' '.join(map(str, args))} ended with {code}: "
                             f"{err.decode(errors='replace')}")

    def _run_once(self, args):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.call([WINE, self.exe, *map(str, args)], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=err, timeout=60, env=self.env)
            out.seek(0)
            err.seek(0)
            return code, out.read(), err.read()

    def windows(self, cls=None):
        return [w for w in self.run("windows") if cls is None or w["class"] == cls]

    def wait_window(self, cls, timeout=40, title=None, title_prefix=None):
        def found():
            for w in self.windows(cls):
                if (title is None or w["text"] == title) and w["text"].startswith(title_prefix or ""):
                    return Window(self, w)
            return None
        return wait_until(found, timeout, interval=0.2, what=f"a {cls} window")

    def wait_gone(self, window, timeout=40):
        wait_until(lambda: all(w["hwnd"] != window.hwnd for w in self.windows()), timeout, interval=0.2,
                   what=f"the {window.cls} window to close")

    def reg_value(self, key, name):
        return self.run("regget", key, name)

    def processes(self, name):
        return self.run("processes", name)

    def cursor(self):
        return self.run("cursor")


class Window:
    """A top-level window and its controls, as the driver saw it when it was found."""

    def __init__(self, driver, info):
        self.driver = driver
        self.info = info
        self.hwnd = info["hwnd"]
        self.cls = info["class"]
        self.title = info["text"]

    def controls(self, cls=None, text=None):
        found = self.driver.run("controls", self.hwnd)
        return [c for c in found if (cls is None or c["class"] == cls) and (text is None or c["text"] == text)]

    def control(self, cls=None, text=None, kind=None):
        found = [c for c in self.controls(cls, text) if kind is None or button_kind(c) == kind]
        assert len(found) == 1, f"expected one {cls} {text!r} in {self.cls}, found {found}"
        return found[0]

    def texts(self, cls="Static"):
        return [c["text"] for c in self.controls(cls) if c["visible"]]

    def click(self, text, kind="push"):
        self.driver.run("click", self.control("Button", text, kind)["hwnd"])

    def set_text(self, control, text):
        self.driver.run("settext", control["hwnd"], text)

    def select(self, control, index):
        self.driver.run("select", control["hwnd"], index)

    def close(self):
        self.driver.run("close", self.hwnd)

    def refresh(self):
        for w in self.driver.windows():
            if w["hwnd"] == self.hwnd:
                self.info = w
                return self
        raise AssertionError(f"the {self.cls} window is gone")


def message_box(driver, title, timeout=40):
    """Waits for a message box titled `title`; gives its text and presses OK."""
    box = driver.wait_window("#32770", timeout, title=title)
    text = [c["text"] for c in box.controls("Static") if c["text"]]
    box.click("OK")
    driver.wait_gone(box)
    return text[-1] if text else ""


def capture(window, path, client=False):
    """Saves the window as it is on the screen as a PNG: its outer rectangle, or with `client` its client
    area only (the test display has no Marlett font, so Wine draws the caption buttons as letters)."""
    from PIL import ImageGrab

    info = window.refresh().info
    left, top, right, bottom = info["rect"]
    if client:
        (left, top), (width, height) = info["client_origin"], info["client"]
        right, bottom = left + width, top + height
    # Its folder may not be there yet: the scenarios that save pictures run in any order, side by side.
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    ImageGrab.grab(bbox=(left, top, right, bottom), xdisplay=os.environ["DISPLAY"]).save(path)
    return path
