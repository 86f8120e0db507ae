"""The TCP upload of works: a Python client of the framing against the stand-in, and every upload fault mode."""

import errno
import hashlib
import os
import socket
import time
import unittest
import urllib.parse

import support
import vocora_bce as bce


def control_fields(data, **overrides):
    values = {"login_kind": 7, "open_id": "vcOpenId0001", "login_key": "vcOpenKey0001", "upload_kind": 101,
              "media_type": 2, "constant": 3, "qua": "V1_PC", "pid": "pid-1", "sha1": hashlib.sha1(data).hexdigest(),
              "size": len(data), "mid": "000vcDemo0001A", "des": "my work", "album_url": "", "reserved_text": "",
              "reserved_int": 0, "total_score": 420, "sentence_count": 2, "scores": [200, 220], "rank": 3,
              "pass_back": "vcPassBack-000vcDemo0001A"}
    values.update(overrides)
    return {bce.REQ_TAGS[name]: value for name, value in values.items()}


class Client:
    """Speaks the client's side of the upload; every frame received is kept in `frames`."""

    def __init__(self, port, timeout=5):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.seq = 0
        self.frames = []

    def close(self):
        self.sock.close()

    def send(self, command, body):
        self.seq += 1
        self.sock.sendall(bce.frame(command, self.seq, body))

    def receive(self):
        command, seq, body = bce.read_frame(self.sock)
        values = bce.read_fields(body)
        self.frames.append((command, values))
        return command, values

    def upload(self, data, sha1=None, postfix=".m4a", **overrides):
        """The whole exchange; the Result frame's fields (or the ControlRsp's when it refused)."""
        self.send(bce.CONTROL_REQ, bce.fields(control_fields(data, **overrides)))
        command, rsp = self.receive()
        assert command == bce.CONTROL_RSP, command
        if rsp.get(bce.RSP_CODE, 0) != 0:
            return rsp
        block = rsp[bce.RSP_BLOCK]
        self.send(bce.FILE_HEAD, bce.fields({bce.HEAD_SESSION: rsp[bce.RSP_SESSION], bce.HEAD_PID: "pid-1",
                                             bce.HEAD_SIZE: len(data),
                                             bce.HEAD_SHA1: sha1 or hashlib.sha1(data).hexdigest(),
                                             bce.HEAD_POSTFIX: postfix}))
        for at in range(0, len(data), block):
            self.send(bce.FILE_DATA, data[at:at + block])
            command, ack = self.receive()
            assert command == bce.DATA_ACK and ack[bce.ACK_RECEIVED] == min(len(data), at + block), (command, ack)
        command, result = self.receive()
        assert command == bce.RESULT, command
        return result


