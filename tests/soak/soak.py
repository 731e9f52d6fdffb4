"""The soak run: the real quillaneservice.exe under Wine against the stand-in web service and relay for a given
number of minutes, while resource_probe.exe samples the service's figures.

Every minute is one cycle: a viewer comes ("setisviewing" every second), the service's task lists are read and
a test process listed in them is ended remotely ("killprocess"), a message window is opened and closed
("cmdcommand"), the viewer goes, and the relay drops the connection. The service reconnects, and, since a
screen sender keeps the connection it was started with, restarts itself when the next viewer comes: one
restart per cycle after the first, which the run counts.

Run through scripts/soak (which prepares the Wine session); writes soak.csv, soak.png and the service's log to
the output folder and exits 1 when a figure grows without bound or a step of a cycle failed.
"""

import argparse
import json
import os
import re
import shutil
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "console"))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import growth  # noqa: E402
import harness  # noqa: E402
import relay as relay_module  # noqa: E402
import webservice as webservice_module  # noqa: E402

USERHASH = "uh-soak"
CYCLE_S = 60.0
# The viewer stays at least this long in each cycle; the relay drops the connection this long after the
# cycle began (or once the cycle's steps are done, if they took longer).
VIEWING_S = 20.0
DROP_AT_S = 55.0
PROBE_INTERVAL_MS = 2000
STEP_TIMEOUT_S = 30.0

RESTART_LINE = "Restarting the service"


def say(text):
    print(f"soak: {text}", flush=True)


def message(action, **members):
    return json.dumps({"action": action, "userhash": USERHASH, "pctoken": "", **members})


class Viewer:
    """While `watching` is set, sends "setisviewing" every second on the newest open connection."""

    def __init__(self, relay):
        self._relay = relay
        self.watching = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="viewer", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join()

    def _run(self):
        while not self._stop.wait(1.0):
            if not self.watching.is_set():
                continue
            conn = newest_open(self._relay)
            if conn is None:
                continue
            try:
                self._relay.send(conn.id, message("setisviewing"))
            except (ConnectionError, KeyError):
                pass  # it closed meanwhile; the next second finds the next one


def newest_open(relay):
    open_ones = [c for c in relay.connections() if c.open]
    return max(open_ones, key=lambda c: c.id) if open_ones else None


def actions(connection, action):
    return [m for m in connection.messages if m.json().get("action") == action]


