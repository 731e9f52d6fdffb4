"""Fixtures of the end-to-end scenarios: the stand-ins with this run's certificates, an installation folder,
an APPDATA of its own, and the programs under Wine, every process ended after each scenario."""

import os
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
    for name in ("WINEPREFIX", "DISPLAY", "QUILLANE_TEST_CERTS", "QUILLANE_WINDOWS_BUILD"):
        if not os.environ.get(name):
            raise pytest.UsageError(f"{name} is not set: run the scenarios through scripts/test")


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
