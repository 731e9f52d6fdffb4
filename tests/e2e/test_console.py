"""The operator console in headless Chromium, watching the real service under Wine through the local operator
stack: the live screen shows the PC's real screen with its rate, "End" ends a process, a message opens and
closes, and the volume, macro and power commands reach the service as relay messages. Then a shop of two real
PCs, each a Wine prefix and screen of its own: both cards connected with their own thumbnails, and a message
sent to one shows on that PC's screen only."""

import json
import os
import secrets
import shutil
from pathlib import Path

import pytest

import account as account_module  # noqa: E402
import harness
import webservice as webservice_module
from browser import Browser
from command_intercept import write_intercepts
from harness import wait_until
from stack import OperatorStack
from winepc import WinePc

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"
SCREEN = (1280, 800)
WINDOW = (800, 120, 320, 240)  # left, top, width, height of a flat-coloured window on the PC
WINDOW_RGB = (230, 40, 170)


def js(text):
    return json.dumps(text)


def field(element_id, value):
    # As typing does: the preview and the volume's figure follow their input events.
    return (f"(e => {{ e.value = {js(value)}; e.dispatchEvent(new Event('input', {{bubbles: true}})); }})"
            f"(document.getElementById({js(element_id)}));")


def submit(form_id):
    return f"document.getElementById({js(form_id)}).requestSubmit(); true"


def click(element_id):
    return f"document.getElementById({js(element_id)}).click(); true"


def sent(stack, action, command=None):
    """The messages of that kind that the console sent to the PC, decoded."""
    found = []
    for entry in list(stack.console.log):
        if entry["dir"] != "out" or entry["action"] != action:
            continue
        value = json.loads(entry["text"])
        if command is None or value.get("command") == command:
            found.append(value)
    return found


def window_open(title, log, pc=None):
    """Whether a window of that title is open on the session's PC, or on `pc` (a WinePc)."""
    if pc is not None:
        return pc.run([str(TOOLS / "find_window.exe"), title], log, cwd=TOOLS) == 0
    return harness.run_windows_tool([str(TOOLS / "find_window.exe"), title], TOOLS, log) == 0


def log_in(browser, stack):
    browser.open(stack.console.url)
    browser.evaluate(field("login-user", "operator") + field("login-password", stack.password) + submit("login-form"))
    browser.wait_for("!document.getElementById('shop').hidden", 10, "the shop after the login")


def open_card(browser, name):
    browser.evaluate(f"[...document.querySelectorAll('#cards .pc')].find(c => "
                     f"c.querySelector('.name').textContent === {js(name)}).querySelector('button').click(); true")
    browser.wait_for("!document.getElementById('main').hidden", 10, f"{name} opened")
    assert browser.evaluate("document.getElementById('detail-name').textContent") == name


def deployment(stack):
    return {"url": stack.webservice.base_url, "serverlistpassphrase": webservice_module.TEST_PASSPHRASE,
            "serverlistiv": webservice_module.TEST_IV.hex(), "source": harness.SOURCE}


def identity(demo, pchash):
    return {"userhash": demo.userhash, "username": "operator", "pchash": pchash, "whatpcid": "pchash"}


def card_pixel(name):
    """The middle of the colour window in that PC's thumbnail, as the page drew it."""
    return f"""(() => {{
        const card = [...document.querySelectorAll('#cards .pc')].find(c => c.querySelector('.name').textContent === {js(name)});
        const c = card.querySelector('canvas');
        const x = Math.floor(({WINDOW[0]} + {WINDOW[2]} / 2) * c.width / {SCREEN[0]});
        const y = Math.floor(({WINDOW[1]} + {WINDOW[3]} / 2) * c.height / {SCREEN[1]});
        return [...c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)];
    }})()"""


@pytest.fixture
def stack(certs, tmp_path):
    password = secrets.token_urlsafe(12)
    demo = account_module.DemoAccount("operator", password, macros=["wave", "hello"])
    running = OperatorStack(str(certs), demo, intercept_log=str(tmp_path / "intercepted.log")).start()
    running.password = password
    yield running
    running.stop()


