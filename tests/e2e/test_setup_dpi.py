"""The setup application's windows at 144 DPI (150 %): started in a prefix set to that scale, and moved to it
while open (WM_DPICHANGED, as Windows sends it when a window goes to a monitor of another scale). Each
window's client area is its 96-DPI size scaled, and every control lies inside its parent."""

import time

import pytest

import harness
from setup_ui import Driver, message_box
from test_setup_app import SHOTS, capture, log_in, open_home

DESKTOP = r"HKCU\Control Panel\Desktop"


@pytest.fixture
def ui():
    return Driver()


def client_rect(window_info):
    x, y = window_info["client_origin"]
    w, h = window_info["client"]
    return [x, y, x + w, y + h]


def assert_inside_parents(window):
    """Every visible control lies inside its parent's client area (the window's, or a page's)."""
    controls = window.controls()
    rects = {c["hwnd"]: c["rect"] for c in controls}
    top = client_rect(window.refresh().info)
    for c in controls:
        if not c["visible"]:
            continue
        left, t, right, bottom = rects.get(c["parent"], top)
        if c["parent"] == window.hwnd:
            left, t, right, bottom = top
        c_left, c_top, c_right, c_bottom = c["rect"]
        assert left <= c_left and c_right <= right and t <= c_top and c_bottom <= bottom, (
            f"{c['class']} {c['text']!r} {c['rect']} outside its parent {[left, t, right, bottom]}")


def move_to_dpi(ui, window, dpi, width, height):
    """Sends WM_DPICHANGED with a suggested rectangle of the window's outer size at that DPI, where it is."""
    left, top, right, bottom = window.refresh().info["rect"]
    cw, ch = window.info["client"]
    frame_w, frame_h = right - left - cw, bottom - top - ch
    suggested = [left, top, left + width + frame_w, top + height + frame_h]
    ui.run("dpichanged", window.hwnd, dpi, *suggested)
    return suggested


def test_the_windows_lay_themselves_out_again_at_a_new_dpi(webservice, appdata, run_setup, ui):
    run_setup()
    login = ui.wait_window("QuillaneLogin")
    field_96 = login.controls("Edit")[0]["rect"][3] - login.controls("Edit")[0]["rect"][1]
    login.set_text(login.controls("Edit")[0], "operator")
    suggested = move_to_dpi(ui, login, 144, 450, 495)
    assert login.refresh().info["client"] == [450, 495]
    assert login.info["rect"][:2] == suggested[:2], "the suggested place is taken"
    assert_inside_parents(login)
    user = login.controls("Edit")[0]
    assert user["text"] == "operator", "what was typed stays"
    assert user["rect"][3] - user["rect"][1] >= field_96 * 14 // 10, "the fields grow with the font"

    log_in(login, None, "secret")
    assert message_box(ui, "Success") == "PC name updated!"
    home = ui.wait_window("QuillaneHome")
    move_to_dpi(ui, home, 144, 495, 555)
    assert home.refresh().info["client"] == [495, 555]
    assert_inside_parents(home)
    # The size keeper (once a second) keeps the new size, not the old one at the new scale.
    time.sleep(1.5)
    assert home.refresh().info["client"] == [495, 555]
    SHOTS.mkdir(exist_ok=True)
    capture(home, SHOTS / "home-moved-to-144dpi.png")
    move_to_dpi(ui, home, 96, 330, 370)
    assert home.refresh().info["client"] == [330, 370]
    assert_inside_parents(home)


@pytest.fixture
def dpi_144(tmp_path, program):
    """The prefix at 150 %: the LogPixels value that the display settings write; put back afterwards."""
    def reg(*args):
        return harness.run_windows_tool(["reg", *args], program.path, tmp_path / "reg-dpi.log")

    reg("add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")
    yield
    reg("add", DESKTOP, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")


def test_every_window_at_144_dpi(webservice, appdata, run_setup, ui, dpi_144):
    webservice.script("getpcname.php", body={"status": "success", "pchash": "ph-1", "pcname": "Counter-1"})
    run_setup()
    login = ui.wait_window("QuillaneLogin")
    assert login.info["client"] == [450, 495]
    assert_inside_parents(login)
    SHOTS.mkdir(exist_ok=True)
    capture(login, SHOTS / "login-144dpi.png")
    capture(login, SHOTS / "login-144dpi-client.png", client=True)
    log_in(login, "operator", "secret")
    dialog = ui.wait_window("QuillaneConfirm", title="Confirmation")
    assert_inside_parents(dialog)
    capture(dialog, SHOTS / "confirmation-144dpi.png")
    dialog.click("Restore")
    home = ui.wait_window("QuillaneHome")
    assert home.info["client"] == [495, 555]
    tabs = home.control("SysTabControl32")
    for index, name in enumerate(["home", "home-pcsettings", "home-macros"]):
        ui.run("tab", tabs["hwnd"], index)
        assert_inside_parents(home)
        capture(home, SHOTS / f"{name}-144dpi.png")
        capture(home, SHOTS / f"{name}-144dpi-client.png", client=True)
    ui.run("tab", tabs["hwnd"], 0)
    home.click("Save Changes")
    box = ui.wait_window("#32770", title="Success")
    capture(box, SHOTS / "box-144dpi.png")
    box.click("OK")
