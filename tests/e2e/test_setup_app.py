"""The setup application end to end: the real Quillane.exe under Wine against the web-service stand-in,
driven through its windows from another process (tests/tools/ui_driver.exe)."""

import json
import os
import shutil
import time
from pathlib import Path

import pytest

import harness
from harness import one_line, registry_values, wait_until
from setup_ui import (ES_PASSWORD, ES_READONLY, RUN_KEY, WS_DISABLED, WS_MAXIMIZEBOX, WS_THICKFRAME, Driver,
                      capture, message_box)

TITLE = "Quillane 2024.08.26"
SCREEN = (1280, 800)
# The home window's system-menu command "Open log folder" (src/setup/win32/log_folder_menu.cpp).
OPEN_LOG_FOLDER = 0x0110
SHOTS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", ".")) / "screenshots"


@pytest.fixture
def ui():
    return Driver()


def fields(window):
    return window.controls("Edit")


def on_page(window, page, cls):
    """The controls of class `cls` on the home window's page named `page`."""
    (hwnd,) = [c["hwnd"] for c in window.controls("QuillanePage", page)]
    return [c for c in window.controls(cls) if c["parent"] == hwnd]


def log_in(window, username, password):
    user, secret = fields(window)
    if not user["style"] & WS_DISABLED:
        window.set_text(user, username)
    window.set_text(secret, password)
    window.click("Login")


