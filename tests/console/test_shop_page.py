"""The console page's shop in headless Chromium, with stand-in PCs played by WebSocket clients of this test.

Each stand-in streams flat-coloured JPEG frames while the console says a viewer is present, and sends usage
reports, as the service does. The page must show a card per PC by name with its own colour, grey a PC out in
place when it goes and bring it back, answer a card's usage reports late and an opened PC's promptly, send a
command to the opened PC alone, send one message to every connected PC with each card saying how far it got,
and fit eight cards on a 1366 x 768 screen (stacked on a phone)."""

import asyncio
import base64
import io
import json
import sys
import threading
import time
from pathlib import Path

import pytest
import websockets
from PIL import Image

from test_operator_stack import PASSWORD, tls

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

import account as account_module  # noqa: E402
from browser import Browser  # noqa: E402
from harness import wait_until  # noqa: E402
from stack import OperatorStack  # noqa: E402

COLOURS = [(220, 40, 40), (40, 180, 60), (40, 80, 220), (230, 200, 30), (200, 40, 200), (30, 200, 200),
           (250, 130, 20), (120, 120, 120)]


def jpeg(rgb):
    out = io.BytesIO()
    Image.new("RGB", (320, 200), rgb).save(out, "JPEG", quality=90)
    return base64.b64encode(out.getvalue()).decode()


class StandInPc:
    """A PC as the service behaves towards the relay: frames while a viewer is present, a usage report every
    two seconds, every message it receives kept with its arrival time."""

    def __init__(self, fleet, name, rgb):
        self.fleet, self.name, self.frame = fleet, name, jpeg(rgb)
        self.pchash = fleet.stack.hashes[name]
        self.received = []  # (monotonic time, message)
        self.reports = []  # monotonic times of the usage reports sent
        self.ws = None
        self.task = None

    async def run(self):
        stack = self.fleet.stack
        url = (stack.relay.url("/ws") + f"?source=pcagent&userhash={stack.account.userhash}"
               f"&ipaddress=127.0.0.1&pchash={self.pchash}&whatpcid=pchash&wsurl=x")
        async with websockets.connect(url, ssl=tls(self.fleet.certs), max_size=None) as ws:
            self.ws = ws
            token = json.loads(await ws.recv())["pctoken"]
            identity = {"userhash": stack.account.userhash, "pctoken": token}
            reader = asyncio.ensure_future(self._read(ws))
            try:
                beat = 0
                while True:
                    viewed = any(m.get("action") == "setisviewing" and time.monotonic() - t <= 2
                                 for t, m in self.received[-20:])
                    if viewed:
                        await ws.send(json.dumps({"action": "screenshot", **identity, "data": self.frame}))
                    if beat % 8 == 0:
                        await ws.send(json.dumps({"action": "updatescreentime", **identity}))
                        if viewed:
                            await ws.send(json.dumps({"action": "updateresourceusage", **identity, "usage": json.dumps(
                                {"cpu_usage": 10 + len(self.name), "ram_usage": 40, "bytes_sent": 1, "bytes_recv": 1})}))
                            self.reports.append(time.monotonic())
                    beat += 1
                    await asyncio.sleep(0.25)
            finally:
                reader.cancel()

    async def _read(self, ws):
        async for text in ws:
            self.received.append((time.monotonic(), json.loads(text)))

    def got(self, action, command=None):
        return [m for _, m in self.received if m.get("action") == action and
                (command is None or m.get("command") == command)]

    def answer_delays(self):
        """For each usage report, the seconds until the next "pingfrompc" (reports without one left out)."""
        pings = [t for t, m in self.received if m.get("action") == "pingfrompc"]
        delays = []
        for sent in self.reports:
            later = [p for p in pings if p >= sent]
            if later:
                delays.append(later[0] - sent)
        return delays


