"""The service while an operator watches: screenshots of the Xvfb screen, usage reports, task lists, ending a
process, the frame rate that follows the relay's replies, and the restart after a connection lost while a
viewer watched. The real quillaneservice.exe under Wine against the stand-in relay, at the product's own
timings."""

import base64
import io
import json
import os
import threading
import time
from pathlib import Path

import pytest
from PIL import Image

import harness
from harness import wait_until
from test_service_connection import USERHASH, registered_config, setup_list

TOOLS = Path(os.environ.get("QUILLANE_WINDOWS_BUILD", "")) / "tests" / "tools"

# scripts/test runs Xvfb at 1280x800.
SCREEN = (1280, 800)
# The colour window: a flat colour the desktop does not have, well inside the screen.
WINDOW_RGB = (0x20, 0xC0, 0x60)
WINDOW = (320, 200, 480, 320)  # left, top, width, height

# Viewer presence lasts 2 s after the last "setisviewing"; what started inside it may still arrive a moment
# later, and a usage report arrives only after its 2-second processor sample.
PRESENCE_S = 2.0
ARRIVAL_SLACK_S = 0.5
PROCESSOR_SAMPLE_S = 2.0


@pytest.fixture
def tools(tmp_path):
    """Starts helper programs from tests/tools; every one is ended after the scenario."""
    started = []

    def start(exe, *args):
        run = harness.WindowsProgram(TOOLS, exe, tmp_path, args=[str(a) for a in args])
        started.append(run)
        return run

    yield start
    for run in started:
        run.stop()


class Viewer:
    """Sends "setisviewing" every second on one connection while it runs, as the web service does while an
    operator has the PC's view open. `last_sent` is the monotonic time of its last message."""

    def __init__(self, relay, conn_id, pctoken=""):
        self._relay = relay
        self._conn_id = conn_id
        self._text = json.dumps({"action": "setisviewing", "userhash": USERHASH, "pctoken": pctoken})
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self.last_sent = None

    def __enter__(self):
        self._thread.start()
        wait_until(lambda: self.last_sent is not None, 5, what="the first setisviewing")
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        while not self._stop.is_set():
            try:
                self._relay.send(self._conn_id, self._text)
            except (ConnectionError, KeyError):
                return  # the connection has ended
            self.last_sent = time.monotonic()
            self._stop.wait(1.0)


class Pinger:
    """Answers each usage report on one connection with "pingfrompc" after `delay` seconds, counted from the
    report's arrival, as a relay that takes that long to reply."""

    def __init__(self, relay, conn_id, delay):
        self._relay = relay
        self._conn_id = conn_id
        self._delay = delay
        self._text = json.dumps({"action": "pingfrompc", "userhash": USERHASH, "pctoken": ""})
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def _run(self):
        answered = 0
        while not self._stop.is_set():
            reports = of(self._relay, self._conn_id, "updateresourceusage")
            for report in reports[answered:]:
                self._stop.wait(max(0.0, report.time + self._delay - time.monotonic()))
                self._relay.send(self._conn_id, self._text)
            answered = len(reports)
            self._stop.wait(0.005)


def of(relay, conn_id, action):
    return [m for m in relay.messages(conn_id) if m.json().get("action") == action]


def start_connected(webservice, relays, appdata, run_service, settings=None):
    server = relays(1)[0]
    setup_list(webservice, [server])
    appdata.write("config.json", registered_config())
    if settings is not None:
        appdata.write("pcsettings.json", settings)
    service = run_service()
    conn = server.wait_for_connection(timeout=15).id
    server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", conn, timeout=10)
    return service, server, conn


def decode_frame(message):
    image = Image.open(io.BytesIO(base64.b64decode(message.json()["data"], validate=True)))
    assert image.format == "JPEG"
    return image.convert("RGB")


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))


