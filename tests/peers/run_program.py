"""Runs one Windows test program that needs no stand-ins under Wine (winerun.run_gtest_program).

    run_program.py -- PROGRAM.exe [ARGS...]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console"))

import winerun  # noqa: E402


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: run_program.py -- PROGRAM.exe [ARGS...]", file=sys.stderr)
        return 2
    return winerun.run_gtest_program(argv[2:], winerun.environment({}))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
