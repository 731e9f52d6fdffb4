"""The operator's side of the relay, and the console page that shows it: a shop of PCs, then one PC in detail.

The Console is the relay's listener (relay.Relay(listener=console)): it sees every PC connection and message
on the relay's own loop, and it serves the console page (web/) and the page's WebSocket on that same loop, so
nothing here needs a lock. It watches every PC of the account at once, each on its own newest connection, and
towards each PC it speaks as a relay does for a watching operator:

- a fresh "pctoken" for each PC connection, and that token in every message after it;
- "setisviewing" every second while a logged-in page shows the PC (as a card of the shop, or opened), and
  nothing while none does;
- one "pingfrompc" for each usage report. While a page has the PC open, the ping goes once every such page
  has shown the report (it acknowledges after its next drawn frame), so the service's adaptive rate reads how
  fast the pages take what it sends. While the PC is only a card, the ping goes CARD_ACK_DELAY_S after the
  report: the service reads that as a slow relay and lowers its pace to one frame a second, which is what a
  thumbnail needs; opening the PC brings the prompt ping back and the service returns to its own rate.
- the operator's commands ("cmdcommand") and process kills ("killprocess"), each to the one PC it names;
  a message to every connected PC is one "cmdsendmessage" to each.

Towards a page (JSON text, and the JPEG frames as binary messages: one byte with the length of the PC's hash,
the hash, then the JPEG) it gives the shop's cards every second, and for the PC the page has open its state,
usage, task list and log, and the command lines that the demo intercepted instead of running. A page has at
most one frame of each PC on its way: a frame that arrives while one is in flight replaces the one waiting,
and the one replaced is counted as dropped. The page's first message must be the demo account's login.

Each PC has bounds of its own: what the console keeps of it (log, usage history, waiting frames) is held per
PC, and a PC whose messages are refused or cannot be read fills only its own log.
"""

import asyncio
import base64
import binascii
import collections
import http
import json
import mimetypes
import os
import secrets
import ssl
import time
import urllib.parse
from pathlib import Path

import websockets

WEB = Path(__file__).resolve().parent / "web"
STATIC = {"/": "index.html", "/console.css": "console.css", "/console.js": "console.js"}
SECURITY_HEADERS = [
    ("Cache-Control", "no-store"),
    ("X-Content-Type-Options", "nosniff"),
    # The message preview shows the operator's HTML in a sandboxed frame: no script, nothing fetched.
    ("Content-Security-Policy", "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'; "
                                "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"),
]

# The commands a page may send, with how their data is made from the page's fields.
COMMANDS = ("cmdpoweroff", "cmdreboot", "cmdsetvolume", "cmdclosemessage", "cmdsendmessage", "cmdstartmacro",
            "cmdstopmacro")
# Messages of the PC that come every few seconds; the page hides them from its log unless asked.
PERIODIC = {"updatescreentime", "setpcisalive", "updateresourceusage", "updatetasklist", "setisviewing",
            "pingfrompc"}
LOG_LENGTH = 300  # per PC
USAGE_HISTORY = 60  # per PC
# How long the console holds back its answer to a usage report of a PC that is only a card: a second or more
# after the report reads as a slow relay, and the service sends one frame a second. Well under the 4 s between
# two reports, so that the answer always falls between them.
CARD_ACK_DELAY_S = 1.5
LOGIN_TIMEOUT_S = 30
# A page's messages are small; a larger one is no page of ours.
PAGE_MAX_MESSAGE = 256 * 1024
# What the console keeps of a PC's messages, and sends on to every page, is typed and sized as the service
# makes it; a member that is not is the message the console cannot read. A message as a whole is held to the
# service's own 8 MB by the relay.
MAX_TASKS = 4096
MAX_PROGRAM_NAME = 260  # a Windows path
# A window's caption has no bound of its own (the service sends it whole); the page shows this much of it.
MAX_WINDOW_TITLE = 1024
MAX_VERSION = 64
MAX_QUERY_VALUE = 128  # pchash and ipaddress, as the PC's connection names them
USAGE_FIGURES = ("cpu_usage", "ram_usage", "bytes_sent", "bytes_recv")