@pytest.mark.parametrize("quality, scale", [(20, 40), (40, 60)])
def test_frames_show_the_screen_while_a_viewer_watches(quality, scale, tools, webservice, relays, appdata,
                                                        run_service):
    window = tools("colour_window.exe", "%02X%02X%02X" % WINDOW_RGB, *WINDOW)
    window.wait_for_output(r"shown", timeout=10)
    service, server, conn = start_connected(webservice, relays, appdata, run_service,
                                            {"screenshotquality": quality})

    with Viewer(server, conn) as viewer:
        frames = wait_until(lambda: len(of(server, conn, "screenshot")) >= 3 and of(server, conn, "screenshot"),
                            10, what="three screenshots")
        wait_until(lambda: of(server, conn, "updateresourceusage") and of(server, conn, "updatetasklist"), 10,
                   what="a usage report and a task list")
    stopped = viewer.last_sent

    size = (SCREEN[0] * scale // 100, SCREEN[1] * scale // 100)
    message = frames[-1].json()
    assert list(message) == ["action", "userhash", "pctoken", "data"]
    assert message["userhash"] == USERHASH
    image = decode_frame(frames[-1])
    assert image.size == size
    left, top, width, height = (v * scale // 100 for v in WINDOW)
    inside = image.getpixel((left + width // 2, top + height // 2))
    assert distance(inside, WINDOW_RGB) <= 24, inside
    outside = image.getpixel((left // 2, top // 2))
    assert distance(outside, WINDOW_RGB) > 60, outside

    # After the viewer has gone only the two heartbeats go on.
    time.sleep(PRESENCE_S + PROCESSOR_SAMPLE_S + ARRIVAL_SLACK_S + 4.0)
    def after(action, since):
        return [m for m in of(server, conn, action) if m.time > stopped + since]
    assert after("screenshot", PRESENCE_S + ARRIVAL_SLACK_S) == []
    assert after("updatetasklist", PRESENCE_S + ARRIVAL_SLACK_S) == []
    assert after("updateresourceusage", PRESENCE_S + PROCESSOR_SAMPLE_S + ARRIVAL_SLACK_S) == []
    quiet_from = PRESENCE_S + PROCESSOR_SAMPLE_S + ARRIVAL_SLACK_S
    assert len(after("setpcisalive", quiet_from)) >= 2
    assert len(after("updatescreentime", quiet_from)) >= 2
    assert service.process.poll() is None


# White lines a pixel thin every third pixel on black (colour_window.exe lines): upright in the upper half, across in
# the lower half. Its edges lie on multiples of 5 screen pixels, so at 40 % and 60 % they fall between
# frame pixels.
LINES = (100, 100, 300, 240)  # left, top, width, height
BLOCK = 15  # screen pixels: whole periods of the lines' pattern at both scales (6 frame pixels, 9)


def lines_picture():
    """The lines window's pixels, grey levels."""
    width, height = LINES[2], LINES[3]
    picture = Image.new("L", (width, height), 0)
    for y in range(height):
        for x in range(width):
            if (x % 3 == 0) if y < height // 2 else (y % 3 == 0):
                picture.putpixel((x, y), 255)
    return picture


def block_means(image, box, factor):
    """The mean of each factor x factor block of the box of the image, as a list of grey levels."""
    return list(image.convert("L").crop(box).reduce(factor).getdata())


@pytest.mark.parametrize("quality, scale", [(20, 40), (40, 60)])
def test_frames_keep_the_light_of_thin_lines_on_a_dark_screen(quality, scale, tools, webservice, relays,
                                                              appdata, run_service):
    window = tools("colour_window.exe", "lines", *LINES)
    window.wait_for_output(r"shown", timeout=10)
    service, server, conn = start_connected(webservice, relays, appdata, run_service,
                                            {"screenshotquality": quality})
    with Viewer(server, conn):
        frames = wait_until(lambda: len(of(server, conn, "screenshot")) >= 2 and of(server, conn, "screenshot"),
                            10, what="two screenshots")
    image = decode_frame(frames[-1])

    # Block by block, one block in from the window's edges (where the desktop around it bleeds in): the
    # frame against the window's own pixels averaged over the same blocks.
    left, top, width, height = LINES
    inner = (BLOCK, BLOCK, width - BLOCK, height - BLOCK)
    want = block_means(lines_picture(), inner, BLOCK)
    frame_box = tuple((v + o) * scale // 100 for v, o in zip(inner, (left, top, left, top)))
    got = block_means(image, frame_box, BLOCK * scale // 100)
    assert len(got) == len(want)
    level, reference = sum(got) / len(got), sum(want) / len(want)
    error = sum(abs(a - b) for a, b in zip(got, want)) / len(got)
    # A third of the light: the copy that keeps the darkest of the pixels it drops showed black.
    assert abs(level - reference) <= 10, f"mean level {level:.1f} of the lines' {reference:.1f}"
    assert error <= 12, f"mean error {error:.1f} per block"
    assert service.process.poll() is None


# colour_window.exe with a pointer option moves the pointer to the window's middle and shows the standard arrow
# there, or none.
POINTER_WINDOW = (400, 240, 320, 240)  # left, top, width, height


@pytest.mark.parametrize("pointer", ["arrow", "nopointer"])
def test_frames_show_the_pointer_where_it_is_and_none_when_hidden(pointer, tools, webservice, relays, appdata,
                                                                  run_service):
    window = tools("colour_window.exe", "%02X%02X%02X" % WINDOW_RGB, *POINTER_WINDOW, pointer)
    window.wait_for_output(r"shown", timeout=10)
    service, server, conn = start_connected(webservice, relays, appdata, run_service)
    with Viewer(server, conn):
        frames = wait_until(lambda: len(of(server, conn, "screenshot")) >= 2 and of(server, conn, "screenshot"),
                            10, what="two screenshots")
    image = decode_frame(frames[-1])

    def box_around(x, y):
        """The frame pixels where a pointer at screen (x, y) is drawn at 40 %: 16 pixels square down and right
        of its hot spot, which lies near the arrow's tip, with a little room for where the tip sits."""
        fx, fy = x * 40 // 100, y * 40 // 100
        return list(image.crop((fx - 2, fy - 2, fx + 18, fy + 18)).getdata())

    left, top, width, height = POINTER_WINDOW
    at = box_around(left + width // 2, top + height // 2)
    elsewhere = box_around(left + width // 4, top + height // 4)
    assert max(distance(p, WINDOW_RGB) for p in elsewhere) <= 30, "the window is not flat where no pointer is"
    # The arrow's white body, on a window without any near-white pixel.
    light = sum(1 for p in at if min(p) > 180)
    if pointer == "arrow":
        assert light >= 8, f"{light} light pixels where the pointer is"
    else:
        assert max(distance(p, WINDOW_RGB) for p in at) <= 30, "a pointer drawn where none shows"
    # A pointer that did not move on a screen that did not change: the kept frame, sent as the same message.
    assert frames[-1].text == frames[-2].text, "two frames of a still screen differ"
    assert service.process.poll() is None


def test_usage_reports_task_lists_and_ending_a_process(tools, webservice, relays, appdata, run_service):
    busy = tools("busy_loop.exe", 2)
    busy.wait_for_output(r"busy \d+", timeout=10)
    service, server, conn = start_connected(webservice, relays, appdata, run_service)

    with Viewer(server, conn) as viewer:
        reports = wait_until(lambda: len(of(server, conn, "updateresourceusage")) >= 3
                             and of(server, conn, "updateresourceusage"), 20, what="three usage reports")
        lists = wait_until(lambda: of(server, conn, "updatetasklist"), 10, what="a task list")
    stopped = viewer.last_sent

    usages = [json.loads(r.json()["usage"]) for r in reports[:3]]
    for usage in usages:
        assert list(usage) == ["cpu_usage", "ram_usage", "bytes_sent", "bytes_recv"]
        assert 0 < usage["cpu_usage"] <= 100, usage
        assert 0 < usage["ram_usage"] <= 100, usage
        # The relay connection itself crosses the loopback interface.
        assert usage["bytes_sent"] > 0 and usage["bytes_recv"] > 0, usage
    assert len({json.dumps(u, sort_keys=True) for u in usages}) == 3, usages

    entries = json.loads(lists[-1].json()["tasklist"])
    assert all(list(e) == ["program_name", "pid", "cpu_usage", "mem_usage", "active"] for e in entries)
    names = {e["program_name"].lower(): e["pid"] for e in entries}
    assert "quillaneservice.exe" in names and "busy_loop.exe" in names, sorted(names)
    assert sum(e["active"] is not None for e in entries) <= 1

    # No viewer any more: a kill still answers with the task list, and the process ends.
    wait_until(lambda: time.monotonic() > stopped + PRESENCE_S + ARRIVAL_SLACK_S, 5)
    lists_before = len(of(server, conn, "updatetasklist"))
    server.send(conn, json.dumps({"action": "killprocess", "userhash": USERHASH, "pctoken": "",
                                  "pid": names["busy_loop.exe"]}))
    busy.wait_exit(timeout=10)
    wait_until(lambda: len(of(server, conn, "updatetasklist")) > lists_before, 5,
               what="a task list after the kill")

    # A process id that does not exist: nothing is sent, not even a task list.
    lists_before = len(of(server, conn, "updatetasklist"))
    server.send(conn, json.dumps({"action": "killprocess", "userhash": USERHASH, "pctoken": "",
                                  "pid": "999999"}))
    service.wait_for_output(r"No process with id 999999", timeout=5)
    time.sleep(2)
    assert len(of(server, conn, "updatetasklist")) == lists_before
    assert service.process.poll() is None


# Each range leaves out the rates of the neighbouring rows of the table (1 and 3 a second for the slow
# reply, 3 for the fast one), counted over one 4-second cycle.
# A rate counted in real time: run with the machine to itself.
@pytest.mark.alone
@pytest.mark.parametrize("delay, low, high", [(0.7, 1.4, 2.6), (0.0, 3.5, 10.5)], ids=["slow", "fast"])
def test_the_frame_rate_follows_the_relay_reply_time(delay, low, high, webservice, relays, appdata, run_service):
    # Configured at 10 a second: a reply within 0.2 s keeps that rate, one of 0.5 to 1 s gives 2.
    service, server, conn = start_connected(webservice, relays, appdata, run_service,
                                            {"screenshotfps": 10, "screenshotquality": 20})
    with Viewer(server, conn), Pinger(server, conn, delay):
        # The first adjustment compares with the start values; from the second on, the rate follows the
        # reply time of the report before.
        reports = wait_until(lambda: len(of(server, conn, "updateresourceusage")) >= 3
                             and of(server, conn, "updateresourceusage"), 25, what="three usage reports")
    start, end = reports[1].time, reports[2].time
    frames = [m for m in of(server, conn, "screenshot") if start < m.time <= end]
    rate = len(frames) / (end - start)
    assert low <= rate <= high, f"{rate:.2f} frames a second with replies after {delay} s"
    assert service.process.poll() is None


def test_a_connection_lost_while_a_viewer_watches_restarts_the_service(webservice, relays, appdata,
                                                                       run_service):
    listed_first, remembered = relays(2)
    setup_list(webservice, [listed_first, remembered])
    appdata.write("config.json", registered_config())
    appdata.write("temp.json", {"reconnectcount": 0, "wsurl": remembered.url("/ws")})
    service = run_service()
    first = remembered.wait_for_connection(timeout=15).id
    remembered.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", first, timeout=10)
    # A token marks the first process: a restarted service has lost it, a mere reconnection keeps it.
    remembered.send(first, json.dumps({"action": "pctoken", "userhash": USERHASH, "pctoken": "T1"}))
    wait_until(lambda: any('"T1"' in m.text for m in of(remembered, first, "updatescreentime")), 5,
               what="a heartbeat with the token")

    with Viewer(remembered, first, pctoken="T1"):
        wait_until(lambda: of(remembered, first, "screenshot"), 10, what="a screenshot")
        remembered.drop(first)

    service.wait_for_output(r"Restarting the service", timeout=10)
    assert service.wait_exit(timeout=10) == 0

    def fresh_process_connection():
        for c in remembered.connections():
            infos = [m for m in c.messages if m.json().get("action") == "sendpcinfo"]
            if c.id != first and infos and infos[0].json()["pctoken"] == "":
                return c
        return None
    wait_until(fresh_process_connection, 20, what="a connection of the restarted service")
    assert listed_first.connections() == [], "the restarted service went on with the remembered relay"
    wait_until(lambda: appdata.json("temp.json") == {"reconnectcount": 0, "wsurl": remembered.url("/ws")}, 5,
               what="temp.json with the reopened relay")
