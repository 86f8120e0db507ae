"""The live rooms of the stand-in: signalling of the two SDK stand-ins, nginx with its RTMP module, recordings."""

import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest
import urllib.request

import support

FFPROBE = os.path.join(os.path.dirname(support.FFMPEG), "ffprobe") if os.sep in support.FFMPEG else "ffprobe"
APP_ID = 1400000482
EVENTS = {3: "has video", 4: "no video", 5: "has audio", 6: "no audio"}


class Client:
    """One library's connection to the live listener."""

    def __init__(self, service):
        self.sock = socket.create_connection(("127.0.0.1", service.ports["live"]), timeout=10)
        self.file = self.sock.makefile("rb")
        self.seq = 0
        self.pushes = []

    def close(self):
        self.file.close()
        self.sock.close()

    def read(self):
        line = self.file.readline()
        return json.loads(line) if line else None

    def call(self, op, **values):
        self.seq += 1
        self.sock.sendall((json.dumps(dict(values, op=op, seq=self.seq)) + "\n").encode())
        while True:
            message = self.read()
            if message is None or message.get("seq") in (self.seq, 0):
                return message
            self.pushes.append(message)

    def wait_push(self, predicate, seconds=10):
        for message in self.pushes:
            if predicate(message):
                return message
        self.sock.settimeout(seconds)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                message = self.read()
            except socket.timeout:
                return None
            if message is None:
                return None
            self.pushes.append(message)
            if predicate(message):
                return message
        return None

    def events(self):
        return [(m["id"], m["identifiers"]) for m in self.pushes if m.get("event") == "endpoints"]


