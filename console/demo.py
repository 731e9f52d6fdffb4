"""The local operator stack and a shop of PCs under Wine, for a person to see the product work, as scripts/demo
runs it.

    demo.py CERTDIR RUNDIR [--pcs N] [--by-hand]

Makes a demo account with a password of its own for this run and starts the operator stack (stack.py) with
the certificates in CERTDIR. Then N PCs (PC-01 to PC-0N, 3 unless told), each a Wine prefix, HOME, screen and
wineserver of its own (winepc.py) under RUNDIR/pc-NN, prepared side by side: each gets both programs from the
built installer's silent form (else the built programs laid out in its folder, started by hand), so that its
quillaneservice.exe waits, unregistered. One PC at a time (a login ends the session of the one before), the
demo works its setup window as a new operator would: the first run logs in with the demo account, which knows
no PC at this PC's hash and so registers it as new ("PC name updated!"), and the Client Setup tab names it
PC-NN ("Save Changes"). The waiting service reads its new PC hash and connects. Each screen then shows
something of its own (SCENES). A PC that fails to start is said, and the others go on. --by-hand leaves PC-01's
setup window (on the person's display when DISPLAY is set) to the person, once the other PCs are registered.

It prints the console's address and how to log in, then what the web service and the relay see, until Ctrl-C,
SIGHUP or SIGTERM, and ends every PC: its programs, its wineserver and its display. "Power off" and "Restart"
reach an intercepting shutdown.bat (command_intercept), never the PC.
"""

import argparse
import json
import os
import secrets
import shutil
import signal
import sys
import threading
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))  # the setup window's driver

import account as account_module  # noqa: E402
import webservice as webservice_module  # noqa: E402
from command_intercept import write_intercepts  # noqa: E402
from stack import OperatorStack  # noqa: E402
from winepc import WinePc  # noqa: E402

BUILD = ROOT / "build" / "windows"
INSTALLER = BUILD / "QuillaneSetup-2024.08.26.exe"
TRUST_CA = BUILD / "tests" / "tools" / "trust_ca.exe"
SOURCE = "pcagent"
USER = "operator"
CONSOLE_PORT = 8443
MAX_PCS = 8
# A macro of the demo account, as the PC's Macros tab would have recorded it: the pointer walks a square.
WAVE = {"events": [{"type": "cursorMove", "x": x, "y": y, "timestamp": 0.25}
                   for x, y in [(300, 200), (900, 200), (900, 600), (300, 600), (300, 200)]]}
PRICES = ("Quillane internet corner - rates\r\n\r\n30 minutes   1.00\r\n1 hour       1.80\r\n3 hours      4.50\r\n"
          "\r\nPrinting: 0.10 a page\r\nAsk at the counter for a headset.\r\n")
# What each PC's screen shows beside its service, so that the shop is worth looking at: the setup window
# stays open on the first; on the others it closes and a program of its own takes the screen.
SCENES = [
    ("the setup window", None),
    ("a message from the operator", "message"),
    ("Notepad with the rates", ["notepad", "rates.txt"]),
    ("Minesweeper", ["winemine"]),
    ("the task manager", ["taskmgr"]),
    ("a clock", ["clock"]),
    ("WordPad with the rates", ["write", "rates.txt"]),
    ("the file manager", ["winefile"]),
]
WELCOME = {"title": "Welcome", "message": "<h2>Welcome to the shop</h2><p>Your session has started. "
                                          "<b>Enjoy your time!</b></p>"}


def say(text):
    print(f"demo: {text}", flush=True)


def profile_folder(prefix, name):
    """A folder of the prefix's one user profile (AppData/Local, AppData/Roaming)."""
    users = Path(prefix) / "drive_c" / "users"
    found = [p for p in users.glob(f"*/{name}") if p.parts[-len(Path(name).parts) - 1] != "Public"]
    return found[0]


