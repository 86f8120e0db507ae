"""The stand-in as a process: how it ends, and two of them side by side."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import support


def gone(pid):
    """True when the process has ended (a zombie waiting for its reaper counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class ProcessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not support.CATALOGUE or not os.path.exists(os.path.join(support.CATALOGUE, "catalogue.json")):
            raise unittest.SkipTest("no demo catalogue (VOCORA_SERVICE_CATALOGUE)")

    def start(self, *extra, max_seconds=120):
        service = support.StandIn(*extra, max_seconds=max_seconds)
        self.addCleanup(service.stop)
        return service

    def test_it_ends_by_itself_at_its_time_limit(self):
        service = self.start(max_seconds=1.5)
        start = time.monotonic()  # it is serving by now
        self.assertEqual(service.control("GET", "ping")[0], 200)
        self.assertEqual(service.process.wait(30), 0)
        # Not before its time, and (with room for a loaded machine) not much after.
        self.assertGreaterEqual(time.monotonic() - start, 1.0)
        self.assertLess(time.monotonic() - start, 10.0)

    def test_it_ends_on_sigterm_and_on_the_shutdown_call(self):
        service = self.start()
        service.process.send_signal(signal.SIGTERM)
        self.assertEqual(service.process.wait(15), 0)
        service = self.start()
        self.assertEqual(service.control("POST", "shutdown")[1], {"ok": True})
        self.assertEqual(service.process.wait(15), 0)

    def test_it_ends_when_its_parent_is_gone(self):
        state = tempfile.mkdtemp(prefix="vocora-service-")
        # A parent that starts the stand-in and ends at once, leaving it behind.
        parent = subprocess.run(
            [sys.executable, "-B", "-c",
             "import subprocess, sys; p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, "
             "stderr=subprocess.DEVNULL); "
             "print(p.stdout.readline().decode().strip(), p.pid)",
             sys.executable, "-B", support.SCRIPT, "--state-dir", state, "--catalogue", support.CATALOGUE,
             "--max-seconds", "20", "--exit-with-parent"], capture_output=True, check=True, timeout=30)
        pid = int(parent.stdout.split()[1])
        self.assertTrue(support.wait_until(lambda: gone(pid), 15.0))

    def test_two_run_side_by_side(self):
        first, second = self.start(), self.start()
        self.assertFalse(set(first.ports.values()) & set(second.ports.values()))
        self.assertNotEqual(first.vkey, second.vkey)
        for service in (first, second):
            status, reply = service.get_json("/fcgi-bin/fcg_cdn_info?iNetType=2&strOpenUDID=x&vctDomain=")
            self.assertEqual(reply["data"]["vkey"], service.vkey)
        first.request("api", "GET", "/fcgi-bin/fcg_suggest?key=a")
        self.assertEqual(len(first.requests()), 2)
        self.assertEqual(len(second.requests()), 1)

    def test_ports_json_is_written_whole(self):
        service = self.start()
        with open(os.path.join(service.dir, "ports.json"), encoding="utf-8") as f:
            doc = json.load(f)
        self.assertEqual(doc["pid"], service.process.pid)
        self.assertFalse(os.path.exists(os.path.join(service.dir, "ports.json.tmp")))


if __name__ == "__main__":
    unittest.main()
