"""Runs the Windows check kit's run.cmd under Wine, as a person runs it on a PC, and checks what it says.

    run_check_kit.py -- QuillaneWindowsChecks.zip

Unzips the kit into a folder of its own and runs run.cmd three times through cmd.exe: as it comes, where
every suite must pass (exit code 0, a PASS line per suite, the summary); then, with no cases selected so
that it is quick, once with one suite's program missing and once with one that fails, where just that
suite must fail and run.cmd must exit non-zero. Exits 0 when all three did as they should.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console"))

import winerun  # noqa: E402

KIT = "QuillaneWindowsChecks"
# Selects no case: every suite starts, writes its report and passes at once.
NO_CASES = "--gtest_filter=-*"


def run_kit(kit, args, scratch):
    """run.cmd's exit code and its lines; output through a file, never a pipe (see winerun)."""
    loader = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")
    output_path = os.path.join(scratch, "run.txt")
    with open(output_path, "wb") as output:
        process = subprocess.Popen([loader, "cmd", "/c", winerun.windows_path(os.path.join(kit, "run.cmd")),
                                    *args], cwd=kit, stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT, env=winerun.environment({}))
        try:
            code = process.wait(timeout=winerun.PROGRAM_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            print(f"run_check_kit: run.cmd ended after {winerun.PROGRAM_TIMEOUT_S} s", file=sys.stderr)
            code = -1
    with open(output_path, "rb") as output:
        lines = [line.rstrip() for line in output.read().decode("utf-8", "replace").splitlines() if line.strip()]
    print(f"run.cmd {' '.join(args)} -> exit code {code}")
    for line in lines:
        print("  " + line)
    return code, lines


def suites_of(kit):
    """The suites run.cmd runs, in order: (name, path inside the kit)."""
    with open(os.path.join(kit, "run.cmd"), encoding="ascii") as runner:
        return re.findall(r'^call :suite (\S+) "([^"]+)"', runner.read(), re.MULTILINE)


def expect(condition, what, failures):
    if not condition:
        failures.append(what)


def check_run(code, lines, suites, failing, failures):
    """run.cmd's lines for `suites` when exactly the suites named in `failing` fail."""
    label = f"with {', '.join(failing)} failing" if failing else "as it comes"
    if failing:
        expect(code != 0, f"{label}: exit code 0", failures)
    else:
        expect(code == 0, f"{label}: exit code {code}", failures)
    for name, _ in suites:
        word = "FAIL" if name in failing else "PASS"
        expect(sum(1 for line in lines if line.startswith(f"{word}  {name}")) == 1,
               f"{label}: no one {word} line for {name}", failures)
    summary = (f"{len(failing)} of {len(suites)} suites failed" if failing else f"All {len(suites)} suites passed;")
    expect(bool(lines) and lines[-1].startswith(summary), f"{label}: the last line is not '{summary}'", failures)
    expect(len(lines) == len(suites) + 1, f"{label}: {len(lines)} lines for {len(suites)} suites", failures)


def main(argv):
    if len(argv) != 3 or argv[1] != "--":
        print("usage: run_check_kit.py -- QuillaneWindowsChecks.zip", file=sys.stderr)
        return 2
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        with zipfile.ZipFile(argv[2]) as archive:
            archive.extractall(scratch)
        kit = os.path.join(scratch, KIT)
        suites = suites_of(kit)
        if not suites:
            print("run_check_kit: run.cmd runs no suite", file=sys.stderr)
            return 1

        code, lines = run_kit(kit, [], scratch)
        check_run(code, lines, suites, [], failures)

        missing_name, missing_path = suites[-1]
        os.remove(os.path.join(kit, missing_path.replace("\\", os.sep)))
        code, lines = run_kit(kit, [NO_CASES], scratch)
        check_run(code, lines, suites, [missing_name], failures)

        # A program that exits with 1 whatever its arguments: Wine's reg.exe, given none it knows.
        failing_name, failing_path = suites[0]
        prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        shutil.copyfile(os.path.join(prefix, "drive_c", "windows", "system32", "reg.exe"),
                        os.path.join(kit, failing_path.replace("\\", os.sep)))
        code, lines = run_kit(kit, [NO_CASES], scratch)
        check_run(code, lines, suites, [failing_name, missing_name], failures)
    for failure in failures:
        print(f"run_check_kit: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
