#!/usr/bin/env python3
"""A local stand-in of the whole Vocora service: every listener on 127.0.0.1, nothing reaches the network.

Listeners (each on a port of its own, chosen by the system and written to <state-dir>/ports.json):
  api       the client's CGIs, the reports and statistics, the "/pcclient/" pages; replies from catalogue.json
  img       album pictures, avatars, covers and uploaded pictures
  dl        the default song download host; cdn1, cdn2, cdn3 the CDN servers: tracks, the CDN test file, works and
            update packages, with Range and "server-md5"; in strict mode tracks need the right vkey, guid and fromtag;
            every one of them also serves the files a test put under <state-dir>/files/ at /files/...
  upload1, upload2
            the TCP upload of works (frames of vocora_bce.py): size and SHA-1 are checked and the file is stored
  live      the signalling of the live-room SDK stand-ins (JSON lines, see vocora_live.py); rtmp the streaming
            server (nginx with its RTMP module, started and stopped with the stand-in), rtmp_control its control
            page, rtmp_hooks where nginx asks whether a publish or play may go on
  control   GET  /_control/requests?since=N   requests with a sequence number above N
            GET  /_control/uploads            uploads (control fields by name, head, bytes, checks, result)
            GET/POST/DELETE /_control/faults  fault rules (DELETE clears them and reopens closed listeners)
            GET/POST /_control/config         settings of the replies (POST merges a JSON object)
            GET  /_control/cgis               the CGI paths served
            POST /_control/reset              back to the state of the start
            POST /_control/shutdown           ends the program
            GET  /_control/live/usersig?identifier=I[&app_id=A][&expire_in=S|&expire_at=T]  a user signature
            POST /_control/live/cut {identifier}      cuts the libraries' connections (all without identifier)
            POST /_control/live/drop {identifier}     drops that member's publisher from nginx
            GET  /_control/live/state                 rooms, sessions, the signalling log, nginx's pid
            GET  /_control/live/file?id=F             the recorded file of a file id
The program ends on SIGTERM, on the shutdown call, when the process that started it is gone (--exit-with-parent),
or by itself after --max-seconds. Its first line on stdout is the control port.

A fault rule is a JSON object: "mode", optionally "listener", "path" (a glob over the request path), "cgi" (the
last part of the path), "times" (-1, the default, for ever) and the mode's own values:
  HTTP    delay {ms}, rate {bytes_per_second}, status {status, location}, cut {bytes, bytes_per_second (optional)},
          bad_md5, chunked, no_range, bad_json, reply {code, subcode, message}, refuse, hang {ms}, reset
  live    code {code} (answers the op named by "path", e.g. "/im_login", with that code), hang (no answer);
          these need "listener": "live"
  upload  refuse, hang_connect, hang_after_control, close_after {bytes}, control_reply {code, description, url},
          result_reply {code, description, url}, no_share_id, bad_frame, slow_ack {ms}
refuse (and hang_connect) act on the listener at once and last until the faults are cleared.
"""

import argparse
import base64
import copy
import fnmatch
import hashlib
import http.server
import json
import os
import re
import secrets
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vocora_bce as bce  # noqa: E402
import vocora_live as live  # noqa: E402

HOST = "127.0.0.1"
HTTP_LISTENERS = ("api", "img", "dl", "cdn1", "cdn2", "cdn3", "control")
UPLOAD_LISTENERS = ("upload1", "upload2")
FILE_LISTENERS = ("dl", "cdn1", "cdn2", "cdn3")
MAX_BODY = 128 << 20
HEAD_LIMIT = 64 << 10
SOCKET_TIMEOUT = 30.0
HTTP_MODES = {"delay", "rate", "status", "cut", "bad_md5", "chunked", "no_range", "bad_json", "reply", "refuse",
              "hang", "reset"}
LIVE_MODES = live.LIVE_MODES
UPLOAD_MODES = {"refuse", "hang_connect", "hang_after_control", "close_after", "control_reply", "result_reply",
                "no_share_id", "bad_frame", "slow_ack"}
COMMON_KEYS = {"g_tk_openkey", "outCharset", "format"}

DEFAULT_CONFIG = {
    # Order of the CDN servers in the CDN information (listener names).
    "cdn_servers": ["cdn1", "cdn2", "cdn3"],
    "upload_block": bce.DEFAULT_BLOCK,
    # "code" of the room information reply and the kick-retry replies in turn (the last one repeats).
    "room_info_code": 0,
    "kick_retry_codes": [0],
    "heartbeat_interval": 30,
    "device_switch_status": 0,
    # The update offered: update_type 0 none, 1 recommended, 2 forced; other keys override the catalogue's.
    "update": {"update_type": 0},
    # Extra domains of the server configuration reply, merged over the built-in ones.
    "server_conf": {},
}


def now():
    return round(time.time(), 3)


def collapse(path):
    return re.sub(r"/{2,}", "/", path) or "/"


def utf8_or_gbk(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("gbk", "replace")


def parse_pairs(data, decode):
    """key -> value (the first one of a key) of "k=v&k=v" bytes, each part unquoted, then decoded."""
    out = {}
    for part in data.split(b"&"):
        if not part:
            continue
        key, _, value = part.partition(b"=")
        key = decode(urllib.parse.unquote_to_bytes(key.replace(b"+", b" ")))
        out.setdefault(key, decode(urllib.parse.unquote_to_bytes(value.replace(b"+", b" "))))
    return out


def parse_form(body):
    """A form body: the client sends it in code page 936 (GBK)."""
    return parse_pairs(body, lambda b: b.decode("gbk", "replace"))


def parse_query(query):
    """A query: UTF-8 as a rule; a value that is no UTF-8 is read as code page 936."""
    return parse_pairs(query.encode("latin-1", "replace"), utf8_or_gbk)


def parse_cookies(text):
    out = {}
    for part in (text or "").split(";"):
        key, sep, value = part.strip().partition("=")
        if sep:
            out[key.strip()] = value.strip()
    return out


def b64(text):
    """Bytes of a Base64 value from a form; a "+" that the sender left unencoded arrives as a blank."""
    return base64.b64decode(text.replace(" ", "+"), validate=True)


# The demo pages of the client's windows (testing/service/pages): "/pcclient/<name>.html" and their script; the
# name is looked up in the folder's own listing, so no request reaches another file.
PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")


def demo_page(path):
    if path == "/pc_login":
        path = "/pcclient/pc_login.html"
    name = path[len("/pcclient/"):] if path.startswith("/pcclient/") else ""
    try:
        known = set(os.listdir(PAGES_DIR))
    except OSError:
        return None
    if name not in known:
        return None
    with open(os.path.join(PAGES_DIR, name), "rb") as page:
        body = page.read()
    kinds = {".js": "application/javascript", ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml"}
    kind = kinds.get(os.path.splitext(name)[1], "text/html; charset=utf-8")
    return Reply(200, body, kind)


def envelope(data=None, code=0, subcode=0, message=""):
    return {"code": code, "subcode": subcode, "message": message, "default": 0,
            "data": {} if data is None else data}


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=utf-8", headers=None,
                 md5=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])
        self.md5 = md5  # the whole file's digest, sent as "server-md5"

    @staticmethod
    def json(value, status=200):
        return Reply(status, json.dumps(value, ensure_ascii=False, sort_keys=True).encode("utf-8"))


