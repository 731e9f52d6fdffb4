"""Fixtures of the end-to-end scenarios: the stand-ins with this run's certificates, an installation folder,
an APPDATA of its own, and the programs under Wine, every process ended after each scenario.

Run side by side (pytest -n N), each worker makes a Wine session of its own first: a prefix copy, an Xvfb
display, a wineserver and certificates, as scripts/wine_session.sh makes them for the whole run. Scenarios
share nothing else: the stand-ins choose their own ports, and every other file lives under tmp_path."""

import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "console"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
import relay as relay_module  # noqa: E402
import webservice as webservice_module  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line("markers", "alone: needs the machine to itself; scripts/test runs these one at a "
                            "time after the others, which run side by side")
    for name in ("WINEPREFIX", "DISPLAY", "QUILLANE_TEST_CERTS", "QUILLANE_WINDOWS_BUILD"):
        if not os.environ.get(name):
            raise pytest.UsageError(f"{name} is not set: run the scenarios through scripts/test")
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if worker:
        run_dir = Path(os.environ["WINEPREFIX"]).parent / f"e2e-{worker}"
        config._quillane_session = start_worker_session(run_dir)


def pytest_unconfigure(config):
    session = getattr(config, "_quillane_session", None)
    if session:
        stop_worker_session(session)


def start_worker_session(run_dir):
    """Starts a Wine session of this worker's own in run_dir through scripts/wine_session.sh and takes its
    environment; its Xvfb and wineserver outlive the shell that started them, until stop_worker_session."""
    # A session that fails half-way is stopped at once, so that no display or wineserver of it is left.
    script = ('. "$1/scripts/env.sh"; . "$1/scripts/wine_session.sh"; '
              'wine_session_start "$2" || { wine_session_stop; exit 1; }; '
              'echo "$wine_session_xvfb_pid" >"$2.xvfb"; env -0 >"$2.env"')
    log = Path(f"{run_dir}.log")
    with open(log, "wb") as out:
        code = subprocess.call(["bash", "-c", script, "session", str(ROOT), str(run_dir)],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=300)
    if code != 0:
        raise pytest.UsageError(f"the Wine session of {run_dir.name} did not start: "
                                f"{log.read_text(errors='replace')}")
    for entry in Path(f"{run_dir}.env").read_bytes().split(b"\0"):
        name, sep, value = entry.decode(errors="surrogateescape").partition("=")
        if sep and name not in ("PWD", "SHLVL", "_", "OLDPWD"):
            os.environ[name] = value
    return {"xvfb": int(Path(f"{run_dir}.xvfb").read_text()), "prefix": os.environ["WINEPREFIX"]}


def stop_worker_session(session):
    subprocess.call([os.environ.get("WINESERVER_BIN", "/usr/lib/wine/wineserver64"), "-k"],
                    env={**os.environ, "WINEPREFIX": session["prefix"]}, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    try:
        os.kill(session["xvfb"], signal.SIGTERM)
    except ProcessLookupError:
        pass
    # Each copy of the prefix is most of a gigabyte; the logs beside it stay for a failed run's reader.
    shutil.rmtree(session["prefix"], ignore_errors=True)


@pytest.fixture
def certs():
    return Path(os.environ["QUILLANE_TEST_CERTS"])


@pytest.fixture
def webservice(certs):
    service = webservice_module.WebService(str(certs / "localhost.pem"), str(certs / "localhost.key"))
    service.start()
    yield service
    service.stop()


@pytest.fixture
def relays(certs):
    """Makes relays on demand: relays(3) gives three started WSS relays; all are stopped afterwards."""
    started = []

    def make(count=1, **options):
        made = []
        for _ in range(count):
            r = relay_module.Relay(certfile=str(certs / "localhost.pem"), keyfile=str(certs / "localhost.key"),
                                   **options)
            r.start()
            started.append(r)
            made.append(r)
        return made

    yield make
    for r in started:
        r.stop()


@pytest.fixture
def appdata():
    folder = harness.AppData()
    yield folder
    folder.clear()


@pytest.fixture
def program(tmp_path, webservice):
    return harness.ProgramFolder(tmp_path, webservice.base_url, webservice_module.TEST_PASSPHRASE,
                                 webservice_module.TEST_IV)


@pytest.fixture
def run_service(tmp_path, program, appdata):
    """Starts quillaneservice.exe from the program folder; every copy of it is ended after the scenario,
    including ones it started itself."""
    runs = []

    def start(extra_env=None):
        run = harness.WindowsProgram(program.path, "quillaneservice.exe", tmp_path, extra_env)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.stop()
    harness.run_windows_tool(["taskkill", "/f", "/im", "quillaneservice.exe"], program.path, tmp_path / "taskkill.log")


@pytest.fixture
def run_setup(tmp_path, program, appdata):
    """Starts Quillane.exe from the program folder; every copy of it is ended after the scenario.

    Wine draws the window frames itself for it (there is no window manager on the test display), so its
    windows have the title bar and borders that sizes and screenshots are about.
    """
    harness.run_windows_tool(["reg", "add", r"HKCU\Software\Wine\AppDefaults\Quillane.exe\X11 Driver", "/v",
                              "Decorated", "/d", "N", "/f"], program.path, tmp_path / "reg.log")
    runs = []

    def start():
        run = harness.WindowsProgram(program.path, "Quillane.exe", tmp_path)
        runs.append(run)
        return run

    yield start
    for run in runs:
        run.stop()
    harness.run_windows_tool(["taskkill", "/f", "/im", "Quillane.exe"], program.path, tmp_path / "taskkill.log")
    # A boot of the prefix would start what the Run key names.
    harness.run_windows_tool(["reg", "delete", r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "/v",
                              "Quillane", "/f"], program.path, tmp_path / "reg.log")
