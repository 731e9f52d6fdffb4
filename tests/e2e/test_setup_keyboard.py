"""The setup application from the keyboard and beside other programs, as a Windows user works it: real key
presses (SendInput through tests/tools/ui_driver.exe) with the focus read back from the program's GUI thread,
and message boxes while another program is in front."""

import os
from pathlib import Path

import pytest

import harness
from harness import wait_until
from setup_ui import ES_READONLY, WS_DISABLED, Driver, message_box
from test_setup_app import SHOTS, capture, fields, log_in, on_page, open_home

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", ".")) / "tests" / "tools"


@pytest.fixture
def ui():
    return Driver()


@pytest.fixture
def other_program(tmp_path, ui):
    """Another program's window (a small flat square in a corner), for the setup's windows to lose the front
    to; ended after the scenario."""
    run = harness.WindowsProgram(TOOLS, "colour_window.exe", tmp_path, args=["336699", "1220", "740", "50", "50"])
    run.wait_for_output("shown", 40)
    yield ui.wait_window("QuillaneColourWindow")
    run.stop()


def keys(window, *names):
    """Types the keys into `window`; the control that has the focus afterwards."""
    return window.driver.run("keys", window.hwnd, *names)["focus"]


def hwnd_of(window, cls, text=None, kind=None):
    return window.control(cls, text, kind)["hwnd"]


def test_the_login_window_takes_the_keyboard_and_enter_never_logs_in(webservice, appdata, run_setup, ui):
    run_setup()
    login = ui.wait_window("QuillaneLogin")
    user, secret = fields(login)
    login_button = hwnd_of(login, "Button", "Login", "push")
    assert ui.run("focus", login.hwnd)["focus"] == user["hwnd"], "the first field has the focus"
    assert keys(login, "tab") == secret["hwnd"]
    assert keys(login, "tab") == login_button
    assert keys(login, "shift+tab", "shift+tab") == user["hwnd"]
    login.set_text(user, "operator")
    login.set_text(secret, "secret")
    # Enter, in either field and on the button, starts nothing.
    assert keys(login, "enter", "tab", "enter", "tab", "enter") == login_button
    assert webservice.requests == []
    assert not login.control("Button", "Login", kind="push")["style"] & 0xF, "the button never turns default"
    # Space presses the button that has the focus.
    keys(login, "space")
    assert message_box(ui, "Success") == "PC name updated!"
    ui.wait_window("QuillaneHome")
    assert webservice.requests[0].endpoint == "login.php"


def test_the_home_window_from_the_keyboard(webservice, appdata, run_setup, ui, other_program):
    _, home = open_home(webservice, appdata, run_setup, ui)
    name = fields(home)[0]["hwnd"]
    tabs = hwnd_of(home, "SysTabControl32")
    ip_radio = hwnd_of(home, "Button", "IP Address", "radio")
    hash_radio = hwnd_of(home, "Button", "PC Hash", "radio")
    ip_field, hash_field = [c["hwnd"] for c in fields(home) if c["style"] & ES_READONLY]
    save = hwnd_of(home, "Button", "Save Changes")
    restart = hwnd_of(home, "Button", "Restart Service")
    assert ui.run("focus", home.hwnd)["focus"] == name, "the first field has the focus"

    # Tab follows the eye: the tab strip, the page's controls, then Restart Service. The radio buttons are
    # one stop (the checked one) and the arrows move between them and choose.
    assert keys(home, "shift+tab") == tabs
    assert keys(home, "tab") == name
    assert keys(home, "tab") == hash_radio
    assert keys(home, "up") == ip_radio
    wait_until(lambda: appdata.json("config.json")["whatpcid"] == "ipaddress", 40, what="the ipaddress mode")
    assert home.control("Button", "IP Address", kind="radio")["checked"]
    assert keys(home, "down") == hash_radio
    wait_until(lambda: appdata.json("config.json")["whatpcid"] == "pchash", 40, what="the pchash mode")
    assert keys(home, "tab") == ip_field
    assert keys(home, "tab") == hash_field
    assert keys(home, "tab") == save
    assert keys(home, "tab") == restart
    assert keys(home, "tab") == tabs
    assert keys(home, "shift+tab", "shift+tab", "shift+tab") == hash_field
    # The strip lies above the pages in that order, and lets a click on a page's control through to it.
    assert ui.run("mouseclick", ip_radio)["focus"] == ip_radio
    wait_until(lambda: appdata.json("config.json")["whatpcid"] == "ipaddress", 40, what="the clicked mode")
    assert ui.run("mouseclick", name)["focus"] == name

    # Ctrl+Tab and Ctrl+Shift+Tab go through the tabs and round; the keyboard moves to the strip.
    assert keys(home, "ctrl+tab") == tabs
    assert home.control("SysTabControl32")["selected"] == 1
    assert all(c["visible"] for c in on_page(home, "PC Settings", "ComboBox"))
    assert keys(home, "ctrl+shift+tab", "ctrl+shift+tab") == tabs
    assert home.control("SysTabControl32")["selected"] == 2
    keys(home, "ctrl+tab", "ctrl+tab")
    assert home.control("SysTabControl32")["selected"] == 1

    # Choosing the entry already shown from the keyboard (Alt+Down, Enter) writes the file as a click does.
    fps = on_page(home, "PC Settings", "ComboBox")[0]
    assert appdata.read("pcsettings.json") is None
    assert keys(home, "tab") == fps["hwnd"]
    keys(home, "alt+down", "enter")
    wait_until(lambda: appdata.read("pcsettings.json") is not None, 40, what="pcsettings.json")
    assert appdata.json("pcsettings.json")["screenshotfps"] == fps["text"]

    # Another program takes the front and gives it back: the focus is where it was.
    ui.run("activate", other_program.hwnd)
    wait_until(lambda: ui.run("focus", home.hwnd)["active"] != home.hwnd, 20, what="the home window inactive")
    ui.run("activate", home.hwnd)
    wait_until(lambda: ui.run("focus", home.hwnd)["focus"] == fps["hwnd"], 20, what="the focus back on the list")