class Soak:
    def __init__(self, minutes, out_dir, work_dir):
        self.minutes = minutes
        self.out_dir = Path(out_dir)
        self.work_dir = Path(work_dir)
        self.failures = []
        self.drops = []  # seconds since the run began
        self.windows = {"opened": 0, "closed": 0}
        self.kills = 0

    def fail(self, cycle, text):
        self.failures.append(f"cycle {cycle}: {text}")
        say(f"FAILED in cycle {cycle}: {text}")

    # What the probe and the service wrote so far.

    def samples(self):
        return growth.read_probe(self.probe.lines())

    def restarts(self):
        return self.service.output().count(RESTART_LINE)

    def wait(self, predicate, timeout, what):
        try:
            return harness.wait_until(predicate, timeout, interval=0.1, what=what)
        except AssertionError:
            return None

    # The run.

    def run(self):
        certs = Path(os.environ["QUILLANE_TEST_CERTS"])
        self.webservice = webservice_module.WebService(str(certs / "localhost.pem"), str(certs / "localhost.key"))
        self.relay = relay_module.Relay(certfile=str(certs / "localhost.pem"), keyfile=str(certs / "localhost.key"))
        self.webservice.start()
        self.relay.start()
        try:
            return self._run()
        finally:
            self.relay.stop()
            self.webservice.stop()

    def _run(self):
        self.webservice.set_serverlist([{"servername": self.relay.url("/ws")}])
        appdata = harness.AppData()
        appdata.write("config.json", {"userhash": USERHASH, "username": "operator", "pchash": "ph-soak",
                                      "whatpcid": "pchash"})
        program = harness.ProgramFolder(self.work_dir, self.webservice.base_url,
                                        webservice_module.TEST_PASSPHRASE, webservice_module.TEST_IV)
        tools = Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "tests" / "tools"
        self.probe_started = time.monotonic()
        self.probe = harness.WindowsProgram(tools, "resource_probe.exe", self.work_dir,
                                            args=["quillaneservice.exe", str(PROBE_INTERVAL_MS)])
        self.tools = tools
        self.service = harness.WindowsProgram(program.path, "quillaneservice.exe", self.work_dir)
        self.began = time.monotonic()
        viewer = Viewer(self.relay)
        try:
            for cycle in range(1, self.minutes + 1):
                try:
                    self.cycle(cycle, viewer)
                except (ConnectionError, KeyError, TimeoutError) as error:
                    # A connection that ended under a step: the cycle failed, the run goes on.
                    self.fail(cycle, f"the relay connection ended during a step ({error})")
            # The last drop's reconnection, then a little quiet for the probe.
            time.sleep(2 * PROBE_INTERVAL_MS / 1000)
        finally:
            self.ended = time.monotonic()
            viewer.stop()
            # The probe first: its last samples still see the service.
            self.probe.stop()
            self.service.stop()
            harness.run_windows_tool(["taskkill", "/f", "/im", "quillaneservice.exe"], program.path,
                                     self.work_dir / "taskkill.log")
            appdata.clear()
        return self.report()

    def cycle(self, cycle, viewer):
        start = time.monotonic()
        say(f"cycle {cycle} of {self.minutes} at {start - self.began:.0f} s")
        viewer.watching.set()
        conn = self.streaming_connection(cycle)
        if conn is not None:
            self.list_and_kill(cycle, conn)
            self.open_and_close_window(cycle, conn)
        time.sleep(max(0.0, start + VIEWING_S - time.monotonic()))
        viewer.watching.clear()

        time.sleep(max(0.0, start + DROP_AT_S - time.monotonic()))
        current = newest_open(self.relay)
        if current is None:
            self.fail(cycle, "no open connection to drop")
        else:
            self.relay.drop(current.id)
            self.drops.append(time.monotonic() - self.began)
        time.sleep(max(0.0, start + CYCLE_S - time.monotonic()))

    def streaming_connection(self, cycle):
        """The connection that streams to this cycle's viewer: after a reconnection, the one of the restarted
        service."""
        expected = cycle - 1
        if self.wait(lambda: self.restarts() >= expected, STEP_TIMEOUT_S, "the restart") is None:
            self.fail(cycle, f"the service restarted {self.restarts()} times, not {expected}")
            return None
        if self.restarts() > expected:
            self.fail(cycle, f"the service restarted {self.restarts()} times, more than the {expected} reconnections")
        # The connection the old process reconnected with may still be open, and may even have streamed a
        # frame before its screen sender's restart: only a connection opened after the restart counts.
        before = {c.id for c in self.relay.connections()} if expected else set()

        def streaming():
            conn = newest_open(self.relay)
            if conn and conn.id not in before and actions(conn, "sendpcinfo") and actions(conn, "screenshot"):
                return conn
            return None

        conn = self.wait(streaming, STEP_TIMEOUT_S, "a streaming connection")
        if conn is None:
            self.fail(cycle, "no connection streamed to the viewer")
        return conn

    def list_and_kill(self, cycle, conn):
        log_dir = self.work_dir / f"cycle-{cycle}"
        log_dir.mkdir(exist_ok=True)
        busy = harness.WindowsProgram(self.tools, "busy_loop.exe", log_dir, args=["1"])
        try:
            found = self.wait(lambda: re.search(r"busy (\d+)", busy.output()), 10, "busy_loop's start")
            if found is None:
                self.fail(cycle, "busy_loop.exe did not start")
                return
            pid = int(found.group(1))

            def listed():
                for m in actions(self.relay.connection(conn.id), "updatetasklist"):
                    entries = json.loads(m.json()["tasklist"])
                    if any(e["pid"] == pid and e["program_name"].lower() == "busy_loop.exe" for e in entries):
                        return True
                return False

            if not self.wait(listed, STEP_TIMEOUT_S, "a task list with busy_loop.exe"):
                self.fail(cycle, f"no task list listed busy_loop.exe ({pid})")
                return
            lists = len(actions(self.relay.connection(conn.id), "updatetasklist"))
            self.relay.send(conn.id, message("killprocess", pid=pid))
            try:
                busy.wait_exit(timeout=10)
            except Exception:
                self.fail(cycle, f"busy_loop.exe ({pid}) was not ended by killprocess")
                return
            if not self.wait(lambda: len(actions(self.relay.connection(conn.id), "updatetasklist")) > lists, 10,
                             "the task list after the kill"):
                self.fail(cycle, "no task list after the kill")
                return
            self.kills += 1
        finally:
            busy.stop()

    def open_and_close_window(self, cycle, conn):
        def windows_after(count, wanted):
            samples = self.samples()[count:]
            return any(s.services > 0 and s.values.get("windows") == wanted for s in samples)

        before = len(self.samples())
        self.relay.send(conn.id, message("cmdcommand", command="cmdsendmessage",
                                         data={"title": f"Soak {cycle}", "message": f"<p>Soak cycle {cycle}</p>"}))
        if not self.wait(lambda: windows_after(before, 1), 15, "the message window"):
            self.fail(cycle, "the message window did not open")
            return
        self.windows["opened"] += 1
        before = len(self.samples())
        self.relay.send(conn.id, message("cmdcommand", command="cmdclosemessage"))
        if not self.wait(lambda: windows_after(before, 0), 15, "the message window to close"):
            self.fail(cycle, "the message window did not close")
            return
        self.windows["closed"] += 1

    # The verdict.

    def report(self):
        self.out_dir.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.service.log, self.out_dir / "quillaneservice.log")
        samples = self.samples()
        growth.write_csv(samples, self.out_dir / "soak.csv")
        try:
            verdicts = growth.growth(samples)
        except ValueError as error:
            self.failures.append(str(error))
            verdicts = []
        grown = [v.figure for v in verdicts if v.grows]
        for v in verdicts:
            say(growth.describe(v))
        running = [s for s in samples if s.services > 0]
        if running and samples[-1].services == 0:
            self.failures.append("no service ran at the end of the run")
        # A probe that stops sampling means the Windows side stalled (its samples are cheap calls).
        times = [0.0] + [s.time for s in samples] + [self.ended - self.probe_started]
        gap = max(b - a for a, b in zip(times, times[1:]))
        if gap > 3 * PROBE_INTERVAL_MS / 1000 + 2:
            self.failures.append(f"the probe took no sample for {gap:.0f} s")
        lives = len({pid for pid in self.service_pids()})
        window_text = f"{self.windows['opened']} message windows opened, {self.windows['closed']} closed"
        say(f"{len(samples)} samples over {self.minutes} minutes; {len(self.drops)} drops, {self.restarts()} "
            f"restarts, {lives} service processes seen, {self.kills} processes ended remotely; {window_text}")
        if verdicts:
            status = "grows: " + ", ".join(grown) if grown else "nothing grows"
            growth.draw_chart(samples, verdicts, self.out_dir / "soak.png",
                              f"Soak of quillaneservice.exe under Wine, {self.minutes} min: {status}", self.drops)
        if grown:
            self.failures.append("grows without bound: " + ", ".join(grown))
        for failure in self.failures:
            say(f"failure: {failure}")
        say("passed" if not self.failures else "FAILED")
        return 0 if not self.failures else 1

    def service_pids(self):
        lines = self.probe.lines()[1:]
        return [line.split(",")[1] for line in lines if line.count(",") == 8 and line.split(",")[1]]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("minutes", type=int)
    parser.add_argument("out_dir")
    parser.add_argument("work_dir")
    args = parser.parse_args(argv)
    if args.minutes < 1:
        parser.error("minutes must be at least 1")
    for name in ("WINEPREFIX", "DISPLAY", "QUILLANE_TEST_CERTS", "QUILLANE_WINDOWS_BUILD"):
        if not os.environ.get(name):
            parser.error(f"{name} is not set: run the soak through scripts/soak")
    return Soak(args.minutes, args.out_dir, args.work_dir).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
