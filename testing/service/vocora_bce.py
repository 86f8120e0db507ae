"""The tagged binary format (Bce) and the framing of the TCP upload, as the service speaks them.

Bce: every value starts with a head byte (tag << 4) | type, or 0xF0 | type followed by a tag byte for tags of 15
and more; numbers are big-endian. Types: 0/1/2 integers of 1/2/4 bytes, 6/7 strings with a 1/4-byte length,
8 map (count, then key at tag 0 and value at tag 1), 9 list (count, then elements at tag 0), 10/11 structure
begin/end, 12 zero. Written apart from the client's C++ codec so that each checks the other.

Upload frame: b"VCUP", u32 body length, u16 command, u16 version, u32 sequence number, body. The numbers and tags
are those of CantixCommon/ServiceNames.h (namespace upload); the tests compare the two.
"""

import struct

INT8, INT16, INT32, STRING1, STRING4, MAP, LIST, STRUCT_BEGIN, STRUCT_END, ZERO = 0, 1, 2, 6, 7, 8, 9, 10, 11, 12
MAX_STRING = 100 * 1024 * 1024

NOT_ENOUGH = -100
INVALID_VALUE = -104


class BceError(Exception):
    def __init__(self, text, code):
        super().__init__(text)
        self.code = code


# ---- writer ----------------------------------------------------------------------------------------------------

def head(tag, kind):
    if tag < 15:
        return bytes([(tag << 4) | kind])
    return bytes([0xF0 | kind, tag])


def int_value(value, tag=0):
    if value == 0:
        return head(tag, ZERO)
    if -128 <= value <= 127:
        return head(tag, INT8) + struct.pack(">b", value)
    if -32768 <= value <= 32767:
        return head(tag, INT16) + struct.pack(">h", value)
    if -(1 << 31) <= value < (1 << 31):
        return head(tag, INT32) + struct.pack(">i", value)
    raise BceError("integer out of range, tag: %d" % tag, INVALID_VALUE)


def string_value(data, tag=0):
    if isinstance(data, str):
        data = data.encode("utf-8")
    if len(data) <= 255:
        return head(tag, STRING1) + bytes([len(data)]) + data
    if len(data) <= MAX_STRING:
        return head(tag, STRING4) + struct.pack(">I", len(data)) + data
    raise BceError("invalid string size, tag: %d, size: %u" % (tag, len(data)), INVALID_VALUE)


def int_list(values, tag=0):
    return head(tag, LIST) + int_value(len(values)) + b"".join(int_value(v) for v in values)


def fields(values):
    """A body of tagged values from {tag: int | str | bytes | [int]}, in tag order."""
    out = b""
    for tag in sorted(values):
        value = values[tag]
        if isinstance(value, bool):
            value = int(value)
        if isinstance(value, int):
            out += int_value(value, tag)
        elif isinstance(value, (list, tuple)):
            out += int_list(list(value), tag)
        else:
            out += string_value(value, tag)
    return out


def report_payload(items):
    """The report payload: a list at tag 0 of structures, each with a map of UTF-8 texts at tag 0 in byte order."""
    out = head(0, LIST) + int_value(len(items))
    for item in items:
        encoded = sorted((k.encode("utf-8"), v.encode("utf-8")) for k, v in item.items())
        out += head(0, STRUCT_BEGIN) + head(0, MAP) + int_value(len(encoded))
        for key, value in encoded:
            out += string_value(key, 0) + string_value(value, 1)
        out += head(0, STRUCT_END)
    return out


# ---- reader ----------------------------------------------------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def left(self):
        return len(self.data) - self.at

    def take(self, count):
        if count > self.left():
            raise BceError("not enough buffer", NOT_ENOUGH)
        part = self.data[self.at:self.at + count]
        self.at += count
        return part

    def read_head(self):
        byte = self.take(1)[0]
        tag, kind = byte >> 4, byte & 0x0F
        if tag == 15:
            tag = self.take(1)[0]
        return tag, kind

    def read_body(self, kind, depth=0):
        if depth > 32:
            raise BceError("nested too deep", INVALID_VALUE)
        if kind == ZERO:
            return 0
        if kind == INT8:
            return struct.unpack(">b", self.take(1))[0]
        if kind == INT16:
            return struct.unpack(">h", self.take(2))[0]
        if kind == INT32:
            return struct.unpack(">i", self.take(4))[0]
        if kind in (STRING1, STRING4):
            length = self.take(1)[0] if kind == STRING1 else struct.unpack(">I", self.take(4))[0]
            if length > MAX_STRING:
                raise BceError("invalid string size: %u" % length, INVALID_VALUE)
            return self.take(length)
        if kind == MAP:
            count = self.read_count()
            out = []
            for _ in range(count):
                out.append((self.read_tagged(0, depth + 1), self.read_tagged(1, depth + 1)))
            return out
        if kind == LIST:
            count = self.read_count()
            return [self.read_tagged(0, depth + 1) for _ in range(count)]
        if kind == STRUCT_BEGIN:
            members = {}
            while True:
                tag, inner = self.read_head()
                if inner == STRUCT_END:
                    return members
                members[tag] = self.read_body(inner, depth + 1)
        raise BceError("unknown type %d" % kind, INVALID_VALUE)

    def read_count(self):
        tag, kind = self.read_head()
        if tag != 0 or kind not in (ZERO, INT8, INT16, INT32):
            raise BceError("count expected", INVALID_VALUE)
        count = self.read_body(kind)
        if count < 0 or count > self.left():
            raise BceError("bad count %d" % count, INVALID_VALUE)
        return count

    def read_tagged(self, tag, depth=0):
        got, kind = self.read_head()
        if got != tag:
            raise BceError("tag %d expected, %d found" % (tag, got), INVALID_VALUE)
        return self.read_body(kind, depth)


