"""The installer end to end: the built QuillaneSetup-<version>.exe under Wine installs, upgrades and removes
both programs, and the installed service logs to its file and connects to the stand-ins."""

import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from harness import SOURCE, WINE, WindowsProgram, one_line, registry_values, run_windows_tool, wait_until
import webservice as webservice_module
import winerun

VERSION = "2024.08.26"
USERHASH = "uh-installer"
TOKEN = "T-installer-secret-41"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillane"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
STARTUP_APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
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
        output = log.read_text(errors="replace")
        # No scenario has Windows refuse a program of ours: one that did (the helper, or a program it starts
        # after the files are in place, which the install outlives) fails here with Windows' reason, not
        # later as a service that never connects.
        for refusal in ("would not start the installer's helper", "Could not start "):
            assert refusal not in output, output
        return code, output

    def tool(self, *args):
        self.runs += 1
        log = self.tmp / f"tool-{self.runs}.log"
        code = run_windows_tool(list(args), self.tmp, log)
        return code, log.read_text(errors="replace")

    def registry(self, key):
        """The values of a registry key, by name, or None when there is no such key."""
        self.runs += 1
        return registry_values(key, self.tmp, self.tmp / f"tool-{self.runs}.log")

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

    def quiet_uninstall(self):
        """Runs the entry's QuietUninstallString as a deployment script would; returns its exit code and
        output once it has returned."""
        command = self.registry(UNINSTALL_KEY)["QuietUninstallString"]
        exe, rest = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
        # Split at every blank: Wine joins them again with blanks and quotes none, so the uninstaller sees
        # the entry's own text (NSIS ignores a quoted _?=).
        return self.run(*rest.split(" "), exe=exe, cwd=self.tmp)

    def read_dacl(self, folder):
        code, text = self.tool(str(self.tools / "read_dacl.exe"), windows_path(folder))
        assert code == 0, text
        return json.loads(text.strip().splitlines()[-1])

    def keeps_dacls(self):
        scratch = self.drive_c() / f"dacl-probe-{os.getpid()}"
        scratch.mkdir()
        try:
            code, text = self.tool(str(self.tools / "read_dacl.exe"), "--keeps", windows_path(scratch))
            assert code == 0, text
            return json.loads(text.strip().splitlines()[-1])["kept"]
        finally:
            scratch.rmdir()

    def services(self):
        from setup_ui import Driver
        return Driver().processes("quillaneservice.exe")

    def helpers(self):
        """The installer's helpers running, from the installer's or uninstaller's temporary folder."""
        from setup_ui import Driver
        return Driver().processes("install_helper.exe")

    def log_lines(self, name="service.log"):
        path = self.logs / name
        return path.read_text(errors="replace").splitlines() if path.exists() else []

    def clean(self):
        for exe in ("quillaneservice.exe", "Quillane.exe"):
            self.tool("taskkill", "/f", "/im", exe)
        self.tool("reg", "delete", UNINSTALL_KEY, "/f")
        self.tool("reg", "delete", RUN_KEY, "/v", "Quillane", "/f")
        self.tool("reg", "delete", STARTUP_APPROVED_KEY, "/v", "Quillane", "/f")
        # The scenarios' other folders too, so that one that failed midway leaves none for the next.
        others = [self.drive_c() / name for name in ("ShopTools", "Elsewhere", "Shop Programs", "Quillane", "Tidy")]
        for path in (self.folder, self.local / "Quillane", *others):
            shutil.rmtree(path, ignore_errors=True)
        if self.shortcut.exists():
            self.shortcut.unlink()


@pytest.fixture
def installer(tmp_path, appdata):
    # Taking the program-data folder first makes it go after this fixture has ended the installed programs,
    # which would otherwise still be writing in it while it is removed.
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


def untouched(folder):
    """The folder's files with their bytes and times: an install that replaced a file with the same bytes
    still changes its time."""
    return {name: (data, (folder / name).stat().st_mtime_ns) for name, data in snapshot(folder).items()}


