"""The operator's side of the relay, and the console page that shows it.

The Console is the relay's listener (relay.Relay(listener=console)): it sees every PC connection and message
on the relay's own loop, and it serves the console page (web/) and the page's WebSocket on that same loop, so
nothing here needs a lock. Towards the PC it speaks as a relay does for a watching operator:

- a fresh "pctoken" for each PC connection, and that token in every message after it;
- "setisviewing" every second while a logged-in page is visible, and nothing while none is;
- one "pingfrompc" for each usage report, sent once every visible page has shown the report (it acknowledges
  after its next drawn frame), so the service's adaptive rate reads how fast the pages take what it sends;
- the operator's commands ("cmdcommand") and process kills ("killprocess").

Towards a page (JSON text, and the JPEG frames as binary messages) it gives the PC's state, usage, task list,
a log of what went each way, and the command lines that the demo intercepted instead of running. A page has
at most one frame on its way: a frame that arrives while one is in flight replaces the one waiting, and the
one replaced is counted as dropped. The page's first message must be the demo account's login.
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
LOG_LENGTH = 300
USAGE_HISTORY = 60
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


class Page:
    """One console page connected over its WebSocket."""

    def __init__(self, websocket):
        self.websocket = websocket
        self.logged_in = False
        self.visible = False
        self.frame_in_flight = False
        self.waiting_frame = None
        self.shown = 0
        self.dropped = 0


class PcLink:
    """The PC connection the console watches (the latest one opened)."""

    def __init__(self, connection):
        self.id = connection.id
        query = query_members(connection.path)
        self.pchash = sized_text(query.get("pchash"), MAX_QUERY_VALUE)
        self.ipaddress = sized_text(query.get("ipaddress"), MAX_QUERY_VALUE)
        self.opened = time.time()
        self.pctoken = secrets.token_hex(8)
        self.closed = None
        self.heartbeat = None
        self.alive = None
        self.version = None
        self.frames = collections.deque()  # arrival times of the last second's frames
        self.frame_bytes = 0
        self.usage_seq = 0
        self.usage_waiting = set()  # pages that have not yet shown the latest usage report


class Console:
    def __init__(self, account, relay, intercept_log=None, source="pcagent"):
        """relay: the relay.Relay whose listener this is (made with listener=console). intercept_log: the
        file the demo's shutdown.bat writes (command_intercept) instead of turning the PC off."""
        self.account = account
        self.relay = relay
        self.intercept_log = intercept_log
        self.source = source
        self.pages = set()
        self.pc = None
        self.log = collections.deque(maxlen=LOG_LENGTH)
        self.intercepted = []
        self.usage_history = collections.deque(maxlen=USAGE_HISTORY)  # so a page that opens has charts at once
        self.port = None
        self._server = None
        self._ticker = None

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

    def opened(self, connection):
        previous = self.pc
        self.pc = PcLink(connection)
        if previous and previous.closed is None:
            # The console watches one PC: the newest connection. Say so, rather than let a second copy of
            # the service (or anything that knows the query) quietly take the first one's place.
            whose = "the same PC" if previous.pchash == self.pc.pchash else "another PC"
            self._note("note", f"connection {connection.id} of {whose} replaces connection {previous.id}, "
                               "which stays open but is no longer watched", action="console")
        self._note("out", relay_message("pctoken", self.account.userhash, self.pc.pctoken))
        asyncio.ensure_future(self._send_pc(self.pc, relay_message("pctoken", self.account.userhash,
                                                                   self.pc.pctoken)))
        self._broadcast(self._state())

    def closed(self, connection):
        if self.pc and self.pc.id == connection.id:
            self.pc.closed = time.time()
            self._broadcast(self._state())

    def message(self, conn_id, message):
        pc = self.pc
        if pc is None or pc.id != conn_id:
            return
        try:
            value = json.loads(message.text)
            action = value["action"]
            if action == "screenshot":
                self._frame(pc, value.get("data"))
            else:
                self._note("in", message.text, action=str(action))
                self._pc_message(pc, action, value)
        except (ValueError, KeyError, TypeError, AttributeError, RecursionError):
            # Whatever the PC sends, the relay goes on: a message it cannot read is only logged.
            self._note("in", message.text[:200], action="(not understood)")

    def _pc_message(self, pc, action, value):
        now = time.time()
        if action == "updatescreentime":
            pc.heartbeat = now
        elif action == "setpcisalive":
            pc.alive = now
        elif action == "sendpcinfo":
            info = value.get("pcinfo")
            pc.version = sized_text(info.get("version"), MAX_VERSION) if isinstance(info, dict) else None
            self._broadcast(self._state())
        elif action == "updateresourceusage":
            self._usage(pc, typed_usage(value.get("usage")))
        elif action == "updatetasklist":
            self._broadcast({"type": "tasks", "tasks": typed_tasks(value.get("tasklist"))})

    def _frame(self, pc, data):
        try:
            jpeg = base64.b64decode(data, validate=True)
        except (TypeError, ValueError, binascii.Error):
            return
        pc.frames.append(time.monotonic())
        pc.frame_bytes = len(jpeg)
        for page in self.pages:
            if not (page.logged_in and page.visible):
                continue
            if page.frame_in_flight:
                if page.waiting_frame is not None:
                    page.dropped += 1
                page.waiting_frame = jpeg
            else:
                self._send_frame(page, jpeg)

    def _send_frame(self, page, jpeg):
        page.frame_in_flight = True
        asyncio.ensure_future(self._send_page(page, jpeg))

    def _usage(self, pc, figures):
        pc.usage_seq += 1
        pc.usage_waiting = {page for page in self.pages if page.logged_in and page.visible}
        report = {"type": "usage", "seq": pc.usage_seq, "time": time.time(), "usage": figures}
        self.usage_history.append(report)
        self._broadcast(report)

    # The pages.

    async def _page(self, websocket):
        page = Page(websocket)
        try:
            if not await self._login(page):
                return
            self.pages.add(page)
            await self._send_page(page, {"type": "hello", "account": self.account.username,
                                         "macros": self.account.macros, "relay": self.relay.url("/ws")})
            await self._send_page(page, self._state())
            await self._send_page(page, {"type": "log", "entries": list(self.log)})
            await self._send_page(page, {"type": "history", "reports": list(self.usage_history)})
            for line in self.intercepted:
                await self._send_page(page, {"type": "intercepted", "line": line})
            async for text in websocket:
                if isinstance(text, str):
                    self._from_page(page, text)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.pages.discard(page)
            if self.pc:
                self._ping_if_shown(self.pc, page)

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

    def _from_page(self, page, text):
        try:
            value = json.loads(text)
            kind = value["type"]
        except (ValueError, KeyError, TypeError, RecursionError):
            return
        pc = self.pc
        if kind == "visible":
            page.visible = bool(value.get("visible"))
            if not page.visible:
                page.waiting_frame = None
                if pc:
                    self._ping_if_shown(pc, page)
        elif kind == "frameshown":
            page.shown += 1
            waiting, page.waiting_frame = page.waiting_frame, None
            if waiting is not None and page.visible:
                self._send_frame(page, waiting)
            else:
                page.frame_in_flight = False
        elif kind == "usageshown":
            if pc and value.get("seq") == pc.usage_seq:
                self._ping_if_shown(pc, page)
        elif kind in ("command", "kill"):
            self._operator_command(page, kind, value)

    def _ping_if_shown(self, pc, page):
        if page not in pc.usage_waiting:
            return
        pc.usage_waiting.discard(page)
        if not pc.usage_waiting and pc.closed is None:
            self._to_pc(pc, relay_message("pingfrompc", self.account.userhash, pc.pctoken))

    def _operator_command(self, page, kind, value):
        pc = self.pc
        if pc is None or pc.closed is not None:
            self._reply_error(page, "no PC is connected")
            return
        try:
            if kind == "kill":
                pid = value.get("pid")
                if not isinstance(pid, int) or isinstance(pid, bool) or pid < 0:
                    raise CommandError("a process id is a whole number")
                text = relay_message("killprocess", self.account.userhash, pc.pctoken, pid=pid)
            else:
                fields = value.get("fields") or {}
                if not isinstance(fields, dict):
                    raise CommandError("a command's fields are an object")
                text = command_message(self.account, pc.pctoken, value.get("command"), fields)
        except CommandError as error:
            self._reply_error(page, str(error))
            return
        self._to_pc(pc, text)

    def _reply_error(self, page, text):
        asyncio.ensure_future(self._send_page(page, {"type": "error", "text": text}))

    # Sending.

    def _to_pc(self, pc, text):
        self._note("out", text)
        asyncio.ensure_future(self._send_pc(pc, text))

    async def _send_pc(self, pc, text):
        try:
            await self.relay.send_on_loop(pc.id, text)
        except (ConnectionError, KeyError, websockets.ConnectionClosed):
            pass

    async def _send_page(self, page, value):
        try:
            await page.websocket.send(value if isinstance(value, (bytes, str)) else json.dumps(value))
        except websockets.ConnectionClosed:
            pass

    def _broadcast(self, value):
        text = json.dumps(value)
        for page in list(self.pages):
            asyncio.ensure_future(self._send_page(page, text))

    def _note(self, direction, text, action=None):
        if action is None:
            try:
                action = json.loads(text).get("action", "")
            except (ValueError, AttributeError):
                action = ""
        entry = {"time": time.time(), "dir": direction, "action": action, "periodic": action in PERIODIC,
                 "text": text if len(text) <= 2000 else text[:2000] + " ..."}
        self.log.append(entry)
        self._broadcast({"type": "log", "entries": [entry]})

    def _state(self):
        pc = self.pc
        state = {"type": "state", "connected": bool(pc and pc.closed is None), "relay": self.relay.url("/ws")}
        if pc:
            now = time.monotonic()
            while pc.frames and pc.frames[0] < now - 1:
                pc.frames.popleft()
            pcs = self.account.pcs()
            state.update({
                "pchash": pc.pchash, "ipaddress": pc.ipaddress,
                "pcname": pcs.get(pc.pchash, {}).get("pcname"), "version": pc.version,
                "opened": pc.opened, "closed": pc.closed, "heartbeat": pc.heartbeat, "alive": pc.alive,
                "incoming_fps": len(pc.frames), "frame_bytes": pc.frame_bytes,
            })
        state["viewers"] = sum(1 for p in self.pages if p.logged_in and p.visible)
        return state

    async def _tick(self):
        """Every second: viewer presence towards the PC, the state towards the pages, and any command line the
        demo intercepted."""
        while True:
            pc = self.pc
            if pc and pc.closed is None and any(p.logged_in and p.visible for p in self.pages):
                self._to_pc(pc, relay_message("setisviewing", self.account.userhash, pc.pctoken))
            state = self._state()
            for page in list(self.pages):
                page_state = dict(state, shown=page.shown, dropped=page.dropped)
                asyncio.ensure_future(self._send_page(page, page_state))
            self._read_intercepts()
            await asyncio.sleep(1)

    def _read_intercepts(self):
        if not self.intercept_log or not os.path.exists(self.intercept_log):
            return
        with open(self.intercept_log, errors="replace") as f:
            lines = [line.rstrip() for line in f.read().splitlines() if line.strip()]
        for line in lines[len(self.intercepted):]:
            self.intercepted.append(line)
            self._note("in", line, action="intercepted")
            self._broadcast({"type": "intercepted", "line": line})