def query_members(path):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(path).query, keep_blank_values=True))


def sized_text(value, limit):
    """value when it is a text of at most limit characters, else None."""
    return value if isinstance(value, str) and len(value) <= limit else None


def cut_text(value, limit):
    """value cut to its first limit characters when it is a text, else None."""
    return value[:limit] if isinstance(value, str) else None


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def typed_tasks(text):
    """The task list of an "updatetasklist" as the page shows it; raises ValueError for one the service
    never sends (not a list, too many entries, an entry not made of the five members of their kinds)."""
    tasks = json.loads(text)
    if not isinstance(tasks, list) or len(tasks) > MAX_TASKS:
        raise ValueError("not a task list")
    typed = []
    for task in tasks:
        if not isinstance(task, dict):
            raise ValueError("not a task")
        name, pid, active = task.get("program_name"), task.get("pid"), task.get("active")
        if sized_text(name, MAX_PROGRAM_NAME) is None or not isinstance(pid, int) or isinstance(pid, bool) or \
                not is_number(task.get("cpu_usage")) or not is_number(task.get("mem_usage")) or \
                (active is not None and not isinstance(active, str)):
            raise ValueError("not a task")
        typed.append({"program_name": name, "pid": pid, "cpu_usage": task["cpu_usage"],
                      "mem_usage": task["mem_usage"], "active": cut_text(active, MAX_WINDOW_TITLE)})
    return typed


def typed_usage(text):
    """The figures of an "updateresourceusage"; raises ValueError unless each of the four is a number."""
    figures = json.loads(text)
    if not isinstance(figures, dict) or not all(is_number(figures.get(name)) for name in USAGE_FIGURES):
        raise ValueError("not a usage report")
    return {name: figures[name] for name in USAGE_FIGURES}


def relay_message(action, userhash, pctoken, **members):
    """A message to the PC: action, userhash and pctoken first, as every relay message carries them."""
    return json.dumps({"action": action, "userhash": userhash, "pctoken": pctoken, **members})


class CommandError(ValueError):
    pass


def command_message(account, pctoken, command, fields):
    """The "cmdcommand" message for a page's command and its fields; raises CommandError for what the console
    never sends (an unknown command, a volume outside 0..1, a macro the account does not list)."""
    if command not in COMMANDS:
        raise CommandError(f"unknown command {command!r}")
    data = None
    if command == "cmdsetvolume":
        volume = fields.get("volume")
        if not isinstance(volume, (int, float)) or isinstance(volume, bool) or not 0 <= volume <= 100:
            raise CommandError("the volume is a percentage from 0 to 100")
        data = {"volumevalue": round(volume) / 100}
    elif command == "cmdsendmessage":
        title, body = fields.get("title"), fields.get("message")
        if not isinstance(title, str) or not isinstance(body, str):
            raise CommandError("a message needs a title and a body")
        body += "<fullscreen>" if fields.get("fullscreen") else ""
        body += "<noclose>" if fields.get("noclose") else ""
        data = {"title": title, "message": body}
    elif command == "cmdstartmacro":
        name = fields.get("macroname")
        if name not in account.macros:
            raise CommandError(f"the account has no macro {name!r}")
        data = {"macroname": name}
    elif command == "cmdstopmacro":
        data = {}  # read by nobody, but a stop without it stops nothing
    members = {"command": command}
    if data is not None:
        members["data"] = data
    return relay_message("cmdcommand", account.userhash, pctoken, **members)



def frame_message(pchash, jpeg):
    """A frame towards a page: the length of the PC's hash in one byte, the hash, the JPEG."""
    name = pchash.encode()
    return bytes([len(name)]) + name + jpeg


class Page:
    """One console page connected over its WebSocket."""

    def __init__(self, websocket):
        self.websocket = websocket
        self.logged_in = False
        self.visible = False
        self.view = None  # None: the shop; else the pchash of the PC it has open
        self.frames = {}  # pchash -> [a frame in flight, the frame waiting or None]
        self.shown = 0
        self.dropped = 0

    def shows(self, pchash):
        """Whether this page shows the PC now: as a card of the shop, or opened."""
        return self.logged_in and self.visible and self.view in (None, pchash)


