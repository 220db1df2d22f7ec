#!/usr/bin/env python3
"""HTTPS test server on 127.0.0.1 with a certificate made by openssl for this run only.

Usage: https_server.py DIR. Serves the files of DIR; /slow/NAME answers NAME after a delay.
Prints "READY <port> <certificate.pem>" once it accepts connections, then serves until its
standard input closes.
"""
import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

root = os.path.abspath(sys.argv[1])
work = tempfile.mkdtemp(prefix="https-server.")
cert = os.path.join(work, "cert.pem")
key = os.path.join(work, "key.pem")
subprocess.run(
    ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def do_GET(self):
        if self.path.startswith("/slow/"):
            time.sleep(0.8)
            self.path = self.path[len("/slow"):]
        super().do_GET()

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("READY", server.server_address[1], cert, flush=True)
sys.stdin.read()
server.shutdown()
for f in (cert, key):
    os.remove(f)
os.rmdir(work)
