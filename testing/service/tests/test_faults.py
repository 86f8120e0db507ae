"""Every HTTP fault mode of the stand-in, and how rules pick their requests."""

import errno
import hashlib
import http.client
import json
import socket
import time
import unittest

import support

ALBUM = "/fcgi-bin/fcg_album_id?cantix_mid=000vcDemo0001A&outCharset=utf-8&format=json"
TEST_FILE = "/vocora_cdn_test.dat"


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        part = sock.recv(4096)
        if not part:
            break
        data += part
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


class HttpFaultTest(support.StandInTest):
    def setUp(self):
        super().setUp()
        with open(support.CATALOGUE + "/cdn/vocora_cdn_test.dat", "rb") as f:
            self.test_bytes = f.read()

    def get(self, listener, path, **kwargs):
        return self.service.request(listener, "GET", path, **kwargs)

    def test_delay_holds_the_reply(self):
        self.service.fault(mode="delay", ms=300, listener="cdn2")
        start = time.monotonic()
        status, _, body = self.get("cdn2", TEST_FILE)
        self.assertGreaterEqual(time.monotonic() - start, 0.28)
        self.assertEqual((status, body), (200, self.test_bytes))
        self.get("cdn3", TEST_FILE)
        self.assertEqual([e["fault"] for e in self.service.requests()], ["delay", None])

    def test_rate_paces_the_body(self):
        self.service.fault(mode="rate", bytes_per_second=20000, listener="cdn1")
        start = time.monotonic()
        status, _, body = self.get("cdn1", TEST_FILE, headers={"Range": "bytes=0-9999"})
        self.assertGreaterEqual(time.monotonic() - start, 0.4)
        self.assertEqual((status, body), (206, self.test_bytes[:10000]))

    def test_status_replaces_the_reply(self):
        for status, extra in [(404, {}), (500, {}), (302, {"location": "http://127.0.0.1:1/elsewhere"})]:
            with self.subTest(status=status):
                self.service.control("DELETE", "faults")
                self.service.fault(mode="status", status=status, listener="cdn1", **extra)
                got, headers, _ = self.get("cdn1", TEST_FILE)
                self.assertEqual(got, status)
                self.assertEqual(headers.get("location"), extra.get("location"))

    def test_cut_closes_after_n_bytes_of_the_body(self):
        self.service.fault(mode="cut", bytes=1000, listener="dl")
        with socket.create_connection(("127.0.0.1", self.service.ports["dl"]), timeout=5) as sock:
            sock.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % TEST_FILE.encode())
            head, body = read_head(sock)
            while True:
                part = sock.recv(65536)
                if not part:
                    break
                body += part
        self.assertIn("Content-Length: %d" % len(self.test_bytes), head)
        self.assertEqual(body, self.test_bytes[:1000])
        # The stand-in records what it sent once the send returns, which may be after we saw the close.
        self.assertTrue(support.wait_until(lambda: self.service.requests()[-1]["bytes_sent"] == 1000))

    def test_a_paced_cut_is_slow_and_then_closes(self):
        self.service.fault(mode="cut", bytes=4000, bytes_per_second=20000, listener="dl")
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", self.service.ports["dl"]), timeout=5) as sock:
            sock.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % TEST_FILE.encode())
            head, body = read_head(sock)
            while True:
                part = sock.recv(65536)
                if not part:
                    break
                body += part
        self.assertGreaterEqual(time.monotonic() - start, 0.15)
        self.assertEqual(body, self.test_bytes[:4000])

    def test_bad_md5_sends_a_wrong_digest(self):
        self.service.fault(mode="bad_md5", listener="cdn1")
        status, headers, body = self.get("cdn1", TEST_FILE)
        self.assertEqual((status, body), (200, self.test_bytes))
        self.assertRegex(headers["server-md5"], "^[0-9a-f]{32}$")
        self.assertNotEqual(headers["server-md5"], hashlib.md5(self.test_bytes).hexdigest())

    def test_chunked_sends_the_body_in_chunks(self):
        self.service.fault(mode="chunked", listener="cdn1")
        status, headers, body = self.get("cdn1", TEST_FILE, headers={"Range": "bytes=0-1"})
        self.assertEqual((status, headers.get("transfer-encoding"), "content-length" in headers, body),
                         (206, "chunked", False, self.test_bytes[:2]))

    def test_no_range_ignores_the_range(self):
        self.service.fault(mode="no_range", listener="cdn1")
        status, headers, body = self.get("cdn1", TEST_FILE, headers={"Range": "bytes=0-1"})
        self.assertEqual((status, "content-range" in headers, body), (200, False, self.test_bytes))

    def test_bad_json_answers_a_cgi_with_a_page(self):
        self.service.fault(mode="bad_json", cgi="fcg_album_id")
        status, headers, body = self.get("api", ALBUM)
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/html"))
        with self.assertRaises(ValueError):
            json.loads(body)

    def test_reply_sets_code_and_subcode(self):
        self.service.fault(mode="reply", cgi="fcg_album_id", code=1, subcode=-23225, message="busy")
        status, reply = self.service.get_json(ALBUM)
        self.assertEqual((reply["code"], reply["subcode"], reply["message"]), (1, -23225, "busy"))

    def test_refuse_closes_the_listener_until_faults_are_cleared(self):
        port = self.service.ports["cdn1"]
        self.service.fault(mode="refuse", listener="cdn1")
        with self.assertRaises(ConnectionRefusedError) as raised:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
        self.assertEqual(raised.exception.errno, errno.ECONNREFUSED)
        self.assertEqual(self.get("cdn2", TEST_FILE)[0], 200)
        self.service.control("DELETE", "faults")
        self.assertEqual(self.get("cdn1", TEST_FILE)[0], 200)
        self.service.fault(mode="refuse", listener="cdn1")
        self.service.control("POST", "reset")
        self.assertEqual(self.get("cdn1", TEST_FILE)[0], 200)

    def test_hang_never_answers(self):
        self.service.fault(mode="hang", listener="cdn3", ms=3000)
        with self.assertRaises(socket.timeout):
            self.get("cdn3", TEST_FILE, timeout=0.5)
        self.assertEqual(self.service.requests()[-1]["fault"], "hang")

    def test_reset_resets_the_connection(self):
        self.service.fault(mode="reset", listener="cdn1")
        with socket.create_connection(("127.0.0.1", self.service.ports["cdn1"]), timeout=5) as sock:
            sock.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % TEST_FILE.encode())
            with self.assertRaises(ConnectionResetError):
                while sock.recv(65536):
                    pass

    def test_rules_pick_listener_path_and_cgi_and_run_out(self):
        self.service.fault(mode="status", status=500, listener="cdn2", path="/VA*", times=2)
        self.service.fault(mode="status", status=503, cgi="fcg_suggest", times=1)
        track = self.catalogue["songs"][0]["files"]["song"]["path"]
        self.assertEqual(self.get("cdn2", TEST_FILE)[0], 200)  # another path
        self.assertEqual(self.get("cdn1", track)[0], 200)  # another listener
        self.assertEqual([self.get("cdn2", track)[0] for _ in range(3)], [500, 500, 200])
        suggest = "/fcgi-bin/fcg_suggest?key=a"
        self.assertEqual([self.get("api", suggest)[0] for _ in range(2)], [503, 200])
        self.assertEqual(self.get("api", ALBUM)[0], 200)

    def test_keep_alive_connections_see_each_fault(self):
        self.service.fault(mode="status", status=404, listener="cdn1", times=1)
        connection = http.client.HTTPConnection("127.0.0.1", self.service.ports["cdn1"], timeout=5)
        statuses = []
        for _ in range(2):
            connection.request("GET", TEST_FILE)
            response = connection.getresponse()
            response.read()
            statuses.append(response.status)
        connection.close()
        self.assertEqual(statuses, [404, 200])


if __name__ == "__main__":
    unittest.main()
