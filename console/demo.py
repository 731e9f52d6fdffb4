"""The local operator stack and both programs, for a person to see the product work, as scripts/demo runs it.

    demo.py CERTDIR RUNDIR [--by-hand]

Makes a demo account with a password of its own for this run, starts the operator stack (stack.py) with the
certificates in CERTDIR, installs and starts the programs with the installer when the build has one (else lays
the built programs out in RUNDIR/program and starts them itself): quillaneservice.exe waits, unregistered, and
the demo registers the PC through the setup window's first run with the demo account, as a new user would (--by-hand
leaves that to the person, on a display of their own). It prints the console's address and how to log in,
then what the web service and the relay see, until Ctrl-C, SIGHUP or SIGTERM; scripts/demo then ends Wine and
the display. "Power off" and "Restart" reach an intercepting shutdown.bat (command_intercept), never the PC.
"""

import json
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))  # the setup window's driver

import account as account_module  # noqa: E402
import webservice as webservice_module  # noqa: E402
from command_intercept import write_intercepts  # noqa: E402
from stack import OperatorStack  # noqa: E402
from winerun import environment  # noqa: E402

WINE = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")
BUILD = ROOT / "build" / "windows"
INSTALLER = BUILD / "QuillaneSetup-2024.08.26.exe"
SOURCE = "pcagent"
USER = "operator"
CONSOLE_PORT = 8443
# A macro of the demo account, as the PC's Macros tab would have recorded it: the pointer walks a square.
WAVE = {"events": [{"type": "cursorMove", "x": x, "y": y, "timestamp": 0.25}
                   for x, y in [(300, 200), (900, 200), (900, 600), (300, 600), (300, 200)]]}


def say(text):
    print(f"demo: {text}", flush=True)


def profile_folder(name):
    """A folder of the prefix's one user profile (AppData/Local, AppData/Roaming)."""
    users = Path(os.environ["WINEPREFIX"]) / "drive_c" / "users"
    found = [p for p in users.glob(f"*/{name}") if p.parts[-len(Path(name).parts) - 1] != "Public"]
    return found[0]


def install(stack, run_dir, intercepts):
    """The program folder and whether the programs run already: installed and started by the installer when
    the build has one (its silent form with /START, as a deployment would run it), else laid out by hand."""
    base = stack.webservice.base_url
    settings = {"url": base, "serverlistpassphrase": webservice_module.TEST_PASSPHRASE,
                "serverlistiv": webservice_module.TEST_IV.hex(), "source": SOURCE}
    if INSTALLER.exists():
        args = ["/S", f"/URL={base}", f"/PASSPHRASE={settings['serverlistpassphrase']}",
                f"/IV={settings['serverlistiv']}", f"/SOURCE={SOURCE}", "/START"]
        # The programs it starts inherit its environment, the intercepting WINEPATH with it.
        with open(run_dir / "installer.log", "ab") as out:
            code = subprocess.call([WINE, str(INSTALLER), *args], env=environment(intercepts),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=180)
        program = profile_folder("AppData/Local") / "Programs" / "Quillane"
        if code == 0 and (program / "quillaneservice.exe").exists() and (program / "Quillane.exe").exists():
            say(f"{INSTALLER.name} installed both programs into %LOCALAPPDATA%\\Programs\\Quillane ({program}) "
                "and started them")
            return program, True
        say(f"{INSTALLER.name} did not install (exit code {code}, see {run_dir}/installer.log): "
            "using the built programs")
    program = run_dir / "program"
    program.mkdir(parents=True, exist_ok=True)
    for exe in ("quillaneservice.exe", "Quillane.exe"):
        shutil.copy2(BUILD / "src" / exe, program / exe)
    (program / "deployment.json").write_text(json.dumps(settings))
    say(f"no installer in the build: the built programs are laid out in {program}")
    return program, False


def start(program, exe, log, extra=None):
    out = open(log, "ab")
    return subprocess.Popen([WINE, exe], cwd=program, env=environment(extra or {}), stdin=subprocess.DEVNULL,
                            stdout=out, stderr=out)


def register(account):
    """The setup window's first run, as a new user does it: the demo account's login, then the "Success"
    box of the new registration."""
    from setup_ui import Driver, message_box

    ui = Driver()
    login = ui.wait_window("QuillaneLogin", timeout=60)
    user, secret = login.controls("Edit")
    login.set_text(user, account.username)
    login.set_text(secret, account.password)
    login.click("Login")
    say(f"the setup window logged in as {account.username!r}: {message_box(ui, 'Success', timeout=60)}")
    ui.wait_window("QuillaneHome", timeout=60)


def start_stack(certs, account, intercept_log):
    try:
        return OperatorStack(str(certs), account, intercept_log=str(intercept_log), console_port=CONSOLE_PORT).start()
    except OSError:
        return OperatorStack(str(certs), account, intercept_log=str(intercept_log)).start()  # 8443 is taken


def main(argv):
    certs, run_dir = Path(argv[1]), Path(argv[2])
    by_hand = "--by-hand" in argv[3:]
    os.environ.setdefault("QUILLANE_WINDOWS_BUILD", str(BUILD))
    account = account_module.DemoAccount(USER, secrets.token_urlsafe(9), macros=["wave"])
    intercept_log = run_dir / "intercepted.log"
    running = []

    def stop(signum, frame):
        # The first signal ends the demo; the ones after it (a terminal that closes sends several) must not
        # break off the clean-up.
        for other in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(other, signal.SIG_IGN)
        raise KeyboardInterrupt

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    stack = start_stack(certs, account, intercept_log)
    try:
        intercepts = write_intercepts(run_dir / "intercept", intercept_log, ("shutdown",))
        program, started = install(stack, run_dir, intercepts)
        if not started:
            running.append(start(program, "quillaneservice.exe", run_dir / "quillaneservice.log", intercepts))
            running.append(start(program, "Quillane.exe", run_dir / "Quillane.log"))
        say("quillaneservice.exe runs: it waits until the PC is registered")
        if by_hand:
            say(f"Quillane.exe runs: log in with user name {USER!r} and password {account.password!r}")
        else:
            say("Quillane.exe runs: its first run registers the PC with the demo account")
            register(account)
        macros = profile_folder("AppData/Roaming") / "Quillane" / "Macros"
        macros.mkdir(parents=True, exist_ok=True)
        (macros / "wave.pmr").write_text(json.dumps(WAVE, indent=4).replace("\n", "\r\n"))

        print(flush=True)
        say(f"the operator console:  {stack.console.url}")
        say(f"log in as              {USER!r} with password {account.password!r}")
        say(f"the page's certificate comes from the demo's own CA ({certs / 'ca.pem'}): import it into your")
        say("browser's authorities, or accept the browser's warning once. Ctrl-C ends the demo.")
        print(flush=True)
        watch(stack, running)
    except KeyboardInterrupt:
        pass
    finally:
        for process in running:
            if process.poll() is None:
                process.kill()
        stack.stop()
        say("stopped")
    return 0


def watch(stack, running):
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
