"""Running the real Windows programs under Wine for the end-to-end scenarios.

scripts/test prepares the environment these helpers rely on: WINEPREFIX (a fresh copy of the booted template,
with the test CA trusted), a running persistent wineserver, DISPLAY (a private Xvfb), QUILLANE_TEST_CERTS (the
certificates made for this run) and QUILLANE_WINDOWS_BUILD (the folder of the cross-built programs).

Windows programs are never read through a pipe: their output goes to a file (Wine's background processes
inherit handles and would keep a pipe open long after the program ended).
"""

import json
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

WINE = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")

# The relay tag that each scenario's deployment.json gives the service.
SOURCE = "pcagent"


def one_line(value):
    """The product's one-line JSON form (", " and ": ", ASCII only, "/" unescaped)."""
    return json.dumps(value, ensure_ascii=True, separators=(", ", ": "))


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run_windows_tool(args, cwd, log):
    """Runs a short Windows command to its end, output to `log`; returns its exit code."""
    with open(log, "ab") as out:
        return subprocess.call([WINE, *args], cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                               timeout=60)


def registry_values(key, cwd, log):
    """The values of a registry key as `reg query` shows them (REG_BINARY as hex digits), by name, or None
    when there is no such key. Through the API, not user.reg: the file on disk lags by up to half a minute."""
    Path(log).unlink(missing_ok=True)
    if run_windows_tool(["reg", "query", key], cwd, log) != 0:
        return None
    values = {}
    for line in Path(log).read_text(errors="replace").splitlines():
        parts = re.split(r" {4}", line.strip(), maxsplit=2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2]
    return values


class ProgramFolder:
    """A folder laid out like an installation: the programs and a deployment.json beside them."""

    def __init__(self, root, webservice_url, passphrase, iv):
        self.path = Path(root) / "program"
        self.path.mkdir(parents=True)
        # The programs as the build made them, by their exact place: the build folder also holds the installer's
        # stripped payload and, side by side, other workers' prefixes with installed copies that come and go.
        build = Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "src"
        for name in ("quillaneservice.exe", "Quillane.exe"):
            shutil.copy2(build / name, self.path / name)
        self.write_deployment({"url": webservice_url, "serverlistpassphrase": passphrase,
                               "serverlistiv": iv.hex(), "source": SOURCE})

    def write_deployment(self, settings):
        (self.path / "deployment.json").write_text(one_line(settings) if isinstance(settings, dict) else settings)


class AppData:
    """The roaming application-data folder of the prefix's user, cleared for each scenario.

    Wine sets APPDATA from the prefix's own profile whatever the Unix environment says, so the programs always
    use this folder; the scenarios of one prefix run one at a time (side by side, each worker has a prefix of its
    own), and each starts and ends with no Quillane folder in it.
    """

    def __init__(self):
        users = Path(os.environ["WINEPREFIX"]) / "drive_c" / "users"
        roaming = [p for p in users.glob("*/AppData/Roaming") if p.parts[-3] != "Public"]
        if len(roaming) != 1:
            raise RuntimeError(f"expected one user profile under {users}, found {roaming}")
        self.path = roaming[0]
        self.dir = self.path / "Quillane"
        self.clear()
        self.dir.mkdir()

    def clear(self):
        # Every fixture that runs the programs takes this one first, so they have ended before it goes.
        if self.dir.is_dir():
            shutil.rmtree(self.dir)
        elif self.dir.exists():
            self.dir.unlink()

    def write(self, name, content):
        (self.dir / name).write_text(one_line(content) if not isinstance(content, str) else content)

    def read(self, name):
        path = self.dir / name
        return path.read_text() if path.exists() else None

    def json(self, name):
        text = self.read(name)
        return None if text is None else json.loads(text)


