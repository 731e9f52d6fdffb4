#!/usr/bin/python3
"""What each PC of a running scripts/demo costs: memory and processor, with nobody watching, with the shop
open in a browser (every PC a card) and with the first PC opened. Run by hand beside the demo:

    bench/demo_costs.py PASSWORD [SECONDS]      # the password the demo printed; SECONDS a phase (20)

A PC's processes are its Wine programs and wineserver (found by their WINEPREFIX) and its Xvfb (its PID file
in build/demo/pc-NN); RSS counts shared libraries in every PC, PSS shares them out. The browser is headless
Chromium at 1366 x 768 (tests/e2e/browser.py), logged in as the demo's operator.
"""

import glob
import json
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from browser import Browser  # noqa: E402

RUN = ROOT / "build" / "demo"
TICK = os.sysconf("SC_CLK_TCK")
SETTLE_S = 10  # the service's rate follows the console's answers within two usage reports (8 s)


def processes(pc):
    marker = f"WINEPREFIX={pc / 'prefix'}".encode()
    found = set()
    for folder in glob.glob("/proc/[0-9]*"):
        try:
            if marker in Path(folder, "environ").read_bytes().split(b"\0"):
                found.add(int(folder[6:]))
        except OSError:
            pass
    try:
        found.add(int((pc / "xvfb.pid").read_text()))
    except (OSError, ValueError):
        pass
    return found


def memory(pid):
    figures = {}
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                figures[name] = int(rest.split()[0])
    except OSError:
        pass
    return figures.get("Rss", 0), figures.get("Pss", 0)


def cpu_ticks(pid):
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (OSError, IndexError):
        return 0


def measure(phase, seconds):
    pcs = sorted(Path(p) for p in glob.glob(str(RUN / "pc-*")))
    before = {pc: {pid: cpu_ticks(pid) for pid in processes(pc)} for pc in pcs}
    time.sleep(seconds)
    print(f"{phase}:")
    for pc in pcs:
        pids = processes(pc)
        rss, pss = map(sum, zip(*(memory(pid) for pid in pids))) if pids else (0, 0)
        used = sum(cpu_ticks(pid) - before[pc].get(pid, cpu_ticks(pid)) for pid in pids)
        print(f"  {pc.name}: {len(pids)} processes, RSS {rss / 1024:.0f} MB, PSS {pss / 1024:.0f} MB, "
              f"processor {used / TICK / seconds * 100:.1f} % of one core", flush=True)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    password, seconds = argv[1], float(argv[2]) if len(argv) > 2 else 20
    measure("nobody watching", seconds)
    with Browser(RUN / "bench-chromium", RUN / "certs" / "ca.pem", width=1366, height=768) as browser:
        browser.open("https://localhost:8443/")
        browser.evaluate(f"document.getElementById('login-user').value = 'operator';"
                         f"document.getElementById('login-password').value = {json.dumps(password)};"
                         "document.getElementById('login-form').requestSubmit(); true")
        browser.wait_for("!document.getElementById('shop').hidden", 20, "the shop")
        time.sleep(SETTLE_S)
        measure("the shop open (every PC a card)", seconds)
        browser.evaluate("document.querySelector('#cards .pc button').click(); true")
        time.sleep(SETTLE_S)
        measure("the first PC opened", seconds)
        shown = browser.evaluate("document.getElementById('fps').textContent")
        print(f"  frames a second shown of the opened PC: {shown}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
