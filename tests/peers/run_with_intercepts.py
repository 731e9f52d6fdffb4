"""Runs one Windows test program under Wine with the system tools it may reach intercepted.

    run_with_intercepts.py -- PROGRAM.exe [ARGS...]

Writes shutdown.bat and taskkill.bat (command_intercept) into a folder of its own, names it in WINEPATH, and
hands the program the log they append to as QUILLANE_COMMAND_LOG (a Windows path). The program and every
process it starts then run the .bat files instead of the tools. Exits with the program's exit code
(winerun.run_gtest_program).
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console"))

import command_intercept  # noqa: E402
import winerun  # noqa: E402


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: run_with_intercepts.py -- PROGRAM.exe [ARGS...]", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "commands.log")
        extra = command_intercept.write_intercepts(os.path.join(scratch, "bin"), log, ("shutdown", "taskkill"))
        extra["QUILLANE_COMMAND_LOG"] = winerun.windows_path(log)
        return winerun.run_gtest_program(argv[2:], winerun.environment(extra), label="run_with_intercepts")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
