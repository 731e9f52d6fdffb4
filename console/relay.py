"""The stand-in relay: a WebSocket server on 127.0.0.1 that records what its clients do and does what a test asks.

In-process (pytest). Each Relay runs its own asyncio loop on a thread of its own; every public method is safe
to call from any thread and blocks until done.

    relay = Relay(certfile="localhost.pem", keyfile="localhost.key").start()   # wss://; Relay() gives ws://
    relay.url("/ws")                     # "wss://localhost:PORT/ws" (the certificates name "localhost")
    conn = relay.wait_for_connection()   # Connection: id, path (the request target exactly as the client
                                         #   sent it, query included), headers, opened_at, closed_at,
                                         #   close_code, close_reason, messages
    relay.wait_for_messages(conn.id, 3)  # [Message(text, time, binary), ...]; time is time.monotonic()
    relay.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo")
    relay.send(conn.id, '{"action": "pctoken"}')       # fragment_size=N sends it as a fragmented message
    relay.close(conn.id, 4000, "bye")                   # closing handshake; returns when it is done
    relay.drop(conn.id)                                 # TCP gone, no close frame: the client sees 1006
    relay.stall(conn.id); relay.resume(conn.id)         # stop / start reading, as a peer that hangs
    relay.refuse("reject", status=503)                  # handshakes answered with that HTTP status
    relay.refuse("unlisten")                            # listening socket closed: connections refused
    relay.refuse("hang")                                # handshakes get no answer until accept() or stop
    relay.accept()                                      # back to normal, on the same port
    relay.reset()                                       # drop every connection, forget every record
    relay.stop()

connections(), connection(id) and messages(id=None) return snapshots; wait_for_records(n) waits for n records
of any kind, wait_closed(id) for a connection's end; every wait_* raises TimeoutError. Refused handshakes are
recorded too (accepted False, with the status they got); wait_for_connection(i) counts accepted ones only.
Several Relay objects give several ports, so a client's failover from one to the next can be watched.

A message from a client longer than the service's own limit for one message (MAX_MESSAGE_BYTES, 8 MB) ends
its connection (close code 1009), as it would at the service. relay_control.py builds on this module and runs
the relays as a process for a test program under Wine.
"""

import asyncio
import dataclasses
import http
import json
import ssl
import threading
import time

import websockets

# Longest time a blocking call waits for the relay's own loop.
_LOOP_TIMEOUT_S = 30
# The service's kMaxMessageBytes: the most either side takes as one message.
MAX_MESSAGE_BYTES = 8 * 1024 * 1024


@dataclasses.dataclass(frozen=True)
class Message:
    text: str
    time: float
    binary: bool = False

    def json(self):
        return json.loads(self.text)


@dataclasses.dataclass(frozen=True)
class Connection:
    id: int
    path: str
    headers: tuple
    accepted: bool
    status: int  # 101, the HTTP status a refused handshake got, or None while one hangs
    opened_at: float
    closed_at: float = None
    close_code: int = None
    close_reason: str = None
    messages: tuple = ()

    @property
    def open(self):
        return self.accepted and self.closed_at is None


class _Record:
    """The mutable state behind one Connection; touched only under Relay._cond."""

    def __init__(self, id, path, headers, accepted, status, websocket=None):
        self.id = id
        self.path = path
        self.headers = tuple(headers)
        self.accepted = accepted
        self.status = status
        self.opened_at = time.monotonic()
        self.closed_at = None
        self.close_code = None
        self.close_reason = None
        self.messages = []
        self.websocket = websocket
        self.flowing = None  # asyncio.Event, made on the relay's loop

    def snapshot(self):
        return Connection(self.id, self.path, self.headers, self.accepted, self.status, self.opened_at,
                          self.closed_at, self.close_code, self.close_reason, tuple(self.messages))


