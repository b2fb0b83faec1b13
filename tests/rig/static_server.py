#!/usr/bin/env python3
"""A static web server for rig tests: serves a folder, ignores query strings,
logs every request line to a file, and can be told to fail or stay silent on
chosen paths.

usage: static_server.py ROOT PORT LOG [--fail PATH=STATUS]... [--silent PATH]...
"""
import http.server
import os
import sys
import time
import urllib.parse

root, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
fail, silent = {}, set()
args = sys.argv[4:]
while args:
    flag, value = args[0], args[1]
    args = args[2:]
    if flag == "--fail":
        path, status = value.split("=")
        fail[path] = int(status)
    elif flag == "--silent":
        silent.add(value)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=root, **kw)

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        path = urllib.parse.urlsplit(self.path).path
        if path in silent:
            time.sleep(3600)
            return
        if path in fail:
            self.send_error(fail[path])
            return
        super().do_GET()

    def log_message(self, *a):
        pass


http.server.ThreadingHTTPServer.daemon_threads = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
with open(log, "a") as f:
    pass
server.serve_forever()
