#!/usr/bin/python3
"""A stand-in for the release host on loopback, for the update checker's tests.

    release_server.py CERT KEY DOCROOT STATE_DIR

Serves the files below DOCROOT over HTTPS (certificate CERT, key KEY) and
over plain HTTP, on two ports the system picks; writes "HTTPS_PORT HTTP_PORT"
into STATE_DIR/ports once both listen, and appends "SCHEME METHOD PATH" for
every request to STATE_DIR/requests. Paths below /stall/ are read and never
answered; files below /slow/ are sent in small pieces with pauses; anything
else is a file of DOCROOT or a 404.
"""
import http.server
import os
import ssl
import sys
import threading
import time

cert, key, docroot, state = sys.argv[1:5]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self):
        with log_lock, open(os.path.join(state, "requests"), "a") as log:
            log.write("%s %s %s\n" % (self.server.scheme, self.command, self.path))

    def serve(self, body_wanted):
        self.note()
        if self.path.startswith("/stall/"):
            time.sleep(600)
            return
        slow = self.path.startswith("/slow/")
        relative = self.path[len("/slow/"):] if slow else self.path.lstrip("/")
        path = os.path.realpath(os.path.join(docroot, relative))
        if not path.startswith(os.path.realpath(docroot) + os.sep) or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            if body_wanted:
                self.wfile.write(b"not found")
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not body_wanted:
            return
        step = 1024 if slow else len(body) or 1
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            if slow:
                time.sleep(0.05)

    def do_GET(self):
        try:
            self.serve(True)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def do_HEAD(self):
        try:
            self.serve(False)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def server(scheme):
    made = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    made.daemon_threads = True
    made.scheme = scheme
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        made.socket = context.wrap_socket(made.socket, server_side=True)
    return made


secure, plain = server("https"), server("http")
threading.Thread(target=plain.serve_forever, daemon=True).start()
ports = os.path.join(state, "ports")
with open(ports + ".tmp", "w") as f:
    f.write("%d %d\n" % (secure.server_address[1], plain.server_address[1]))
os.rename(ports + ".tmp", ports)
secure.serve_forever()
