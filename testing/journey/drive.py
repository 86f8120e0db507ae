"""The harness's end of the drive road: a running Vocora's windows driven from outside, as a person would.

    road = Drive(path); road.connect(seconds)
    road.call("click", window="CantixWnd", path="BtnMainMenu")

Every call is one JSON line out and one back; an answer with "ok": false raises DriveError with the client's
error text. The road is the client's: it listens only when VOCORA_DRIVE names the socket, in a folder of this
user with mode 0700.
"""

import json
import os
import socket
import time


class DriveError(Exception):
    """The client refused a request or the road broke; str() is the client's error text."""


class Drive:
    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def connect(self, seconds, alive=lambda: True):
        """Connects, retrying while the client starts (until `seconds` pass or `alive()` turns false)."""
        end = time.monotonic() + seconds
        last = None
        while time.monotonic() < end and alive():
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.path)
                self.sock = s
                self.call("ping")
                return self
            except (FileNotFoundError, ConnectionRefusedError) as error:
                last = error
                s.close()
                self.sock = None
                time.sleep(0.05)
        raise DriveError("no drive road at %s: %s" % (self.path, last or "the client ended"))

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def call(self, cmd, timeout=None, **args):
        """Runs one command; the answer's fields (without "ok"). `timeout`: seconds to wait for the answer."""
        if not self.sock:
            raise DriveError("not connected")
        request = dict(args, cmd=cmd)
        self.sock.settimeout(timeout if timeout is not None else 60)
        try:
            self.sock.sendall(json.dumps(request, ensure_ascii=False).encode("utf-8") + b"\n")
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise DriveError("the client closed the drive road during %r" % cmd)
                self.buffer += chunk
        except OSError as error:
            raise DriveError("the drive road broke during %r: %s" % (cmd, error))
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line.decode("utf-8"))
        if not answer.pop("ok", False):
            target = "/".join(str(args[k]) for k in ("window", "path") if k in args)
            raise DriveError("%s%s: %s" % (cmd, " " + target if target else "", answer.get("error", "no error text")))
        return answer

    # --- the commands the journey uses -----------------------------------------------------------------------

    def windows(self):
        return self.call("windows")["windows"]

    def wait_window(self, name, seconds, visible=True):
        return self.call("wait_window", timeout=seconds + 30, name=name, visible=visible,
                         timeout_ms=int(seconds * 1000))

    def find(self, window, path):
        return self.call("find", window=window, path=path)

    def click(self, window, path, double=False, at=None):
        return self.call("click", window=window, path=path, double=double, **({"at": at} if at else {}))

    def type(self, text, window=None):
        return self.call("type", text=text, **({"window": window} if window else {}))

    def script(self, window, script, path=None):
        return self.call("script", window=window, script=script, **({"path": path} if path else {}))

    def snapshot(self, window, file, path=None):
        return self.call("snapshot", window=window, file=os.path.abspath(file), **({"path": path} if path else {}))

    def dump(self, window):
        return self.call("dump", window=window)["text"]

    def wait_for(self, what, done, seconds, every=0.1):
        """Polls `done()` (a call of the road that returns true when the state is reached) for `seconds`."""
        end = time.monotonic() + seconds
        last = ""
        while True:
            try:
                if done():
                    return
            except DriveError as error:
                last = " (last: %s)" % error
            if time.monotonic() > end:
                raise DriveError("%s: not within %d s%s" % (what, seconds, last))
            time.sleep(every)
