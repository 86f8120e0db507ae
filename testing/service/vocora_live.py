"""The live rooms of the service stand-in: the signalling of the two live-room SDK stand-ins and the streaming
server (nginx with Debian's RTMP module) that carries their media.

Listener "live": JSON lines over TCP, one connection per signed-in library. A request is one object per line
{"op": <text>, "seq": <number>, ...}; its answer {"seq": <same>, "code": <number>, ...}; pushes carry "event"
instead of "seq". Lines are at most MAX_LINE bytes, every text, list and number is bounded and checked; a bad line
ends the connection after an answer with code BAD_REQUEST.

  IM  im_login {app_id, account_type, identifier, sig}      the signature made by user_sig(), checked
      im_logout                                             a second login of an identifier kicks the older one:
                                                            it gets {"event": "kicked"} and is signed out
      streamer_start {relation_id, room_id}                 {urls: [{encode, url, rate}], channel_id (text)}
      streamer_stop {relation_id, room_id, channel_ids}
      recorder_start {relation_id, room_id, file_name}      through nginx-rtmp's control page
      recorder_stop {relation_id, room_id}                  {file_ids: [...]}
  AV  av_start {app_id, account_type, identifier}           needs that identifier signed in under that app id
      av_enter {relation_id, rights}                        {publish_url, members: [{identifier, audio, video}]}
      av_exit, av_stop
      av_views {identifiers}                                {views: [{identifier, url}]}
      pushes {"event": "endpoints", "id": 1..8, "identifiers": [...]}: 1 entered, 2 left, 3/4 camera video
      on/off, 5/6 audio on/off.

Rights bits: 1 create, 2 enter, 4 send audio, 8 receive audio, 16 send video, 32 receive video, 64 send the
second video, 128 receive it. Publish and play addresses carry a token of the entry; nginx asks the stand-in
(on_publish, on_play, on_publish_done on the listener "rtmp_hooks") and the token must fit the stream.
"""

import ctypes
import hashlib
import hmac
import json
import os
import re
import secrets
import signal
import socket
import socketserver
import subprocess
import threading
import time
import urllib.parse
import urllib.request

HOST = "127.0.0.1"
MAX_LINE = 64 << 10
MAX_TEXT = 256
MAX_LIST = 64
MAX_CONNECTIONS = 256
RTMP_MODULE = "/usr/lib/nginx/modules/ngx_rtmp_module.so"
NGINX = "/usr/sbin/nginx"

OK = 0
ALREADY_IN_ROOM = 1003
BAD_REQUEST = 1004
NOT_STARTED = 1101
NOT_SIGNED_IN = 1102
NO_RIGHT = 1201
NO_ROOM = 1202
NO_STREAM = 1203
STREAM_SERVER = 1204
BAD_SIGNATURE = 70001
EXPIRED_SIGNATURE = 70003

RIGHT_CREATE, RIGHT_ENTER = 1, 2
RIGHT_SEND_AUDIO, RIGHT_RECV_AUDIO, RIGHT_SEND_VIDEO, RIGHT_RECV_VIDEO = 4, 8, 16, 32
RIGHT_RECV_ANY = RIGHT_RECV_AUDIO | RIGHT_RECV_VIDEO
RIGHT_SEND_ANY = RIGHT_SEND_AUDIO | RIGHT_SEND_VIDEO

EV_ENTER, EV_EXIT, EV_HAS_VIDEO, EV_NO_VIDEO, EV_HAS_AUDIO, EV_NO_AUDIO = 1, 2, 3, 4, 5, 6

# Fault modes of the live listener; "path" of a rule names the op ("im_login", "av_enter", ...).
LIVE_MODES = {"code", "hang"}


class BadRequest(Exception):
    pass


def text(request, key, limit=MAX_TEXT, empty=False):
    value = request.get(key)
    if not isinstance(value, str) or len(value.encode("utf-8")) > limit or (not value and not empty):
        raise BadRequest(key)
    if any(ord(ch) < 32 for ch in value):
        raise BadRequest(key)
    return value


def number(request, key, low=0, high=(1 << 32) - 1):
    value = request.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise BadRequest(key)
    return value


