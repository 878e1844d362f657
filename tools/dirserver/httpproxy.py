#!/usr/bin/env python3
"""Small HTTP proxy for tests: forwards absolute-URI requests and tunnels
CONNECT, optionally demanding Basic credentials (--user, --password) and
answering each request only after --delay-ms, as a distant proxy does.

Prints "PORT <n>" first, then one JSON line per request: method, target and
whether the request carried the right credentials.
"""
import argparse
import base64
import json
import select
import socket
import sys
import threading
import time
from urllib.parse import urlsplit


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def pump(a, b):
    socks = [a, b]
    while True:
        readable, _, _ = select.select(socks, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Proxy:
    def __init__(self, user, password, delay_ms=0):
        self.delay = delay_ms / 1000.0
        self.expected = None
        if user is not None:
            token = base64.b64encode(("%s:%s" % (user, password or "")).encode("utf-8")).decode()
            self.expected = "Basic " + token

    def handle(self, conn):
        try:
            head, rest = read_head(conn)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target, version = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            authorised = self.expected is None or headers.get("proxy-authorization") == self.expected
            print(json.dumps({"method": method, "target": target, "authorised": authorised}), flush=True)
            if self.delay:
                time.sleep(self.delay)
            if not authorised:
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)), timeout=10)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                pump(conn, upstream)
                upstream.close()
                return
            url = urlsplit(target)
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=10)
            path = url.path + ("?" + url.query if url.query else "")
            out = ["%s %s %s" % (method, path or "/", version)]
            for line in lines[1:]:
                name = line.split(":", 1)[0].strip().lower()
                if name not in ("proxy-authorization", "proxy-connection", "connection"):
                    out.append(line)
            out.append("Connection: close")
            upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + rest)
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                conn.sendall(data)
            upstream.close()
        except (OSError, ValueError):
            pass
        finally:
            conn.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--delay-ms", type=int, default=0)
    args = ap.parse_args()
    proxy = Proxy(args.user, args.password, args.delay_ms)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    try:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=proxy.handle, args=(conn,), daemon=True).start()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
