"""One PC of the demo's shop under Wine: a copy of the booted prefix, a HOME, a screen and a wineserver of its own.

    pc = WinePc(folder, "PC-01").start(ca_der)   # display=":0" puts its windows on a display of yours
    pc.env()                                     # the environment of a Windows program of this PC
    pc.spawn([WINE, "notepad"], log)             # ended by stop()
    pc.stop()                                    # its programs, its wineserver and its Xvfb

Each PC gets its own Xvfb (1280 x 800) unless it is given a display, so the programs of one PC never draw on
another's screen and every service captures a screen of its own. start() writes the Xvfb's process id into
the folder, so that a shell whose Python died can still end it.
"""

import os
import shutil
import subprocess
import time
from pathlib import Path

from winerun import environment

WINE = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER_BIN", "/usr/lib/wine/wineserver64")
SCREEN = "1280x800x24"
QUIET = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


class WinePc:
    def __init__(self, folder, name, display=None):
        self.folder = Path(folder).resolve()  # Wine takes only an absolute WINEPREFIX
        self.name = name
        self.prefix = self.folder / "prefix"
        self.home = self.folder / "home"
        self.display = display
        self.xvfb = None
        self.processes = []

    def env(self, extra=None):
        return environment({"HOME": str(self.home), "WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
                            "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINESERVER": WINESERVER,
                            "DISPLAY": self.display or "", **(extra or {})})

    def start(self, ca_der, trust_tool):
        """Prepares the PC; raises RuntimeError with the reason when a step fails."""
        if self.folder.exists():
            shutil.rmtree(self.folder)
        self.folder.mkdir(parents=True)
        # A fresh copy of the booted template: a new PC every time. The HOME's null sound device comes along.
        for source, target in ((os.environ["WINE_TEMPLATE"], self.prefix), (os.environ["TEST_HOME"], self.home)):
            if subprocess.call(["cp", "-a", source, str(target)], **QUIET) != 0:
                raise RuntimeError(f"could not copy {source}")
        if not self.display:
            self.display = self._start_xvfb()
        # A persistent server makes each program start in milliseconds; its output goes nowhere, since it
        # keeps the handles of whoever starts it.
        subprocess.call([WINESERVER, "-p"], env=self.env(), **QUIET)
        steps = [
            ["cmd", "/c", "exit"],
            # No X input method (a service with many windows was seen to die in Xlib's own); the setup window
            # gets the frame Wine draws itself, there being no window manager.
            ["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "UseXIM", "/d", "N", "/f"],
            ["reg", "add", r"HKCU\Software\Wine\AppDefaults\Quillane.exe\X11 Driver", "/v", "Decorated", "/d",
             "N", "/f"],
            [str(trust_tool), str(ca_der)],
        ]
        for step in steps:
            if self.run(step, self.folder / "prepare.log") != 0:
                raise RuntimeError(f"{' '.join(step[:2])} failed (see {self.folder / 'prepare.log'})")
        return self

    def _start_xvfb(self):
        # Xvfb picks a free display number itself and writes it to the descriptor it is given, so PCs started
        # at the same moment never share a display.
        number_file = self.folder / "display"
        with open(number_file, "w") as out, open(self.folder / "xvfb.log", "wb") as log:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", SCREEN,
                                          "-nolisten", "tcp"], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                         pass_fds=(out.fileno(),))
        (self.folder / "xvfb.pid").write_text(str(self.xvfb.pid))
        for _ in range(100):
            number = number_file.read_text().strip()
            if number and os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return f":{number}"
            if self.xvfb.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError(f"Xvfb did not start (see {self.folder / 'xvfb.log'})")

    def run(self, args, log, cwd=None, extra=None, timeout=180):
        """Runs a Windows program of this PC to its end, its output into `log`; gives its exit code."""
        with open(log, "ab") as out:
            try:
                return subprocess.call([WINE, *args], cwd=cwd, env=self.env(extra), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=out, timeout=timeout)
            except subprocess.TimeoutExpired:
                return None

    def spawn(self, args, log, cwd=None, extra=None):
        """Starts a Windows program of this PC; stop() ends it."""
        out = open(log, "ab")
        process = subprocess.Popen([WINE, *args], cwd=cwd, env=self.env(extra), stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=out)
        out.close()
        self.processes.append(process)
        return process

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        if self.prefix.exists():
            subprocess.call([WINESERVER, "-k"], env=self.env(), timeout=60, **QUIET)
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
