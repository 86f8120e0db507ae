"""What the stand-in's tests share: running the program in a folder of its own and talking to its listeners."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_DIR = os.path.dirname(HERE)
sys.path.insert(0, SERVICE_DIR)
SCRIPT = os.path.join(SERVICE_DIR, "vocora_service.py")
CATALOGUE = os.environ.get("VOCORA_SERVICE_CATALOGUE", "")
CODEC = os.environ.get("VOCORA_CATALOGUE_CODEC", "")
FFMPEG = os.environ.get("VOCORA_FFMPEG", "ffmpeg")
ART = os.environ.get("VOCORA_SERVICE_ART", "")  # the catalogue's pictures, rendered from art/
NAMES_HEADER = os.environ.get("VOCORA_SERVICE_NAMES", "")


def catalogue():
    with open(os.path.join(CATALOGUE, "catalogue.json"), encoding="utf-8") as f:
        return json.load(f)


class StandIn:
    """One running stand-in; stop() ends it and waits for the process."""

    def __init__(self, *extra, max_seconds=120):
        self.dir = tempfile.mkdtemp(prefix="vocora-service-")
        self.errors = open(os.path.join(self.dir, "stderr.log"), "w+b")
        self.process = subprocess.Popen(
            [sys.executable, "-B", SCRIPT, "--state-dir", self.dir, "--catalogue", CATALOGUE,
             "--max-seconds", str(max_seconds)] + list(extra),
            stdout=subprocess.PIPE, stderr=self.errors, stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if not line.strip():
            self.process.wait(5)
            raise RuntimeError("the stand-in did not start: %s" % self.stderr())
        with open(os.path.join(self.dir, "ports.json"), encoding="utf-8") as f:
            self.ports_doc = json.load(f)
        self.ports = {name: entry["port"] for name, entry in self.ports_doc["listeners"].items()}
        self.vkey = self.ports_doc["vkey"]

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")

    def stop(self):
        """Ends the program; what it wrote to stderr (it writes nothing unless something went wrong)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.process.stdout.close()
        errors = self.stderr()
        self.errors.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return errors

    def url(self, listener, path=""):
        return "http://127.0.0.1:%d%s" % (self.ports[listener], path)

    def request(self, listener, method, path, body=None, headers=None, timeout=10):
        """(status, headers as a dict with lower-case names, body) over a new connection."""
        connection = http.client.HTTPConnection("127.0.0.1", self.ports[listener], timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            connection.close()

    def get_json(self, path, listener="api", **kwargs):
        status, headers, body = self.request(listener, "GET", path, **kwargs)
        return status, json.loads(body) if body and headers.get("content-type", "").startswith("application/json") \
            else body

    def control(self, method, path, value=None):
        body = json.dumps(value).encode() if value is not None else None
        status, _, data = self.request("control", method, "/_control/" + path, body=body)
        return status, json.loads(data)

    def requests(self, since=0):
        return self.control("GET", "requests?since=%d" % since)[1]["requests"]

    def fault(self, **rule):
        status, reply = self.control("POST", "faults", rule)
        if status != 200:
            raise AssertionError("fault refused: %r" % reply)
        return reply["ids"][0]


class StandInTest(unittest.TestCase):
    """One stand-in for every test of the class, faults and state reset before each test."""

    extra = ()

    @classmethod
    def setUpClass(cls):
        if not CATALOGUE or not os.path.exists(os.path.join(CATALOGUE, "catalogue.json")):
            raise unittest.SkipTest("no demo catalogue (VOCORA_SERVICE_CATALOGUE)")
        cls.service = StandIn(*cls.extra)
        cls.catalogue = catalogue()

    @classmethod
    def tearDownClass(cls):
        errors = cls.service.stop()
        if errors:
            raise AssertionError("the stand-in wrote to stderr:\n" + errors)

    def setUp(self):
        status, _ = self.service.control("POST", "reset")
        self.assertEqual(status, 200)


def raw_exchange(port, request, timeout=5):
    """Sends raw request bytes and reads until the peer closes: the bytes received."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(request)
        data = b""
        while True:
            try:
                part = sock.recv(65536)
            except ConnectionResetError:
                raise
            if not part:
                return data
            data += part


def wait_until(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()
