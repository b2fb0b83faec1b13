#!/usr/bin/env python3
"""A user interface talking the engine's datagram protocol, for the demo and
the rigs. Run it inside a home's namespace; the engine listens on
127.0.0.1:34522 there.

    sim_ui.py STEP...

Each STEP is either a command line sent as it stands (the trailing ';' is
added when missing), "wait:PREFIX" (wait up to 30 s for a line starting with
PREFIX; exit 1 when none comes) or "sleep:SECONDS". Every line the engine
sends is printed with a '<'.
"""
import socket
import sys
import time

ENGINE = ("127.0.0.1", 34522)


def main(steps):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)

    def receive_until(deadline, prefix=None):
        while time.time() < deadline:
            try:
                line = sock.recv(65536).decode("utf-8", "replace")
            except socket.timeout:
                continue
            print("<", line, flush=True)
            if prefix is not None and line.startswith(prefix):
                return True
        return False

    for step in steps:
        if step.startswith("wait:"):
            if not receive_until(time.time() + 30, step[5:]):
                print("no line starting with", step[5:], file=sys.stderr)
                return 1
        elif step.startswith("sleep:"):
            receive_until(time.time() + float(step[6:]))
        else:
            line = step if step.endswith(";") else step + ";"
            print(">", line, flush=True)
            sock.sendto(line.encode("utf-8"), ENGINE)
    receive_until(time.time() + 0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