def test_the_confirmation_dialog_wraps_a_long_name_and_esc_closes_it(webservice, appdata, run_setup, ui):
    long_name = "Front-Counter-" + "".join(f"{i % 10}" for i in range(186))
    assert len(long_name) == 200
    webservice.script("getpcname.php", body={"status": "success", "pchash": "ph-old", "pcname": long_name})
    run_setup()
    login = ui.wait_window("QuillaneLogin")
    log_in(login, "operator", "secret")
    dialog = ui.wait_window("QuillaneConfirm", title="Confirmation")
    assert ui.run("focus", dialog.hwnd)["focus"] == hwnd_of(dialog, "Button", "Restore")
    left, top, right, bottom = dialog.info["rect"]
    assert 0 <= left and right <= 1280 and 0 <= top and bottom <= 800, dialog.info["rect"]
    assert right - left <= 1280 * 60 // 100 + 40, "wrapped at about 60 % of the screen's width"
    for button in dialog.controls("Button"):
        b_left, b_top, b_right, b_bottom = button["rect"]
        assert left <= b_left and b_right <= right and top <= b_top and b_bottom <= bottom, button
    (message,) = [t for t in dialog.texts() if t.startswith("IP address: ")]
    assert message.replace("\n", "").replace(" ", "") == (
        f"IP address: 127.0.0.1 is already registered as {long_name} Would you like to restore it or create "
        "a new PC client?").replace(" ", "")
    assert message.count("\n") >= 3
    SHOTS.mkdir(exist_ok=True)
    capture(dialog, SHOTS / "confirmation-long-name.png")

    # Esc is the close box: the previous choice (restore) stands, no new client is made.
    keys(dialog, "esc")
    ui.wait_gone(dialog)
    ui.wait_window("QuillaneHome")
    assert [r.endpoint for r in webservice.requests] == ["login.php", "getpcname.php", "macros.php"]
    assert appdata.json("config.json")["pchash"] == "ph-old"


def test_a_box_after_a_slow_call_belongs_to_its_window_with_another_program_in_front(webservice, appdata,
                                                                                   run_setup, ui,
                                                                                   other_program):
    _, home = open_home(webservice, appdata, run_setup, ui)
    webservice.script("savepc.php", body={"status": "success"}, delay=3)
    home.click("Save Changes")
    wait_until(lambda: webservice.requests[-1].endpoint == "savepc.php", 40, what="the save request")
    # While the call runs the buttons are off, so no second call can start.
    assert not home.control("Button", "Save Changes")["enabled"]
    assert not home.control("Button", "Restart Service")["enabled"]
    ui.run("activate", other_program.hwnd)
    box = ui.wait_window("#32770", title="Success")
    assert box.info["owner"] == home.hwnd
    assert home.refresh().info["style"] & WS_DISABLED, "the home window takes no input under its box"
    home.click("Save Changes")
    box.click("OK")
    ui.wait_gone(box)
    assert [r.endpoint for r in webservice.requests].count("savepc.php") == 1, "no second call"
    wait_until(lambda: home.control("Button", "Save Changes")["enabled"], 20, what="Save Changes enabled again")
    assert not home.refresh().info["style"] & WS_DISABLED
    # The reply had no PC hash: the stored one stays, so the service can still register.
    assert appdata.json("config.json")["pchash"] == "ph-1"