def another_programs_folder(installer):
    """C:\\ShopTools as a shop has it: another program's uninstaller, its notes and its own deployment.json."""
    folder = installer.drive_c() / "ShopTools"
    folder.mkdir()
    # A Windows program with no version resource of ours.
    shutil.copy2(installer.tools / "busy_loop.exe", folder / "uninstall.exe")
    (folder / "notes.txt").write_bytes(b"till 2: float 50\r\n")
    (folder / "deployment.json").write_bytes(b'{"shop": "theirs"}')
    return folder


def test_silent_install_connects_upgrades_in_place_and_uninstalls_leaving_the_users_data(
        installer, webservice, relays, appdata):
    server = registered(appdata, webservice, relays)
    values = deployment_values(webservice)
    # Switched off in Task Manager by an earlier user: /START means at every logon too.
    assert installer.tool("reg", "add", STARTUP_APPROVED_KEY, "/v", "Quillane", "/t", "REG_BINARY", "/d",
                          "030000005A1B9C3E2F71D901", "/f")[0] == 0
    code, output = installer.run("/S", *options(values), "/START")
    assert code == 0, output
    assert "Quillane" not in (installer.registry(STARTUP_APPROVED_KEY) or {}), "switched on again"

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
        "UninstallString": f'"{exe_dir}\\uninstall.exe"', "QuietUninstallString": f'"{exe_dir}\\uninstall.exe" /S _?={exe_dir}',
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
    assert installer.tool("reg", "add", STARTUP_APPROVED_KEY, "/v", "Quillane", "/t", "REG_BINARY", "/d",
                          "030000005A1B9C3E2F71D901", "/f")[0] == 0
    # temp.json is the running service's own connection state, which it writes (through a staged
    # temp.json.<pid>.tmp) whenever a connection opens or closes, until the uninstall has ended it: it must
    # stay, its bytes are the service's. (Read while the service wrote it, it once differed in a
    # side-by-side run.)
    def users_data():
        return {name: data for name, data in snapshot(appdata.dir).items() if not name.startswith("temp.json")}

    before = users_data()
    installer.uninstall(folder)
    server.wait_closed(second.id, timeout=15)
    assert not installer.shortcut.exists()
    assert "Quillane" not in (installer.registry(RUN_KEY) or {})
    assert "Quillane" not in (installer.registry(STARTUP_APPROVED_KEY) or {}), "a later install starts afresh"
    assert users_data() == before
    assert sorted(before) == ["Macros/shop.pmr", "config.json"]
    assert (appdata.dir / "temp.json").exists()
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
        # Under load the stub first shows its own "unpacking data" box, of the same class, before the wizard.
        wizard = driver.wait_window("#32770", title_prefix="Quillane Setup")

        def dismiss_box(name):
            """The text of the box the wizard shows, captured as NAME.png, once it is closed with OK."""
            box = wait_until(lambda: [w for w in driver.windows("#32770") if w["hwnd"] != wizard.hwnd], 10,
                             what=f"the {name} box")[0]
            box = Window(driver, box)
            text = " ".join(box.texts())
            capture(box, installer.tmp / f"{name}.png")
            box.click("OK")
            driver.wait_gone(box)
            return text

        # Another program's folder: the folder page says so and stays.
        shop = another_programs_folder(installer)
        before = snapshot(shop)
        folder_field = [c for c in wizard.controls("Edit") if c["visible"]][0]
        assert folder_field["text"] == windows_path(installer.folder)
        wizard.set_text(folder_field, windows_path(shop))
        wizard.click("&Next >")
        refusal = dismiss_box("folder-refusal")
        assert "holds another program's files" in refusal, refusal
        assert any(c["visible"] and c["text"] == windows_path(shop) for c in wizard.controls("Edit"))
        assert snapshot(shop) == before
        shutil.rmtree(shop)
        wizard.set_text(folder_field, windows_path(installer.folder))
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
        refusal = dismiss_box("refusal")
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
        wait_until(lambda: driver.processes("Quillane.exe"), 30, what="the setup application")
    finally:
        if process.poll() is None:
            process.kill()