class Fleet:
    """Stand-in PCs on an event loop of their own, connected and ended from the test's thread."""

    def __init__(self, stack, certs):
        self.stack, self.certs = stack, certs
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.pcs = {}

    def connect(self, name):
        pc = self.pcs.get(name) or StandInPc(self, name, COLOURS[len(self.pcs) % len(COLOURS)])
        self.pcs[name] = pc
        pc.received.clear()
        pc.reports.clear()
        pc.task = asyncio.run_coroutine_threadsafe(pc.run(), self.loop)
        wait_until(lambda: self.stack.console.connected(pc.pchash), 10, what=f"{name} to connect")
        return pc

    def disconnect(self, name):
        self.pcs[name].task.cancel()
        wait_until(lambda: not self.stack.console.connected(self.pcs[name].pchash), 10, what=f"{name} to go")

    def close(self):
        for pc in self.pcs.values():
            if pc.task:
                pc.task.cancel()
        time.sleep(0.3)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)


@pytest.fixture
def shop(certs, tmp_path):
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    running = OperatorStack(str(certs), demo).start()
    # Registered out of name order: the shop sorts them.
    running.hashes = {name: demo.add_pc(name) for name in ("PC-03", "PC-01", "PC-02")}
    fleet = Fleet(running, certs)
    browser = Browser(tmp_path / "chromium", certs / "ca.pem", width=1366, height=768)
    yield running, fleet, browser
    browser.close()
    fleet.close()
    running.stop()


def log_in(browser, stack):
    browser.open(stack.console.url)
    browser.evaluate(f"document.getElementById('login-user').value = 'operator';"
                     f"document.getElementById('login-password').value = {json.dumps(PASSWORD)};"
                     "document.getElementById('login-form').requestSubmit(); true")
    browser.wait_for("!document.getElementById('shop').hidden", 10, "the shop after the login")


CARDS = "[...document.querySelectorAll('#cards .pc')]"


def cards(browser):
    """Each card as the page shows it: name, whether greyed out, its thumbnail's middle pixel, its texts."""
    return browser.evaluate(f"""{CARDS}.map(c => {{
        const canvas = c.querySelector('canvas');
        const pixel = [...canvas.getContext('2d').getImageData(canvas.width / 2, canvas.height / 2, 1, 1).data.slice(0, 3)];
        return {{name: c.querySelector('.name').textContent, offline: c.classList.contains('offline'),
                 grey: getComputedStyle(c.querySelector('.thumb')).filter, pixel, frames: Number(c.dataset.frames || 0),
                 status: c.querySelector('.pill').textContent, figures: c.querySelector('.figures-line').textContent,
                 took: c.querySelector('.took').textContent}};
    }})""")


def close_to(pixel, rgb, bound=30):
    return max(abs(a - b) for a, b in zip(pixel, rgb)) <= bound


def test_the_shop_shows_each_pc_by_name_with_its_own_thumbnail_and_greys_out_a_pc_in_place(shop):
    stack, fleet, browser = shop
    log_in(browser, stack)
    for name in ("PC-02", "PC-01", "PC-03"):
        fleet.connect(name)
    browser.wait_for(f"{CARDS}.every(c => Number(c.dataset.frames || 0) > 0)", 15, "a thumbnail on every card")
    shown = cards(browser)
    assert [c["name"] for c in shown] == ["PC-01", "PC-02", "PC-03"]
    for card in shown:
        assert close_to(card["pixel"], COLOURS[list(fleet.pcs).index(card["name"])]), card
        assert card["status"] == "connected" and not card["offline"] and card["grey"] == "none"
    browser.wait_for(f"{CARDS}.every(c => c.querySelector('.figures-line').textContent.includes('CPU 1'))", 15,
                     "processor figures on every card")

    fleet.disconnect("PC-02")
    browser.wait_for(f"{CARDS}[1].classList.contains('offline')", 10, "PC-02 greyed out")
    shown = cards(browser)
    assert [c["name"] for c in shown] == ["PC-01", "PC-02", "PC-03"]
    assert shown[1]["status"] == "offline" and "grayscale" in shown[1]["grey"]
    assert "heartbeat" in shown[1]["figures"] and close_to(shown[1]["pixel"], COLOURS[0])  # its last picture
    fleet.connect("PC-02")
    browser.wait_for(f"!{CARDS}[1].classList.contains('offline')", 10, "PC-02 back")
    assert [c["name"] for c in cards(browser)] == ["PC-01", "PC-02", "PC-03"]