class DemoPc:
    """One PC of the shop and how far it got."""

    def __init__(self, run_dir, number, display=None):
        self.name = f"PC-{number:02d}"
        self.number = number
        self.wine = WinePc(run_dir / f"pc-{number:02d}", self.name, display)
        self.folder = self.wine.folder
        self.intercept_log = self.folder / "intercepted.log"
        self.pchash = None
        self.program = None
        self.failed = None

    def install(self, stack):
        """Both programs into the PC, started: by the installer when the build has one (its silent form with
        /START, as a deployment would run it), else laid out and started by hand."""
        intercepts = write_intercepts(self.folder / "intercept", self.intercept_log, ("shutdown",))
        base = stack.webservice.base_url
        settings = {"url": base, "serverlistpassphrase": webservice_module.TEST_PASSPHRASE,
                    "serverlistiv": webservice_module.TEST_IV.hex(), "source": SOURCE}
        if INSTALLER.exists():
            args = [str(INSTALLER), "/S", f"/URL={base}", f"/PASSPHRASE={settings['serverlistpassphrase']}",
                    f"/IV={settings['serverlistiv']}", f"/SOURCE={SOURCE}", "/START"]
            # The programs it starts inherit its environment, the intercepting WINEPATH with it.
            code = self.wine.run(args, self.folder / "installer.log", extra=intercepts)
            program = profile_folder(self.wine.prefix, "AppData/Local") / "Programs" / "Quillane"
            if code == 0 and (program / "quillaneservice.exe").exists() and (program / "Quillane.exe").exists():
                self.program = program
                return f"{INSTALLER.name} installed and started both programs"
            say(f"{self.name}: {INSTALLER.name} did not install (exit code {code}, see "
                f"{self.folder / 'installer.log'}): using the built programs")
        program = self.folder / "program"
        program.mkdir(parents=True, exist_ok=True)
        for exe in ("quillaneservice.exe", "Quillane.exe"):
            shutil.copy2(BUILD / "src" / exe, program / exe)
        (program / "deployment.json").write_text(json.dumps(settings))
        self.wine.spawn(["quillaneservice.exe"], self.folder / "quillaneservice.log", cwd=program, extra=intercepts)
        self.wine.spawn(["Quillane.exe"], self.folder / "Quillane.log", cwd=program)
        self.program = program
        return "the built programs laid out in its folder and started"

    def register(self, account):
        """The setup window's first run, as a new operator does it: the demo account's login registers the PC
        as new, then Client Setup names it. Gives the home window."""
        from setup_ui import Driver, message_box

        ui = Driver(self.wine.env())
        login = ui.wait_window("QuillaneLogin", timeout=60)
        user, secret = login.controls("Edit")
        login.set_text(user, account.username)
        login.set_text(secret, account.password)
        login.click("Login")
        message_box(ui, "Success", timeout=60)
        home = ui.wait_window("QuillaneHome", timeout=60)
        home.set_text(home.controls("Edit")[0], self.name)
        home.click("Save Changes")
        message_box(ui, "Success", timeout=60)
        return home

    def read_pchash(self):
        config = profile_folder(self.wine.prefix, "AppData/Roaming") / "Quillane" / "config.json"
        return json.loads(config.read_text()).get("pchash") or None

    def write_macro(self):
        macros = profile_folder(self.wine.prefix, "AppData/Roaming") / "Quillane" / "Macros"
        macros.mkdir(parents=True, exist_ok=True)
        (macros / "wave.pmr").write_text(json.dumps(WAVE, indent=4).replace("\n", "\r\n"))

    def show_scene(self, stack, home):
        what, scene = SCENES[(self.number - 1) % len(SCENES)]
        if scene is not None and home is not None:
            home.close()
        if scene == "message":
            connected = wait_for(lambda: stack.console.connected(self.pchash), 60)
            if connected:
                stack.relay.run_on_loop(stack.console.command(self.pchash, "cmdsendmessage", WELCOME))
        elif scene:
            (self.folder / "rates.txt").write_text(PRICES, newline="")
            self.wine.spawn(scene, self.folder / "scene.log", cwd=self.folder)
        return what


def wait_for(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.5)
    return False


def start_stack(certs, account):
    try:
        return OperatorStack(str(certs), account, console_port=CONSOLE_PORT).start()
    except OSError:
        return OperatorStack(str(certs), account).start()  # 8443 is taken


