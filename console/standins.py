"""What the stand-ins' stacks share: their parts and the control server start together and stop together,
and as a process a stack serves until the parent closes its stdin."""

import http.server
import json
import sys
import threading


class StandInStack:
    """`parts` (name -> stand-in with start()/stop()) and a `control` server over them."""

    def __init__(self, parts, control):
        self.parts = parts
        self.control = control

    def start(self):
        started = []
        try:
            for part in self.parts.values():
                started.append(part.start())
            self.control.start()
        except BaseException:
            for part in started:
                part.stop()
            raise
        return self

    def stop(self):
        self.control.stop()
        for part in self.parts.values():
            part.stop()


def serve(stack, parts_key):
    """Prints one JSON line {"control_port": P, parts_key: stack.describe()} and serves until stdin closes (or
    SIGTERM ends the process outright)."""
    stack.start()
    try:
        print(json.dumps({"control_port": stack.control.port, parts_key: stack.describe()}), flush=True)
        sys.stdin.read()
    finally:
        stack.stop()
    return 0


class JsonControlHandler(http.server.BaseHTTPRequestHandler):
    """Base of the control handlers: JSON replies, and no request log on stderr."""

    def _reply(self, status, value):
        payload = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def log_message(self, format, *args):
        pass


class ControlServer:
    """Plain HTTP on 127.0.0.1 (any free port) serving `handler`; `shared` become attributes of the server,
    which the handler reads as self.server.<name>."""

    def __init__(self, handler, name, **shared):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        for key, value in shared.items():
            setattr(self._server, key, value)
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,), name=name, daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()