def ffmpeg_publish(url, seconds, tone=True):
    # Key frames every 200 ms: a recording starts at one.
    args = [support.FFMPEG, "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "testsrc=size=160x120:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
            "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "3",
            "-c:a", "aac", "-f", "flv", url]
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class LiveTest(support.StandInTest):
    def setUp(self):
        super().setUp()
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            client.close()

    def client(self):
        client = Client(self.service)
        self.clients.append(client)
        return client

    def sig(self, identifier, **extra):
        query = "&".join("%s=%s" % item for item in dict(extra, identifier=identifier).items())
        return self.service.control("GET", "live/usersig?" + query)[1]["sig"]

    def signed_in(self, identifier):
        """An IM connection signed in as identifier and an AV connection started for it."""
        im = self.client()
        self.assertEqual(im.call("im_login", app_id=APP_ID, account_type="161", identifier=identifier,
                                 sig=self.sig(identifier))["code"], 0)
        av = self.client()
        self.assertEqual(av.call("av_start", app_id=APP_ID, account_type="161", identifier=identifier)["code"], 0)
        return im, av

    def state(self):
        return self.service.control("GET", "live/state")[1]

    def test_signatures_are_checked(self):
        good = self.sig("anna")
        expire, mac = good.split(".")
        cases = [
            ("good", "anna", good, 0),
            ("another identifier's", "bert", good, 70001),
            ("forged", "anna", expire + "." + ("0" if mac[0] != "0" else "1") + mac[1:], 70001),
            ("later expiry", "anna", str(int(expire) + 1) + "." + mac, 70001),
            ("expired", "anna", self.sig("anna", expire_at=int(time.time()) - 5), 70003),
            ("not a signature", "anna", "hello", 70001),
        ]
        for name, identifier, sig, code in cases:
            with self.subTest(name):
                client = self.client()
                reply = client.call("im_login", app_id=APP_ID, account_type="161", identifier=identifier, sig=sig)
                self.assertEqual(reply["code"], code)
        # Under another app id the same signature is no good either.
        reply = self.client().call("im_login", app_id=APP_ID + 1, account_type="161", identifier="anna", sig=good)
        self.assertEqual(reply["code"], 70001)

    def test_second_login_kicks_the_first(self):
        first = self.client()
        self.assertEqual(first.call("im_login", app_id=APP_ID, account_type="161", identifier="anna",
                                    sig=self.sig("anna"))["code"], 0)
        second = self.client()
        self.assertEqual(second.call("im_login", app_id=APP_ID, account_type="161", identifier="anna",
                                     sig=self.sig("anna"))["code"], 0)
        self.assertIsNotNone(first.wait_push(lambda m: m.get("event") == "kicked"))
        # The kicked one is signed out: its requests are refused, the new one's go on.
        self.assertEqual(first.call("streamer_start", relation_id=1, room_id=1)["code"], 1102)
        self.assertEqual(self.state()["sessions"], [{"app_id": APP_ID, "identifier": "anna"}])

    def test_start_and_enter_rules(self):
        stranger = self.client()
        self.assertEqual(stranger.call("av_start", app_id=APP_ID, account_type="161", identifier="nobody")["code"],
                         1102)
        _, viewer = self.signed_in("viewer")
        self.assertEqual(viewer.call("av_enter", relation_id=7, rights=170)["code"], 1201)  # cannot create
        _, anchor = self.signed_in("anchor")
        entered = anchor.call("av_enter", relation_id=7, rights=255)
        self.assertEqual(entered["code"], 0)
        self.assertTrue(entered["publish_url"].startswith("rtmp://127.0.0.1:"))
        self.assertEqual(anchor.call("av_enter", relation_id=7, rights=255)["code"], 1003)
        joined = viewer.call("av_enter", relation_id=7, rights=170)
        self.assertEqual((joined["code"], joined["publish_url"]), (0, ""))
        self.assertEqual(joined["members"], [{"identifier": "anchor", "audio": False, "video": False}])
        self.assertIsNotNone(anchor.wait_push(lambda m: m.get("id") == 1 and m["identifiers"] == ["viewer"]))
        views = viewer.call("av_views", identifiers=["anchor", "gone"])
        self.assertEqual([v["identifier"] for v in views["views"]], ["anchor"])

    def test_bad_lines_end_the_connection(self):
        cases = [b"not json\n", b"[1]\n", b'{"op": "im_login"}\n', b'{"op": "nothing", "seq": 1}\n',
                 b'{"op": "im_login", "seq": 1, "app_id": "x", "identifier": "a", "sig": "s", "account_type": "1"}\n',
                 b'{"op": "av_views", "seq": 1, "identifiers": ' + json.dumps(["a"] * 100).encode() + b'}\n',
                 b"x" * (70 << 10) + b"\n"]
        for line in cases:
            with self.subTest(line=line[:40]):
                with socket.create_connection(("127.0.0.1", self.service.ports["live"]), timeout=10) as sock:
                    sock.sendall(line)
                    data = b""
                    while True:
                        part = sock.recv(65536)
                        if not part:
                            break
                        data += part
                self.assertEqual(json.loads(data.splitlines()[0])["code"], 1004)

    def test_publishing_gives_the_members_events_and_wrong_tokens_are_refused(self):
        _, anchor = self.signed_in("anchor")
        url = anchor.call("av_enter", relation_id=9, rights=255)["publish_url"]
        _, viewer = self.signed_in("viewer")
        self.assertEqual(viewer.call("av_enter", relation_id=9, rights=170)["code"], 0)
        base, _, token = url.partition("?token=")
        for name, bad in [("wrong token", base + "?token=" + "0" * 32), ("no token", base),
                          ("another stream", base[:-4] + "abcd?token=" + token)]:
            with self.subTest(name):
                refused = ffmpeg_publish(bad, 1)
                self.assertNotEqual(refused.wait(30), 0)
        publisher = ffmpeg_publish(url, 2)
        got = viewer.wait_push(lambda m: m.get("id") == 5)
        self.assertIsNotNone(got)
        self.assertEqual(publisher.wait(30), 0)
        self.assertIsNotNone(viewer.wait_push(lambda m: m.get("id") == 6))
        named = [(EVENTS[i], ids) for i, ids in viewer.events() if i in EVENTS]
        self.assertEqual(named, [("has video", ["anchor"]), ("has audio", ["anchor"]),
                                 ("no video", ["anchor"]), ("no audio", ["anchor"])])
        # Nobody else's stream is played without a token of that room.
        play = viewer.call("av_views", identifiers=["anchor"])["views"][0]["url"]
        self.assertIn("token=", play)

    def test_streamer_and_recorder(self):
        im, anchor = self.signed_in("anchor")
        url = anchor.call("av_enter", relation_id=11, rights=255)["publish_url"]
        publisher = ffmpeg_publish(url, 8)
        try:
            self.assertTrue(support.wait_until(
                lambda: any(m["publishing"] for r in self.state()["rooms"].values() for m in r["members"].values()),
                15))
            streamer = im.call("streamer_start", relation_id=11, room_id=11)
            self.assertEqual(streamer["code"], 0)
            self.assertGreater(int(streamer["channel_id"]), 1 << 32)
            probe = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                    streamer["urls"][0]["url"]], capture_output=True, timeout=30)
            self.assertEqual(sorted(probe.stdout.decode().split()), ["aac", "h264"])
            wrong = subprocess.run([FFPROBE, "-v", "error", "-rw_timeout", "5000000",
                                    streamer["urls"][0]["url"].split("?")[0] + "?token=" + "1" * 32],
                                   capture_output=True, timeout=30)
            self.assertNotEqual(wrong.returncode, 0)
            self.assertEqual(im.call("recorder_start", relation_id=11, room_id=11, file_name="show")["code"], 0)
            started = time.monotonic()
            time.sleep(2.5)
            stopped = im.call("recorder_stop", relation_id=11, room_id=11)
            recorded = time.monotonic() - started
            self.assertEqual(stopped["code"], 0)
            path = self.service.control("GET", "live/file?id=" + stopped["file_ids"][0])[1]["path"]
            duration = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                       path], capture_output=True, timeout=30).stdout.decode().strip()
            self.assertAlmostEqual(float(duration), recorded, delta=0.5)
            self.assertEqual(im.call("streamer_stop", relation_id=11, room_id=11,
                                     channel_ids=[streamer["channel_id"]])["code"], 0)
        finally:
            publisher.kill()
            publisher.wait()

    def test_a_dropped_publisher_ends_its_stream(self):
        _, anchor = self.signed_in("anchor")
        url = anchor.call("av_enter", relation_id=13, rights=255)["publish_url"]
        _, viewer = self.signed_in("viewer")
        self.assertEqual(viewer.call("av_enter", relation_id=13, rights=170)["code"], 0)
        publisher = ffmpeg_publish(url, 20)
        try:
            self.assertIsNotNone(viewer.wait_push(lambda m: m.get("id") == 5, 15))
            self.assertEqual(self.service.control("POST", "live/drop", {"identifier": "anchor"})[1]["dropped"], 1)
            self.assertIsNotNone(viewer.wait_push(lambda m: m.get("id") == 6, 15))
            self.assertNotEqual(publisher.wait(30), 0)  # nginx ended its connection
        finally:
            publisher.kill()
            publisher.wait()

    def test_faults_answer_ops(self):
        self.service.fault(listener="live", mode="code", path="/im_login", code=6017, times=1)
        client = self.client()
        args = dict(app_id=APP_ID, account_type="161", identifier="anna", sig=self.sig("anna"))
        self.assertEqual(client.call("im_login", **args)["code"], 6017)
        self.assertEqual(client.call("im_login", **args)["code"], 0)
        self.service.fault(listener="live", mode="hang", path="/im_logout")
        client.sock.sendall(b'{"op": "im_logout", "seq": 99}\n')
        client.sock.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            client.read()
        self.assertEqual(self.service.control("POST", "live/cut", {"identifier": "anna"})[1]["cut"], 1)


