#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 that answers badly, for tests of what a client does then.

  faults-server.py --work DIR

Makes a test authority and a certificate for 127.0.0.1 in DIR (with openssl), then listens on
two ports and writes them, with the authority's file, to DIR/ready as JSON once it accepts:
  {"port": N, "silent_port": M, "ca": "DIR/ca.pem"}
On "silent_port" it accepts connections and never says a word, not even the TLS handshake.
On "port" it serves the files below DIR/www; the query word changes the answer:
  ?garbage    random bytes instead of an HTTP answer
  ?truncated  announces the file's length, sends half of it and closes
  ?oversized  announces 16 bytes, then sends the whole file (and 1 MiB more) and closes
  ?mute       reads the request and never answers
Ends when its standard input closes, so it never outlives the test that started it.
"""
import argparse
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import urllib.parse


def make_certificate(work):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Faults Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(work, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
            "-extfile", "server.ext", "-out", "server.pem")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def hold(conn):
    # Keeps the connection open and silent until the peer goes away.
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def serve(conn, root):
    try:
        conn.do_handshake()
        line = read_request(conn)
        if not line:
            return
        parts = line.split(" ")
        target = urllib.parse.urlsplit(parts[1] if len(parts) > 1 else "/")
        word = target.query
        if word == "mute":
            hold(conn)
            return
        if word == "garbage":
            conn.sendall(os.urandom(4096))
            return
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(target.path).lstrip("/")))
        if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
            conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        with open(path, "rb") as f:
            body = f.read()
        if word == "truncated":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:len(body) // 2])
        elif word == "oversized":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 16\r\n\r\n" + body + os.urandom(1 << 20))
        else:
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    except (OSError, ssl.SSLError) as e:
        sys.stderr.write("faults-server: %s\n" % e)
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def accept_loop(sock, handle):
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    work = os.path.realpath(args.work)
    root = os.path.join(work, "www")
    os.makedirs(root, exist_ok=True)
    make_certificate(work)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(work, "server.pem"), os.path.join(work, "server.key"))
    served, silent = listen(), listen()

    def tls(conn):
        serve(context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), root)

    threading.Thread(target=accept_loop, args=(served, tls), daemon=True).start()
    threading.Thread(target=accept_loop, args=(silent, hold), daemon=True).start()

    ready = {"port": served.getsockname()[1], "silent_port": silent.getsockname()[1],
             "ca": os.path.join(work, "ca.pem")}
    with open(os.path.join(work, "ready.tmp"), "w") as f:
        json.dump(ready, f)
    os.rename(os.path.join(work, "ready.tmp"), os.path.join(work, "ready"))
    while sys.stdin.buffer.read(4096):
        pass


if __name__ == "__main__":
    main()