def texts(request, key):
    value = request.get(key)
    if not isinstance(value, list) or len(value) > MAX_LIST:
        raise BadRequest(key)
    return [text({"v": item}, "v") for item in value]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind((HOST, 0))
        return sock.getsockname()[1]


def answers(port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((HOST, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def die_with_parent():
    # A killed stand-in leaves no nginx behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Nginx:
    """One nginx process as the existing nginx peer runs it (single process, in the foreground)."""

    def __init__(self, state_dir, hooks_port):
        self.dir = os.path.join(state_dir, "nginx")
        self.records = os.path.join(state_dir, "recordings")
        self.hooks_port = hooks_port
        self.process = None
        self.rtmp_port = 0
        self.control_port = 0

    def config(self):
        d = self.dir
        hooks = "http://%s:%d" % (HOST, self.hooks_port)
        return "\n".join([
            "load_module %s;" % RTMP_MODULE,
            "daemon off;", "master_process off;", "worker_processes 1;",
            "pid %s/nginx.pid;" % d, "error_log %s/error.log info;" % d,
            "events { worker_connections 512; }",
            "rtmp {",
            "  server {",
            "    listen %s:%d;" % (HOST, self.rtmp_port),
            "    chunk_size 4096;",
            "    application live {",
            "      live on;",
            "      wait_key on;",
            "      on_publish %s/publish;" % hooks,
            "      on_play %s/play;" % hooks,
            "      on_publish_done %s/publish_done;" % hooks,
            "      recorder rec { record all manual; record_path %s; record_unique on; }" % self.records,
            "    }",
            "  }",
            "}",
            "http {",
            "  access_log off;",
            "  client_body_temp_path %s/tmp/body; proxy_temp_path %s/tmp/proxy;" % (d, d),
            "  fastcgi_temp_path %s/tmp/fastcgi; uwsgi_temp_path %s/tmp/uwsgi; scgi_temp_path %s/tmp/scgi;"
            % (d, d, d),
            "  server {",
            "    listen %s:%d;" % (HOST, self.control_port),
            "    location /control { allow 127.0.0.1; deny all; rtmp_control all; }",
            "    location = /ping { return 200 \"ok\\n\"; }",
            "  }",
            "}", ""])

    def start(self):
        if not os.path.exists(RTMP_MODULE) or not os.path.exists(NGINX):
            return False
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        os.makedirs(self.records, exist_ok=True)
        for _ in range(5):
            self.rtmp_port, self.control_port = free_port(), free_port()
            with open(os.path.join(self.dir, "nginx.conf"), "w", encoding="utf-8") as f:
                f.write(self.config())
            log = open(os.path.join(self.dir, "stderr.log"), "ab")
            self.process = subprocess.Popen(
                [NGINX, "-p", self.dir + "/", "-c", os.path.join(self.dir, "nginx.conf"), "-e",
                 os.path.join(self.dir, "error.log")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=die_with_parent, close_fds=True)
            log.close()
            if answers(self.rtmp_port, 10) and answers(self.control_port, 5) and self.process.poll() is None:
                return True
            self.stop()  # a port taken meanwhile: again on two new ones
        return False

    def stop(self):
        process, self.process = self.process, None
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(5)

    def control(self, path, **query):
        url = "http://%s:%d/control/%s?%s" % (HOST, self.control_port, path, urllib.parse.urlencode(query))
        try:
            with urllib.request.urlopen(url, timeout=5) as reply:
                return reply.status, reply.read().decode("utf-8", "replace")
        except OSError as error:
            return getattr(error, "code", 0) or 0, ""


class Member:
    def __init__(self, conn, room, identifier, rights):
        self.conn = conn
        self.room = room
        self.identifier = identifier
        self.rights = rights
        self.token = secrets.token_hex(16)
        self.stream = "m" + secrets.token_hex(8)
        self.publishing = False


class Room:
    def __init__(self, relation_id, creator):
        self.relation_id = relation_id
        self.creator = creator  # identifier whose stream is the room's stream
        self.members = {}  # identifier -> Member
        self.recording = None  # (stream, file name)


class Connection:
    def __init__(self, live, sock):
        self.live = live
        self.sock = sock
        self.write_lock = threading.Lock()
        self.im = None  # (app_id, identifier) when signed in
        self.av = None  # (app_id, identifier) when started
        self.member = None
        self.closed = False

    def send(self, value):
        data = (json.dumps(value, ensure_ascii=False) + "\n").encode("utf-8")
        with self.write_lock:
            if self.closed:
                return
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    def cut(self):
        with self.write_lock:
            self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class LiveServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, live, port):
        self.live = live
        super().__init__((HOST, port), LiveHandler)


class LiveHandler(socketserver.StreamRequestHandler):
    timeout = None

    def handle(self):
        live = self.server.live
        conn = Connection(live, self.request)
        if not live.add_connection(conn):
            return
        try:
            while not live.service.stopping.is_set():
                line = self.rfile.readline(MAX_LINE + 1)
                if not line:
                    break
                if len(line) > MAX_LINE or not line.endswith(b"\n"):
                    conn.send({"seq": 0, "code": BAD_REQUEST, "error": "line too long"})
                    break
                if not line.strip():
                    continue
                try:
                    request = json.loads(line.decode("utf-8"))
                    if not isinstance(request, dict):
                        raise BadRequest("object")
                    seq = number(request, "seq", 1, (1 << 31) - 1)
                    op = text(request, "op", 32)
                except (ValueError, BadRequest) as error:
                    conn.send({"seq": 0, "code": BAD_REQUEST, "error": "bad line: %s" % error})
                    break
                try:
                    reply = live.handle(conn, op, request)
                except BadRequest as error:
                    conn.send({"seq": seq, "code": BAD_REQUEST, "error": "bad value: %s" % error})
                    break
                if reply is not None:
                    reply["seq"] = seq
                    conn.send(reply)
        except (OSError, ValueError):
            pass
        finally:
            live.remove_connection(conn)


class Live:
    def __init__(self, service):
        self.service = service
        self.lock = service.lock
        self.secret = secrets.token_bytes(32)
        self.server = None
        self.hooks = None
        self.nginx = None
        self.reset()

    # -- state

    def reset(self):
        with self.lock:
            connections = list(getattr(self, "connections", ()))
            self.connections = set()
            self.sessions = {}  # (app_id, identifier) -> Connection
            self.rooms = {}  # relation id -> Room
            self.streamers = {}  # token -> relation id
            self.channels = {}  # channel id -> relation id
            self.files = {}  # file id -> path
            self.log = []
        for conn in connections:
            conn.cut()

    def add_connection(self, conn):
        with self.lock:
            if len(self.connections) >= MAX_CONNECTIONS:
                return False
            self.connections.add(conn)
            return True

    def remove_connection(self, conn):
        drop = None
        with self.lock:
            self.connections.discard(conn)
            if conn.im and self.sessions.get(conn.im) is conn:
                del self.sessions[conn.im]
            conn.im = None
            drop = self.leave(conn)
        if drop:
            self.nginx_drop(drop)
        conn.cut()

    def note(self, **entry):
        with self.lock:
            entry["time"] = round(time.time(), 3)
            self.log.append(entry)

    # -- listeners

    def start(self, hooks_server_factory):
        self.server = LiveServer(self, 0)
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True,
                         name="listener-live").start()
        self.hooks = hooks_server_factory()
        self.nginx = Nginx(self.service.state_dir, self.hooks.server_address[1])
        if not self.nginx.start():
            self.nginx = None

    def ports(self):
        ports = {"live": self.server.server_address[1], "rtmp_hooks": self.hooks.server_address[1]}
        if self.nginx:
            ports.update(rtmp=self.nginx.rtmp_port, rtmp_control=self.nginx.control_port)
        return ports

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        with self.lock:
            connections = list(self.connections)
        for conn in connections:
            conn.cut()
        if self.nginx:
            self.nginx.stop()

    # -- signatures

    def user_sig(self, app_id, identifier, expire_at):
        message = ("%d\n%s\n%d" % (app_id, identifier, expire_at)).encode("utf-8")
        return "%d.%s" % (expire_at, hmac.new(self.secret, message, hashlib.sha256).hexdigest())

    def check_sig(self, app_id, identifier, sig):
        match = re.fullmatch(r"(\d{1,12})\.([0-9a-f]{64})", sig)
        if not match:
            return BAD_SIGNATURE
        expected = self.user_sig(app_id, identifier, int(match.group(1)))
        if not hmac.compare_digest(expected, sig):
            return BAD_SIGNATURE
        if int(match.group(1)) < time.time():
            return EXPIRED_SIGNATURE
        return OK

    # -- requests

    def fault(self, op):
        fault = self.service.take_fault("live", "/" + op)
        return fault

    def handle(self, conn, op, request):
        handler = OPS.get(op)
        if handler is None:
            raise BadRequest("op")
        fault = self.fault(op)
        self.note(op=op, identifier=(conn.im or conn.av or (0, ""))[1], fault=fault.mode if fault else None)
        if fault and fault.mode == "hang":
            return None
        if fault and fault.mode == "code":
            return {"code": int(fault.rule.get("code", 1)), "error": "fault"}
        return handler(self, conn, request)

    def im_login(self, conn, request):
        app_id = number(request, "app_id")
        identifier = text(request, "identifier")
        text(request, "account_type", 32)
        code = self.check_sig(app_id, identifier, text(request, "sig", 128))
        if code:
            return {"code": code, "error": "signature refused"}
        key = (app_id, identifier)
        with self.lock:
            older = self.sessions.get(key)
            if older is conn:
                return {"code": OK}
            if conn.im:
                self.sessions.pop(conn.im, None)
            self.sessions[key] = conn
            conn.im = key
            if older:
                older.im = None
        if older:
            older.send({"event": "kicked"})
        return {"code": OK}

    def im_logout(self, conn, request):
        with self.lock:
            if conn.im and self.sessions.get(conn.im) is conn:
                del self.sessions[conn.im]
            conn.im = None
        return {"code": OK}

    def signed_in(self, conn):
        with self.lock:
            return conn.im is not None and self.sessions.get(conn.im) is conn

    def room_of(self, request):
        relation = number(request, "relation_id")
        number(request, "room_id")
        with self.lock:
            return self.rooms.get(relation)

    def streamer_start(self, conn, request):
        if not self.signed_in(conn):
            return {"code": NOT_SIGNED_IN}
        room = self.room_of(request)
        if not self.nginx:
            return {"code": STREAM_SERVER}
        if room is None:
            return {"code": NO_ROOM}
        token = secrets.token_hex(16)
        channel = secrets.randbelow((1 << 62) - (1 << 32)) + (1 << 32) + 1
        with self.lock:
            stream = room.members[room.creator].stream if room.creator in room.members else None
            if stream is None:
                return {"code": NO_STREAM}
            self.streamers[token] = room.relation_id
            self.channels[channel] = (room.relation_id, token)
        url = "rtmp://%s:%d/live/%s?token=%s" % (HOST, self.nginx.rtmp_port, stream, token)
        return {"code": OK, "urls": [{"encode": 1, "url": url, "rate": 0}], "channel_id": str(channel)}

    def streamer_stop(self, conn, request):
        if not self.signed_in(conn):
            return {"code": NOT_SIGNED_IN}
        self.room_of(request)
        ids = texts(request, "channel_ids")
        with self.lock:
            for text_id in ids:
                if not text_id.isdigit():
                    raise BadRequest("channel_ids")
                entry = self.channels.pop(int(text_id), None)
                if entry is None:
                    return {"code": NO_STREAM}
                self.streamers.pop(entry[1], None)
        return {"code": OK}

    def recorder_start(self, conn, request):
        if not self.signed_in(conn):
            return {"code": NOT_SIGNED_IN}
        room = self.room_of(request)
        name = text(request, "file_name", empty=True)
        if room is None or not self.nginx:
            return {"code": NO_ROOM if self.nginx else STREAM_SERVER}
        with self.lock:
            member = room.members.get(room.creator)
            if member is None or not member.publishing:
                return {"code": NO_STREAM}
            stream = member.stream
        status, _ = self.nginx.control("record/start", app="live", name=stream, rec="rec")
        if status != 200:
            return {"code": STREAM_SERVER}
        with self.lock:
            room.recording = (stream, name)
        return {"code": OK}

    def recorder_stop(self, conn, request):
        if not self.signed_in(conn):
            return {"code": NOT_SIGNED_IN}
        room = self.room_of(request)
        if room is None or room.recording is None or not self.nginx:
            return {"code": NO_STREAM}
        stream, _ = room.recording
        status, path = self.nginx.control("record/stop", app="live", name=stream, rec="rec")
        room.recording = None
        if status != 200 or not path.strip():
            return {"code": STREAM_SERVER}
        file_id = "f" + secrets.token_hex(8)
        with self.lock:
            self.files[file_id] = path.strip()
        return {"code": OK, "file_ids": [file_id]}

    def av_start(self, conn, request):
        app_id = number(request, "app_id")
        identifier = text(request, "identifier")
        text(request, "account_type", 32)
        with self.lock:
            session = self.sessions.get((app_id, identifier))
            if session is None:
                return {"code": NOT_SIGNED_IN, "error": "not signed in"}
            conn.av = (app_id, identifier)
        return {"code": OK}

    def av_enter(self, conn, request):
        relation = number(request, "relation_id")
        rights = number(request, "rights", 0, (1 << 64) - 1)
        with self.lock:
            if conn.av is None:
                return {"code": NOT_STARTED}
            if conn.member is not None:
                return {"code": ALREADY_IN_ROOM}
            identifier = conn.av[1]
            room = self.rooms.get(relation)
            if not rights & RIGHT_ENTER or (room is None and not rights & RIGHT_CREATE):
                return {"code": NO_RIGHT, "error": "no right to create or enter this room"}
            if room is not None and identifier in room.members:
                return {"code": ALREADY_IN_ROOM}
            if room is None:
                room = self.rooms[relation] = Room(relation, identifier)
            member = Member(conn, room, identifier, rights)
            room.members[identifier] = member
            conn.member = member
            state = [{"identifier": m.identifier, "audio": m.publishing, "video": m.publishing}
                     for m in room.members.values() if m is not member]
            others = [m.conn for m in room.members.values() if m is not member]
        reply = {"code": OK, "members": state, "publish_url": ""}
        if rights & RIGHT_SEND_ANY and self.nginx:
            reply["publish_url"] = "rtmp://%s:%d/live/%s?token=%s" % (HOST, self.nginx.rtmp_port, member.stream,
                                                                      member.token)
        for other in others:
            other.send({"event": "endpoints", "id": EV_ENTER, "identifiers": [identifier]})
        return reply

    def leave(self, conn):
        """Takes the connection's member out of its room (lock held); the stream to drop, if any."""
        member, conn.member = conn.member, None
        if member is None:
            return None
        room = member.room
        room.members.pop(member.identifier, None)
        events = [EV_NO_VIDEO, EV_NO_AUDIO] if member.publishing else []
        for other in room.members.values():
            for event in events + [EV_EXIT]:
                other.conn.send({"event": "endpoints", "id": event, "identifiers": [member.identifier]})
        if not room.members:
            self.rooms.pop(room.relation_id, None)
        return member.stream if member.publishing else None

    def nginx_drop(self, stream, persist=False):
        """Has nginx end the stream's publisher. With `persist` (the control port's fault, whose publisher is known
        to be on) it asks again for a few seconds until nginx says it dropped one: a busy nginx may miss the control
        page's time-out, or not list a publisher it has just let in yet."""
        if not self.nginx:
            return
        deadline = time.monotonic() + 10
        while True:
            status, body = self.nginx.control("drop/publisher", app="live", name=stream)
            if not persist or (status == 200 and body.strip() not in ("", "0")):
                return
            if time.monotonic() > deadline:
                self.note(drop_failed=stream, status=status)
                return
            time.sleep(0.2)

    def av_exit(self, conn, request):
        with self.lock:
            if conn.member is None:
                return {"code": NO_ROOM}
            drop = self.leave(conn)
        if drop:
            self.nginx_drop(drop)
        return {"code": OK}

    def av_stop(self, conn, request):
        with self.lock:
            drop = self.leave(conn)
            conn.av = None
        if drop:
            self.nginx_drop(drop)
        return {"code": OK}

    def av_views(self, conn, request):
        wanted = texts(request, "identifiers")
        with self.lock:
            member = conn.member
            if member is None:
                return {"code": NO_ROOM}
            if not member.rights & RIGHT_RECV_ANY:
                return {"code": NO_RIGHT}
            views = []
            for identifier in wanted:
                other = member.room.members.get(identifier)
                if other is not None and self.nginx:
                    views.append({"identifier": identifier, "url": "rtmp://%s:%d/live/%s?token=%s" % (
                        HOST, self.nginx.rtmp_port, other.stream, member.token)})
        return {"code": OK, "views": views}

    # -- nginx's questions

    def hook(self, call, form):
        """True when nginx may let the publish or play go on."""
        stream = form.get("name", "")
        token = form.get("token", "")
        self.note(hook=call, stream=stream)
        with self.lock:
            owner = None
            for room in self.rooms.values():
                for member in room.members.values():
                    if member.stream == stream:
                        owner = member
            if call == "publish_done":
                if owner is None or not owner.publishing:
                    return True
                owner.publishing = False
                events, targets = [EV_NO_VIDEO, EV_NO_AUDIO], owner
            elif owner is None or not token:
                return False
            elif call == "publish":
                if token != owner.token or not owner.rights & RIGHT_SEND_ANY or owner.publishing:
                    return False
                owner.publishing = True
                events, targets = [EV_HAS_VIDEO, EV_HAS_AUDIO], owner
            elif call == "play":
                viewer = [m for m in owner.room.members.values() if m.token == token]
                if viewer:
                    return bool(viewer[0].rights & RIGHT_RECV_ANY)
                return self.streamers.get(token) == owner.room.relation_id
            else:
                return False
            others = [m.conn for m in targets.room.members.values() if m is not targets]
        for other in others:
            for event in events:
                other.send({"event": "endpoints", "id": event, "identifiers": [targets.identifier]})
        return True

    # -- control

    def control(self, method, path, query, body):
        """Answers of /_control/live/...: (status, value), or None for an unknown call."""
        values = json.loads(body or b"{}") if method == "POST" else dict(query)
        if not isinstance(values, dict):
            raise ValueError("a JSON object is expected")
        if path == "/_control/live/usersig":
            app_id = int(values.get("app_id", 1400000482))
            expire = int(values.get("expire_at", time.time() + int(values.get("expire_in", 86400))))
            identifier = str(values["identifier"])
            return 200, {"sig": self.user_sig(app_id, identifier, expire), "expire_at": expire}
        if path == "/_control/live/cut":
            identifier = values.get("identifier")
            with self.lock:
                cut = [c for c in self.connections
                       if identifier is None or identifier in ((c.im or (0, None))[1], (c.av or (0, None))[1])]
            for conn in cut:
                conn.cut()
            return 200, {"cut": len(cut)}
        if path == "/_control/live/drop":
            identifier = str(values["identifier"])
            with self.lock:
                streams = [m.stream for r in self.rooms.values() for m in r.members.values()
                           if m.identifier == identifier and m.publishing]
            for stream in streams:
                self.nginx_drop(stream, persist=True)
            return 200, {"dropped": len(streams)}
        if path == "/_control/live/state":
            with self.lock:
                rooms = {str(r.relation_id): {"creator": r.creator, "members": {
                    m.identifier: {"rights": m.rights, "publishing": m.publishing, "stream": m.stream}
                    for m in r.members.values()}} for r in self.rooms.values()}
                sessions = [{"app_id": k[0], "identifier": k[1]} for k in self.sessions]
                return 200, {"rooms": rooms, "sessions": sessions, "log": list(self.log),
                             "connections": len(self.connections),
                             "nginx_pid": self.nginx.process.pid if self.nginx and self.nginx.process else 0}
        if path == "/_control/live/file":
            with self.lock:
                found = self.files.get(str(values.get("id", "")))
            return (200, {"path": found}) if found else (404, {"error": "no such file"})
        return None


OPS = {
    "im_login": Live.im_login, "im_logout": Live.im_logout,
    "streamer_start": Live.streamer_start, "streamer_stop": Live.streamer_stop,
    "recorder_start": Live.recorder_start, "recorder_stop": Live.recorder_stop,
    "av_start": Live.av_start, "av_enter": Live.av_enter, "av_exit": Live.av_exit, "av_stop": Live.av_stop,
    "av_views": Live.av_views,
}
