#!/usr/bin/env python3
"""HTTP test server for what no real server does on request. Listens on 127.0.0.1, port 0, prints its port.

Chosen per request by the path:
  /chunked/<body>           200, chunked, one chunk per byte of <body> (URL-decoded), each sent on its own
  /short/<length>/<body>    Content-Length <length>, then only <body>, then close
  /eof/<body>               200 without Content-Length or chunked coding, then <body> (URL-decoded), then close
  /norange/<size>           200 with the whole of a <size>-byte file (byte i is i % 251), whatever Range asks
  /cut/<size>/<step>/<ms>?nolength=&shift=
                            the same file, honouring one "bytes=F-" or "bytes=F-L" range (206), but each reply
                            sends at most <step> bytes, waits <ms> milliseconds and closes; with nolength=1 without
                            Content-Length, with shift=N the range sent (and named) begins N bytes after the one asked
  /silence                  reads the request and never answers
  /close                    reads the request and closes before any byte
  /reply?status=&reason=&header=Name:%20value&body=
                            that status line, those headers (repeatable) and that body; Content-Length is added
                            unless a Content-Length or Transfer-Encoding header is given
  /__peer_ping              200 "ok" (the fixture's readiness probe; not captured)
  anything else             404
Every other request is captured before it is answered: its raw bytes go to <capture-dir>/<serial>.req.
"""
import argparse
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

MAX_HEAD = 1 << 20


class Request:
    def __init__(self, raw, method, target, version, headers):
        self.raw = raw
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers

    def header(self, name):
        return self.headers.get(name.lower())


def read_request(sock, pending):
    """Returns (Request or None, leftover bytes)."""
    data = pending
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            return None, b""
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head, rest = data[:end], data[end:]
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None, b""
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()

    def need(n):
        nonlocal rest
        while len(rest) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise ConnectionError("request cut short")
            rest += chunk

    body_end = 0
    if "chunked" in headers.get("transfer-encoding", "").lower():
        pos = 0
        while True:
            while b"\r\n" not in rest[pos:]:
                need(len(rest) + 1)
            eol = rest.index(b"\r\n", pos)
            size = int(rest[pos:eol].split(b";")[0], 16)
            pos = eol + 2 + size + 2
            need(pos)
            if size == 0:
                break
        body_end = pos
    elif "content-length" in headers:
        body_end = int(headers["content-length"])
        need(body_end)
    raw = head + rest[:body_end]
    return Request(raw, parts[0], parts[1], parts[2], headers), rest[body_end:]


def send_pattern(sock, first, count):
    """Sends bytes first .. first + count - 1 of the file whose byte i is i % 251."""
    block = bytes(range(251)) * 1024
    at = first
    while at < first + count:
        start = at % 251
        part = block[start:start + min(len(block) - 251, first + count - at)]
        sock.sendall(part)
        at += len(part)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        pending = b""
        while True:
            try:
                req, pending = read_request(sock, pending)
            except (ConnectionError, ValueError, OSError):
                return
            if req is None:
                return
            path, _, query = req.target.partition("?")
            if path != "/__peer_ping":
                self.server.capture(req.raw)
            if not self.answer(sock, req, path, query):
                return
            if req.header("connection") == "close" or (
                    req.version == "HTTP/1.0" and (req.header("connection") or "").lower() != "keep-alive"):
                return

    def answer(self, sock, req, path, query):
        """Sends the reply; False when the connection must end."""
        if path == "/__peer_ping":
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
            return True
        if path.startswith("/chunked/"):
            body = urllib.parse.unquote_to_bytes(path[len("/chunked/"):])
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n")
            for byte in body:
                sock.sendall(b"1\r\n" + bytes([byte]) + b"\r\n")
                time.sleep(0.001)
            sock.sendall(b"0\r\n\r\n")
            return True
        if path.startswith("/short/"):
            length, _, body = path[len("/short/"):].partition("/")
            body = urllib.parse.unquote_to_bytes(body)
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % int(length) + body)
            return False
        if path.startswith("/eof/"):
            body = urllib.parse.unquote_to_bytes(path[len("/eof/"):])
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
            for at in range(0, len(body), 7):
                sock.sendall(body[at:at + 7])
                time.sleep(0.001)
            return False
        if path.startswith("/norange/"):
            size = int(path[len("/norange/"):])
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
            send_pattern(sock, 0, size)
            return True
        if path.startswith("/cut/"):
            size, step, pause = (int(x) for x in path[len("/cut/"):].split("/"))
            params = urllib.parse.parse_qs(query)
            length = b"" if params.get("nolength") else b"Content-Length: %d\r\n"
            first, last = 0, size - 1
            asked = req.header("range")
            if asked and asked.startswith("bytes="):
                low, _, high = asked[len("bytes="):].partition("-")
                first, last = int(low), min(int(high), size - 1) if high else size - 1
                first = min(first + int(params.get("shift", ["0"])[0]), last)
                head = b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes %d-%d/%d\r\n" % (first, last, size)
            else:
                head = b"HTTP/1.1 200 OK\r\n"
            sock.sendall(head + (length % (last - first + 1) if length else b"") + b"\r\n")
            send_pattern(sock, first, min(step, last - first + 1))
            time.sleep(pause / 1000.0)
            return False
        if path == "/silence":
            while sock.recv(65536):
                pass
            return False
        if path == "/close":
            return False
        if path == "/reply":
            params = urllib.parse.parse_qs(query, keep_blank_values=True)
            status = int(params.get("status", ["200"])[0])
            reason = params.get("reason", ["Test"])[0]
            body = params.get("body", [""])[0].encode("utf-8")
            headers = params.get("header", [])
            names = {h.partition(":")[0].strip().lower() for h in headers}
            out = "HTTP/1.1 %d %s\r\n" % (status, reason)
            for h in headers:
                out += h + "\r\n"
            if "content-length" not in names and "transfer-encoding" not in names:
                out += "Content-Length: %d\r\n" % len(body)
            sock.sendall(out.encode("utf-8") + b"\r\n" + body)
            return True
        sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, capture_dir):
        super().__init__(("127.0.0.1", 0), Handler)
        self.capture_dir = capture_dir
        self.serial = 0
        self.lock = threading.Lock()

    def capture(self, raw):
        with self.lock:
            self.serial += 1
            name = os.path.join(self.capture_dir, "%06d.req" % self.serial)
        with open(name + ".part", "wb") as f:
            f.write(raw)
        os.rename(name + ".part", name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--capture-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.capture_dir, exist_ok=True)
    server = Server(args.capture_dir)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
