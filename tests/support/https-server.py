#!/usr/bin/env python3
"""A small HTTPS file server for tests, on 127.0.0.1 only.

Serves the files below --root with their Content-Length. Query words change the answer:
  ?nolength      no Content-Length; the body ends when the connection closes
  ?stall         announces the full length, sends 64 bytes, then sends nothing more
  ?trickle       announces the full length, then sends 4 bytes a second
  ?status=N      answers status N with a short body
  ?redirect=URL  answers 302 with Location URL
Writes the chosen port to --port-file once it listens.
"""
import argparse
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    root = "."

    def log_message(self, fmt, *args):
        sys.stderr.write("https-server: " + (fmt % args) + "\n")

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        if "redirect" in query:
            self.send_response(302)
            self.send_header("Location", query["redirect"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "status" in query:
            body = b"status page\n"
            self.send_response(int(query["status"][0]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return

        root = os.path.realpath(self.root)
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(parsed.path).lstrip("/")))
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()

        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if "nolength" not in query:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "stall" in query:
            self.wfile.write(body[:64])
            self.wfile.flush()
            time.sleep(60)
            return
        if "trickle" in query:
            try:
                for i in range(0, len(body), 4):
                    self.wfile.write(body[i:i + 4])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the client gave up
            return
        # Several writes, so that the client sees the body in more than one piece.
        for i in range(0, len(body), 16384):
            self.wfile.write(body[i:i + 16384])
            self.wfile.flush()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = self.socket.accept()
        # The TLS handshake runs in the request's thread, so one slow client cannot hold others.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        sys.stderr.write("https-server: request from %s failed: %s\n" % (client_address, sys.exc_info()[1]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()

    Handler.root = args.root
    server = Server(("127.0.0.1", 0), Handler)
    server.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    server.context.load_cert_chain(args.cert, args.key)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
