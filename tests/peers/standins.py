"""What the stand-ins' stacks share: their parts and the control server start together and stop together,
and as a process a stack serves until the parent closes its stdin."""

import json
import sys


class StandInStack:
    """`parts` (name -> stand-in with start()/stop()) and a `control` server over them."""

    def __init__(self, parts, control):
        self.parts = parts
        self.control = control

    def start(self):
        started = []
        try:
            for part in self.parts.values():
                started.append(part.start())
            self.control.start()
        except BaseException:
            for part in started:
                part.stop()
            raise
        return self

    def stop(self):
        self.control.stop()
        for part in self.parts.values():
            part.stop()


def serve(stack, parts_key):
    """Prints one JSON line {"control_port": P, parts_key: stack.describe()} and serves until stdin closes (or
    SIGTERM ends the process outright)."""
    stack.start()
    try:
        print(json.dumps({"control_port": stack.control.port, parts_key: stack.describe()}), flush=True)
        sys.stdin.read()
    finally:
        stack.stop()
    return 0