def test_first_run_registers_the_pc_and_opens_the_home_window(webservice, appdata, run_setup, ui, program):
    webservice.script("macros.php", body={"status": "success", "data": [{"macroname": "open"}]})
    setup = run_setup()
    login = ui.wait_window("QuillaneLogin")
    assert appdata.read("config.json") == one_line({"pcname": "", "userid": "", "username": "", "token": ""})

    assert login.title == TITLE
    assert login.info["client"] == [300, 330]
    assert login.info["rect"][:2] == [SCREEN[0] // 2 - 150, SCREEN[1] // 2 - 165]
    assert not login.info["style"] & (WS_THICKFRAME | WS_MAXIMIZEBOX), "the login window is not resizable"
    assert login.control("Button", "Login", kind="group")["rect"][:2] == [
        login.info["client_origin"][0] + 15, login.info["client_origin"][1] + 15]
    assert login.control("Button", "Login", kind="push")
    user, secret = fields(login)
    assert not user["style"] & WS_DISABLED
    assert secret["style"] & ES_PASSWORD
    SHOTS.mkdir(exist_ok=True)
    capture(login, SHOTS / "login.png")
    capture(login, SHOTS / "login-client.png", client=True)

    log_in(login, "operator", "pa ss&word")
    assert message_box(ui, "Success") == "PC name updated!"
    home = ui.wait_window("QuillaneHome")
    ui.wait_gone(login)

    requests = webservice.requests
    assert [r.endpoint for r in requests] == ["login.php", "getpcname.php", "savepc.php", "macros.php"]
    assert requests[0].members[:2] == [("username", "operator"), ("password", "pa ss&word")]
    saved = dict(requests[2].members)
    assert saved["what"] == "new" and saved["usertoken"] == "test-token"
    assert saved["pcname"] == dict(requests[0].members)["pcname"], "registered under the host name"
    assert appdata.json("config.json") == {"userhash": "test-userhash", "username": "operator",
                                           "pchash": "test-pchash", "whatpcid": "pchash"}

    assert home.title == TITLE
    assert home.info["client"] == [330, 370]
    assert home.info["rect"][:2] == [SCREEN[0] // 2 - 200, SCREEN[1] // 2 - 175]
    tabs = home.control("SysTabControl32")
    assert tabs["selected"] == 0
    run_value = ui.reg_value(RUN_KEY, "Quillane")
    assert run_value.lower() == ('"z:' + str(program.path / "quillaneservice.exe").replace("/", "\\") + '"').lower()
    capture(home, SHOTS / "home.png")
    capture(home, SHOTS / "home-client.png", client=True)

    # The Macros tab offers the names the login fetched, in a controller of its own.
    ui.run("tab", tabs["hwnd"], 2)
    macro_list = [c for c in home.controls("ComboBox") if c["visible"]]
    assert [c["items"] for c in macro_list] == [["open"]]
    assert [(c["text"], c["enabled"]) for c in home.controls("Button") if c["visible"]
            and c["text"] in ("Record", "Play")] == [("Record", False), ("Play", False)]
    home.select(macro_list[0], 0)
    wait_until(lambda: home.control("Button", "Record", kind="push")["enabled"], 40, what="Record enabled")
    assert not home.control("Button", "Play", kind="push")["enabled"], "no file for that macro yet"
    capture(home, SHOTS / "home-macros.png")

    # The size comes back within a second; the place the operator moved the window to stays.
    left, top, right, bottom = home.info["rect"]
    ui.run("place", home.hwnd, 100, 120, right - left + 150, bottom - top + 90)
    wait_until(lambda: home.refresh().info["rect"] == [100, 120, 100 + right - left, 120 + bottom - top], 15,
               what="the home window's size set again")
    assert setup.process.poll() is None

    # Closed while a macro waits two minutes before its next move: the program ends within seconds, and the
    # pending move never happens.
    first, pending = [40, 50], [700, 600]
    (appdata.dir / "Macros" / "open.pmr").write_text(json.dumps({"events": [
        {"type": "cursorMove", "x": first[0], "y": first[1], "timestamp": 0},
        {"type": "cursorMove", "x": pending[0], "y": pending[1], "timestamp": 120}]}))
    home.select(macro_list[0], 0)
    wait_until(lambda: home.control("Button", "Play", kind="push")["enabled"], 40, what="Play enabled")
    home.click("Play")
    wait_until(lambda: ui.cursor() == first, 20, what="the first move played")
    closed = time.monotonic()
    home.close()
    setup.wait_exit(timeout=10)
    assert time.monotonic() - closed < 5
    assert ui.cursor() == first


def test_a_refused_login_shows_invalid_credentials_and_the_window_stays(webservice, appdata, run_setup, ui):
    appdata.write("config.json", {"userhash": "uh-1", "username": "shop7", "pchash": "", "whatpcid": "pchash"})
    webservice.script("login.php", body={"status": "wrongpassword"})
    setup = run_setup()
    login = ui.wait_window("QuillaneLogin")
    user, _ = fields(login)
    assert user["text"] == "shop7" and user["style"] & WS_DISABLED, "a stored account is fixed"
    log_in(login, None, "wrong")
    wait_until(lambda: "Invalid Credentials" in login.texts(), 40, what="the error line")
    log_in(login, None, "wrong again")
    wait_until(lambda: len(webservice.requests) == 2, 40, what="the second attempt")
    assert [r.members[:2] for r in webservice.requests] == [[("username", "shop7"), ("password", "wrong")],
                                                           [("username", "shop7"), ("password", "wrong again")]]
    assert login.texts().count("Invalid Credentials") == 1
    assert ui.windows("QuillaneHome") == []
    assert appdata.json("config.json")["username"] == "shop7"
    assert "wrong" not in setup.output(), "a password is never logged"


def test_the_confirmation_dialog_restores_or_creates_a_new_client(webservice, appdata, run_setup, ui):
    webservice.script("getpcname.php", body={"status": "success", "pchash": "ph-old", "pcname": "Front-3"})
    # The first attempt's macro list fails, so the login window stays for a second attempt.
    webservice.script("macros.php", once=True, status=500, body={})
    run_setup()
    login = ui.wait_window("QuillaneLogin")

    log_in(login, "operator", "secret")
    dialog = ui.wait_window("QuillaneConfirm", title="Confirmation")
    message = [t for t in dialog.texts() if t.startswith("IP address: ")]
    assert len(message) == 1
    assert message[0].endswith(" is already registered as Front-3 \nWould you like to restore it or create a new "
                               "PC client?")
    assert [c["text"] for c in dialog.controls("Button")] == ["Restore", "Create New"]
    capture(dialog, SHOTS / "confirmation.png")
    dialog.click("Restore")
    ui.wait_gone(dialog)
    wait_until(lambda: len(webservice.requests) == 3, 40, what="the macro list request")
    assert [r.endpoint for r in webservice.requests] == ["login.php", "getpcname.php", "macros.php"]
    assert appdata.json("config.json")["pchash"] == "ph-old"
    assert ui.windows("QuillaneHome") == [] and login.refresh()

    log_in(login, "operator", "secret")
    ui.wait_window("QuillaneConfirm").click("Create New")
    assert message_box(ui, "Success") == "PC name updated!"
    ui.wait_window("QuillaneHome")
    assert [r.endpoint for r in webservice.requests[3:]] == ["login.php", "getpcname.php", "savepc.php",
                                                            "macros.php"]
    assert dict(webservice.requests[5].members)["what"] == "new"
    assert appdata.json("config.json")["pchash"] == "test-pchash"


def open_home(webservice, appdata, run_setup, ui, config=None):
    """A PC registered earlier: the login adopts the PC the web service knows and opens the home window."""
    appdata.write("config.json", config or {"userhash": "uh-1", "username": "", "pchash": "ph-1",
                                            "whatpcid": "pchash"})
    webservice.script("getpcname.php", body={"status": "success", "pchash": "ph-1", "pcname": "Counter-1"})
    setup = run_setup()
    login = ui.wait_window("QuillaneLogin")
    log_in(login, "operator", "secret")
    return setup, ui.wait_window("QuillaneHome")


SETTINGS_STEPS = [
    # (list position on the tab, entry index, the file after the choice)
    (1, 1, {"screenshotfps": 4, "maxvolume": 100, "screenshotquality": 40, "automaticshutdown": "Never",
            "volumeschedule": "12 AM - 12 AM"}),
    (0, 2, {"screenshotfps": "8", "maxvolume": 100, "screenshotquality": 20, "automaticshutdown": "Never",
            "volumeschedule": "12 AM - 12 AM"}),
    (2, 6, {"screenshotfps": "8", "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never",
            "volumeschedule": "12 AM - 12 AM"}),
    (3, 21, {"screenshotfps": "8", "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never",
             "volumeschedule": "9 PM - 12 AM"}),
    (4, 6, {"screenshotfps": "8", "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "Never",
            "volumeschedule": "9 PM - 6 AM"}),
    (5, 3, {"screenshotfps": "8", "maxvolume": "80", "screenshotquality": 20, "automaticshutdown": "15 Minutes",
            "volumeschedule": "9 PM - 6 AM"}),
]


def test_every_pc_settings_choice_reaches_pcsettings_json(webservice, appdata, run_setup, ui):
    _, home = open_home(webservice, appdata, run_setup, ui)
    ui.run("tab", home.control("SysTabControl32")["hwnd"], 1)
    lists = on_page(home, "PC Settings", "ComboBox")
    assert [c["items"][:2] for c in lists] == [["2", "4"], ["LOW", "MEDIUM"], ["20", "30"], ["12 AM", "1 AM"],
                                              ["12 AM", "1 AM"], ["Never", "5 Minutes"]]
    assert all(c["visible"] for c in lists)
    assert appdata.read("pcsettings.json") is None, "building the tab writes nothing"
    capture(home, SHOTS / "home-pcsettings.png")
    for position, index, expected in SETTINGS_STEPS:
        home.select(lists[position], index)
        wait_until(lambda: appdata.json("pcsettings.json") == expected, 40, what=f"pcsettings.json {expected}")
    # The coupling shows in the other list: MEDIUM now would cap the rate at 4.
    home.select(lists[1], 1)
    wait_until(lambda: appdata.json("pcsettings.json")["screenshotfps"] == 4, 40, what="the rate capped at 4")
    assert on_page(home, "PC Settings", "ComboBox")[0]["text"] == "4"


def test_client_setup_modes_and_save_changes(webservice, appdata, run_setup, ui):
    setup, home = open_home(webservice, appdata, run_setup, ui)
    # Opening applies the stored mode once and rewrites config.json.
    assert appdata.json("config.json") == {"userhash": "test-userhash", "username": "operator", "pchash": "ph-1",
                                           "whatpcid": "pchash"}
    ip_field, hash_field = [c for c in fields(home) if c["style"] & ES_READONLY]
    assert (ip_field["text"], hash_field["text"]) == ("", "Auto Generated")
    assert "Recommended for traditional setup." in home.texts()
    assert "Each PC must have a static IP address." not in home.texts()

    home.click("IP Address", kind="radio")
    wait_until(lambda: appdata.json("config.json")["whatpcid"] == "ipaddress", 40, what="the ipaddress mode")
    ip_field = [c for c in fields(home) if c["style"] & ES_READONLY][0]
    assert ip_field["text"].count(".") == 3
    assert "Each PC must have a static IP address." in home.texts()
    assert "Recommended for traditional setup." not in home.texts()

    name = fields(home)[0]
    assert name["text"] == "Counter-1"
    home.set_text(name, "Counter 2")
    home.click("Save Changes")
    assert message_box(ui, "Success") == "PC name updated!"
    saved = dict(webservice.requests[-1].members)
    assert (saved["what"], saved["pcname"]) == ("update", "Counter 2")

    # An expired session closes the home window, which ends the program.
    webservice.script("savepc.php", body={"status": "invalidtoken"})
    home.click("Save Changes")
    assert message_box(ui, "Session Expired").startswith("You have logged in from another device.")
    assert setup.wait_exit(40) == 0


@pytest.mark.parametrize("broken", ["config", "deployment"])
def test_a_file_it_cannot_read_stops_it_with_a_message_and_stays_as_it_was(webservice, appdata, run_setup, ui,
                                                                            program, broken):
    if broken == "config":
        appdata.write("config.json", '{"userhash": "uh-1", "username": ')
    else:
        program.write_deployment('{"url": "https://localhost/api/"}')
    setup = run_setup()
    text = message_box(ui, "Quillane")
    assert setup.wait_exit(40) == 1
    assert ui.windows("QuillaneLogin") == []
    if broken == "config":
        assert "config.json is not JSON" in text and "left as it is" in text
        assert appdata.read("config.json") == '{"userhash": "uh-1", "username": '
    else:
        assert "deployment.json" in text
        assert appdata.read("config.json") is None, "nothing was prepared"
    assert webservice.requests == []


def test_the_system_menu_opens_the_log_folder(webservice, appdata, run_setup, ui):
    logs = appdata.path.parent / "Local" / "Quillane" / "logs"
    shutil.rmtree(logs, ignore_errors=True)
    setup, home = open_home(webservice, appdata, run_setup, ui)
    before = {w["hwnd"] for w in ui.windows()}
    # Under Wine another process cannot read a window's system menu; the item's command is chosen by its id.
    ui.run("syscommand", home.hwnd, OPEN_LOG_FOLDER)
    # The folder is made first, so it opens on a PC that has logged nothing yet.
    wait_until(logs.is_dir, 10, what="the log folder")
    (explorer,) = wait_until(lambda: [w for w in ui.windows() if w["hwnd"] not in before], 20,
                             what="a window showing the folder")
    assert (explorer["class"], explorer["text"]) == ("ExplorerWClass", "logs")
    ui.run("close", explorer["hwnd"])
    wait_until(lambda: all(w["hwnd"] != explorer["hwnd"] for w in ui.windows()), 20, what="Explorer to close")


STARTUP_APPROVED_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
# As Task Manager writes them: off is 03, zeroes and the time of the change; on is 02 and zeroes.
SWITCHED_OFF = "030000005A1B9C3E2F71D901"
ENABLED = "02" + "00" * 11
SWITCHED_ON_LINE = 'The autostart entry "Quillane" was switched off in the Startup apps list; switched it on again'


@pytest.mark.parametrize("ours, after", [(SWITCHED_OFF, None), (ENABLED, ENABLED)], ids=["off", "enabled"])
def test_the_home_window_switches_on_an_autostart_entry_switched_off_in_task_manager(
        webservice, appdata, run_setup, ui, tmp_path, ours, after):
    """Windows keeps a Run value that the user switched off and skips it at logon; the home window switches
    ours on again (by removing the record), once, and leaves an enabled one and another program's alone."""
    def set_approval(name, data):
        assert harness.run_windows_tool(["reg", "add", STARTUP_APPROVED_KEY, "/v", name, "/t", "REG_BINARY",
                                         "/d", data, "/f"], tmp_path, tmp_path / "reg.log") == 0

    def approvals():
        values = registry_values(STARTUP_APPROVED_KEY, tmp_path, tmp_path / "reg-query.log") or {}
        return {name: values.get(name) for name in ("Quillane", "ShopTimer")}

    try:
        set_approval("Quillane", ours)
        set_approval("ShopTimer", SWITCHED_OFF)
        assert approvals() == {"Quillane": ours, "ShopTimer": SWITCHED_OFF}
        setup, _ = open_home(webservice, appdata, run_setup, ui)
        assert ui.reg_value(RUN_KEY, "Quillane"), "the Run value is written as before"
        assert approvals() == {"Quillane": after, "ShopTimer": SWITCHED_OFF}
        assert setup.lines().count(SWITCHED_ON_LINE) == (1 if after is None else 0), setup.lines()
    finally:
        for name in ("Quillane", "ShopTimer"):
            harness.run_windows_tool(["reg", "delete", STARTUP_APPROVED_KEY, "/v", name, "/f"], tmp_path,
                                     tmp_path / "reg.log")