class WindowsProgram:
    """One run of a program under Wine, with its stdout and stderr collected in a file."""

    def __init__(self, folder, exe, log_dir, extra_env=None, args=()):
        self.log = Path(log_dir) / (Path(exe).stem + ".log")
        self.exe = exe
        env = dict(os.environ)
        env.update(extra_env or {})
        self._out = open(self.log, "ab")
        self.process = subprocess.Popen([WINE, exe, *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._out, stderr=self._out)

    def output(self):
        return self.log.read_text(errors="replace")

    def lines(self):
        return self.output().splitlines()

    def wait_for_output(self, pattern, timeout):
        regex = re.compile(pattern)
        return wait_until(lambda: regex.search(self.output()), timeout, what=f"output matching {pattern!r}")

    def wait_exit(self, timeout):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self._out.close()


def thread_stacks(exe, out):
    """Writes the stack of every thread of the running Windows program `exe` to `out` (Wine's debugger,
    attached and detached again), for a scenario to show where a program that stopped moving is waiting.
    Returns `out`, or None when the program is not running."""
    out = Path(out)
    with open(out, "wb") as f:
        subprocess.call([WINE, "winedbg", "--command", "info process"], stdin=subprocess.DEVNULL, stdout=f,
                        stderr=f, timeout=60)
    listing = out.read_text(errors="replace").splitlines()
    ids = [line.split()[0].lstrip("=") for line in listing if f"'{exe}'" in line]
    if not ids:
        return None
    script = out.with_suffix(".winedbg")
    # "bt all" walks every process of the prefix; the lines of the other processes are left in.
    script.write_text(f"attach 0x{ids[0]}\nbt all\ndetach\nquit\n")
    with open(out, "ab") as f:
        subprocess.call([WINE, "winedbg", "--file", str(script)], stdin=subprocess.DEVNULL, stdout=f,
                        stderr=f, timeout=120)
    return out


# A frame of winedbg's "bt": its address, what it names of the function, and its module.
_FRAME = re.compile(r"^\s*(?:=>)?\d+ 0x([0-9a-f]+) (.*?)\s*in (\w+) ")
# Wine's window and message code: a thread whose innermost frames are here is inside Wine, not in a wait or
# lock of the program's.
_WINDOW_MODULES = ("user32", "win32u")


def window_thread_places(stacks, exe, marker):
    """Where each thread of `exe` that runs a window lies, from a thread_stacks file: a thread runs a window
    when one of its frames in the program resolves (addr2line, the build's own copy of the program) to a file
    named `marker`. Returns a list of (whose, where): ("Wine", the call into Wine's window code that the thread
    is inside) when the frames inside the program's innermost one are in user32 or win32u, otherwise ("ours",
    the program's innermost function and line)."""
    threads = []
    for block in Path(stacks).read_text(errors="replace").split("Backtracing for thread ")[1:]:
        if f"\\{exe}" not in block.splitlines()[0]:
            continue
        frames = [m.groups() for m in map(_FRAME.match, block.splitlines()[1:]) if m]
        threads.append(frames)
    own = Path(os.environ["QUILLANE_WINDOWS_BUILD"]) / "src" / exe
    addresses = sorted({int(a, 16) - 1 for frames in threads for a, _, module in frames
                        if module == Path(exe).stem})
    if not addresses:
        return []
    # A return address is one past its call: its line is the call's.
    lines = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-C", "-e", str(own),
                            *(hex(a) for a in addresses)], capture_output=True, text=True, check=True)
    names = lines.stdout.splitlines()
    places = {a: (names[2 * i], names[2 * i + 1].rsplit("/", 1)[-1]) for i, a in enumerate(addresses)}
    found = []
    for frames in threads:
        resolved = [(module, name, places.get(int(a, 16) - 1)) for a, name, module in frames]
        if not any(place and place[1].startswith(marker + ":") for _, _, place in resolved):
            continue
        first_own = next(i for i, (module, _, place) in enumerate(resolved) if place)
        wine = [name.split("(")[0] for module, name, _ in resolved[:first_own] if module in _WINDOW_MODULES]
        if wine:
            found.append(("Wine", wine[-1] or "user32"))
        else:
            function, line = resolved[first_own][2]
            found.append(("ours", f"{function.split('(')[0]} at {line}"))
    return found


def stall_verdict(stacks, exe, marker):
    """One sentence on whose code the window threads of a stalled program are in (see window_thread_places)."""
    if stacks is None:
        return f"{exe} was not running to read its threads"
    places = window_thread_places(stacks, exe, marker)
    ours = sorted({where for whose, where in places if whose == "ours"})
    wine = sorted({where for whose, where in places if whose == "Wine"})
    if not places:
        return f"no window thread of {exe} was found in {stacks}"
    if ours:
        return (f"{len([p for p in places if p[0] == 'ours'])} of {len(places)} window threads are in the "
                f"program's own code ({'; '.join(ours)}): look there first (stacks in {stacks})")
    return (f"the stall is Wine's: all {len(places)} window threads are inside its window code "
            f"({', '.join(wine)}), none in a wait or lock of the program's (stacks in {stacks})")