class LiveProcessTest(unittest.TestCase):
    """The stand-in's own ports and its nginx's life."""

    def setUp(self):
        if not support.CATALOGUE:
            self.skipTest("no demo catalogue (VOCORA_SERVICE_CATALOGUE)")

    def nginx_pid(self, service):
        return service.control("GET", "live/state")[1]["nginx_pid"]

    @staticmethod
    def ended(pid):
        try:
            with open("/proc/%d/stat" % pid) as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    def test_ports_are_loopback_only(self):
        service = support.StandIn()
        try:
            listeners = service.ports_doc["listeners"]
            self.assertTrue({"live", "rtmp", "rtmp_control", "rtmp_hooks"} <= set(listeners))
            self.assertEqual({entry["host"] for entry in listeners.values()}, {"127.0.0.1"})
            self.assertEqual(service.ports_doc["host"], "127.0.0.1")
        finally:
            self.assertEqual(service.stop(), "")

    def test_no_nginx_is_left_behind(self):
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how):
                service = support.StandIn()
                pid = self.nginx_pid(service)
                self.assertGreater(pid, 0)
                os.kill(pid, 0)
                service.process.send_signal(how)
                service.process.wait(15)
                gone = support.wait_until(lambda: self.ended(pid), 10)
                service.stop()
                self.assertTrue(gone)


if __name__ == "__main__":
    unittest.main()