def work_bytes(size):
    return bytes((i * 7 + i // 251) % 256 for i in range(size))


class UploadTest(support.StandInTest):
    def client(self, listener="upload1", timeout=5):
        client = Client(self.service.ports[listener], timeout)
        self.addCleanup(client.close)
        return client

    def uploads(self):
        return self.service.control("GET", "uploads")[1]["uploads"]

    def wait_upload(self, predicate=lambda u: True):
        found = []
        support.wait_until(lambda: bool([found.append(u) for u in self.uploads() if predicate(u)]) or bool(found))
        return found[-1] if found else None

    def test_a_round_trip_stores_the_file_with_an_equal_sha1(self):
        data = work_bytes(200000)
        self.service.control("POST", "config", {"upload_block": 65536})
        result = self.client("upload2").upload(data)
        self.assertEqual(result[bce.RESULT_CODE], 0)
        share = result[bce.RESULT_SHARE_ID].decode()
        self.assertRegex(share, "^S[0-9A-F]{16}$")
        upload = self.wait_upload(lambda u: u["result"] == 0)
        self.assertEqual((upload["listener"], upload["bytes"], upload["size_ok"], upload["sha1_ok"], upload["share_id"]),
                         ("upload2", len(data), True, True, share))
        with open(upload["stored"], "rb") as f:
            self.assertEqual(hashlib.sha1(f.read()).hexdigest(), hashlib.sha1(data).hexdigest())
        self.assertTrue(upload["stored"].endswith(".m4a"))
        control = upload["control"]
        self.assertEqual((control["login_kind"], control["upload_kind"], control["media_type"], control["constant"]),
                         (7, 101, 2, 3))
        self.assertEqual((control["scores"], control["mid"], control["pass_back"]),
                         ([200, 220], "000vcDemo0001A", "vcPassBack-000vcDemo0001A"))
        self.assertEqual(upload["control_tags"]["17"], [200, 220])
        self.assertEqual(upload["head"]["size"], len(data))
        # The new work is known to the service and its file is served.
        status, reply = self.service.get_json("/fcgi-bin/fcg_work_detail?shareid=" + share)
        self.assertEqual((reply["code"], reply["data"]["song_name"], reply["data"]["content"]),
                         (0, "Morning Scale", "my work"))
        status, _, body = self.service.request("dl", "GET", urllib.parse.urlsplit(reply["data"]["playurl"]).path)
        self.assertEqual((status, body), (200, data))
        self.assertIn(share, result[bce.RESULT_URL].decode())

    def test_small_blocks_and_an_empty_file(self):
        self.service.control("POST", "config", {"upload_block": 1000})
        data = work_bytes(4500)
        client = self.client()
        self.assertEqual(client.upload(data, postfix=".mp4")[bce.RESULT_CODE], 0)
        acks = [values[bce.ACK_RECEIVED] for command, values in client.frames if command == bce.DATA_ACK]
        self.assertEqual(acks, [1000, 2000, 3000, 4000, 4500])
        self.assertEqual(self.client().upload(b"")[bce.RESULT_CODE], 0)

    def test_a_wrong_sha1_is_refused(self):
        data = work_bytes(3000)
        result = self.client().upload(data, sha1="0" * 40)
        self.assertEqual(result[bce.RESULT_CODE], bce.SHA1_MISMATCH)
        self.assertEqual(result[bce.RESULT_SHARE_ID], b"")
        upload = self.wait_upload(lambda u: u["result"] is not None)
        self.assertEqual((upload["size_ok"], upload["sha1_ok"]), (True, False))

    def test_a_bad_first_frame_ends_the_connection(self):
        client = self.client()
        client.sock.sendall(b"NOPE" + b"\0" * 12)
        self.assertEqual(client.sock.recv(100), b"")
        self.assertIn("bad frame", self.wait_upload(lambda u: u["error"])["error"])

    def test_refuse(self):
        self.service.fault(mode="hang_connect", listener="upload1")
        self.service.fault(mode="refuse", listener="upload1")
        self.service.fault(mode="refuse", listener="upload1")
        with self.assertRaises(ConnectionRefusedError) as raised:
            Client(self.service.ports["upload1"]).close()
        self.assertEqual(raised.exception.errno, errno.ECONNREFUSED)
        self.assertEqual(self.client("upload2").upload(b"abc")[bce.RESULT_CODE], 0)
        self.service.control("DELETE", "faults")
        self.assertEqual(self.client("upload1").upload(b"abc")[bce.RESULT_CODE], 0)

    def test_hang_connect_leaves_the_connect_unanswered(self):
        self.service.fault(mode="hang_connect", listener="upload1")
        self.service.fault(mode="hang_connect", listener="upload1")
        start = time.monotonic()
        with self.assertRaises(socket.timeout):
            Client(self.service.ports["upload1"], timeout=0.5).close()
        self.assertGreaterEqual(time.monotonic() - start, 0.45)
        self.service.control("DELETE", "faults")
        self.assertEqual(self.client("upload1").upload(b"abc")[bce.RESULT_CODE], 0)

    def test_hang_after_control_acknowledges_nothing(self):
        self.service.fault(mode="hang_after_control", listener="upload1")
        client = self.client(timeout=0.5)
        with self.assertRaises(socket.timeout):
            client.upload(work_bytes(10))
        self.assertEqual([command for command, _ in client.frames], [bce.CONTROL_RSP])

    def test_close_after_n_bytes(self):
        self.service.fault(mode="close_after", bytes=2500)
        self.service.control("POST", "config", {"upload_block": 1000})
        client = self.client()
        with self.assertRaises((ConnectionError, AssertionError)):
            client.upload(work_bytes(5000))
        upload = self.wait_upload(lambda u: u["bytes"] == 2500)
        self.assertEqual((upload["fault"], upload["result"]), ("close_after", None))
        self.assertEqual(os.path.getsize(upload["stored"]), 2500)

    def test_control_reply_carries_code_description_and_address(self):
        for code in (-100, -212, -501):
            with self.subTest(code=code):
                self.service.control("DELETE", "faults")
                self.service.fault(mode="control_reply", code=code, description="说明", url="http://127.0.0.1/x")
                rsp = self.client().upload(b"abc")
                self.assertEqual((rsp[bce.RSP_CODE], rsp[bce.RSP_DESCRIPTION].decode(), rsp[bce.RSP_URL]),
                                 (code, "说明", b"http://127.0.0.1/x"))

    def test_result_reply_and_no_share_id(self):
        self.service.fault(mode="result_reply", code=-212, description="sensitive", url="u", times=1)
        result = self.client().upload(b"abc")
        self.assertEqual((result[bce.RESULT_CODE], result[bce.RESULT_DESCRIPTION], result[bce.RESULT_URL]),
                         (-212, b"sensitive", b"u"))
        self.service.fault(mode="no_share_id", times=1)
        result = self.client().upload(b"abc")
        self.assertEqual((result[bce.RESULT_CODE], result[bce.RESULT_SHARE_ID]), (0, b""))
        self.assertRegex(self.client().upload(b"abc")[bce.RESULT_SHARE_ID].decode(), "^S")

    def test_bad_frame_answers_garbage(self):
        self.service.fault(mode="bad_frame")
        client = self.client()
        with self.assertRaises(bce.FrameError):
            client.upload(b"abc")

    def test_slow_ack_delays_every_acknowledgement(self):
        self.service.fault(mode="slow_ack", ms=150)
        self.service.control("POST", "config", {"upload_block": 1000})
        start = time.monotonic()
        self.assertEqual(self.client().upload(work_bytes(3000))[bce.RESULT_CODE], 0)
        self.assertGreaterEqual(time.monotonic() - start, 0.4)


if __name__ == "__main__":
    unittest.main()
