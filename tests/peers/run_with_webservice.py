"""Runs one Windows test program under Wine beside the stand-in web services.

    run_with_webservice.py -- PROGRAM.exe [ARGS...]

Starts the stand-ins of webservice.Stack with the certificates in $QUILLANE_TEST_CERTS (made by testca.py,
whose CA the test prefix trusts), hands the program their control port and the relay-list cipher settings
through its environment, runs it with $WINE_LOADER (winerun.run_gtest_program), prints its output and exits
with its exit code, or 1 when it ended without finishing its tests. The stand-ins stop when the program ends,
whatever its outcome.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "console"))

import webservice  # noqa: E402
import winerun  # noqa: E402


def run(program):
    certs = os.environ.get("QUILLANE_TEST_CERTS")
    if not certs:
        print("run_with_webservice: QUILLANE_TEST_CERTS is not set (scripts/test sets it)", file=sys.stderr)
        return 2
    stack = webservice.start_stack(certs)
    try:
        good = stack.services["good"]
        env = winerun.environment({
            "QUILLANE_TEST_CONTROL_PORT": str(stack.control.port),
            "QUILLANE_TEST_SERVERLIST_PASSPHRASE": good.passphrase,
            "QUILLANE_TEST_SERVERLIST_IV": good.iv.hex(),
        })
        return winerun.run_gtest_program(program, env, label="run_with_webservice")
    finally:
        stack.stop()


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: run_with_webservice.py -- PROGRAM.exe [ARGS...]", file=sys.stderr)
        return 2
    return run(argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
