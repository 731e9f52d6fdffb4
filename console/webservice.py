"""The stand-in for the operator account's web service.

HTTPS on 127.0.0.1 with a certificate from testca.py, the five endpoints under a base path, every request
recorded, and replies that a test scripts per endpoint. Use it in-process (WebService) or as a process:

    python3 webservice.py CERTDIR

starts the stand-ins that the Win32 tests need (Stack) and prints one JSON line with the control port and the
stand-ins' URLs; it serves until stdin closes or it receives SIGTERM.
"""

import base64
import collections
import dataclasses
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import urllib.parse

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import standins
from standins import JsonControlHandler, StandInStack, serve

ENDPOINTS = ("login.php", "getpcname.php", "savepc.php", "macros.php", "getserverlists.php")

# The deployment settings of the tests: a passphrase of 22 ASCII characters and a 16-byte IV.
TEST_PASSPHRASE = "quillane-test-phrase22"
TEST_IV = bytes.fromhex("a1b2c3d4e5f60718293a4b5c6d7e8f90")

DEFAULT_REPLIES = {
    "login.php": {"status": "success", "userhash": "test-userhash", "token": "test-token"},
    "getpcname.php": {"status": "nopc"},
    "savepc.php": {"status": "success", "pchash": "test-pchash"},
    "macros.php": {"status": "success", "data": []},
}


def encrypt_serverlist(relays, passphrase=TEST_PASSPHRASE, iv=TEST_IV):
    """The relay list as the web service sends it: JSON, PKCS#7, AES-256-CBC, standard Base64.

    The key is the SHA-256 digest of the passphrase's UTF-8 bytes.
    """
    plain = json.dumps(relays).encode("utf-8")
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plain) + padder.finalize()
    key = hashlib.sha256(passphrase.encode("utf-8")).digest()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return base64.b64encode(encryptor.update(padded) + encryptor.finalize()).decode("ascii")


@dataclasses.dataclass
class Request:
    path: str
    endpoint: str
    method: str
    content_type: str
    members: list  # (name, value) pairs in the order they were sent, percent-decoded
    body: bytes

    def as_json(self):
        return {
            "path": self.path,
            "endpoint": self.endpoint,
            "method": self.method,
            "content_type": self.content_type,
            "members": [list(pair) for pair in self.members],
            "body_hex": self.body.hex(),
        }


@dataclasses.dataclass
class Script:
    """One scripted reply. A JSON `body`, a `raw` text body, or `hang` (read the request, never answer).
    `delay` holds the reply back for that many seconds (a slow web service).

    `serverlist` (getserverlists.php) answers "success" with that list encrypted in `data`. `truncate`
    announces the whole body's length but sends only its first half, then closes. `chunked` sends the body
    in chunks of 64 KB without a length (an HTTP/1.1 reply).
    """

    status: int = 200
    body: object = None
    raw: str = None
    hang: bool = False
    serverlist: list = None
    headers: dict = dataclasses.field(default_factory=dict)
    truncate: bool = False
    chunked: bool = False
    delay: float = 0.0


