"""The control side of the stand-in relays, for a test program in another process (under Wine).

RelayStack starts the relays of the Win32 WebSocket tests and a ControlServer: plain HTTP on 127.0.0.1 whose
paths (see _ControlHandler) call the thread-safe methods of relay.Relay and answer JSON. run_with_relays.py
uses it. It builds on relay.py, which knows nothing of it.

As a process, for a test program under Wine:

    python3 relay_control.py [CERTDIR]

starts the RelayStack ("trusted": the localhost certificate of the test CA, "untrusted": a localhost
certificate of a CA nobody trusts, "plain": ws://; without CERTDIR only "plain") with its control server,
prints one JSON line {"control_port": P, "relays": {NAME: {"port", "url"}}} and serves until stdin closes.
"""

import hashlib
import json
import sys
import urllib.parse

import relay as relay_module
import standins
from standins import JsonControlHandler, StandInStack


class RelayStack(StandInStack):
    """The relays of the Win32 WebSocket tests, by name: "trusted" (the test CA's localhost certificate),
    "untrusted" (a localhost certificate of a CA that is never trusted) and "plain" (ws://)."""

    def __init__(self, certdir=None):
        relays = {}
        if certdir:
            def cert(name):
                return f"{certdir}/{name}.pem", f"{certdir}/{name}.key"

            relays["trusted"] = relay_module.Relay(*cert("localhost"))
            relays["untrusted"] = relay_module.Relay(*cert("untrusted"))
        relays["plain"] = relay_module.Relay()
        super().__init__(relays, ControlServer(relays))
        self.relays = relays

    def describe(self):
        return {name: {"port": r.port, "url": r.url("")} for name, r in self.relays.items()}


def _connection_json(connection, with_messages=False, with_text=False):
    value = {
        "id": connection.id, "path": connection.path, "headers": [list(h) for h in connection.headers],
        "accepted": connection.accepted, "status": connection.status, "open": connection.open,
        "opened_at": connection.opened_at, "closed_at": connection.closed_at,
        "close_code": connection.close_code, "close_reason": connection.close_reason,
        "message_count": len(connection.messages),
    }
    if with_messages:
        value["messages"] = [_message_json(m, with_text) for m in connection.messages]
    return value


def _message_json(message, with_text):
    data = message.text.encode("utf-8")
    try:
        json.loads(message.text)
        valid_json = True
    except ValueError:
        valid_json = False
    value = {"time": message.time, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
             "binary": message.binary, "valid_json": valid_json}
    if with_text:
        value["text"] = message.text
    return value


class _ControlHandler(JsonControlHandler):
    """Plain HTTP on 127.0.0.1 for a test program in another process (under Wine). Replies are JSON.

    GET  /relays                          {"NAME": {"port": P, "url": "wss://localhost:P"}, ...}
    POST /NAME/reset                      drops NAME's connections and forgets its records
    POST /NAME/refuse                     {"mode": "reject", "status": 503}, {"mode": "hang"} or
                                          {"mode": "unlisten"}
    POST /NAME/accept
    GET  /NAME/connections?count=N&timeout=S
                                          [connection, ...] once there are N records (refused included)
    GET  /NAME/connections/ID?messages=N&closed=1&text=1&timeout=S
                                          the connection with "messages": [{"time", "size", "sha256",
                                          "binary", "valid_json", "text" (with text=1)}], once it has N
                                          messages (and, with closed=1, has closed)
    POST /NAME/connections/ID/send?fragment=K
                                          the request body (UTF-8) as one text message, in K-character
                                          fragments when K is given
    POST /NAME/connections/ID/close       {"code": 1000, "reason": ""}
    POST /NAME/connections/ID/drop | stall | resume

    A wait that times out answers 504; an unknown relay or connection 404; a closed connection 409.
    """

    def do_GET(self):
        self._dispatch(self._get)

    def do_POST(self):
        self._dispatch(self._post)

    def _dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.strip("/").split("/")]
        query = dict(urllib.parse.parse_qsl(url.query))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        try:
            self._reply(200, method(parts, query, body))
        except TimeoutError as error:
            self._reply(504, {"error": str(error)})
        except KeyError as error:
            self._reply(404, {"error": str(error)})
        except ConnectionError as error:
            self._reply(409, {"error": str(error)})
        except (ValueError, TypeError) as error:
            self._reply(400, {"error": str(error)})

    def _relay(self, name):
        relays = self.server.relays
        if name not in relays:
            raise KeyError(f"no relay {name!r}")
        return relays[name]

    def _get(self, parts, query, body):
        timeout = float(query.get("timeout", 10))
        if parts == ["relays"]:
            return {name: {"port": r.port, "url": r.url("")} for name, r in self.server.relays.items()}
        if len(parts) == 2 and parts[1] == "connections":
            relay = self._relay(parts[0])
            records = relay.wait_for_records(int(query.get("count", 0)), timeout)
            return [_connection_json(c) for c in records]
        if len(parts) == 3 and parts[1] == "connections":
            relay = self._relay(parts[0])
            conn_id = int(parts[2])
            relay.wait_for_messages(conn_id, int(query.get("messages", 0)), timeout)
            connection = relay.wait_closed(conn_id, timeout) if query.get("closed") == "1" else \
                relay.connection(conn_id)
            return _connection_json(connection, with_messages=True, with_text=query.get("text") == "1")
        raise KeyError(f"unknown path {self.path}")

    def _post(self, parts, query, body):
        relay = self._relay(parts[0]) if parts else None
        if len(parts) == 2:
            command = json.loads(body or b"{}")
            if parts[1] == "reset":
                relay.reset()
            elif parts[1] == "refuse":
                relay.refuse(command.get("mode", "reject"), command.get("status", 503))
            elif parts[1] == "accept":
                relay.accept()
            else:
                raise KeyError(f"unknown path {self.path}")
            return {"ok": True}
        if len(parts) == 4 and parts[1] == "connections":
            conn_id = int(parts[2])
            action = parts[3]
            if action == "send":
                fragment = int(query["fragment"]) if "fragment" in query else None
                relay.send(conn_id, body.decode("utf-8"), fragment)
            elif action == "close":
                command = json.loads(body or b"{}")
                relay.close(conn_id, int(command.get("code", 1000)), command.get("reason", ""))
            elif action == "drop":
                relay.drop(conn_id)
            elif action == "stall":
                relay.stall(conn_id)
            elif action == "resume":
                relay.resume(conn_id)
            else:
                raise KeyError(f"unknown path {self.path}")
            return {"ok": True}
        raise KeyError(f"unknown path {self.path}")


def ControlServer(relays):
    """Serves _ControlHandler's paths for the named relays."""
    return standins.ControlServer(_ControlHandler, "relay-control", relays=relays)


def main(argv):
    if len(argv) > 2:
        print("usage: relay_control.py [CERTDIR]", file=sys.stderr)
        return 2
    return standins.serve(RelayStack(argv[1] if len(argv) == 2 else None), "relays")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
