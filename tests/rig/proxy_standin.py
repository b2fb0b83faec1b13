#!/usr/bin/env python3
"""An HTTP proxy stand-in for rig tests: takes requests in the absolute form
a proxy receives ("GET http://host:port/path HTTP/1.0"), logs each request
line and its Host header to a file, and answers from a local folder as if it
had fetched the page from that host (the host is never contacted). A request
in origin form ("GET /path") is refused with 400, as a real proxy does.

usage: proxy_standin.py ROOT PORT LOG
"""
import http.server
import sys
import urllib.parse

root, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=root, **kw)

    def do_GET(self):
        with open(log, "a") as f:
            f.write("%s | Host: %s\n" % (self.requestline, self.headers.get("Host", "")))
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or not target.netloc:
            self.send_error(400, "absolute URI expected")
            return
        self.path = target.path
        super().do_GET()

    def log_message(self, *a):
        pass


http.server.ThreadingHTTPServer.daemon_threads = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
with open(log, "a") as f:
    pass
server.serve_forever()