class _Handler(http.server.BaseHTTPRequestHandler):
    # A client that connects and then says nothing must not hold a thread forever.
    timeout = 10

    def handle(self):
        # The handshake is done here, on the connection's own thread, so that a client that refuses the
        # certificate is counted and never reaches the request handler. Some clients (Wine's) complete the
        # handshake and check the certificate afterwards: they show up as a connection without a request.
        self.server.service._count_connection()
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            self.server.service._count_handshake_failure()
            self.close_connection = True
            return
        super().handle()

    def do_POST(self):
        self._serve("POST")

    def do_GET(self):
        self._serve("GET")

    def _serve(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.service._answer(self, method, body)

    def log_message(self, format, *args):
        pass


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, service):
        self.context = context
        self.service = service
        super().__init__(address, _Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


class WebService:
    """The stand-in web service; start() it, script() replies, read `requests`, stop() it."""

    def __init__(self, certfile, keyfile, passphrase=TEST_PASSPHRASE, iv=TEST_IV, base_path="/api/", port=0,
                 account=None):
        """account: an account.DemoAccount whose replies stand where no script is set; without one every
        login succeeds with the DEFAULT_REPLIES."""
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(certfile, keyfile)
        self.passphrase = passphrase
        self.iv = iv
        self.base_path = base_path
        self._port = port
        self.account = account
        self._lock = threading.Lock()
        self._release = threading.Event()
        self._arrived = threading.Condition(self._lock)
        self._server = None
        self._thread = None
        self.reset()

    def start(self):
        self._release.clear()
        self._server = _TlsServer(("127.0.0.1", self._port), self._context, self)
        self._thread = threading.Thread(
            target=self._server.serve_forever, args=(0.05,), name="webservice", daemon=True
        )
        self._thread.start()
        return self

    def stop(self):
        if self._server is None:
            return
        # Hung replies wait for this; without it their threads would outlive the test.
        self._release.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
        self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def base_url(self):
        # "localhost", not the address: the certificate names the host in a DNS entry.
        return f"https://localhost:{self.port}{self.base_path}"

    def describe(self):
        return {"port": self.port, "base_url": self.base_url}

    def script(self, endpoint, once=False, **reply):
        """Sets the reply of `endpoint` (a file name such as "login.php").

        With `once` the reply answers only the next request, before the standing one.
        """
        script = Script(**reply)
        with self._lock:
            if once:
                self._once[endpoint].append(script)
            else:
                self._scripts[endpoint] = script

    def reset(self):
        """Forgets the scripts and the recorded requests."""
        with self._lock:
            self._scripts = {}
            self._once = collections.defaultdict(collections.deque)
            self._requests = []
            self._connections = 0
            self._handshake_failures = 0
            self._serverlist = []

    def set_serverlist(self, relays):
        """The relay list of the default getserverlists.php reply (empty until set)."""
        with self._lock:
            self._serverlist = list(relays)

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def handshake_failures(self):
        with self._lock:
            return self._handshake_failures

    @property
    def connections(self):
        """TCP connections accepted, whatever became of them."""
        with self._lock:
            return self._connections

    def wait_for_requests(self, count, timeout):
        """Waits until at least `count` requests were recorded; returns them (possibly fewer on time-out)."""
        with self._arrived:
            self._arrived.wait_for(lambda: len(self._requests) >= count, timeout)
            return list(self._requests)

    def _count_connection(self):
        with self._lock:
            self._connections += 1

    def _count_handshake_failure(self):
        with self._lock:
            self._handshake_failures += 1

    def _answer(self, handler, method, body):
        path = urllib.parse.urlsplit(handler.path).path
        endpoint = path[len(self.base_path) :] if path.startswith(self.base_path) else ""
        members = urllib.parse.parse_qsl(body.decode("latin-1"), keep_blank_values=True, encoding="utf-8")
        request = Request(path, endpoint, method, handler.headers.get("Content-Type", ""), members, body)
        with self._arrived:
            self._requests.append(request)
            self._arrived.notify_all()
            queue = self._once.get(endpoint)
            script = queue.popleft() if queue else self._scripts.get(endpoint)
            serverlist = list(self._serverlist)
        if script is None and self.account is not None:
            script = self._account_script(endpoint, dict(members), serverlist)
        if script is None:
            script = self._default_script(endpoint, serverlist)
        if script.hang:
            handler.close_connection = True
            self._release.wait()
            return
        if script.delay:
            self._release.wait(script.delay)
        self._send(handler, script)

    def _account_script(self, endpoint, members, serverlist):
        body = self.account.reply(endpoint, members)
        if body is None:
            return None
        return Script(serverlist=serverlist) if body == "serverlist" else Script(body=body)

    def _default_script(self, endpoint, serverlist):
        if endpoint == "getserverlists.php":
            return Script(serverlist=serverlist)
        if endpoint in DEFAULT_REPLIES:
            return Script(body=DEFAULT_REPLIES[endpoint])
        return Script(status=404, body={"status": "error"})

    def _send(self, handler, script):
        if script.serverlist is not None:
            data = encrypt_serverlist(script.serverlist, self.passphrase, self.iv)
            payload = json.dumps({"status": "success", "data": data}).encode("utf-8")
            content_type = "application/json"
        elif script.raw is not None:
            payload = script.raw.encode("utf-8")
            content_type = "text/html; charset=utf-8"
        else:
            payload = json.dumps(script.body if script.body is not None else {}).encode("utf-8")
            content_type = "application/json"
        if script.chunked:
            handler.protocol_version = "HTTP/1.1"
        handler.send_response(script.status)
        handler.send_header("Content-Type", content_type)
        if script.chunked:
            handler.send_header("Transfer-Encoding", "chunked")
        else:
            handler.send_header("Content-Length", str(len(payload)))
        for name, value in script.headers.items():
            handler.send_header(name, value)
        handler.send_header("Connection", "close")
        handler.end_headers()
        if script.truncate:
            payload = payload[: len(payload) // 2]
        if script.chunked:
            for start in range(0, len(payload), 65536):
                piece = payload[start:start + 65536]
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            handler.wfile.write(b"0\r\n\r\n")
        else:
            handler.wfile.write(payload)
        handler.close_connection = True


class _ControlHandler(JsonControlHandler):
    """Plain HTTP on 127.0.0.1 for a test program in another process (under Wine):

    GET  /servers           {"NAME": {"port": P, "base_url": U}, ...}
    POST /NAME/script       {"endpoint": "login.php", "once": false, "status": 200, "body": {...}} or "raw",
                            "hang", "serverlist", "headers", "truncate", "chunked" as in Script
    POST /NAME/reset        forgets NAME's scripts and requests
    GET  /NAME/requests     [{"path", "endpoint", "method", "content_type", "members", "body_hex"}, ...]
    GET  /NAME/stats        {"connections": n, "handshake_failures": n, "requests": n}
    """

    def do_GET(self):
        services = self.server.services
        parts = self.path.strip("/").split("/")
        if parts == ["servers"]:
            return self._reply(200, {name: s.describe() for name, s in services.items()})
        if len(parts) == 2 and parts[0] in services:
            service = services[parts[0]]
            if parts[1] == "requests":
                return self._reply(200, [r.as_json() for r in service.requests])
            if parts[1] == "stats":
                stats = {
                    "connections": service.connections,
                    "handshake_failures": service.handshake_failures,
                    "requests": len(service.requests),
                }
                return self._reply(200, stats)
        self._reply(404, {"error": "unknown path " + self.path})

    def do_POST(self):
        services = self.server.services
        parts = self.path.strip("/").split("/")
        length = int(self.headers.get("Content-Length") or 0)
        try:
            command = json.loads(self.rfile.read(length) or b"{}")
            if len(parts) != 2 or parts[0] not in services:
                raise KeyError("unknown path " + self.path)
            service = services[parts[0]]
            if parts[1] == "script":
                service.script(command.pop("endpoint"), **command)
            elif parts[1] == "reset":
                service.reset()
            else:
                raise KeyError("unknown path " + self.path)
        except (ValueError, KeyError, TypeError) as error:
            return self._reply(400, {"error": str(error)})
        self._reply(200, {"ok": True})


def ControlServer(services):
    """Serves _ControlHandler's paths for the named stand-ins."""
    return standins.ControlServer(_ControlHandler, "control", services=services)


class Stack(StandInStack):
    """The stand-ins of the Win32 HTTP tests and their control server.

    "good" has the localhost certificate of the trusted test CA; "untrusted" a localhost certificate of the CA
    that is never trusted; "wronghost" a certificate of the trusted CA for another host name.
    """

    def __init__(self, certdir):
        def cert(name):
            return os.path.join(certdir, name + ".pem"), os.path.join(certdir, name + ".key")

        services = {
            "good": WebService(*cert("localhost")),
            "untrusted": WebService(*cert("untrusted")),
            "wronghost": WebService(*cert("wronghost")),
        }
        super().__init__(services, ControlServer(services))
        self.services = services

    def describe(self):
        return {name: service.describe() for name, service in self.services.items()}


def start_stack(certdir):
    return Stack(certdir).start()


def main(argv):
    if len(argv) != 2:
        print("usage: webservice.py CERTDIR", file=sys.stderr)
        return 2
    return serve(Stack(argv[1]), "servers")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
