"""The installer end to end: the built QuillaneSetup-<version>.exe under Wine installs, upgrades and removes
both programs, and the installed service logs to its file and connects to the stand-ins."""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from harness import SOURCE, WINE, one_line, run_windows_tool, wait_until
import webservice as webservice_module

VERSION = "2024.08.26"
USERHASH = "uh-installer"
TOKEN = "T-installer-secret-41"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[pid (\d+)\] (.*)$")


def windows_path(path):
    return "C:\\" + str(Path(path).relative_to(Installer.drive_c())).replace("/", "\\")


class Installer:
    """The built installer, run under Wine with a Unix HOME of the scenario's own (Wine writes desktop-menu
    files there for every shortcut), and the places it writes to in the prefix's user profile."""

    def __init__(self, tmp_path):
        self.exe = Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / f"QuillaneSetup-{VERSION}.exe"
        self.tools = Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "tests" / "tools"
        self.tmp = tmp_path
        self.home = tmp_path / "home"
        self.home.mkdir()
        # The null ALSA device of the test HOME, for the service's audio.
        asoundrc = Path(os.environ["HOME"]) / ".asoundrc"
        if asoundrc.exists():
            shutil.copy2(asoundrc, self.home / ".asoundrc")
        profile = [p for p in (self.drive_c() / "users").iterdir() if p.name != "Public"]
        assert len(profile) == 1, profile
        self.local = profile[0] / "AppData" / "Local"
        self.folder = self.local / "Programs" / "Quillane"
        self.logs = self.local / "Quillane" / "logs"
        self.shortcut = profile[0] / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / \
            "Quillane.lnk"
        self.runs = 0

    @staticmethod
    def drive_c():
        return Path(os.environ["WINEPREFIX"]) / "drive_c"

    def env(self):
        env = dict(os.environ)
        env["HOME"] = str(self.home)
        return env

    def run(self, *args, exe=None, cwd=None):
        """Runs the installer (or `exe`) to its end; returns its exit code and what it wrote."""
        self.runs += 1
        log = self.tmp / f"installer-{self.runs}.log"
        with open(log, "wb") as out:
            code = subprocess.call([WINE, str(exe or self.exe), *args], cwd=cwd or self.tmp, env=self.env(),
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out, timeout=120)
        return code, log.read_text(errors="replace")

    def tool(self, *args):
        self.runs += 1
        log = self.tmp / f"tool-{self.runs}.log"
        code = run_windows_tool(list(args), self.tmp, log)
        return code, log.read_text(errors="replace")

    def registry(self, key):
        """The values of a registry key, by name, or None when there is no such key."""
        code, text = self.tool("reg", "query", key)
        if code != 0:
            return None
        values = {}
        for line in text.splitlines():
            parts = re.split(r" {4}", line.strip(), maxsplit=2)
            if len(parts) == 3 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2]
        return values

    def read_shortcut(self):
        code, text = self.tool(str(self.tools / "read_shortcut.exe"), windows_path(self.shortcut))
        assert code == 0, text
        return json.loads(text.strip().splitlines()[-1])

    def uninstall(self, folder):
        code, text = self.run("/S", exe=folder / "uninstall.exe", cwd=folder.parent)
        assert code == 0, text
        # The uninstaller copies itself aside and returns at once; the copy does the work.
        wait_until(lambda: not folder.exists(), 30, what="the install folder to go")
        wait_until(lambda: self.registry(UNINSTALL_KEY) is None, 10, what="the uninstall entry to go")

    def log_lines(self, name="service.log"):
        path = self.logs / name
        return path.read_text(errors="replace").splitlines() if path.exists() else []

    def clean(self):
        for exe in ("quillaneservice.exe", "Quillane.exe"):
            self.tool("taskkill", "/f", "/im", exe)
        self.tool("reg", "delete", UNINSTALL_KEY, "/f")
        self.tool("reg", "delete", RUN_KEY, "/v", "Quillane", "/f")
        for path in (self.folder, self.local / "Quillane"):
            shutil.rmtree(path, ignore_errors=True)
        if self.shortcut.exists():
            self.shortcut.unlink()


@pytest.fixture
def installer(tmp_path):
    inst = Installer(tmp_path)
    inst.clean()
    yield inst
    inst.clean()


def deployment_values(webservice):
    return {"url": webservice.base_url, "serverlistpassphrase": webservice_module.TEST_PASSPHRASE,
            "serverlistiv": webservice_module.TEST_IV.hex(), "source": SOURCE}


def options(values):
    return [f"/URL={values['url']}", f"/PASSPHRASE={values['serverlistpassphrase']}",
            f"/IV={values['serverlistiv']}", f"/SOURCE={values['source']}"]


