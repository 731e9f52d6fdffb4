"""Runs one GoogleTest program under Wine beside the stand-in relays.

    run_with_relays.py -- PROGRAM.exe [ARGS...]

Starts relay_control.RelayStack with the certificates in $QUILLANE_TEST_CERTS (made by testca.py, whose CA
the test prefix trusts) and its control server, hands the program the ports through its environment
(QUILLANE_TEST_RELAY_CONTROL_PORT, and QUILLANE_TEST_RELAY_<NAME>_PORT for each relay: TRUSTED, UNTRUSTED,
PLAIN), runs it with $WINE_LOADER (winerun.run_gtest_program), prints its output and exits with its exit code,
or 1 when it ended without finishing its tests. The relays stop when the program ends, whatever its outcome.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console"))

import relay_control  # noqa: E402
import winerun  # noqa: E402


def run(program):
    certs = os.environ.get("QUILLANE_TEST_CERTS")
    if not certs:
        print("run_with_relays: QUILLANE_TEST_CERTS is not set (scripts/test sets it)", file=sys.stderr)
        return 2
    stack = relay_control.RelayStack(certs).start()
    try:
        ports = {"QUILLANE_TEST_RELAY_CONTROL_PORT": str(stack.control.port)}
        for name, r in stack.relays.items():
            ports[f"QUILLANE_TEST_RELAY_{name.upper()}_PORT"] = str(r.port)
        return winerun.run_gtest_program(program, winerun.environment(ports), label="run_with_relays")
    finally:
        stack.stop()


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: run_with_relays.py -- PROGRAM.exe [ARGS...]", file=sys.stderr)
        return 2
    return run(argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
