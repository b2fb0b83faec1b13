#!/usr/bin/env python3
"""A console on a home's LAN for the demo: it sends a system-link broadcast
(IPv4 UDP 3074 -> 3074) every PERIOD seconds from its interface and counts
the system-link frames other consoles send, printing one line per report
interval. Run it inside the console's namespace.

    sim_console.py INTERFACE NAME [PERIOD=0.05] [REPORT=5]
"""
import socket
import sys
import time

MARK = b"QEV-DEMO "


def frame(source_mac, name, number):
    payload = MARK + name.encode() + b" %d" % number
    udp = (3074).to_bytes(2, "big") * 2 + (8 + len(payload)).to_bytes(2, "big") + b"\0\0" + payload
    ip = (bytes([0x45, 0]) + (20 + len(udp)).to_bytes(2, "big") + bytes(4) + bytes([64, 17, 0, 0]) +
          bytes(4) + b"\xff" * 4)
    return b"\xff" * 6 + source_mac + b"\x08\x00" + ip + udp


def main(interface, name, period=0.05, report=5.0):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    sock.bind((interface, 0))
    own_mac = sock.getsockname()[4]
    sock.settimeout(period)
    sent = received = number = 0
    next_send = time.time()
    next_report = time.time() + report
    while True:
        now = time.time()
        if now >= next_send:
            sock.send(frame(own_mac, name, number))
            number += 1
            sent += 1
            next_send = now + period
        if now >= next_report:
            print(f"console {name}: sent {sent / report:.0f} frames/s, received {received / report:.0f} "
                  f"frames/s from the other home", flush=True)
            sent = received = 0
            next_report = now + report
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        if data[6:12] != own_mac and MARK in data:
            received += 1


if __name__ == "__main__":
    args = sys.argv[1:]
    main(args[0], args[1], *(float(a) for a in args[2:4]))