def test_another_programs_files_survive_an_install_attempt_and_our_uninstall(installer, webservice):
    values = deployment_values(webservice)
    shop = another_programs_folder(installer)
    try:
        before = snapshot(shop)
        code, output = installer.run("/S", *options(values), "/D=" + windows_path(shop))
        assert code != 0, output
        assert f"{windows_path(shop)} holds another program's files (" in output, output
        assert snapshot(shop) == before
        assert installer.registry(UNINSTALL_KEY) is None

        # Our own installation, with a file of the user's put beside it: the uninstaller removes only what
        # the installer wrote, and the folder stays for the user's file.
        code, output = installer.run("/S", *options(values))
        assert code == 0, output
        (installer.folder / "till.txt").write_bytes(b"the user's")
        code, output = installer.quiet_uninstall()
        assert code == 0, output
        assert installer.registry(UNINSTALL_KEY) is None
        wait_until(lambda: not (installer.folder / "uninstall.exe").exists(), 30, what="uninstall.exe to go")
        assert sorted(p.name for p in installer.folder.iterdir()) == ["till.txt"]
        assert snapshot(shop) == before
    finally:
        shutil.rmtree(shop, ignore_errors=True)


def test_the_tidy_up_after_an_uninstall_waits_for_an_uninstaller_file_still_in_use(installer, tmp_path):
    # Its uninstaller has ended (no process to wait for), but its file is still in use, as by a process that
    # is only just going or a scanner reading it: the helper tries again until the file can go, then removes
    # the emptied folder.
    folder = installer.drive_c() / "Tidy" / "Quillane"
    folder.mkdir(parents=True)
    shutil.copy2(installer.tools / "busy_loop.exe", folder / "uninstall.exe")
    holder = WindowsProgram(folder, "uninstall.exe", tmp_path, args=["1"])
    helper = None
    try:
        pid = int(holder.wait_for_output(r"busy (\d+)", timeout=30).group(1))
        env = installer.env()
        env.update(QUILLANE_SETUP_WAIT_PID="0", QUILLANE_SETUP_FOLDER=windows_path(folder))
        helper = subprocess.Popen([WINE, str(Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "installer" / "payload" /
                                             "install_helper.exe"), "tidy"], cwd=tmp_path, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
        assert helper.poll() is None, "the helper gave up on a file in use"
        assert (folder / "uninstall.exe").exists()
        code, output = installer.tool("taskkill", "/F", "/PID", str(pid))
        assert code == 0, output
        assert helper.wait(timeout=30) == 0
        assert not folder.exists()
    finally:
        holder.stop()
        if helper is not None and helper.poll() is None:
            helper.kill()
        shutil.rmtree(folder.parent, ignore_errors=True)


def test_a_reinstall_while_the_tidy_up_waits_keeps_every_file_of_the_new_installation(installer, webservice):
    # A deployment script uninstalls and installs again at once, while the old uninstall.exe is still held
    # open (a virus scanner reading it): the tidy-up of the uninstall is still trying to delete that file when
    # the new installer writes over it, and must leave the new one and its folder alone.
    values = deployment_values(webservice)
    code, output = installer.run("/S", *options(values))
    assert code == 0, output
    folder = installer.folder
    holder = WindowsProgram(installer.tmp, str(installer.tools / "hold_file.exe"), installer.tmp,
                            args=(windows_path(folder / "uninstall.exe"), "read"))
    try:
        holder.wait_for_output("holding", 20)
        code, output = installer.quiet_uninstall()
        assert code == 0, output
        assert installer.registry(UNINSTALL_KEY) is None
        assert (folder / "uninstall.exe").exists(), "held open, the file cannot have gone"
        assert len(installer.helpers()) == 1, "the tidy-up waits for the file"
        code, output = installer.run("/S", *options(values))
        assert code == 0, output
        # The tidy-up tries for 20 s from the uninstaller's end; the reinstall takes a few seconds of it.
        assert installer.helpers(), "the tidy-up gave up before the reinstall"
    finally:
        holder.stop()
    # Free to delete the file it waited for, the tidy-up finds another in its place and ends.
    wait_until(lambda: not installer.helpers(), 30, what="the tidy-up to end")
    assert sorted(p.name for p in folder.iterdir()) == ["Quillane.exe", "deployment.json", "quillaneservice.exe",
                                                        "uninstall.exe"]
    assert installer.registry(UNINSTALL_KEY)["UninstallString"] == f'"{windows_path(folder)}\\uninstall.exe"'
    # And the new uninstaller is a whole one.
    code, output = installer.quiet_uninstall()
    assert code == 0, output
    wait_until(lambda: not folder.exists(), 30, what="the install folder to go")


def test_a_program_windows_will_not_start_is_reported_with_windows_reason_after_a_few_tries(installer):
    # The installer starts its helper through installer/start_program.nsh; a probe installer built here with
    # the same file starts a target that Windows refuses.
    makensis = shutil.which("makensis")
    assert makensis, "makensis builds the installer: it is on PATH"
    kit = installer.tmp / "probe"
    kit.mkdir()
    (kit / "probe.nsi").write_text(f"""Unicode true
Target amd64-unicode
RequestExecutionLevel user
SilentInstall silent
OutFile "probe.exe"
!addincludedir "{Path(__file__).resolve().parents[2] / "installer"}"
!include "start_program.nsh"
!insertmacro StartProgramFunction ""
Section
  StrCpy $R0 "$EXEDIR\\target.exe"
  StrCpy $R1 "one two"
  StrCpy $R2 "the probe's program"
  Call StartProgram
  FileOpen $0 "$EXEDIR\\result.txt" w
  FileWriteUTF16LE $0 "$1|$R3|$2"
  FileClose $0
SectionEnd
""")
    subprocess.run([makensis, "-V2", "probe.nsi"], cwd=kit, check=True, timeout=120)
    target = kit / "target.exe"

    def probe():
        code, output = installer.run(exe=kit / "probe.exe", cwd=kit)
        assert code == 0, output
        result, tries, message = (kit / "result.txt").read_text(encoding="utf-16-le").split("|", 2)
        return result, int(tries), message

    # A program that runs: its exit code, at the first try (busy_loop.exe, given no thread count, prints its
    # usage and ends with 2).
    shutil.copy2(installer.tools / "busy_loop.exe", target)
    assert probe() == ("2", 0, "")

    reason = re.compile(r"Windows would not start the probe's program \((?P<path>[^()]+)\): (?P<text>.+) "
                        r"\(error (?P<code>\d+)\)\. (?P<advice>.+)\.$")
    # Still being written: a passing reason, tried again for a few seconds, then Windows' reason and what to do.
    holder = WindowsProgram(kit, str(installer.tools / "hold_file.exe"), installer.tmp,
                            args=(winerun.windows_path(target), "write"))
    try:
        holder.wait_for_output("holding", 20)
        result, tries, message = probe()
    finally:
        holder.stop()
    assert (result, tries) == ("refused", 8), message
    found = reason.match(message)
    assert found, message
    assert found["code"] == "32" and found["path"] == winerun.windows_path(target), message
    assert "Close any program that may hold it" in found["advice"], message

    # Not a program at all: no passing reason, refused at the first try with Windows' text, its %1 filled in.
    target.write_bytes(b"not a program\r\n")
    result, tries, message = probe()
    assert (result, tries) == ("refused", 1), message
    found = reason.match(message)
    assert found and found["code"] == "193", message
    assert "%1" not in found["text"] and found["text"].strip(), message


def test_an_install_into_a_second_folder_leaves_one_installation_and_one_service(installer, webservice, relays,
                                                                                 appdata):
    server = registered(appdata, webservice, relays)
    values = deployment_values(webservice)
    # Switched off in Task Manager by an earlier user: /START means at every logon too.
    assert installer.tool("reg", "add", STARTUP_APPROVED_KEY, "/v", "Quillane", "/t", "REG_BINARY", "/d",
                          "030000005A1B9C3E2F71D901", "/f")[0] == 0
    code, output = installer.run("/S", *options(values), "/START")
    assert code == 0, output
    assert "Quillane" not in (installer.registry(STARTUP_APPROVED_KEY) or {}), "switched on again"
    connection = server.wait_for_connection(timeout=20)
    elsewhere = installer.drive_c() / "Elsewhere" / "Quillane"
    try:
        for args in (["/D=" + windows_path(elsewhere)], [*options(values), "/START", "/D=" + windows_path(elsewhere)]):
            code, output = installer.run("/S", *args)
            assert code != 0, output
            assert f"Quillane is already installed in {windows_path(installer.folder)}" in output, output
            assert not elsewhere.parent.exists()
            assert installer.registry(UNINSTALL_KEY)["InstallLocation"] == windows_path(installer.folder)
            assert len(installer.services()) == 1
            assert connection.open, "the installed service was left running"
    finally:
        shutil.rmtree(elsewhere.parent, ignore_errors=True)


def test_the_command_line_as_scripts_write_it_installs_whole_where_it_says(installer, webservice):
    values = deployment_values(webservice)
    # Past the 1,024 characters that NSIS keeps of its command line.
    long_values = {**values, "serverlistpassphrase": "".join(f"{i:04d}-" for i in range(220))}
    assert len(long_values["serverlistpassphrase"]) == 1100
    url, passphrase, iv, source = options(long_values)
    blanks = installer.drive_c() / "Shop Programs" / "Quillane"
    cases = [
        # The passphrase last, and /S after it.
        ([url, iv, source, passphrase, "/S"], installer.folder),
        # The passphrase before /IV=, and the folder quoted as one argument, as Start-Process passes it.
        (["/S", passphrase, url, iv, source, "/D=" + windows_path(blanks)], blanks),
        # The folder unquoted and last, as NSIS reads it, past the limit.
        (["/S", url, passphrase, iv, source, *("/D=" + windows_path(blanks)).split(" ")], blanks),
    ]
    try:
        for args, folder in cases:
            code, output = installer.run(*args)
            assert code == 0, output
            assert json.loads((folder / "deployment.json").read_text()) == long_values
            assert installer.registry(UNINSTALL_KEY)["InstallLocation"] == windows_path(folder)
            code, output = installer.quiet_uninstall()
            assert code == 0, output
            assert installer.registry(UNINSTALL_KEY) is None
            wait_until(lambda: not folder.exists(), 30, what="the install folder to go")
    finally:
        shutil.rmtree(blanks.parent, ignore_errors=True)


def test_a_service_that_cannot_be_ended_stops_install_and_uninstall_with_the_old_files_in_place(installer,
                                                                                               webservice):
    values = deployment_values(webservice)
    code, output = installer.run("/S", *options(values))
    assert code == 0, output
    before = untouched(installer.folder)
    entry = installer.registry(UNINSTALL_KEY)
    holder = WindowsProgram(installer.tmp, str(installer.tools / "hold_service_mutex.exe"), installer.tmp)
    try:
        holder.wait_for_output("holding", 20)
        code, output = installer.run("/S", *options(values))
        assert code != 0, output
        assert "a copy of the service still runs and could not be ended" in output, output
        code, output = installer.quiet_uninstall()
        assert code != 0, output
        assert "could not be ended" in output, output
        assert untouched(installer.folder) == before
        assert installer.registry(UNINSTALL_KEY) == entry
    finally:
        holder.stop()
    code, output = installer.quiet_uninstall()
    assert code == 0, output
    assert installer.registry(UNINSTALL_KEY) is None


def test_a_folder_inside_the_profile_keeps_its_permissions_and_one_outside_is_protected(installer, webservice):
    values = deployment_values(webservice)
    def grants(dacl):
        return {(e["sid"], e["type"], e["mask"]) for e in dacl["entries"]}

    local = installer.read_dacl(installer.local)
    code, output = installer.run("/S", *options(values))
    assert code == 0, output
    dacl = installer.read_dacl(installer.folder)
    assert not dacl["protected"]
    assert grants(dacl) == grants(local)
    code, output = installer.quiet_uninstall()
    assert code == 0, output

    # FILE_ALL_ACCESS, inherited by files and folders inside.
    full_control = {"type": "allow", "mask": 0x1F01FF, "flags": 3, "inherited": False}
    outside = installer.drive_c() / "Quillane"
    try:
        code, output = installer.run("/S", *options(values), "/D=" + windows_path(outside))
        assert code == 0, output
        dacl = installer.read_dacl(outside)
        if not dacl["protected"] and not installer.keeps_dacls():
            pytest.skip("this Wine keeps no DACL of a file (it maps them onto the Unix mode bits): the "
                        "descriptor itself is checked by the unit tests, its effect only on Windows")
        assert dacl["protected"]
        assert sorted(dacl["entries"], key=lambda e: e["sid"]) == sorted(
            [{"sid": sid, **full_control} for sid in (dacl["user"], "S-1-5-18", "S-1-5-32-544")],
            key=lambda e: e["sid"])
        inside = installer.read_dacl(outside / "deployment.json")
        assert not inside["protected"]
        assert {e["sid"] for e in inside["entries"]} == {dacl["user"], "S-1-5-18", "S-1-5-32-544"}
        assert all(e["inherited"] for e in inside["entries"])
    finally:
        installer.quiet_uninstall()
        shutil.rmtree(outside, ignore_errors=True)


def test_an_upgrade_while_a_macro_holds_shift_leaves_shift_up(installer, webservice, relays, appdata):
    vk_shift = 0x10
    server = registered(appdata, webservice, relays)
    # Shift goes down, a key is typed into the focused window (so the macro is past the press), and Shift
    # would stay down for a minute. (Wine's edit field types a small "a" under injected Shift; the shared key
    # state shows Shift down all the same, and a service ended by force leaves it so.)
    events = [{"type": "keyboardEvent", "key": "Key.shift", "timestamp": 0.1, "pressed": True},
              {"type": "keyboardEvent", "key": "a", "timestamp": 0.1, "pressed": True},
              {"type": "keyboardEvent", "key": "a", "timestamp": 0.05, "pressed": False},
              {"type": "keyboardEvent", "key": "Key.shift", "timestamp": 60, "pressed": False}]
    (appdata.dir / "Macros").mkdir(exist_ok=True)
    (appdata.dir / "Macros" / "holder.pmr").write_text(json.dumps({"events": events}, indent=4))
    typed = installer.tmp / "typed.txt"
    target = None

    def shift_down():
        code, text = installer.tool(str(installer.tools / "key_state.exe"), str(vk_shift))
        assert code == 0, text
        return json.loads(text.strip().splitlines()[-1])[str(vk_shift)]

    try:
        code, output = installer.run("/S", *options(deployment_values(webservice)), "/START")
        assert code == 0, output
        first = server.wait_for_connection(timeout=20)
        server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", conn_id=first.id, timeout=10)
        # The window that has the keyboard focus when the macro plays, opened last so that it keeps it.
        target = WindowsProgram(installer.tools, str(installer.tools / "text_window.exe"), installer.tmp,
                                args=("Quillane upgrade target", winerun.windows_path(typed)))
        wait_until(typed.exists, 10, what="the text window")
        server.send(first.id, json.dumps({"action": "pctoken", "userhash": USERHASH, "pctoken": TOKEN}))
        server.send(first.id, json.dumps({"action": "cmdcommand", "userhash": USERHASH, "pctoken": TOKEN,
                                          "command": "cmdstartmacro", "data": {"macroname": "holder"}}))
        wait_until(lambda: typed.read_text().lower() == "a", 15, what="the key the macro typed")
        assert shift_down()

        code, output = installer.run("/S")
        assert code == 0, output
        server.wait_closed(first.id, timeout=15)
        assert not shift_down(), "the upgrade ended the service with Shift still held"
        assert server.wait_for_connection(index=1, timeout=20).open
    finally:
        if target is not None:
            target.stop()
