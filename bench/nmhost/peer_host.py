#!/usr/bin/env python3
# A native-messaging host written the usual way: the same commands and replies as nmVocoraBS, the launcher file
# named by NMHOST_LAUNCHER standing for the install check.
import json
import os
import struct
import sys

LAUNCHER = os.environ.get("NMHOST_LAUNCHER", "")


def reply(cmd, type_, result, message):
    text = json.dumps({"type": type_, "param": {"cmd": cmd + "_result", "param": {"result": result,
                                                                                  "message": message}}},
                      separators=(",", ":"), sort_keys=True) + "\n"
    data = text.encode("utf-8")
    sys.stdout.buffer.write(struct.pack("<I", len(data)) + data)
    sys.stdout.buffer.flush()


def main():
    stdin = sys.stdin.buffer
    while True:
        head = stdin.read(4)
        if len(head) < 4:
            return
        (length,) = struct.unpack("<I", head)
        if length == 0 or length > 1024 * 1024:
            return
        body = stdin.read(length)
        if len(body) < length:
            return
        try:
            request = json.loads(body.split(b"\0", 1)[0].decode("utf-8"))
            cmd = request["param"]["cmd"]
        except (ValueError, KeyError, TypeError):
            continue
        if cmd == "connect":
            reply(cmd, 0, 0, "connect succ")
        elif cmd == "IsVocoraInstall":
            reply(cmd, 1, 0, "1" if os.path.exists(LAUNCHER) else "0")


main()