def read_fields(data):
    """{tag: value} of a body of tagged values; texts stay bytes."""
    reader = Reader(data)
    out = {}
    while reader.left():
        tag, kind = reader.read_head()
        if kind == STRUCT_END:
            raise BceError("unexpected structure end", INVALID_VALUE)
        out[tag] = reader.read_body(kind)
    return out


def read_report_payload(data):
    """The report items as dicts of texts; raises BceError for anything but a well-formed payload."""
    reader = Reader(data)
    items = reader.read_tagged(0)
    if not isinstance(items, list):
        raise BceError("list expected", INVALID_VALUE)
    out = []
    for element in items:
        if not isinstance(element, dict) or set(element) != {0} or not isinstance(element[0], list):
            raise BceError("structure with a map expected", INVALID_VALUE)
        item = {}
        for key, value in element[0]:
            if not isinstance(key, bytes) or not isinstance(value, bytes):
                raise BceError("text entries expected", INVALID_VALUE)
            item[key.decode("utf-8", "replace")] = value.decode("utf-8", "replace")
        out.append(item)
    if reader.left():
        raise BceError("%d bytes after the payload" % reader.left(), INVALID_VALUE)
    return out


# ---- upload framing --------------------------------------------------------------------------------------------

MAGIC = b"VCUP"
VERSION = 1
MAX_BODY = (1 << 20) + 4096
DEFAULT_BLOCK = 64 * 1024
FRAME_HEAD = struct.Struct(">4sIHHI")

CONTROL_REQ, CONTROL_RSP, FILE_HEAD, FILE_DATA, DATA_ACK, RESULT = 1, 2, 3, 4, 5, 6

# ControlReq tags, in the order of the upload description.
REQ_TAGS = {
    "login_kind": 0, "open_id": 1, "login_key": 2, "upload_kind": 3, "media_type": 4, "constant": 5, "qua": 6,
    "pid": 7, "sha1": 8, "size": 9, "mid": 10, "des": 11, "album_url": 12, "reserved_text": 13,
    "reserved_int": 14, "total_score": 15, "sentence_count": 16, "scores": 17, "rank": 18, "pass_back": 19,
}
RSP_CODE, RSP_DESCRIPTION, RSP_URL, RSP_SESSION, RSP_BLOCK = 0, 1, 2, 3, 4
HEAD_SESSION, HEAD_PID, HEAD_SIZE, HEAD_SHA1, HEAD_POSTFIX = 0, 1, 2, 3, 4
ACK_RECEIVED = 0
RESULT_CODE, RESULT_SHARE_ID, RESULT_DESCRIPTION, RESULT_URL = 0, 1, 2, 3

# Server codes for a file that does not match its head.
SIZE_MISMATCH = -301
SHA1_MISMATCH = -302


class FrameError(Exception):
    pass


def frame(command, seq, body):
    if len(body) > MAX_BODY:
        raise FrameError("body of %d bytes" % len(body))
    return FRAME_HEAD.pack(MAGIC, len(body), command, VERSION, seq) + body


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        part = sock.recv(count - len(data))
        if not part:
            raise ConnectionError("closed after %d of %d bytes" % (len(data), count))
        data += part
    return data


def read_frame(sock):
    """(command, seq, body) of the next frame; FrameError for a bad head, ConnectionError at the end."""
    magic, length, command, version, seq = FRAME_HEAD.unpack(read_exact(sock, FRAME_HEAD.size))
    if magic != MAGIC or version != VERSION or length > MAX_BODY:
        raise FrameError("bad frame head %r %d %d" % (magic, version, length))
    return command, seq, read_exact(sock, length)