def registered(appdata, webservice, relays):
    server = relays(1)[0]
    webservice.set_serverlist([{"servername": server.url("/ws")}])
    appdata.write("config.json", {"userhash": USERHASH, "username": "operator", "pchash": "ph-installer",
                                  "whatpcid": "pchash"})
    return server


def snapshot(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def test_silent_install_connects_upgrades_in_place_and_uninstalls_leaving_the_users_data(
        installer, webservice, relays, appdata):
    server = registered(appdata, webservice, relays)
    values = deployment_values(webservice)
    code, output = installer.run("/S", *options(values), "/START")
    assert code == 0, output

    folder = installer.folder
    assert sorted(p.name for p in folder.iterdir()) == ["Quillane.exe", "deployment.json", "quillaneservice.exe",
                                                        "uninstall.exe"]
    deployment = (folder / "deployment.json").read_bytes()
    assert deployment.decode() == one_line(values)
    link = installer.read_shortcut()
    assert link["target"] == windows_path(folder / "Quillane.exe")
    assert link["workingdirectory"] == windows_path(folder)
    entry = installer.registry(UNINSTALL_KEY)
    exe_dir = windows_path(folder)
    assert {k: v for k, v in entry.items() if k != "EstimatedSize"} == {
        "DisplayName": "Quillane", "DisplayVersion": VERSION, "Publisher": "Quillane",
        "DisplayIcon": exe_dir + "\\Quillane.exe", "InstallLocation": exe_dir,
        "UninstallString": f'"{exe_dir}\\uninstall.exe"', "QuietUninstallString": f'"{exe_dir}\\uninstall.exe" /S',
        "NoModify": "0x1", "NoRepair": "0x1"}
    assert 1000 < int(entry["EstimatedSize"], 16) < 100000, "the size in KB"

    # /START started the service from the install folder; with nobody reading its output it logs to its file.
    first = server.wait_for_connection(timeout=20)
    assert dict(p.split("=", 1) for p in first.path.split("?", 1)[1].split("&"))["source"] == SOURCE
    server.send(first.id, json.dumps({"action": "pctoken", "userhash": USERHASH, "pctoken": TOKEN}))
    # A message the service drops, with the token in it: its diagnostic line must not repeat it.
    server.send(first.id, json.dumps({"userhash": USERHASH, "pctoken": TOKEN}))
    server.wait_for_message(lambda m: TOKEN in m.text, conn_id=first.id, timeout=10)
    lines = wait_until(lambda: [l for l in installer.log_lines() if "Connected to" in l], 10,
                       what="the connection in service.log")
    old_pid = LOG_LINE.match(lines[0]).group(1)

    # An upgrade without values while the service runs: the running copy ends, the files are replaced, the
    # settings stay, and the service is started again.
    code, output = installer.run("/S")
    assert code == 0, output
    server.wait_closed(first.id, timeout=15)
    second = server.wait_for_connection(index=1, timeout=20)
    assert second.open
    assert (folder / "deployment.json").read_bytes() == deployment
    new_pids = wait_until(lambda: {LOG_LINE.match(l).group(1) for l in installer.log_lines() if "Connected to" in l}
                          - {old_pid}, 10, what="the new copy's connection in service.log")
    assert len(new_pids) == 1

    log = installer.log_lines()
    assert all(LOG_LINE.match(l) for l in log), log
    text = "\n".join(log)
    for secret in (values["serverlistpassphrase"], TOKEN, first.path.split("?", 1)[1], "userhash="):
        assert secret not in text, f"{secret!r} in service.log"

    # Uninstall: the setup application's Run value, the files, the shortcut and the entry go; the user's data
    # and the logs stay as they were.
    (appdata.dir / "Macros").mkdir(exist_ok=True)
    (appdata.dir / "Macros" / "shop.pmr").write_bytes(b'{\r\n    "events": []\r\n}')
    assert installer.tool("reg", "add", RUN_KEY, "/v", "Quillane", "/d", exe_dir + "\\quillaneservice.exe",
                          "/f")[0] == 0
    before = snapshot(appdata.dir)
    installer.uninstall(folder)
    server.wait_closed(second.id, timeout=15)
    assert not installer.shortcut.exists()
    assert "Quillane" not in (installer.registry(RUN_KEY) or {})
    assert snapshot(appdata.dir) == before
    assert installer.log_lines(), "the logs stay"


def test_refused_settings_stop_a_silent_install_before_anything_is_written(installer, webservice):
    values = deployment_values(webservice)
    cases = [
        ([], "no deployment settings"),
        (options({**values, "serverlistiv": values["serverlistiv"][:31]}), "/IV= is not 32 hexadecimal digits"),
        (options({**values, "url": "http://localhost/"}), "/URL= is not an https URL"),
        (options(values)[:3], "/SOURCE= is missing"),
    ]
    for args, message in cases:
        code, output = installer.run("/S", *args)
        assert code != 0, args
        assert message in output, output
        assert values["serverlistpassphrase"] not in output
        assert not installer.folder.exists(), args
        assert installer.registry(UNINSTALL_KEY) is None
        assert not installer.shortcut.exists()


def test_deployment_json_beside_the_installer_into_a_folder_with_a_blank(installer, webservice, relays, appdata):
    server = registered(appdata, webservice, relays)
    kit = installer.tmp / "shop kit"
    kit.mkdir()
    shutil.copy2(installer.exe, kit / installer.exe.name)
    # As an operator might write it by hand: any valid JSON, kept as written.
    beside = json.dumps(deployment_values(webservice), indent=2).encode()
    (kit / "deployment.json").write_bytes(beside)
    folder = installer.drive_c() / "Shop Programs" / "Quillane"
    try:
        # NSIS takes /D= last and unquoted, blanks and all: as separate arguments Wine joins them with
        # blanks and quotes none.
        code, output = installer.run("/S", "/START", *("/D=" + windows_path(folder)).split(" "),
                                     exe=kit / installer.exe.name, cwd=kit)
        assert code == 0, output
        assert (folder / "deployment.json").read_bytes() == beside
        assert installer.read_shortcut()["workingdirectory"] == windows_path(folder)
        assert installer.registry(UNINSTALL_KEY)["InstallLocation"] == windows_path(folder)
        connection = server.wait_for_connection(timeout=20)
        installer.uninstall(folder)
        server.wait_closed(connection.id, timeout=15)
        assert not installer.shortcut.exists()
    finally:
        shutil.rmtree(folder.parent, ignore_errors=True)


def test_interactive_install_asks_for_the_settings_and_ends_with_start_checked(installer, webservice, relays,
                                                                                 appdata):
    from setup_ui import ES_PASSWORD, Driver, Window, capture

    server = registered(appdata, webservice, relays)
    values = deployment_values(webservice)
    installer.tool("reg", "add", r"HKCU\Software\Wine\AppDefaults\QuillaneSetup-" + VERSION + r".exe\X11 Driver",
                   "/v", "Decorated", "/d", "N", "/f")
    driver = Driver()
    process = subprocess.Popen([WINE, str(installer.exe)], cwd=installer.tmp, env=installer.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wizard = driver.wait_window("#32770")
        assert wizard.title.startswith("Quillane Setup")
        wizard.click("&Next >")
        wait_until(lambda: any(c["visible"] and c["text"] == "Deployment settings" for c in wizard.controls("Static")),
                   10, what="the deployment page")
        fields = [c for c in wizard.controls("Edit") if c["visible"]]
        assert len(fields) == 4
        url, passphrase, iv, source = fields
        assert passphrase["style"] & ES_PASSWORD, "the passphrase is never shown"
        for field, value in ((url, values["url"]), (passphrase, values["serverlistpassphrase"]),
                             (iv, values["serverlistiv"][:31]), (source, values["source"])):
            wizard.set_text(field, value)
        capture(wizard, installer.tmp / "deployment-page.png")
        wizard.click("&Install")
        box = wait_until(lambda: [w for w in driver.windows("#32770") if w["hwnd"] != wizard.hwnd], 10,
                         what="the refusal's box")[0]
        box = Window(driver, box)
        refusal = " ".join(box.texts())
        capture(box, installer.tmp / "refusal.png")
        box.click("OK")
        driver.wait_gone(box)
        assert '"IV" is not 32 hexadecimal digits' in refusal
        assert values["serverlistpassphrase"] not in refusal
        assert not installer.folder.exists(), "a refused value installs nothing"

        wizard.set_text(iv, values["serverlistiv"])
        wizard.click("&Install")
        start = wait_until(lambda: [c for c in wizard.controls("Button", "Start Quillane now") if c["visible"]], 30,
                           what="the finish page")[0]
        assert start["checked"]
        capture(wizard, installer.tmp / "finish-page.png")
        assert (installer.folder / "deployment.json").read_text() == one_line(values)
        wizard.click("&Finish")
        process.wait(timeout=30)
        server.wait_for_connection(timeout=20)
        wait_until(lambda: driver.processes("Quillane.exe"), 10, what="the setup application")
    finally:
        if process.poll() is None:
            process.kill()