def test_the_console_watches_and_commands_the_pc(stack, certs, program, appdata, run_service, tmp_path):
    demo = stack.account
    pchash = demo.add_pc("PC-E2E")
    program.write_deployment(deployment(stack))
    appdata.write("config.json", identity(demo, pchash))
    appdata.write("pcsettings.json", {"automaticshutdown": "Never"})
    colour = harness.WindowsProgram(TOOLS, str(TOOLS / "colour_window.exe"), tmp_path,
                                    args=("%02X%02X%02X" % WINDOW_RGB, *map(str, WINDOW)))
    busy = harness.WindowsProgram(TOOLS, str(TOOLS / "busy_loop.exe"), tmp_path, args=("1",))
    service = run_service(write_intercepts(tmp_path / "intercept", tmp_path / "intercepted.log"))
    try:
        with Browser(tmp_path / "chromium", certs / "ca.pem") as browser:
            browser.open(stack.console.url)
            browser.evaluate(field("login-user", "operator") + field("login-password", "not it") + submit("login-form"))
            browser.wait_for("document.getElementById('login-error').textContent !== ''", 10, "the refusal")
            assert browser.evaluate("document.getElementById('main').hidden")
            # The login by keyboard alone: the user name field has the focus, Tab goes on, Enter logs in.
            browser.evaluate(field("login-user", "") + field("login-password", "") +
                             "document.getElementById('login-user').focus(); true")
            browser.type("operator")
            browser.press("Tab")
            assert browser.focused() == "login-password"
            browser.type(stack.password)
            browser.press("Enter")
            browser.wait_for("!document.getElementById('shop').hidden", 10, "the shop after the login")
            browser.wait_for("document.querySelector('#cards .pc .pill').textContent === 'connected'", 30,
                             "the PC's card connected")
            open_card(browser, "PC-E2E")

            # The live screen: the PC's real screen, the colour window where it is, and a measured rate.
            browser.wait_for("document.getElementById('screen-wait').hidden && "
                             "Number(document.getElementById('fps').textContent) > 0", 30, "frames and their rate")
            pixel = browser.evaluate(f"""(() => {{
                const c = document.getElementById('screen');
                const x = Math.floor(({WINDOW[0]} + {WINDOW[2]} / 2) * c.width / {SCREEN[0]});
                const y = Math.floor(({WINDOW[1]} + {WINDOW[3]} / 2) * c.height / {SCREEN[1]});
                return [...c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)];
            }})()""")
            assert max(abs(a - b) for a, b in zip(pixel, WINDOW_RGB)) <= 24, pixel
            assert browser.evaluate("document.getElementById('state-connected').textContent") == "connected"
            assert browser.evaluate("document.getElementById('frame-size').textContent").endswith("KB")

            # The usage report is answered once the page has shown it: the ping the adaptive rate reads.
            wait_until(lambda: sent(stack, "pingfrompc"), 20, what="a ping after a shown usage report")
            assert sent(stack, "setisviewing"), "viewer presence while the page is visible"

            # "End" on busy_loop.exe's row ends that process under Wine.
            end = "[...document.querySelectorAll('#tasks tbody tr')].find(r => " \
                  "r.cells[0].textContent.toLowerCase() === 'busy_loop.exe')?.querySelector('button')"
            browser.wait_for(f"!!({end})", 20, "busy_loop.exe in the task list")
            browser.evaluate(f"({end}).click(); true")
            assert busy.process.wait(timeout=15) is not None
            (kill,) = sent(stack, "killprocess")
            assert list(kill) == ["action", "userhash", "pctoken", "pid"] and isinstance(kill["pid"], int)

            # A message opens its window on the PC's screen; "Close message" closes it.
            title = "Console e2e notice"
            browser.evaluate(field("message-title", title) + field("message-body", "<h1>Time is up</h1>") +
                             submit("message-form"))
            find_log = tmp_path / "find_window.log"
            wait_until(lambda: window_open(title, find_log), 15, interval=0.3, what="the message window")
            browser.evaluate(click("close-message"))
            wait_until(lambda: not window_open(title, find_log), 15, interval=0.3, what="the message to close")

            # Volume and macro reach the service as the relay's command messages.
            browser.evaluate(field("volume", "40") + submit("volume-form"))
            browser.evaluate(field("macro-name", "wave") + submit("macro-form"))
            service.wait_for_output(r"40 %", timeout=10)
            service.wait_for_output(r"wave", timeout=10)
            token = sent(stack, "pctoken")[-1]["pctoken"]
            assert sent(stack, "cmdcommand", "cmdsetvolume")[-1] == {
                "action": "cmdcommand", "userhash": demo.userhash, "pctoken": token, "command": "cmdsetvolume",
                "data": {"volumevalue": 0.4}}
            assert sent(stack, "cmdcommand", "cmdstartmacro")[-1]["data"] == {"macroname": "wave"}

            # Power off asks twice, then the intercepted command line shows as a banner.
            browser.evaluate(click("power-off"))
            browser.evaluate(click("power-off"))
            browser.wait_for("document.getElementById('banners').textContent.includes('shutdown /s /f /t 0')",
                             20, "the intercepted power-off banner")
            assert service.process.poll() is None

            picture = tmp_path / "console.png"
            browser.screenshot(picture)
            if os.environ.get("QUILLANE_CONSOLE_PICTURE"):
                shutil.copy(picture, os.environ["QUILLANE_CONSOLE_PICTURE"])
    finally:
        busy.stop()
        colour.stop()