class PcLink:
    """One connection of a PC, with what it has said on it."""

    def __init__(self, connection, pchash):
        self.id = connection.id
        self.pchash = pchash
        self.ipaddress = sized_text(query_members(connection.path).get("ipaddress"), MAX_QUERY_VALUE)
        self.opened = time.time()
        self.pctoken = secrets.token_hex(8)
        self.closed = None
        self.heartbeat = None
        self.alive = None
        self.version = None
        self.frames = collections.deque()  # arrival times of the last second's frames
        self.frame_bytes = 0
        self.usage_seq = 0
        self.usage_waiting = set()  # pages with the PC open that have not yet shown the latest usage report

    @property
    def open(self):
        return self.closed is None


class PcRecord:
    """What the console keeps of one PC of the account across its connections: all of it bounded."""

    def __init__(self, pchash):
        self.pchash = pchash
        self.link = None  # its newest connection
        self.log = collections.deque(maxlen=LOG_LENGTH)
        self.usage_history = collections.deque(maxlen=USAGE_HISTORY)  # so a page that opens has charts at once
        self.usage = None
        self.foreground = None  # {"program_name", "active"} of the latest task list
        self.message = None  # the latest message to every PC, as far as this PC took it


class Console:
    def __init__(self, account, relay, intercept_log=None, source="pcagent"):
        """relay: the relay.Relay whose listener this is (made with listener=console). intercept_log: a file
        the demo's shutdown.bat writes (command_intercept) instead of turning a PC off; watch_intercepts()
        names one per PC."""
        self.account = account
        self.relay = relay
        self.source = source
        self.pages = set()
        self.records = {}  # pchash -> PcRecord, only for PCs of the account
        self.connections = {}  # connection id -> PcLink, while open
        self._intercepts = {None: intercept_log} if intercept_log else {}
        self._intercepted = {}  # pchash (or None) -> lines read so far
        self.broadcasts = 0
        self.port = None
        self._server = None
        self._ticker = None

    def watch_intercepts(self, pchash, path):
        """The command lines that one PC's intercepting tools write to `path` are shown as that PC's."""
        self._intercepts[pchash] = path

    def connected(self, pchash):
        """Whether that PC has an open connection (safe to ask from any thread)."""
        record = self.records.get(pchash)
        return bool(record and record.link and record.link.open)

    async def command(self, pchash, command, fields):
        """Sends one command to one connected PC, as a page would (on the relay's loop: relay.run_on_loop)."""
        record, link = self._connected(pchash)
        if record is None:
            raise CommandError("that PC is not connected")
        self._to_pc(record, link, command_message(self.account, link.pctoken, command, fields))

    @property
    def log(self):
        """Every PC's log, oldest first."""
        entries = [entry for record in list(self.records.values()) for entry in list(record.log)]
        return sorted(entries, key=lambda entry: entry["time"])

    # Serving, on the relay's loop (relay.run_on_loop).

    async def serve(self, certfile, keyfile, port=0):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(certfile, keyfile)
        self._server = await websockets.serve(self._page, "127.0.0.1", port, ssl=context,
                                              process_request=self._static, max_size=PAGE_MAX_MESSAGE,
                                              compression=None)
        self.port = self._server.sockets[0].getsockname()[1]
        self._ticker = asyncio.ensure_future(self._tick())
        return self

    async def shutdown(self):
        if self._ticker:
            self._ticker.cancel()
        if self._server:
            self._server.close()
            await self._server.wait_closed()

    @property
    def url(self):
        return f"https://localhost:{self.port}/"

    async def _static(self, path, headers):
        target = urllib.parse.urlsplit(path).path
        if target == "/console":
            return None  # the page's WebSocket
        name = STATIC.get(target)
        if name is None:
            return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")] + SECURITY_HEADERS, b"not found\n"
        body = (WEB / name).read_bytes()
        kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
        return http.HTTPStatus.OK, [("Content-Type", kind + "; charset=utf-8")] + SECURITY_HEADERS, body

    # The relay's listener.

    def admit(self, path, headers):
        """Only this account's registered PCs, tagged as the PC agent, may connect."""
        query = query_members(path)
        if query.get("userhash") != self.account.userhash or query.get("source") != self.source or \
                not self.account.has_pc(query.get("pchash", "")):
            return 403
        return None

    def _record(self, pchash):
        record = self.records.get(pchash)
        if record is None:
            record = self.records[pchash] = PcRecord(pchash)
        return record

    def opened(self, connection):
        # admit() let only registered PCs through: the hash names one of the account's PCs.
        pchash = query_members(connection.path).get("pchash", "")
        record = self._record(pchash)
        previous = record.link
        link = record.link = PcLink(connection, pchash)
        self.connections[connection.id] = link
        if previous and previous.open:
            # The console watches each PC on its newest connection. Say so, rather than let a second copy of
            # the service (or anything that knows the query) quietly take the first one's place.
            self._note(record, "note", f"connection {connection.id} of the same PC replaces connection "
                                       f"{previous.id}, which stays open but is no longer watched",
                       action="console")
        self._to_pc(record, link, relay_message("pctoken", self.account.userhash, link.pctoken))
        self._send_states()

    def closed(self, connection):
        link = self.connections.pop(connection.id, None)
        if link is not None:
            link.closed = time.time()
            self._send_states()

    def _watched(self, conn_id):
        """The record and link of a connection the console watches (its PC's newest), else (None, None)."""
        link = self.connections.get(conn_id)
        record = self.records.get(link.pchash) if link else None
        if record is None or record.link is not link:
            return None, None
        return record, link

    def message(self, conn_id, message):
        record, link = self._watched(conn_id)
        if record is None:
            return
        try:
            value = json.loads(message.text)
            action = value["action"]
            if action == "screenshot":
                self._frame(link, value.get("data"))
            else:
                self._note(record, "in", message.text, action=str(action))
                self._pc_message(record, link, action, value)
        except (ValueError, KeyError, TypeError, AttributeError, RecursionError):
            # Whatever the PC sends, the relay goes on: a message it cannot read is only logged, in its own log.
            self._note(record, "in", message.text[:200], action="(not understood)")

    def _pc_message(self, record, link, action, value):
        now = time.time()
        if action == "updatescreentime":
            link.heartbeat = now
        elif action == "setpcisalive":
            link.alive = now
        elif action == "sendpcinfo":
            info = value.get("pcinfo")
            link.version = sized_text(info.get("version"), MAX_VERSION) if isinstance(info, dict) else None
            self._send_states()
        elif action == "updateresourceusage":
            self._usage(record, link, typed_usage(value.get("usage")))
        elif action == "updatetasklist":
            tasks = typed_tasks(value.get("tasklist"))
            active = next((t for t in tasks if t["active"] is not None), None)
            record.foreground = {"program_name": active["program_name"], "active": active["active"]} \
                if active else None
            if record.message and record.message["state"] == "sent" and active and \
                    active["active"] == record.message["title"]:
                record.message["state"] = "on screen"
            self._to_viewers(record.pchash, {"type": "tasks", "pchash": record.pchash, "tasks": tasks})

    def _frame(self, link, data):
        try:
            jpeg = base64.b64decode(data, validate=True)
        except (TypeError, ValueError, binascii.Error):
            return
        link.frames.append(time.monotonic())
        link.frame_bytes = len(jpeg)
        message = None
        for page in self.pages:
            if not page.shows(link.pchash):
                continue
            message = message or frame_message(link.pchash, jpeg)
            flow = page.frames.setdefault(link.pchash, [False, None])
            if flow[0]:
                if flow[1] is not None:
                    page.dropped += 1
                flow[1] = message
            else:
                self._send_frame(page, flow, message)

    def _send_frame(self, page, flow, message):
        flow[0] = True
        asyncio.ensure_future(self._send_page(page, message))

    def _usage(self, record, link, figures):
        link.usage_seq += 1
        record.usage = figures
        report = {"type": "usage", "pchash": record.pchash, "seq": link.usage_seq, "time": time.time(),
                  "usage": figures}
        record.usage_history.append(report)
        link.usage_waiting = {p for p in self.pages if p.logged_in and p.visible and p.view == record.pchash}
        self._to_viewers(record.pchash, report)
        if not link.usage_waiting and any(p.shows(record.pchash) for p in self.pages):
            # Only cards show this PC: the late answer that slows it to a thumbnail's pace.
            asyncio.get_running_loop().call_later(CARD_ACK_DELAY_S, self._card_ack, record, link, link.usage_seq)

    def _card_ack(self, record, link, seq):
        if link.open and record.link is link and link.usage_seq == seq and not link.usage_waiting:
            self._to_pc(record, link, relay_message("pingfrompc", self.account.userhash, link.pctoken))

    # The pages.

    async def _page(self, websocket):
        page = Page(websocket)
        try:
            if not await self._login(page):
                return
            self.pages.add(page)
            await self._send_page(page, {"type": "hello", "account": self.account.username,
                                         "macros": self.account.macros, "relay": self.relay.url("/ws")})
            await self._send_page(page, self._shop())
            for pchash, lines in list(self._intercepted.items()):
                for line in lines:
                    await self._send_page(page, self._intercept_message(pchash, line))
            async for text in websocket:
                if isinstance(text, str):
                    self._from_page(page, text)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.pages.discard(page)
            self._leave(page)

    async def _login(self, page):
        try:
            first = json.loads(await asyncio.wait_for(page.websocket.recv(), LOGIN_TIMEOUT_S))
            good = first.get("type") == "login" and self.account.checks(first.get("username", ""),
                                                                        first.get("password", ""))
        except (asyncio.TimeoutError, ValueError, AttributeError, TypeError, RecursionError):
            good = False
        if not good:
            await asyncio.sleep(1)  # a guess costs a second
            await page.websocket.send(json.dumps({"type": "denied"}))
            await page.websocket.close(4001, "login refused")
            return False
        page.logged_in = True
        return True

    def _leave(self, page):
        """The page no longer shows what it had open: a usage report waiting for it waits no more."""
        record = self.records.get(page.view)
        if record and record.link:
            self._ping_if_shown(record, record.link, page)

    def _from_page(self, page, text):
        try:
            value = json.loads(text)
            kind = value["type"]
        except (ValueError, KeyError, TypeError, RecursionError):
            return
        # A PC is named by its hash, a text; anything else names no PC (and, for "open", the shop).
        pchash = value.get("pchash") if isinstance(value.get("pchash"), str) else None
        if kind == "visible":
            page.visible = bool(value.get("visible"))
            if not page.visible:
                for flow in page.frames.values():
                    flow[1] = None
                self._leave(page)
        elif kind == "open":
            self._open(page, pchash)
        elif kind == "frameshown":
            flow = page.frames.get(pchash)
            if flow is None:
                return
            page.shown += 1
            waiting, flow[1] = flow[1], None
            if waiting is not None and page.visible:
                self._send_frame(page, flow, waiting)
            else:
                flow[0] = False
        elif kind == "usageshown":
            record = self.records.get(pchash)
            if record and record.link and value.get("seq") == record.link.usage_seq:
                self._ping_if_shown(record, record.link, page)
        elif kind in ("command", "kill"):
            self._operator_command(page, kind, pchash, value)
        elif kind == "broadcast":
            self._broadcast_message(page, value.get("fields"))

    def _open(self, page, pchash):
        """The page opens one PC (a pchash of the account) or goes back to the shop (None)."""
        if pchash is not None and pchash not in self.account.pcs():
            self._reply_error(page, "the account has no such PC")
            return
        self._leave(page)
        page.view = pchash
        for key, flow in page.frames.items():
            if key != pchash:
                flow[1] = None  # a frame held for a card this page no longer shows
        if pchash is None:
            asyncio.ensure_future(self._send_page(page, self._shop()))
            return
        record = self._record(pchash)
        asyncio.ensure_future(self._send_opened(page, record))

    async def _send_opened(self, page, record):
        await self._send_page(page, self._state(record, page))
        await self._send_page(page, {"type": "log", "pchash": record.pchash, "entries": list(record.log)})
        await self._send_page(page, {"type": "history", "pchash": record.pchash,
                                     "reports": list(record.usage_history)})

    def _ping_if_shown(self, record, link, page):
        if page not in link.usage_waiting:
            return
        link.usage_waiting.discard(page)
        if not link.usage_waiting and link.open and record.link is link:
            self._to_pc(record, link, relay_message("pingfrompc", self.account.userhash, link.pctoken))

    def _connected(self, pchash):
        record = self.records.get(pchash)
        if record is None or record.link is None or not record.link.open:
            return None, None
        return record, record.link

    def _operator_command(self, page, kind, pchash, value):
        record, link = self._connected(pchash)
        if record is None:
            self._reply_error(page, "that PC is not connected")
            return
        try:
            if kind == "kill":
                pid = value.get("pid")
                if not isinstance(pid, int) or isinstance(pid, bool) or pid < 0:
                    raise CommandError("a process id is a whole number")
                text = relay_message("killprocess", self.account.userhash, link.pctoken, pid=pid)
            else:
                fields = value.get("fields") or {}
                if not isinstance(fields, dict):
                    raise CommandError("a command's fields are an object")
                text = command_message(self.account, link.pctoken, value.get("command"), fields)
        except CommandError as error:
            self._reply_error(page, str(error))
            return
        self._to_pc(record, link, text)

    def _broadcast_message(self, page, fields):
        """One "cmdsendmessage" to every connected PC. The service never answers a command, so a card says
        only what the console saw of the message: "sent" once the relay has written it whole to the PC's open
        connection (not yet that the PC read it), "on screen" once the PC's task list names a foreground
        window with the message's title (its message window has the title it was given), "failed" when the
        connection ended before the message was written, "offline" for a PC that was not connected. A ping
        after the message would prove the PC read it, but the service's WinHTTP under Wine fails on a ping."""
        if not isinstance(fields, dict):
            self._reply_error(page, "a message's fields are an object")
            return
        connected = [(r, r.link) for r in self.records.values() if r.link and r.link.open]
        try:
            for record, link in connected:
                command_message(self.account, link.pctoken, "cmdsendmessage", fields)
        except CommandError as error:
            self._reply_error(page, str(error))
            return
        self.broadcasts += 1
        for pchash in self.account.pcs():
            record = self._record(pchash)
            state = "sending" if record.link and record.link.open else "offline"
            record.message = {"id": self.broadcasts, "title": fields.get("title"), "state": state,
                              "time": time.time()}
        for record, link in connected:
            text = command_message(self.account, link.pctoken, "cmdsendmessage", fields)
            self._note(record, "out", text)
            asyncio.ensure_future(self._deliver(record, link, text, record.message))
        self._send_states()

    async def _deliver(self, record, link, text, message):
        try:
            await self.relay.send_on_loop(link.id, text)
            outcome = "sent"
        except (ConnectionError, KeyError, websockets.ConnectionClosed):
            outcome = "failed"
        if message["state"] == "sending":
            message["state"] = outcome
        self._send_states()

    def _reply_error(self, page, text):
        asyncio.ensure_future(self._send_page(page, {"type": "error", "text": text}))

    # Sending.

    def _to_pc(self, record, link, text):
        self._note(record, "out", text)
        asyncio.ensure_future(self._send_pc(link, text))

    async def _send_pc(self, link, text):
        try:
            await self.relay.send_on_loop(link.id, text)
        except (ConnectionError, KeyError, websockets.ConnectionClosed):
            pass

    async def _send_page(self, page, value):
        try:
            await page.websocket.send(value if isinstance(value, (bytes, str)) else json.dumps(value))
        except websockets.ConnectionClosed:
            pass

    def _to_viewers(self, pchash, value):
        """To the pages that have this PC open."""
        text = json.dumps(value)
        for page in list(self.pages):
            if page.logged_in and page.view == pchash:
                asyncio.ensure_future(self._send_page(page, text))

    def _note(self, record, direction, text, action=None):
        if action is None:
            try:
                action = json.loads(text).get("action", "")
            except (ValueError, AttributeError):
                action = ""
        entry = {"time": time.time(), "dir": direction, "action": action, "periodic": action in PERIODIC,
                 "pchash": record.pchash, "text": text if len(text) <= 2000 else text[:2000] + " ..."}
        record.log.append(entry)
        self._to_viewers(record.pchash, {"type": "log", "pchash": record.pchash, "entries": [entry]})

    def _card(self, pchash, registered, now):
        record = self.records.get(pchash)
        link = record.link if record else None
        card = {"pchash": pchash, "pcname": registered.get("pcname"), "connected": bool(link and link.open)}
        if link:
            while link.frames and link.frames[0] < now - 1:
                link.frames.popleft()
            card.update({"opened": link.opened, "closed": link.closed, "heartbeat": link.heartbeat,
                         "version": link.version, "incoming_fps": len(link.frames)})
        if record:
            card.update({"usage": record.usage, "foreground": record.foreground, "message": record.message})
        return card

    def _shop(self):
        """The cards: one per PC of the account, by name."""
        now = time.monotonic()
        pcs = self.account.pcs()
        order = sorted(pcs, key=lambda h: (str(pcs[h].get("pcname") or "").casefold(), h))
        return {"type": "shop", "relay": self.relay.url("/ws"),
                "viewers": sum(1 for p in self.pages if p.logged_in and p.visible),
                "pcs": [self._card(pchash, pcs[pchash], now) for pchash in order]}

    def _state(self, record, page):
        """The PC a page has open, as its header and figures show it."""
        link = record.link
        state = {"type": "state", "pchash": record.pchash, "connected": bool(link and link.open),
                 "relay": self.relay.url("/ws"), "pcname": self.account.pcs().get(record.pchash, {}).get("pcname"),
                 "shown": page.shown, "dropped": page.dropped}
        if link:
            now = time.monotonic()
            while link.frames and link.frames[0] < now - 1:
                link.frames.popleft()
            state.update({"ipaddress": link.ipaddress, "version": link.version, "opened": link.opened,
                          "closed": link.closed, "heartbeat": link.heartbeat, "alive": link.alive,
                          "incoming_fps": len(link.frames), "frame_bytes": link.frame_bytes})
        return state

    def _send_states(self):
        shop = json.dumps(self._shop())
        for page in list(self.pages):
            if not page.logged_in:
                continue
            asyncio.ensure_future(self._send_page(page, shop))
            if page.view is not None:
                asyncio.ensure_future(self._send_page(page, self._state(self._record(page.view), page)))

    async def _tick(self):
        """Every second: viewer presence towards each PC that a page shows, the cards and states towards the
        pages, and any command line the demo intercepted."""
        while True:
            for record in list(self.records.values()):
                link = record.link
                if link and link.open and any(p.shows(record.pchash) for p in self.pages):
                    self._to_pc(record, link, relay_message("setisviewing", self.account.userhash, link.pctoken))
            self._send_states()
            self._read_intercepts()
            await asyncio.sleep(1)

    def _intercept_message(self, pchash, line):
        name = self.account.pcs().get(pchash, {}).get("pcname") if pchash else None
        return {"type": "intercepted", "pchash": pchash, "pcname": name, "line": line}

    def _read_intercepts(self):
        for pchash, path in list(self._intercepts.items()):
            if not path or not os.path.exists(path):
                continue
            with open(path, errors="replace") as f:
                lines = [line.rstrip() for line in f.read().splitlines() if line.strip()]
            seen = self._intercepted.setdefault(pchash, [])
            for line in lines[len(seen):]:
                seen.append(line)
                if pchash is not None:
                    self._note(self._record(pchash), "in", line, action="intercepted")
                message = json.dumps(self._intercept_message(pchash, line))
                for page in list(self.pages):
                    if page.logged_in:
                        asyncio.ensure_future(self._send_page(page, message))