class Fault:
    def __init__(self, rule, rule_id):
        self.rule = rule
        self.id = rule_id
        self.mode = rule["mode"]
        self.times = int(rule.get("times", -1))

    def matches(self, listener, path):
        rule = self.rule
        if rule.get("listener") not in (None, "*", listener):
            return False
        if "path" in rule and not fnmatch.fnmatchcase(path, rule["path"]):
            return False
        if "cgi" in rule and path.rsplit("/", 1)[-1] != rule["cgi"]:
            return False
        return True

    def describe(self):
        return dict(self.rule, id=self.id, times=self.times)


# ---- HTTP ------------------------------------------------------------------------------------------------------

class HttpServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, service, name, port):
        self.service = service
        self.name = name
        super().__init__((HOST, port), HttpHandler)


class HttpHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT
    # The head and the body go out in two writes: with Nagle's rule the body waits for the peer's delayed
    # acknowledgement of the head (about 40 ms on a kept-alive connection), which no real server makes a client pay.
    disable_nagle_algorithm = True
    server_version = "VocoraStandIn/1"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def parse_request(self):
        # Some clients put values with blanks in a query unencoded: keep them in the target.
        line = self.raw_requestline.rstrip(b"\r\n")
        words = line.split(b" ")
        if len(words) > 3 and words[-1].startswith(b"HTTP/"):
            target = b"%20".join(words[1:-1])
            self.raw_requestline = b" ".join([words[0], target, words[-1]]) + b"\r\n"
        return super().parse_request()

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline(1024).split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                if len(body) + size > MAX_BODY:
                    raise ValueError("body too large")
                body += self.rfile.read(size)
                self.rfile.readline(1024)
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def dispatch(self):
        service = self.server.service
        listener = self.server.name
        split = urllib.parse.urlsplit(self.path)
        path = collapse(urllib.parse.unquote(split.path))
        query = parse_query(split.query)
        try:
            body = self.read_body()
        except ValueError:
            self.send_plain(Reply(413, b"body too large", "text/plain"))
            return
        entry = {
            "listener": listener, "method": self.command, "path": path, "raw_path": self.path,
            "query": query, "headers": {k: v for k, v in self.headers.items()},
            "cookies": parse_cookies(self.headers.get("Cookie")), "time": now(),
        }
        if body:
            entry["form"] = parse_form(body)
            entry["body_bytes"] = len(body)
            if path == "/w.cgi":
                # The statistics body as sent (its field order and encoding are part of the format).
                entry["body"] = body.decode("latin-1")
        if listener == "control":
            self.send_plain(service.control(self.command, path, query, body))
            return
        if listener == "rtmp_hooks":
            # nginx asks whether a publish or play may go on: any status other than 2xx refuses it.
            form = parse_pairs(body, utf8_or_gbk)
            allowed = service.live.hook(path.strip("/"), form)
            self.send_plain(Reply(200 if allowed else 403, b"", "text/plain"))
            return
        fault = service.take_fault(listener, path)
        entry["fault"] = fault.mode if fault else None
        try:
            reply = service.answer(listener, self.command, path, query, body, entry, fault, self.headers)
        except Exception as error:  # a fault of the stand-in, never of the client: answer 500 and log it
            entry["error"] = repr(error)
            reply = Reply(500, b"stand-in error", "text/plain")
        if fault and fault.mode == "status":
            status = int(fault.rule.get("status", 500))
            headers = [("Location", fault.rule["location"])] if "location" in fault.rule else []
            reply = Reply(status, b"", "text/plain", headers)
        if fault and fault.mode == "bad_md5" and reply.md5:
            reply.md5 = hashlib.md5(reply.md5.encode() + b"!").hexdigest()
        service.record(entry, reply.status)
        if fault and fault.mode == "hang":
            service.stopping.wait(float(fault.rule.get("ms", 600000)) / 1000.0)
            self.close_connection = True
            return
        if fault and fault.mode == "reset":
            # Closed at once with no lingering: the peer gets a reset instead of an orderly end.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
            self.close_connection = True
            return
        if fault and fault.mode == "delay":
            service.stopping.wait(float(fault.rule.get("ms", 1000)) / 1000.0)
        sent = self.send_reply(reply, fault)
        service.update(entry, bytes_sent=sent)

    def send_plain(self, reply):
        self.send_reply(reply, None)

    def send_reply(self, reply, fault):
        """Sends the reply as the fault wants it; the count of body bytes sent."""
        mode = fault.mode if fault else None
        body = reply.body if self.command != "HEAD" else b""
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.md5:
            self.send_header("server-md5", reply.md5)
        chunked = mode == "chunked"
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(reply.body)))
        if mode == "cut":
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if mode == "cut":
            body = body[:int(fault.rule.get("bytes", 0))]
        # "cut" may be paced too (bytes_per_second), so a client sees a slow download break.
        paced = mode == "rate" or (mode == "cut" and "bytes_per_second" in fault.rule)
        rate = float(fault.rule.get("bytes_per_second", 65536)) if paced else 0
        sent = 0
        step = 8192 if not rate else max(1, int(rate / 20))
        try:
            for at in range(0, len(body), step):
                part = body[at:at + step]
                if chunked:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                else:
                    self.wfile.write(part)
                sent += len(part)
                if rate:
                    self.wfile.flush()
                    if self.server.service.stopping.wait(len(part) / rate):
                        break
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        if mode == "cut":
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return sent


