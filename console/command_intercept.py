"""Intercepting the system tools that the programs run through cmd.exe (shutdown, taskkill).

Wine's shutdown.exe is a stub, and ending processes for real would end the test's own. Each intercepted tool
becomes a .bat in a folder of its own that appends its name and arguments, as one line, to a log file. Naming
that folder in WINEPATH puts it before system32 on the PATH that cmd.exe searches, so "shutdown /s /t 1" runs
the .bat instead of the tool. WINEPATH is read when a Windows process starts from the Unix side; the processes
it starts inherit the PATH.

In a scenario (conftest puts console on sys.path):

    log = tmp_path / "commands.log"
    service = run_service(command_intercept.write_intercepts(tmp_path / "bin", log, ("shutdown", "taskkill")))
    ...
    assert command_intercept.read_intercepted(log) == ["shutdown /s /f /t 0"]

A Windows test program gets the same through run_with_intercepts.py, which hands it the log's path.
"""

import os

from winerun import windows_path


def write_intercepts(folder, log, tools=("shutdown",)):
    """Writes one .bat per tool into `folder`, each logging to `log`; returns the environment additions that
    make the programs of a Wine process started with them find the .bat files first."""
    os.makedirs(folder, exist_ok=True)
    target = windows_path(log)
    for tool in tools:
        # The redirection comes first: at the end of the line, a last argument such as "1" would join it
        # ("1>>") and become a stream number.
        with open(os.path.join(folder, tool + ".bat"), "w", newline="\r\n") as bat:
            bat.write(f'@>>"{target}" echo {tool} %*\n')
    return {"WINEPATH": windows_path(folder)}


def read_intercepted(log):
    """The intercepted command lines so far, in order ("shutdown /s /t 1"), without trailing blanks."""
    if not os.path.exists(log):
        return []
    with open(log, errors="replace") as f:
        return [line.rstrip() for line in f.read().splitlines() if line.strip()]