def test_a_card_is_answered_late_and_an_opened_pc_promptly_and_commands_go_to_it_alone(shop):
    stack, fleet, browser = shop
    log_in(browser, stack)
    one, two = fleet.connect("PC-01"), fleet.connect("PC-02")
    wait_until(lambda: len(two.answer_delays()) >= 2, 20, what="answers to PC-02's reports while a card")
    assert min(two.answer_delays()) >= 1.0, two.answer_delays()

    browser.evaluate(f"{CARDS}[1].querySelector('button').click(); true")
    browser.wait_for("!document.getElementById('main').hidden", 5, "PC-02 opened")
    assert browser.evaluate("document.getElementById('detail-name').textContent") == "PC-02"
    assert browser.evaluate("document.getElementById('commands-target').textContent") == "PC-02"
    opened = len(two.reports)
    wait_until(lambda: len(two.reports) >= opened + 3, 20, what="PC-02's reports while opened")
    delays = two.answer_delays()[opened + 1:]
    assert delays and max(delays) < 0.5, delays

    browser.evaluate("document.getElementById('volume').value = '30'; "
                     "document.getElementById('volume-form').requestSubmit(); true")
    wait_until(lambda: two.got("cmdcommand", "cmdsetvolume"), 5, what="the volume at PC-02")
    assert two.got("cmdcommand", "cmdsetvolume")[0]["data"] == {"volumevalue": 0.3}
    time.sleep(1)
    assert one.got("cmdcommand") == []

    browser.evaluate("document.getElementById('back').click(); true")
    browser.wait_for("!document.getElementById('shop').hidden", 5, "the shop again")
    back = len(two.reports)
    wait_until(lambda: len(two.reports) >= back + 3, 20, what="PC-02's reports as a card again")
    assert min(two.answer_delays()[back + 1:]) >= 1.0


def test_a_message_to_every_pc_reaches_each_connected_one_and_each_card_says_so(shop):
    stack, fleet, browser = shop
    log_in(browser, stack)
    one, three = fleet.connect("PC-01"), fleet.connect("PC-03")
    browser.evaluate("document.getElementById('all-title').value = 'Closing time';"
                     "document.getElementById('all-body').value = '<p>The shop closes in 10 minutes</p>';"
                     "document.getElementById('all-form').requestSubmit(); true")
    browser.wait_for(f"{CARDS}.filter(c => c.querySelector('.took').textContent.includes('sent to')).length == 2",
                     15, "two cards saying the message was sent")
    for pc in (one, three):
        (message,) = pc.got("cmdcommand", "cmdsendmessage")
        assert message["data"] == {"title": "Closing time", "message": "<p>The shop closes in 10 minutes</p>"}
    took = {c["name"]: c["took"] for c in cards(browser)}
    assert took == {"PC-01": "Message: sent to its connection", "PC-02": "Message: not sent (offline)",
                    "PC-03": "Message: sent to its connection"}


def test_eight_cards_fit_a_laptop_screen_and_stack_on_a_phone(shop):
    stack, fleet, browser = shop
    for n in range(4, 9):
        stack.hashes[f"PC-0{n}"] = stack.account.add_pc(f"PC-0{n}")
    log_in(browser, stack)
    for name in sorted(stack.hashes):
        fleet.connect(name)
    browser.wait_for(f"{CARDS}.length == 8 && {CARDS}.every(c => Number(c.dataset.frames || 0) > 0)", 20,
                     "eight cards with thumbnails")
    boxes = browser.evaluate(f"{CARDS}.map(c => {{ const r = c.getBoundingClientRect(); "
                             "return [r.left, r.top, r.right, r.bottom]; })")
    assert max(b[3] for b in boxes) <= 768 and max(b[2] for b in boxes) <= 1366, boxes
    assert len({b[1] for b in boxes}) == 2  # four by two
    browser.resize(390, 844, mobile=True)
    browser.wait_for(f"new Set({CARDS}.map(c => c.getBoundingClientRect().left)).size == 1", 5, "one column")
    assert browser.evaluate("document.documentElement.scrollWidth") <= 390