# ---- upload ----------------------------------------------------------------------------------------------------

class UploadServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, service, name, port):
        self.service = service
        self.name = name
        super().__init__((HOST, port), UploadHandler)


class UploadHandler(socketserver.BaseRequestHandler):
    def handle(self):
        service = self.server.service
        sock = self.request
        sock.settimeout(SOCKET_TIMEOUT)
        # Every key is there from the start: the control port may list the entry while the upload goes on.
        entry = {"listener": self.server.name, "time": now(), "control": {}, "control_tags": {}, "head": {},
                 "bytes": 0, "size_ok": None, "sha1_ok": None, "sha1": "", "result": None, "share_id": "",
                 "stored": "", "fault": None, "error": ""}
        fault = service.take_fault(self.server.name, "/")
        if fault:
            entry["fault"] = fault.mode
        service.add_upload(entry)
        try:
            self.run(sock, entry, fault)
        except (bce.BceError, bce.FrameError) as error:
            entry["error"] = "bad frame: %s" % error
        except (ConnectionError, socket.timeout, OSError) as error:
            entry["error"] = "connection: %s" % error

    def run(self, sock, entry, fault):
        service = self.server.service
        mode = fault.mode if fault else None
        rule = fault.rule if fault else {}
        seq = 0

        def send(command, values, raw=None):
            nonlocal seq
            seq += 1
            sock.sendall(bce.frame(command, seq, raw if raw is not None else bce.fields(values)))

        command, _, body = bce.read_frame(sock)
        if command != bce.CONTROL_REQ:
            raise bce.FrameError("control request expected, command %d" % command)
        values = bce.read_fields(body)
        names = {tag: name for name, tag in bce.REQ_TAGS.items()}
        entry["control_tags"] = {str(tag): self.plain(value) for tag, value in values.items()}
        entry["control"] = {names.get(tag, str(tag)): self.plain(value) for tag, value in values.items()}
        if mode == "bad_frame":
            sock.sendall(b"XXXX" + b"\0" * 12)
            return
        if mode == "control_reply":
            send(bce.CONTROL_RSP, {bce.RSP_CODE: int(rule.get("code", -100)),
                                   bce.RSP_DESCRIPTION: rule.get("description", ""), bce.RSP_URL: rule.get("url", "")})
            entry["result"] = int(rule.get("code", -100))
            self.drain(sock)
            return
        session = "U" + secrets.token_hex(8)
        block = int(service.config_value("upload_block"))
        send(bce.CONTROL_RSP, {bce.RSP_CODE: 0, bce.RSP_DESCRIPTION: "", bce.RSP_URL: "", bce.RSP_SESSION: session,
                               bce.RSP_BLOCK: block})
        if mode == "hang_after_control":
            self.drain(sock)
            return
        command, _, body = bce.read_frame(sock)
        if command != bce.FILE_HEAD:
            raise bce.FrameError("file head expected, command %d" % command)
        head = bce.read_fields(body)
        entry["head"] = {"session": self.plain(head.get(bce.HEAD_SESSION, b"")),
                         "pid": self.plain(head.get(bce.HEAD_PID, b"")),
                         "size": head.get(bce.HEAD_SIZE, 0),
                         "sha1": self.plain(head.get(bce.HEAD_SHA1, b"")),
                         "postfix": self.plain(head.get(bce.HEAD_POSTFIX, b""))}
        if entry["head"]["session"] != session:
            raise bce.FrameError("unknown session")
        size = entry["head"]["size"] & 0xFFFFFFFF
        if size > MAX_BODY:
            raise bce.FrameError("file of %d bytes" % size)
        postfix = re.sub(r"[^A-Za-z0-9.]", "", entry["head"]["postfix"])[:8] or ".bin"
        stored = os.path.join(service.state_dir, "uploads", "%s%s" % (session, postfix))
        digest = hashlib.sha1()
        received = 0
        entry["stored"] = stored
        with open(stored, "wb") as out:
            while received < size:
                command, _, data = bce.read_frame(sock)
                if command != bce.FILE_DATA or len(data) > block:
                    raise bce.FrameError("file data expected, command %d, %d bytes" % (command, len(data)))
                if mode == "close_after" and received + len(data) >= int(rule.get("bytes", 0)):
                    keep = max(0, int(rule.get("bytes", 0)) - received)
                    out.write(data[:keep])
                    entry["bytes"] = received + keep
                    sock.shutdown(socket.SHUT_RDWR)
                    return
                out.write(data)
                digest.update(data)
                received += len(data)
                entry["bytes"] = received
                if mode == "slow_ack":
                    service.stopping.wait(float(rule.get("ms", 500)) / 1000.0)
                send(bce.DATA_ACK, {bce.ACK_RECEIVED: received})
        entry["size_ok"] = received == size
        entry["sha1_ok"] = digest.hexdigest() == entry["head"]["sha1"].lower()
        entry["sha1"] = digest.hexdigest()
        if mode == "result_reply":
            code, share = int(rule.get("code", -501)), ""
            description, url = rule.get("description", ""), rule.get("url", "")
        elif not entry["size_ok"]:
            code, share, description, url = bce.SIZE_MISMATCH, "", "size mismatch", ""
        elif not entry["sha1_ok"]:
            code, share, description, url = bce.SHA1_MISMATCH, "", "sha1 mismatch", ""
        else:
            code, description = 0, ""
            share = "" if mode == "no_share_id" else "S" + secrets.token_hex(8).upper()
            url = service.add_uploaded_work(share, entry, stored) if share else ""
        entry["result"] = code
        entry["share_id"] = share
        send(bce.RESULT, {bce.RESULT_CODE: code, bce.RESULT_SHARE_ID: share, bce.RESULT_DESCRIPTION: description,
                          bce.RESULT_URL: url})
        self.drain(sock)

    @staticmethod
    def plain(value):
        if isinstance(value, bytes):
            return value.decode("utf-8", "replace")
        return value

    def drain(self, sock):
        """Reads until the client closes (or the stand-in stops), answering nothing."""
        sock.settimeout(0.2)
        service = self.server.service
        while not service.stopping.is_set():
            try:
                if not sock.recv(65536):
                    return
            except socket.timeout:
                continue


# ---- the service -----------------------------------------------------------------------------------------------