class Relay:
    def __init__(self, certfile=None, keyfile=None, port=0, host="127.0.0.1", ping_interval=None, listener=None,
                 keep_messages=True, admit=None):
        """certfile and keyfile make it wss://, else ws://. Port 0 takes any free port (see .port after start).
        ping_interval: seconds between the relay's own pings; None (the default) sends none. A relay for the
        service under Wine must send none: Wine 8's WinHTTP fails the receive on a ping frame (12152, invalid
        server response) and the service reconnects and restarts, as the demo showed.

        listener: an object with opened(connection), message(conn_id, message) and closed(connection), called
        on the relay's own loop as things happen (they must not block). keep_messages=False keeps no messages
        in the records (a relay that runs for hours with screenshots would grow without end). admit(path,
        headers): None lets a handshake through, an HTTP status refuses it (recorded like refuse())."""
        self._ssl = None
        if certfile:
            self._ssl = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self._ssl.load_cert_chain(certfile, keyfile)
        self.host = host
        self.port = port
        self._ping_interval = ping_interval
        self._listener = listener
        self._keep_messages = keep_messages
        self._admit = admit
        self._cond = threading.Condition()
        self._records = {}
        self._next_id = 1
        self._refusal = None  # None, ("reject", status) or ("hang",)
        self._hung = None  # asyncio.Event that hanging handshakes wait for, made on the loop
        self._loop = None
        self._thread = None
        self._servers = []  # every websockets server made; only the last one may still listen
        self._listening = False

    @property
    def scheme(self):
        return "wss" if self._ssl else "ws"

    def url(self, path="/"):
        return f"{self.scheme}://localhost:{self.port}{path}"

    # Life cycle.

    def start(self):
        ready = threading.Event()
        failure = []

        def run():
            self._loop = asyncio.new_event_loop()
            try:
                self._loop.run_until_complete(self._listen())
            except BaseException as error:  # reported to start(), which raises it
                failure.append(error)
                ready.set()
                self._loop.close()
                return
            ready.set()
            self._loop.run_forever()
            self._loop.close()

        self._thread = threading.Thread(target=run, name=f"relay-{self.port}", daemon=True)
        self._thread.start()
        ready.wait()
        if failure:
            raise failure[0]
        return self

    @property
    def running(self):
        return self._thread is not None

    def stop(self):
        if self._thread is None:
            return
        self._call(self._shutdown())
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join()
        self._thread = None

    # Reading what happened.

    def connections(self):
        with self._cond:
            return [r.snapshot() for r in self._records.values()]

    def connection(self, conn_id):
        with self._cond:
            return self._record(conn_id).snapshot()

    def messages(self, conn_id=None):
        with self._cond:
            records = [self._record(conn_id)] if conn_id is not None else list(self._records.values())
            return [m for r in records for m in r.messages]

    def wait_for_records(self, count, timeout=10):
        """All records (refused handshakes included) once there are at least `count`."""
        return self._wait(lambda: len(self._records) >= count, timeout, f"{count} connection attempts",
                          lambda: [r.snapshot() for r in self._records.values()])

    def wait_for_connection(self, index=0, timeout=10):
        """The accepted connection number `index` (0 is the first since start or reset)."""

        def accepted():
            return [r for r in self._records.values() if r.accepted]

        return self._wait(lambda: len(accepted()) > index, timeout, f"accepted connection {index}",
                          lambda: accepted()[index].snapshot())

    def wait_for_messages(self, conn_id, count, timeout=10):
        return self._wait(lambda: len(self._record(conn_id).messages) >= count, timeout,
                          f"{count} messages on connection {conn_id}",
                          lambda: list(self._record(conn_id).messages))

    def wait_for_message(self, match, conn_id=None, timeout=10):
        """The first message (of one connection, or of all in order of arrival) for which match(m) is true."""

        def found():
            candidates = self.messages(conn_id)
            candidates.sort(key=lambda m: m.time)
            return next((m for m in candidates if match(m)), None)

        return self._wait(lambda: found() is not None, timeout, "a matching message", found)

    def wait_closed(self, conn_id, timeout=10):
        return self._wait(lambda: self._record(conn_id).closed_at is not None, timeout,
                          f"connection {conn_id} to close", lambda: self._record(conn_id).snapshot())

    # Acting on connections.

    async def send_on_loop(self, conn_id, text):
        """send() for a caller already on the relay's loop (a listener's task)."""
        await self._open_websocket(conn_id).send(text)

    def run_on_loop(self, coroutine):
        """Runs a coroutine on the relay's loop from another thread and gives its result; a part that shares
        the loop (the operator console) starts and stops this way."""
        return self._call(coroutine)

    def send(self, conn_id, text, fragment_size=None):
        websocket = self._open_websocket(conn_id)
        if fragment_size:
            chunks = [text[i:i + fragment_size] for i in range(0, len(text), fragment_size)] or [""]
            self._call(websocket.send(chunks))
        else:
            self._call(websocket.send(text))

    def close(self, conn_id, code=1000, reason=""):
        self._call(self._open_websocket(conn_id).close(code, reason))
        self.wait_closed(conn_id)

    def drop(self, conn_id):
        websocket = self._open_websocket(conn_id)
        self._loop.call_soon_threadsafe(websocket.transport.abort)
        self.wait_closed(conn_id)

    def stall(self, conn_id):
        self._call(self._set_flowing(self._open_record(conn_id), False))

    def resume(self, conn_id):
        self._call(self._set_flowing(self._open_record(conn_id), True))

    def refuse(self, mode="reject", status=503):
        if mode == "reject":
            with self._cond:
                self._refusal = ("reject", int(status))
        elif mode == "hang":
            with self._cond:
                self._refusal = ("hang",)
        elif mode == "unlisten":
            self._call(self._unlisten())
        else:
            raise ValueError(f"unknown refuse mode {mode!r}")

    def accept(self):
        with self._cond:
            self._refusal = None
        self._call(self._release_hung())
        self._call(self._listen())

    def reset(self):
        self._call(self._release_hung())
        self._call(self._drop_all())
        with self._cond:
            self._records.clear()
            self._next_id = 1

    # Internals, on the relay's loop unless said otherwise.

    def _call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(_LOOP_TIMEOUT_S)

    def _wait(self, ready, timeout, what, result):
        with self._cond:
            if not self._cond.wait_for(ready, timeout):
                raise TimeoutError(f"relay on port {self.port}: timed out after {timeout} s waiting for {what}")
            return result()

    def _record(self, conn_id):
        record = self._records.get(int(conn_id))
        if record is None:
            raise KeyError(f"no connection {conn_id}")
        return record

    def _open_record(self, conn_id):
        with self._cond:
            record = self._record(conn_id)
            if not (record.accepted and record.closed_at is None):
                raise ConnectionError(f"connection {conn_id} is not open")
            return record

    def _open_websocket(self, conn_id):
        return self._open_record(conn_id).websocket

    def _add_record(self, path, headers, accepted, status, websocket=None):
        with self._cond:
            record = _Record(self._next_id, path, headers, accepted, status, websocket)
            self._next_id += 1
            self._records[record.id] = record
            self._cond.notify_all()
            return record

    async def _listen(self):
        if self._hung is None:
            self._hung = asyncio.Event()
        if self._listening:
            return
        server = await websockets.serve(
            self._handle, self.host, self.port, ssl=self._ssl, process_request=self._process_request,
            ping_interval=self._ping_interval, compression=None, max_size=MAX_MESSAGE_BYTES,
            close_timeout=5)
        self._servers.append(server)
        self.port = server.sockets[0].getsockname()[1]
        self._listening = True

    async def _unlisten(self):
        if not self._listening:
            return
        # Only the listening socket: connections already open stay as they are.
        self._servers[-1].server.close()
        await self._servers[-1].server.wait_closed()
        self._listening = False

    async def _process_request(self, path, request_headers):
        with self._cond:
            refusal = self._refusal
        if refusal is None and self._admit is not None:
            status = self._admit(path, request_headers)
            if status is not None:
                refusal = ("reject", int(status))
        if refusal is None:
            return None
        if refusal[0] == "hang":
            record = self._add_record(path, request_headers.raw_items(), False, None)
            await self._hung.wait()
            status = 503
            with self._cond:
                record.status = status
                self._cond.notify_all()
        else:
            status = refusal[1]
            self._add_record(path, request_headers.raw_items(), False, status)
        return http.HTTPStatus(status), [("Content-Type", "text/plain")], b"refused by the test\n"

    async def _release_hung(self):
        # Handshakes that hang get their 503 now; later ones wait for a fresh event.
        self._hung.set()
        self._hung = asyncio.Event()

    async def _handle(self, websocket):
        record = self._add_record(websocket.path, websocket.request_headers.raw_items(), True, 101, websocket)
        record.flowing = asyncio.Event()
        record.flowing.set()
        if self._listener:
            self._listener.opened(record.snapshot())
        closed = asyncio.ensure_future(websocket.wait_closed())
        try:
            while True:
                if not record.flowing.is_set():
                    # A stalled connection reads nothing; websockets' queue and buffers fill, then TCP's.
                    flowing = asyncio.ensure_future(record.flowing.wait())
                    await asyncio.wait([flowing, closed], return_when=asyncio.FIRST_COMPLETED)
                    flowing.cancel()
                    if closed.done():
                        break
                try:
                    message = await websocket.recv()
                except websockets.ConnectionClosed:
                    break
                binary = isinstance(message, bytes)
                text = message.decode("utf-8", "replace") if binary else message
                received = Message(text, time.monotonic(), binary)
                if self._keep_messages:
                    with self._cond:
                        record.messages.append(received)
                        self._cond.notify_all()
                if self._listener:
                    self._listener.message(record.id, received)
        finally:
            closed.cancel()
            await websocket.wait_closed()
            with self._cond:
                record.closed_at = time.monotonic()
                record.close_code = websocket.close_code
                record.close_reason = websocket.close_reason
                self._cond.notify_all()
                closed_record = record.snapshot()
            if self._listener:
                self._listener.closed(closed_record)

    async def _set_flowing(self, record, flowing):
        if flowing:
            record.flowing.set()
            record.websocket.transport.resume_reading()
        else:
            record.flowing.clear()
            record.websocket.transport.pause_reading()

    async def _drop_all(self):
        with self._cond:
            open_records = [r for r in self._records.values() if r.accepted and r.closed_at is None]
        for record in open_records:
            record.websocket.transport.abort()
        for record in open_records:
            await record.websocket.wait_closed()

    async def _shutdown(self):
        await self._release_hung()
        await self._unlisten()
        await self._drop_all()
        for server in self._servers:
            server.close()
            await server.wait_closed()