def bring_up(pc, stack, account, certs, by_hand, turn, stopping):
    """Prepares, installs, registers and names one PC; a failure is said and ends this PC only."""
    try:
        pc.wine.start(certs / "ca.der", TRUST_CA)
        if stopping.is_set():
            return
        how = pc.install(stack)
        say(f"{pc.name} runs on {pc.wine.display}: {how}; its quillaneservice.exe waits until it is registered")
        if by_hand and pc.number == 1:
            return
        with turn:  # one login at a time: a login ends the session of the one before
            if stopping.is_set():
                return
            home = pc.register(account)
        pc.pchash = pc.read_pchash()
        if not pc.pchash:
            raise RuntimeError("its setup window registered it, but config.json holds no PC hash")
        stack.console.watch_intercepts(pc.pchash, str(pc.intercept_log))
        pc.write_macro()
        what = pc.show_scene(stack, home)
        say(f"{pc.name} is registered with the demo account (PC hash {pc.pchash}); its screen shows {what}")
    except Exception as error:  # noqa: BLE001 - whatever it was, this PC alone is lost
        if not stopping.is_set():
            pc.failed = f"{type(error).__name__}: {error}"
            say(f"{pc.name} did not start ({pc.failed}); its files are in {pc.folder}. The other PCs go on.")
            pc.wine.stop()


def main(argv):
    parser = argparse.ArgumentParser(prog="demo.py")
    parser.add_argument("certs", type=Path)
    parser.add_argument("run_dir", type=Path)
    parser.add_argument("--pcs", type=int, default=3)
    parser.add_argument("--by-hand", action="store_true")
    options = parser.parse_args(argv[1:])
    if not 1 <= options.pcs <= MAX_PCS:
        say(f"--pcs takes 1 to {MAX_PCS}")
        return 2
    certs, run_dir = options.certs, options.run_dir
    os.environ.setdefault("QUILLANE_WINDOWS_BUILD", str(BUILD))
    account = account_module.DemoAccount(USER, secrets.token_urlsafe(9), macros=["wave"])
    stopping = threading.Event()

    def stop(signum, frame):
        # The first signal ends the demo; the ones after it (a terminal that closes sends several) must not
        # break off the clean-up.
        for other in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(other, signal.SIG_IGN)
        raise KeyboardInterrupt

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    stack = start_stack(certs, account)
    # The first PC's windows go to the caller's display when there is one; every other PC has a screen of its own.
    pcs = [DemoPc(run_dir, n, os.environ.get("DISPLAY") if n == 1 else None) for n in range(1, options.pcs + 1)]
    try:
        say(f"preparing {len(pcs)} PC{'s' if len(pcs) > 1 else ''} side by side, each a Wine prefix and screen "
            "of its own (about 700 MB of disk each)")
        turn = threading.Lock()
        threads = [threading.Thread(target=bring_up, args=(pc, stack, account, certs, options.by_hand, turn,
                                                           stopping), name=pc.name, daemon=True) for pc in pcs]
        for thread in threads:
            thread.start()
        while any(thread.is_alive() for thread in threads):
            time.sleep(0.2)
        running = [pc for pc in pcs if not pc.failed]
        if not running:
            say("no PC started")
            return 1

        print(flush=True)
        say(f"{len(running)} of {len(pcs)} PCs run: {', '.join(pc.name for pc in running)}")
        say(f"the operator console:  {stack.console.url}")
        say(f"log in as              {USER!r} with password {account.password!r}")
        if options.by_hand and not pcs[0].failed:
            say("--by-hand: PC-01's setup window waits for that login; its Client Setup tab names the PC")
        say(f"the page's certificate comes from the demo's own CA ({certs / 'ca.pem'}): import it into your")
        say("browser's authorities, or accept the browser's warning once. Ctrl-C ends the demo.")
        print(flush=True)
        watch(stack)
    except KeyboardInterrupt:
        pass
    finally:
        stopping.set()
        for pc in pcs:
            pc.wine.stop()
        stack.stop()
        say("stopped: every PC's programs, wineserver and screen have ended")
    return 0


def watch(stack):
    seen_requests, seen_connections = 0, 0
    while True:
        requests = stack.webservice.requests
        for request in requests[seen_requests:]:
            members = {k: v for k, v in request.members if k not in ("password", "usertoken")}
            say(f"web service <- {request.endpoint} {urllib.parse.urlencode(members)}")
        seen_requests = len(requests)
        connections = stack.relay.connections()
        for connection in connections[seen_connections:]:
            outcome = "connected" if connection.accepted else f"refused ({connection.status})"
            say(f"relay <- PC {outcome}: {urllib.parse.urlsplit(connection.path).query}")
        seen_connections = len(connections)
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