class Service:
    def __init__(self, state_dir, catalogue_dir, strict, vkey):
        self.state_dir = os.path.abspath(state_dir)
        self.catalogue_dir = os.path.abspath(catalogue_dir)
        self.strict = strict
        self.vkey = vkey or secrets.token_hex(16)
        self.lock = threading.RLock()
        self.stopping = threading.Event()
        self.servers = {}
        self.ports = {}
        self.holders = {}  # listener -> sockets that keep a hung listener's backlog full
        self.side_servers = []
        with open(os.path.join(self.catalogue_dir, "catalogue.json"), encoding="utf-8") as f:
            self.catalogue = json.load(f)
        for sub in ("uploads", "images", "logs"):
            os.makedirs(os.path.join(self.state_dir, sub), exist_ok=True)
        self.live = live.Live(self)
        self.reset()

    # -- state

    def reset(self):
        with self.lock:
            self.requests = []
            self.uploads = []
            self.faults = []
            self.fault_ids = 0
            self.config = copy.deepcopy(DEFAULT_CONFIG)
            self.kick_calls = 0
            self.rooms = {}
            self.plays = {}
            self.images = {}
            self.works = {w["shareid"]: dict(w) for w in self.catalogue["works"]}
            self.webkeys = {}
            if hasattr(self, "live"):
                self.live.reset()
            for name in list(self.servers):
                if self.servers[name] is None or name in self.holders:
                    self.reopen(name)

    def record(self, entry, status):
        with self.lock:
            entry["seq"] = len(self.requests) + 1
            entry["status"] = status
            entry.setdefault("bytes_sent", 0)
            self.requests.append(entry)

    def update(self, entry, **values):
        # The entry may have left the log through a reset meanwhile: then this changes nothing that is listed.
        with self.lock:
            entry.update(values)

    def add_upload(self, entry):
        with self.lock:
            entry["seq"] = len(self.uploads) + 1
            self.uploads.append(entry)

    def config_value(self, key):
        with self.lock:
            return self.config[key]

    def take_fault(self, listener, path):
        """The first rule that matches this request, counted; None when none does."""
        with self.lock:
            for fault in self.faults:
                if fault.mode in ("refuse", "hang_connect"):
                    continue
                if listener in UPLOAD_LISTENERS and fault.mode not in UPLOAD_MODES:
                    continue
                if listener == "live" and (fault.mode not in LIVE_MODES or fault.rule.get("listener") != "live"):
                    continue
                if listener not in UPLOAD_LISTENERS + ("live",) and fault.mode not in HTTP_MODES:
                    continue
                if fault.times == 0 or not fault.matches(listener, path):
                    continue
                if fault.times > 0:
                    fault.times -= 1
                return fault
            return None

    def add_fault(self, rule):
        mode = rule.get("mode")
        if mode not in HTTP_MODES | UPLOAD_MODES | LIVE_MODES:
            raise ValueError("unknown mode %r" % mode)
        listener = rule.get("listener")
        if mode in ("refuse", "hang_connect") and listener not in self.servers:
            raise ValueError("%s needs a listener" % mode)
        if listener in ("control",):
            raise ValueError("the control port takes no faults")
        with self.lock:
            self.fault_ids += 1
            fault = Fault(rule, self.fault_ids)
            self.faults.append(fault)
        if mode == "refuse":
            self.close_listener(listener)
        elif mode == "hang_connect":
            self.hold_listener(listener)
        return fault.id

    def clear_faults(self):
        with self.lock:
            self.faults = []
            closed = [name for name, server in self.servers.items() if server is None or name in self.holders]
        for name in closed:
            self.reopen(name)

    # -- listeners

    def make_server(self, name, port):
        if name in UPLOAD_LISTENERS:
            return UploadServer(self, name, port)
        return HttpServer(self, name, port)

    def open(self, name, port=0):
        server = self.make_server(name, port)
        self.servers[name] = server
        self.ports[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True,
                         name="listener-" + name).start()

    def close_listener(self, name):
        with self.lock:
            server = self.servers.get(name)
            self.servers[name] = None
            holders = self.holders.pop(name, [])
        for sock in holders:
            sock.close()
        if server:
            server.shutdown()
            server.server_close()

    def hold_listener(self, name):
        """Connections to the port hang in the connect: a listener with no room in its backlog that nobody serves."""
        with self.lock:
            if name in self.holders:
                return
        self.close_listener(name)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((HOST, self.ports[name]))
        sock.listen(0)
        fillers = []
        for _ in range(2):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.setblocking(False)
            try:
                filler.connect((HOST, self.ports[name]))
            except BlockingIOError:
                pass
            fillers.append(filler)
        time.sleep(0.05)
        with self.lock:
            self.holders[name] = [sock] + fillers

    def reopen(self, name):
        with self.lock:
            holders = self.holders.pop(name, [])
        for sock in holders:
            sock.close()
        if self.servers.get(name) is None:
            for attempt in range(50):
                try:
                    self.open(name, self.ports[name])
                    return
                except OSError:
                    time.sleep(0.02)
            raise OSError("cannot reopen %s on port %d" % (name, self.ports[name]))

    def start(self):
        for name in HTTP_LISTENERS + UPLOAD_LISTENERS:
            self.open(name)
        self.live.start(lambda: self.side_server("rtmp_hooks"))
        self.write_ports()

    def side_server(self, name):
        """An HTTP listener that takes no faults and is not reopened (nginx's questions)."""
        server = HttpServer(self, name, 0)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True,
                         name="listener-" + name).start()
        self.side_servers.append(server)
        return server

    def write_ports(self):
        document = {
            "host": HOST, "pid": os.getpid(), "strict": self.strict, "vkey": self.vkey,
            "listeners": {name: {"host": HOST, "port": port}
                          for name, port in dict(self.ports, **self.live.ports()).items()},
        }
        target = os.path.join(self.state_dir, "ports.json")
        temp = target + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(document, f, indent=1, sort_keys=True)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, target)

    def stop(self):
        self.stopping.set()
        self.live.stop()
        servers = [s for s in self.servers.values() if s] + self.side_servers
        threads = [threading.Thread(target=s.shutdown) for s in servers]
        for t in threads:
            t.start()
        for t in threads:
            t.join(2)
        for s in servers:
            s.server_close()
        for holders in self.holders.values():
            for sock in holders:
                sock.close()

    def url(self, listener, path=""):
        return "http://%s:%d%s" % (HOST, self.ports[listener], path)

    def demo_login(self):
        """What the login page's "ScanLogin" carries for the first user of the catalogue. The page reads the uid
        as a number: the digits of the catalogue's uid stand for it."""
        user = self.catalogue["users"][0]
        number = int("".join(ch for ch in user["uid"] if ch.isdigit()) or "0")
        return {"opentype": user["opentype"], "openid": user["openid"], "openkey": user["openkey"],
                "uid": number, "muid": user["muid"],
                "userinfo": {"head": self.url("img", user.get("head_path", "")), "level_name": "",
                             "login_uid": user["muid"], "nick": user["nick"], "m_uin": number,
                             "client_ip": HOST, "signed_anchor": 0, "auth_value": 0, "is_anchor": 0,
                             "green_level": 0, "is_green": 0, "is_super": 0, "is_year": 0,
                             "level": user["level"]}}

    def login_page(self):
        page = demo_page("/pc_login")
        if page is None:
            return Reply(404, b"", "text/html")
        user = json.dumps(self.demo_login(), ensure_ascii=False).replace("</", "<\\/")
        return Reply(200, page.body.replace(b"/*DEMO_USER*/null", user.encode("utf-8")), page.content_type)

    # -- control

    def control(self, method, path, query, body):
        try:
            return self.control_call(method, path, query, body)
        except (ValueError, KeyError, TypeError) as error:
            return Reply.json({"error": str(error)}, 400)
        except OSError as error:  # a listener that could not be closed or opened again
            return Reply.json({"error": str(error)}, 500)

    def control_call(self, method, path, query, body):
        if path == "/_control/ping":
            return Reply.json({"ok": True})
        if path == "/_control/requests" and method == "GET":
            since = int(query.get("since", 0))
            with self.lock:
                return Reply.json({"requests": [r for r in self.requests if r["seq"] > since]})
        if path == "/_control/uploads" and method == "GET":
            with self.lock:
                return Reply.json({"uploads": list(self.uploads)})
        if path == "/_control/faults":
            if method == "GET":
                with self.lock:
                    return Reply.json({"faults": [f.describe() for f in self.faults]})
            if method == "POST":
                rules = json.loads(body or b"{}")
                ids = [self.add_fault(rule) for rule in (rules if isinstance(rules, list) else [rules])]
                return Reply.json({"ids": ids})
            if method == "DELETE":
                self.clear_faults()
                return Reply.json({"ok": True})
        if path == "/_control/config":
            if method == "POST":
                values = json.loads(body or b"{}")
                if not isinstance(values, dict):
                    raise ValueError("a JSON object is expected")
                with self.lock:
                    for key, value in values.items():
                        if key not in DEFAULT_CONFIG:
                            raise ValueError("unknown setting %r" % key)
                        self.config[key] = value
            with self.lock:
                return Reply.json({"config": self.config, "vkey": self.vkey, "strict": self.strict})
        if path.startswith("/_control/live/"):
            answer = self.live.control(method, path, query, body)
            if answer is not None:
                return Reply.json(answer[1], answer[0])
        if path == "/_control/cgis":
            return Reply.json({"cgis": sorted("%s %s" % (m, p) for m, p in CGIS)})
        if path == "/_control/reset" and method == "POST":
            self.reset()
            return Reply.json({"ok": True})
        if path == "/_control/shutdown" and method == "POST":
            threading.Timer(0.05, self.stopping.set).start()
            return Reply.json({"ok": True})
        return Reply.json({"error": "unknown control call"}, 404)

    # -- answers

    def answer(self, listener, method, path, query, body, entry, fault, headers):
        if listener == "api":
            return self.answer_api(method, path, query, entry, fault)
        if listener == "img":
            return self.answer_file("img", path, query, entry, fault, headers)
        return self.answer_file("cdn", path, query, entry, fault, headers)

    def answer_api(self, method, path, query, entry, fault):
        if path == "/pc_login":
            return self.login_page()
        if path.startswith("/pcclient/") or path == "/pcclient":
            demo = demo_page(path)
            if demo is not None:
                return demo
            page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Vocora</title></head>" \
                   "<body><h1>Vocora demo page</h1><p>%s</p></body></html>" % path
            return Reply(200, page.encode("utf-8"), "text/html; charset=utf-8")
        handler = CGIS.get((method if method != "HEAD" else "GET", path))
        if handler is None and method == "GET":
            handler = CGIS.get(("POST", path)) if path in GET_OR_POST else None
        if handler is None:
            entry["unknown"] = True
            return Reply.json(envelope(code=-1, subcode=-404, message="unknown request"), 404)
        function, known = handler
        form = entry.get("form", {})
        values = dict(query)
        values.update(form)
        unknown = sorted(set(values) - known - COMMON_KEYS) if known is not None else []
        if unknown:
            entry["unknown_keys"] = unknown
        if fault and fault.mode == "bad_json":
            return Reply(200, b"<html><body>502 Bad Gateway</body></html>", "text/html")
        result = function(self, values, entry)
        if isinstance(result, Reply):
            return result
        if fault and fault.mode == "reply":
            result = dict(result, code=int(fault.rule.get("code", 1)), subcode=int(fault.rule.get("subcode", 1)),
                          message=fault.rule.get("message", "fault"))
        return Reply.json(result)

    def answer_file(self, group, path, query, entry, fault, headers):
        served = self.catalogue["served"][group]
        relative = served.get(path)
        base = self.catalogue_dir
        if relative is None:
            relative = self.dynamic_file(group, path)
            base = self.state_dir
        if relative is None:
            return Reply(404, b"not found", "text/plain")
        if group == "cdn" and self.strict and path in self.catalogue["strict_paths"]:
            problems = self.vkey_problems(query)
            if problems:
                entry["refused"] = problems
                return Reply(403, b"forbidden: " + ", ".join(problems).encode(), "text/plain")
        with open(os.path.join(base, relative), "rb") as f:
            data = f.read()
        md5 = hashlib.md5(data).hexdigest()
        content_type = "image/jpeg" if relative.endswith(".jpg") else "application/octet-stream"
        ranged = headers.get("Range")
        if not ranged or (fault and fault.mode == "no_range"):
            return Reply(200, data, content_type, [("Accept-Ranges", "bytes")], md5)
        match = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", ranged)
        if not match or (not match.group(1) and not match.group(2)):
            return Reply(416, b"", content_type, [("Content-Range", "bytes */%d" % len(data))])
        if match.group(1):
            start = int(match.group(1))
            end = min(int(match.group(2)), len(data) - 1) if match.group(2) else len(data) - 1
        else:
            start, end = max(0, len(data) - int(match.group(2))), len(data) - 1
        if start >= len(data) or end < start:
            return Reply(416, b"", content_type, [("Content-Range", "bytes */%d" % len(data))])
        return Reply(206, data[start:end + 1], content_type,
                     [("Accept-Ranges", "bytes"), ("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))], md5)

    def dynamic_file(self, group, path):
        if group == "cdn" and path.startswith("/files/"):
            return self.test_file(path[len("/files/"):])
        with self.lock:
            if group == "img" and path.startswith("/upload/"):
                return self.images.get(path)
            if group == "cdn" and path.startswith("/uploads/"):
                for work in self.works.values():
                    if work.get("stored_path") == path:
                        return work["stored"]
        return None

    def test_file(self, relative):
        """A file a test put under <state-dir>/files/, as a path relative to the state folder; None when the name
        leaves that folder or names no regular file."""
        root = os.path.realpath(os.path.join(self.state_dir, "files"))
        parts = urllib.parse.unquote(relative).split("/")
        if not relative or any(part in ("", ".", "..") or "\\" in part or "\0" in part for part in parts):
            return None
        target = os.path.realpath(os.path.join(root, *parts))
        if os.path.commonpath([root, target]) != root or not os.path.isfile(target):
            return None
        return os.path.relpath(target, os.path.realpath(self.state_dir))

    def vkey_problems(self, query):
        problems = []
        if query.get("vkey") != self.vkey:
            problems.append("vkey")
        if not query.get("guid"):
            problems.append("guid")
        if query.get("fromtag") != str(self.catalogue["cdn"]["iFromTag"]):
            problems.append("fromtag")
        return problems

    def add_uploaded_work(self, share, entry, stored):
        control = entry["control"]
        song = self.song(control.get("mid", ""))
        path = "/uploads/" + os.path.basename(stored)
        with self.lock:
            self.works[share] = {
                "shareid": share, "uid": control.get("open_id", ""), "content": control.get("des", ""),
                "cantix_mid": control.get("mid", ""), "singer_name": song["singer"] if song else "",
                "song_name": song["name"] if song else "", "singer_id": song["singer_id"] if song else "",
                "stored": os.path.relpath(stored, self.state_dir), "stored_path": path,
            }
        return self.url("api", "/pcclient/work.html?shareid=" + share)

    def song(self, mid):
        for song in self.catalogue["songs"]:
            if song["mid"] == mid:
                return song
        return None

    def user_of(self, entry, values):
        cookies = entry["cookies"]
        for user in self.catalogue["users"]:
            if user["openid"] in (cookies.get("openid"), values.get("openid")) or \
                    user["muid"] in (cookies.get("muid"), values.get("uid")):
                return user
        return None

    def work_url(self, work, key):
        relative = work.get(key)
        if not relative:
            return ""
        return self.url("dl", relative)


# ---- the CGIs ----------------------------------------------------------------------------------------------------

NOT_FOUND = {"code": 1, "subcode": -404}


def cgi_song_info(service, values, entry):
    song = service.song(values.get("cantix_mid", ""))
    if not song:
        return envelope(message="no such song", **NOT_FOUND)
    content = song["content"]
    data = {key: song["info"][key] for key in song["info"]}
    data["strCantixMid"] = song["mid"]
    data["mapContent"] = {key: {"strContent": content[key]} for key in content}
    data["strHcContentPassBack"] = song["pass_back"]
    return envelope(data)


def cgi_album_id(service, values, entry):
    song = service.song(values.get("cantix_mid", ""))
    if not song:
        return envelope(message="no such song", **NOT_FOUND)
    return envelope({"albummid": song["albummid"]})


def cgi_cdn_info(service, values, entry):
    cdn = service.catalogue["cdn"]
    data = dict(cdn)
    data["vctServer"] = [service.url(name, "/") for name in service.config_value("cdn_servers")]
    data["vkey"] = service.vkey
    return envelope(data)


def cgi_rank(service, values, entry):
    song = service.song(values.get("cantix_mid", ""))
    if not song or values.get("method") != "get_tips":
        return envelope(message="bad request", **NOT_FOUND)
    try:
        total = int(values.get("total_score", "0"))
    except ValueError:
        return envelope(message="bad score", code=1, subcode=-2)
    table = song["score_table"]
    beaten = sum(1 for score in table if score < total)
    rank = beaten * 100 // len(table)
    return envelope({"score_rank": rank, "tips": "你击败了全国%d%%的用户" % rank,
                     "is_champion": 1 if total > max(table) else 0})


def cgi_login_web(service, values, entry):
    user = None
    for candidate in service.catalogue["users"]:
        if candidate["muid"] == values.get("uid") and candidate["openid"] == values.get("openid") and \
                candidate["openkey"] == values.get("openkey"):
            user = candidate
    if not user:
        return envelope(message="login expired", code=1, subcode=-100)
    with service.lock:
        key = service.webkeys.setdefault(user["uid"], "W" + secrets.token_hex(12))
    return envelope({"wkey": key, "wkey_expire_in": 7200, "wkey_renewal_after": 3600})


def cgi_user_finance(service, values, entry):
    user = service.user_of(entry, values)
    if not user:
        return envelope(message="login expired", code=1, subcode=-100)
    reply = envelope({"flowernum": user["flowernum"], "gemnum": user["gemnum"]})
    # Readers take the counts from the top level as well as from "data".
    reply.update(flowernum=user["flowernum"], gemnum=user["gemnum"])
    return reply


def cgi_server_conf(service, values, entry):
    conf = {
        "PcConfig": {
            "PersonalUrl": service.url("api", "/pcclient/personal.html?uid=$uid"),
            "SearchUrl": service.url("api", "/pcclient/searchresult.html?keyword=$keywords&type=$type"),
            "FeedbackUrl": service.url("api", "/pcclient/feedback.html"),
            "RoomAnchorUrl": service.url("api", "/pcclient/room_v2?Time=$Time"),
            "RoomAudienceUrl": service.url("api", "/pcclient/room_audience?Time=$Time"),
            "ZcoinBuyUrl": service.url("api", "/pcclient/selectzcoin"),
            "ReportChannel": "all",
            "frequency": "1",
        },
        "Upload": {"BackupIp0": "%s:%d" % (HOST, service.ports["upload2"])},
    }
    for domain, keys in service.config_value("server_conf").items():
        conf.setdefault(domain, {}).update(keys)
    return envelope(conf)


def cgi_suggest(service, values, entry):
    key = values.get("key", "").strip().casefold()
    found = []
    if key:
        for song in service.catalogue["songs"]:
            for text in (song["name"], song["singer"]):
                if text.casefold().startswith(key) and text not in found:
                    found.append(text)
    return envelope({"list": found})


def cgi_update(service, values, entry):
    if values.get("method") != "check_update":
        return envelope(message="bad method", code=1, subcode=-2)
    update = dict(service.catalogue["update"])
    update.update(service.config_value("update"))
    update["download_url"] = update.get("download_url") or service.url("dl", update["path"])
    update.pop("path", None)
    reply = envelope({"rsp": update})
    return reply


def cgi_crash_report(service, values, entry):
    try:
        data = b64(values.get("data", ""))
    except ValueError:
        return envelope(message="bad data", code=1, subcode=-2)
    md5_ok = hashlib.md5(data).hexdigest() == values.get("md5", "").lower()
    entry["md5_ok"] = md5_ok
    if values.get("ReportType") not in ("stuck_log", "sdk_log") or not md5_ok:
        return envelope(message="rejected", code=1, subcode=-3)
    name = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(values.get("filename", "")))[:80] or "log.zip"
    with service.lock:
        stored = os.path.join(service.state_dir, "logs", "%d_%s" % (len(service.requests) + 1, name))
    with open(stored, "wb") as f:
        f.write(data)
    entry["stored"] = stored
    return envelope()


def cgi_work_detail(service, values, entry):
    with service.lock:
        work = service.works.get(values.get("shareid", ""))
    if not work:
        return envelope(message="no such work", **NOT_FOUND)
    data = {key: work[key] for key in ("uid", "content", "cantix_mid", "singer_name", "song_name", "singer_id")}
    data["playurl"] = service.url("dl", work["stored_path"]) if "stored_path" in work else service.work_url(work, "audio")
    data["playurl_video"] = service.work_url(work, "video")
    data["shareid"] = work["shareid"]
    return envelope(data)


def cgi_room_info(service, values, entry):
    return envelope({"roomid": values.get("roomid", "")}, code=int(service.config_value("room_info_code")))


def cgi_room_kick_retry(service, values, entry):
    codes = service.config_value("kick_retry_codes")
    with service.lock:
        code = codes[min(service.kick_calls, len(codes) - 1)]
        service.kick_calls += 1
    return envelope(code=int(code))


ROOM_SONG_DEFAULT = {
    "strSongname": "", "strSingerName": "", "strSupportInfo": "", "state": 3, "strSongid": "", "uSongListNum": 0,
    "songtype": 1, "cover": "", "album_mid": "", "iVersion": 0, "sentence_count": 0, "is_segment": 0,
    "segment_start": 0, "segment_end": 0, "videotimetamp": 0, "banzoutimestamp": 0, "strMid": "",
    "iSupporterNum": 0, "strVersion": "",
}


def cgi_room_song(service, values, entry):
    room = values.get("room_id", "")
    method = values.get("method")
    with service.lock:
        state = service.rooms.setdefault(room, dict(ROOM_SONG_DEFAULT))
        if method == "op_song":
            song = service.song(values.get("song_id", ""))
            try:
                state_value = int(values.get("state", "3"))
                stamps = [int(values.get(k, "0") or 0) for k in ("video_ts", "banzou_ts")]
            except ValueError:
                return envelope(message="bad value", code=1, subcode=-2)
            state.update(strSongid=values.get("song_id", ""), state=state_value, videotimetamp=stamps[0],
                         banzoutimestamp=stamps[1])
            if song:
                state.update(strSongname=song["name"], strSingerName=song["singer"], album_mid=song["albummid"],
                             cover=service.url("img", song["album_path"]), strMid=song["mid"],
                             sentence_count=song["sentence_count"])
        elif method != "get_cur_song":
            return envelope(message="bad method", code=1, subcode=-2)
        return envelope(dict(state))


def cgi_room_heartbeat(service, values, entry):
    return envelope({"iHeartBeatInterval": int(service.config_value("heartbeat_interval"))})


def cgi_room_device_switch(service, values, entry):
    return envelope({"iSwitchStatus": int(service.config_value("device_switch_status"))})


def cgi_room_exit_av(service, values, entry):
    return envelope()


def cgi_room_push_url(service, values, entry):
    room = re.sub(r"[^A-Za-z0-9]", "", values.get("roomid", ""))
    return envelope({"strUrl": "rtmp://%s:1935/live" % HOST, "strCode": "vocora-demo-" + (room or "room")})


def cgi_work_play_count(service, values, entry):
    share = values.get("shareid", "")
    with service.lock:
        service.plays[share] = service.plays.get(share, 0) + 1
        count = service.plays[share]
    callback = re.sub(r"[^A-Za-z0-9_]", "", values.get("callback", "")) or "jsoncallback"
    body = "%s(%s)" % (callback, json.dumps(envelope({"shareid": share, "count": count})))
    return Reply(200, body.encode("utf-8"), "application/javascript; charset=utf-8")


def cgi_image(service, values, entry):
    method = values.get("method")
    md5 = values.get("img_md5", "").lower()
    if not re.fullmatch(r"[0-9a-f]{32}", md5):
        return envelope(message="bad md5", code=1, subcode=-2)
    path = "/upload/%s.jpg" % md5
    if method == "preupload":
        with service.lock:
            exists = path in service.images
        return envelope({"img_url": service.url("img", path) if exists else "", "img_exist": 1 if exists else 0})
    if method != "upload":
        return envelope(message="bad method", code=1, subcode=-2)
    try:
        data = b64(values.get("img_data", ""))
        size = int(values.get("file_size", "-1"))
    except ValueError:
        return envelope(message="bad data", code=1, subcode=-2)
    if len(data) != size or hashlib.md5(data).hexdigest() != md5:
        entry["image_ok"] = False
        return envelope(message="size or md5 mismatch", code=1, subcode=-3)
    stored = os.path.join("images", md5 + ".jpg")
    with open(os.path.join(service.state_dir, stored), "wb") as f:
        f.write(data)
    with service.lock:
        service.images[path] = stored
    entry["image_ok"] = True
    return envelope({"img_url": service.url("img", path)})


def cgi_feedback(service, values, entry):
    return envelope()


def cgi_report(service, values, entry):
    if "data" in values and entry["method"] == "POST":
        try:
            entry["items"] = bce.read_report_payload(b64(values["data"]))
        except (ValueError, bce.BceError) as error:
            entry["bce_error"] = str(error)
            return envelope(message="bad payload", code=1, subcode=-2)
    else:
        # The uninstaller's report: the item is the query itself.
        entry["items"] = [dict(entry["query"])]
    return envelope()


def cgi_player_stat(service, values, entry):
    entry["records"] = [dict(entry.get("form", {}))]
    return envelope()


def cgi_tallo(service, values, entry):
    form = entry.get("form", {})
    names = form.get("key", "").split(",")
    records = {}
    for key, value in form.items():
        match = re.fullmatch(r"(\d+)_(\d+)", key)
        if match and 1 <= int(match.group(2)) <= len(names):
            records.setdefault(int(match.group(1)), {})[names[int(match.group(2)) - 1]] = value
    entry["records"] = [records[i] for i in sorted(records)]
    entry["head"] = {k: v for k, v in form.items() if not re.fullmatch(r"\d+_\d+", k)}
    return envelope()


def keys(*names):
    return set(names)


SONG_KEYS = keys("cantix_mid", "type")
ROOM_SONG_KEYS = keys("method", "show_id", "room_id", "song_id", "state", "req_ts", "video_ts", "banzou_ts")
REPORT_KEYS = None  # reports carry their own fields
CGIS = {
    ("GET", "/fcgi-bin/fcg_song_info"): (cgi_song_info, SONG_KEYS),
    ("GET", "/fcgi-bin/fcg_album_id"): (cgi_album_id, keys("cantix_mid")),
    ("GET", "/fcgi-bin/fcg_cdn_info"): (cgi_cdn_info, keys("iNetType", "strOpenUDID", "vctDomain")),
    ("GET", "/fcgi-bin/fcg_rank_beat"): (cgi_rank, keys("method", "avg_score", "total_score", "cantix_mid")),
    ("GET", "/fcgi-bin/fcg_login_web"): (cgi_login_web, keys("uid", "openid", "openkey")),
    ("GET", "/fcgi-bin/fcg_user_finance"): (cgi_user_finance, keys()),
    ("GET", "/fcgi-bin/fcg_server_conf"): (cgi_server_conf, keys()),
    ("GET", "/fcgi-bin/fcg_suggest"): (cgi_suggest, keys("key")),
    ("GET", "/fcgi-bin/fcg_cv_update"): (cgi_update, keys("method", "module_name", "channel", "packet_version",
                                                          "os_info", "is_gray", "uid")),
    ("POST", "/fcgi-bin/fcg_crash_report"): (cgi_crash_report, keys("data", "ReportType", "md5", "filename")),
    ("GET", "/fcgi-bin/fcg_work_detail"): (cgi_work_detail, keys("shareid")),
    ("GET", "/fcgi-bin/fcg_room_info"): (cgi_room_info, keys("roomid")),
    ("GET", "/fcgi-bin/fcg_room_kick_retry"): (cgi_room_kick_retry, keys("roomid", "anchorid", "uid", "key")),
    ("GET", "/fcgi-bin/fcg_room_song"): (cgi_room_song, ROOM_SONG_KEYS),
    ("GET", "/fcgi-bin/fcg_room_heartbeat"): (cgi_room_heartbeat, keys("roomid", "type", "visitor")),
    ("GET", "/fcgi-bin/fcg_room_device_switch"): (cgi_room_device_switch, keys("roomid", "anchorid", "ispc")),
    ("GET", "/fcgi-bin/fcg_room_exit_av"): (cgi_room_exit_av, keys("roomid", "anchorid")),
    ("GET", "/fcgi-bin/fcg_room_push_url"): (cgi_room_push_url, keys("roomid")),
    ("GET", "/fcgi-bin/fcg_work_play_count"): (cgi_work_play_count, keys("callback", "shareid", "ptime")),
    ("GET", "/fcgi-bin/fcg_image"): (cgi_image, keys("method", "img_md5")),
    ("POST", "/fcgi-bin/fcg_image"): (cgi_image, keys("method", "file_size", "img_md5", "img_url", "img_data")),
    ("POST", "/fcgi-bin/fcg_feedback"): (cgi_feedback, keys("content", "title")),
    ("POST", "/fcgi-bin/fcg_cvdc_report"): (cgi_report, REPORT_KEYS),
    ("POST", "/fcgi-bin/fcg_pctech_report"): (cgi_report, REPORT_KEYS),
    ("POST", "/fcgi-bin/player_stat.fcg"): (cgi_player_stat, keys("pcachetime", "data_type", "version", "uin", "guid",
                                                                   "method", "data", "data2", "data3", "data4",
                                                                   "reserve6", "reserve7", "reserve8")),
    ("POST", "/w.cgi"): (cgi_tallo, None),
}
# Reports also come as a GET (the uninstaller's).
GET_OR_POST = {"/fcgi-bin/fcg_cvdc_report", "/fcgi-bin/fcg_pctech_report"}


# ---- main ------------------------------------------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state-dir", required=True, help="ports.json, uploads, pictures and logs go here")
    parser.add_argument("--catalogue", required=True, help="folder of catalogue.json and the files it names")
    parser.add_argument("--max-seconds", type=float, default=900, help="ends by itself after this long")
    parser.add_argument("--strict", action="store_true", help="tracks need the right vkey, guid and fromtag")
    parser.add_argument("--vkey", default="", help="the access key (default: a new one per start)")
    parser.add_argument("--exit-with-parent", action="store_true", help="ends when its parent process is gone")
    args = parser.parse_args(argv)

    os.makedirs(args.state_dir, exist_ok=True)
    service = Service(args.state_dir, args.catalogue, args.strict, args.vkey)
    signal.signal(signal.SIGTERM, lambda *_: service.stopping.set())
    signal.signal(signal.SIGINT, lambda *_: service.stopping.set())
    service.start()
    print(service.ports["control"], flush=True)
    if args.exit_with_parent:
        parent = os.getppid()

        def watch():
            while not service.stopping.wait(0.2):
                if os.getppid() != parent:
                    service.stopping.set()

        threading.Thread(target=watch, daemon=True).start()
    service.stopping.wait(args.max_seconds)
    service.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