def test_the_shop_watches_two_real_pcs_and_a_message_to_one_shows_on_its_screen_only(stack, certs, program, appdata,
                                                                                      run_service, tmp_path):
    demo = stack.account
    hashes = {name: demo.add_pc(name) for name in ("PC-01", "PC-02")}
    program.write_deployment(deployment(stack))
    settings = {"automaticshutdown": "Never"}
    appdata.write("config.json", identity(demo, hashes["PC-01"]))
    appdata.write("pcsettings.json", settings)
    # PC-01 is the session's prefix and screen; PC-02 a prefix, HOME, screen and wineserver of its own.
    second = WinePc(tmp_path / "pc-02", "PC-02")
    colour = None
    try:
        second.start(certs / "ca.der", TOOLS / "trust_ca.exe")
        users = second.prefix / "drive_c" / "users"
        roaming = next(p for p in users.glob("*/AppData/Roaming") if p.parts[-3] != "Public") / "Quillane"
        roaming.mkdir()
        (roaming / "config.json").write_text(harness.one_line(identity(demo, hashes["PC-02"])))
        (roaming / "pcsettings.json").write_text(harness.one_line(settings))
        # Something on PC-01's screen alone, to tell the two thumbnails apart.
        colour = harness.WindowsProgram(TOOLS, str(TOOLS / "colour_window.exe"), tmp_path,
                                        args=("%02X%02X%02X" % WINDOW_RGB, *map(str, WINDOW)))
        run_service()
        second.spawn(["quillaneservice.exe"], tmp_path / "pc-02-quillaneservice.log", cwd=program.path)
        with Browser(tmp_path / "chromium", certs / "ca.pem", width=1366, height=768) as browser:
            log_in(browser, stack)
            cards = "[...document.querySelectorAll('#cards .pc')]"
            browser.wait_for(f"{cards}.length === 2 && {cards}.every(c => c.querySelector('.pill').textContent === "
                             "'connected' && Number(c.dataset.frames || 0) > 1)", 60,
                             "both cards connected with a thumbnail")
            assert browser.evaluate(f"{cards}.map(c => c.querySelector('.name').textContent)") == ["PC-01", "PC-02"]
            first_pixel, second_pixel = browser.evaluate(card_pixel("PC-01")), browser.evaluate(card_pixel("PC-02"))
            assert max(abs(a - b) for a, b in zip(first_pixel, WINDOW_RGB)) <= 24, first_pixel
            assert max(abs(a - b) for a, b in zip(second_pixel, WINDOW_RGB)) > 60, second_pixel
            picture = tmp_path / "console-shop.png"
            browser.screenshot(picture)

            open_card(browser, "PC-02")
            title = "For PC-02 only"
            browser.evaluate(field("message-title", title) + field("message-body", "<h1>Hello, PC-02</h1>") +
                             submit("message-form"))
            wait_until(lambda: window_open(title, tmp_path / "find-02.log", second), 20, interval=0.3,
                       what="the message window on PC-02's screen")
            assert not window_open(title, tmp_path / "find-01.log")
            (message,) = sent(stack, "cmdcommand", "cmdsendmessage")
            assert message["pctoken"] == stack.console.records[hashes["PC-02"]].link.pctoken

            # A message to every PC: each card says it is on its PC's screen once that PC's task list shows
            # the message window in front.
            browser.evaluate(click("back"))
            browser.wait_for("!document.getElementById('shop').hidden", 10, "the shop again")
            browser.evaluate(field("all-title", "Closing time") + submit("all-form"))
            browser.wait_for(f"{cards}.every(c => c.querySelector('.took').textContent === 'Message: on its screen')",
                             30, "the message to all on both screens")
            for pc, log in ((None, "find-01.log"), (second, "find-02.log")):
                assert window_open("Closing time", tmp_path / log, pc)
    finally:
        if colour:
            colour.stop()
        second.stop()
        # The prefix copy is most of a gigabyte; its logs beside it stay for a failed run's reader.
        shutil.rmtree(second.prefix, ignore_errors=True)
