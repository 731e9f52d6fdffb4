"""Runs one Windows test program under Wine to its end, for the wrappers that put stand-ins beside it.

The program's output goes through a file, never a pipe: the prefix's background processes inherit the
program's handles and would hold a pipe open long after the program ended. The file is printed once the
program has ended.
"""

import os
import subprocess
import sys
import tempfile

# Longer than any test program should take; a program that hangs is ended so that CTest reports it.
PROGRAM_TIMEOUT_S = 600

# The stand-ins listen on 127.0.0.1 only; a proxy from the caller's environment would stand in between.
PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")


def environment(extra):
    """The caller's environment without proxy settings, with `extra` added."""
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(extra)
    return env


def windows_path(path):
    """The path under Wine's Z: drive, which maps the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_gtest_program(program, env, timeout=PROGRAM_TIMEOUT_S, label="winerun"):
    """Runs a GoogleTest program (a list: the .exe and its arguments) with $WINE_LOADER; returns its exit code.

    A program that crashes under Wine hands the debugger its fault and then exits with code 0, so success
    also needs the XML report that GoogleTest writes only once every case has run.
    """
    loader = os.environ.get("WINE_LOADER", "/usr/lib/wine/wine64")
    with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryFile() as output:
        report = os.path.join(scratch, "report.xml")
        command = [loader, program[0], f"--gtest_output=xml:{windows_path(report)}", *program[1:]]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                   env=env)
        try:
            code = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = 1
            print(f"{label}: {program[0]} ended after {timeout} s", file=sys.stderr)
        output.seek(0)
        sys.stdout.buffer.write(output.read())
        sys.stdout.flush()
        if code == 0 and not os.path.exists(report):
            print(f"{label}: {program[0]} ended before its tests did (a crash?)", file=sys.stderr)
            code = 1
    return code

