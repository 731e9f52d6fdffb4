"""The stand-ins and both programs for a person to try, as scripts/demo runs them.

    demo.py CERTDIR RUNDIR

Starts the web-service and relay stand-ins with the certificates in CERTDIR, lays out RUNDIR/program like an
installation (both programs and a deployment.json that points at the stand-ins), starts quillaneservice.exe
and then Quillane.exe from it, and reports what the stand-ins see until Ctrl-C. Without a display of the
user's own, a picture of the private display is saved as RUNDIR/screen.png every two seconds.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import relay as relay_module
import webservice as webservice_module

ROOT = Path(__file__).resolve().parents[2]
WINE = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")


def start(program, exe, log):
    out = open(log, "ab")
    return subprocess.Popen([WINE, exe], cwd=program, stdin=subprocess.DEVNULL, stdout=out, stderr=out)


def main(argv):
    certs, run_dir = Path(argv[1]), Path(argv[2])
    cert = (str(certs / "localhost.pem"), str(certs / "localhost.key"))
    service = webservice_module.WebService(*cert).start()
    relay = relay_module.Relay(certfile=cert[0], keyfile=cert[1])
    relay.start()
    service.set_serverlist([{"servername": relay.url("/ws")}])

    program = run_dir / "program"
    program.mkdir(parents=True, exist_ok=True)
    for exe in ("quillaneservice.exe", "Quillane.exe"):
        shutil.copy2(ROOT / "build" / "windows" / "src" / exe, program / exe)
    (program / "deployment.json").write_text(json.dumps({
        "url": service.base_url, "serverlistpassphrase": webservice_module.TEST_PASSPHRASE,
        "serverlistiv": webservice_module.TEST_IV.hex(), "source": "pcagent"}))

    print(f"demo: web service stand-in at {service.base_url} (any user name and password log in)")
    print(f"demo: relay stand-in at {relay.url('/ws')}")
    print(f"demo: programs in {program}; their output in {run_dir}/*.log")
    running = [start(program, "quillaneservice.exe", run_dir / "quillaneservice.log")]
    print("demo: quillaneservice.exe started: it waits until the PC is registered")
    running.append(start(program, "Quillane.exe", run_dir / "Quillane.log"))
    print("demo: Quillane.exe started: log in and the PC is registered; Ctrl-C ends the demo")

    shots = os.environ.get("DEMO_SCREENSHOTS") == "1"
    seen_requests, seen_connections = 0, 0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            requests = service.requests
            for request in requests[seen_requests:]:
                members = dict(request.members)
                members.pop("password", None)
                print(f"demo: web service <- {request.endpoint} {urllib.parse.urlencode(members)}")
            seen_requests = len(requests)
            connections = relay.connections()
            for connection in connections[seen_connections:]:
                print(f"demo: relay <- connection {connection.path}")
            seen_connections = len(connections)
            if shots:
                from PIL import ImageGrab

                ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).save(run_dir / "screen.png")
            time.sleep(2)
    except KeyboardInterrupt:
        pass
    finally:
        for process in running:
            if process.poll() is None:
                process.kill()
        relay.stop()
        service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
