#!/usr/bin/env python3
"""An HTTP proxy for tests that only tunnels (CONNECT), on 127.0.0.1 only.

  connect_proxy.py --port-file FILE --log FILE

Writes its port to --port-file once it listens, and appends "CONNECT host:port" to --log for
each tunnel it opened, once the tunnel is up. Answers anything but CONNECT with 405. Ends
when its standard input closes, so it never outlives the test that started it. The harness
of the end-to-end run uses the ConnectProxy class in its own process instead.
"""
import argparse
import os
import socket
import sys
import threading


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece or len(data) > 65536:
            return None
        data += piece
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def pump(source, sink):
    try:
        while True:
            piece = source.recv(65536)
            if not piece:
                break
            sink.sendall(piece)
    except OSError:
        pass
    finally:
        for s in (sink, source):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ConnectProxy:
    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def tunnels(self):
        """The targets of the tunnels opened so far, in order."""
        with self.lock:
            try:
                with open(self.log_path) as f:
                    return [line.split(" ", 1)[1].strip() for line in f if line.startswith("CONNECT ")]
            except FileNotFoundError:
                return []

    def accept_loop(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        upstream = None
        try:
            line = read_head(conn)
            parts = (line or "").split(" ")
            if len(parts) != 3 or parts[0] != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            host, _, port = parts[1].rpartition(":")
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
                upstream.settimeout(None)
            except (OSError, ValueError):
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with self.lock, open(self.log_path, "a") as f:
                f.write("CONNECT %s\n" % parts[1])
            back = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
            back.start()
            pump(conn, upstream)
            back.join()
        except OSError as e:
            sys.stderr.write("connect-proxy: %s\n" % e)
        finally:
            for s in (conn, upstream):
                if s is not None:
                    try:
                        s.close()
                    except OSError:
                        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    proxy = ConnectProxy(args.log)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(proxy.port))
    os.rename(tmp, args.port_file)
    while sys.stdin.buffer.read(4096):
        pass


if __name__ == "__main__":
    main()
