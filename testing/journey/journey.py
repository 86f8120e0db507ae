#!/usr/bin/env python3
"""The karaoke journey end to end: the local service stand-in, then Vocora against it, driven through one song.

  journey.py --bin <folder of Vocora> --catalogue <demo catalogue> --voice <journey voice> [--keep] [--work DIR]

Every step prints one progress line; the summary at the end gives the song, the score, the share id the stand-in
gave, the work the stand-in stored and the time taken. A step that cannot be driven yet (its windows are not in
the client) is listed as such, and the journey goes on with the steps after it that do not need it. The exit code
is 0 when every driven step passed. Vocora runs headless unless a display is there and --headless is not given;
--keep leaves the stand-in running and Vocora open for a person, and ends both when Vocora is closed.

Nothing outside the work folder is touched: the client gets a HOME, XDG folders and a runtime root of its own,
its microphone is the journey's voice (a file microphone, played in real time with every take) and its
loudspeaker a file.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

from drive import Drive, DriveError

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "service", "vocora_service.py")
CLIENT_UP_S = 30  # guards against a hang, wide enough for a loaded machine; how it ended is checked by its code
CLIENT_ENDS_S = 30


class StepFailed(Exception):
    pass


def utf16_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le", errors="replace")


def wait_for(done, seconds, every=0.05):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        time.sleep(every)
    return True


class Journey:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="vocora-journey-")
        self.home = os.path.join(self.work, "home")
        self.runtime = os.path.join(self.home, "run")
        self.state = os.path.join(self.work, "service")
        self.road_folder = os.path.join(self.runtime, "drive")
        for folder in (self.home, self.runtime, self.state, self.road_folder):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.road = Drive(os.path.join(self.road_folder, "road.sock"))
        with open(os.path.join(os.path.abspath(args.voice), "voice.json"), encoding="utf-8") as f:
            self.voice = json.load(f)
        self.service = None
        self.control = 0
        self.clients = []
        self.summary = {"song": self.voice["name"]}
        self.results = []  # (step, "ok" | "not wired" | "failed", note)
        self.started = time.monotonic()

    # --- the peers -------------------------------------------------------------------------------------

    def env(self):
        env = {
            "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": self.home + "/.config",
            "XDG_CACHE_HOME": self.home + "/.cache", "XDG_DATA_HOME": self.home + "/.local/share",
            "VOCORA_PLATFORM_ROOT": self.home + "/.platform", "TMPDIR": self.home, "PATH": "/usr/bin:/bin",
            "VOCORA_AV_DEVICES": os.path.join(self.home, "devices.json"),
            # SDL's own devices, should anything open the default ones, are files too.
            "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(self.home, "sdl-out.raw"),
            "SDL_DISKAUDIOFILEIN": os.path.join(self.home, "sdl-in.raw"),
        }
        if self.args.headless or not os.environ.get("DISPLAY"):
            env["VOCORA_DISPLAY"] = "headless"
        else:
            for key in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"):
                if key in os.environ:
                    env[key] = os.environ[key]
        for key, value in os.environ.items():  # the sanitizers' settings, when the build has them
            if key.startswith(("ASAN_", "LSAN_", "TSAN_", "UBSAN_")):
                env[key] = value
        return env

    def control_get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.control, path), timeout=10) as reply:
            return json.load(reply)

    def control_post(self, path, body=b"{}"):
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.control, path), data=body, method="POST")
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.read()

    def requests(self):
        return self.control_get("/_control/requests?since=0")["requests"]

    def start_vocora(self, *args, driven=False):
        env = self.env()
        if driven:  # the drive road: only the client the journey drives listens on it
            env["VOCORA_DRIVE"] = self.road.path
        process = subprocess.Popen([os.path.join(self.bin, "Vocora")] + list(args), env=env, cwd=self.home,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clients.append(process)
        return process

    def client_up(self, pid):
        folder = os.path.join(self.runtime, "vocora-platform", "windows")
        try:
            names = os.listdir(folder)
        except OSError:
            return False
        for name in names:
            if name.startswith("w-%d-" % pid) and name.endswith(".rec"):
                try:
                    with open(os.path.join(folder, name), "rb") as f:
                        if b"Cantix_COM_WND" in f.read():
                            return True
                except OSError:
                    pass
        return False

    def logs(self):
        text = []
        for root, _, files in os.walk(self.home):
            if "/Log" not in root:
                continue
            for name in sorted(files):
                if name.endswith(".log"):
                    text.append(utf16_text(os.path.join(root, name)))
        return "\n".join(text)

    def own_processes(self):
        """Processes left with this journey's HOME (Vocora, its helpers), the stand-in by its state folder."""
        left = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    environ = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if ("HOME=" + self.home).encode() in environ or self.state.encode() in cmdline:
                left.append(int(name))
        return left

    # --- the steps -------------------------------------------------------------------------------------

    def step_service(self):
        """the service stand-in starts with the demo catalogue"""
        self.service = subprocess.Popen(
            [sys.executable, "-B", SERVICE, "--state-dir", self.state, "--catalogue", self.args.catalogue,
             "--exit-with-parent", "--max-seconds", "3600" if self.args.keep else "600"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=open(os.path.join(self.work, "service.log"), "w"),
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        line = self.service.stdout.readline()
        if not line.strip().isdigit():
            raise StepFailed("the stand-in did not start (see %s/service.log)" % self.work)
        self.control = int(line)
        self.control_get("/_control/ping")
        with open(os.path.join(self.args.catalogue, "catalogue.json"), encoding="utf-8") as f:
            songs = json.load(f)["songs"]
        if not any(song["mid"] == self.voice["mid"] for song in songs):
            raise StepFailed("the catalogue has no %r" % self.voice["name"])
        return "control port %d, %d songs" % (self.control, len(songs))

    def step_seed(self):
        """the client's settings point at the stand-in"""
        result = subprocess.run([os.path.join(self.bin, "seed_client_config"), self.state], env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise StepFailed("seed_client_config: " + (result.stderr.strip() or "exit %d" % result.returncode))
        return result.stdout.strip()

    def step_devices(self):
        """the microphone is the recorded voice, played in real time with every take"""
        devices = {
            "microphones": [{"id": "file:" + self.voice["files"]["voice"], "name": "Recorded singer"}],
            "loudspeakers": [{"id": "file:" + os.path.join(self.home, "heard.raw"), "name": "Speaker file"}],
            "cameras": [],
        }
        with open(os.path.join(self.home, "devices.json"), "w", encoding="utf-8") as f:
            json.dump(devices, f, indent=1)
        return os.path.basename(self.voice["files"]["voice"])

    def step_start(self):
        """Vocora starts against the stand-in"""
        self.main = self.start_vocora(driven=True)
        if not wait_for(lambda: self.client_up(self.main.pid) or self.main.poll() is not None, CLIENT_UP_S):
            raise StepFailed("no client window after %d s" % CLIENT_UP_S)
        if self.main.poll() is not None:
            raise StepFailed("Vocora ended at start with code %d" % self.main.returncode)
        self.road.connect(CLIENT_UP_S, alive=lambda: self.main.poll() is None)
        return "pid %d, %s" % (self.main.pid, "headless" if self.env().get("VOCORA_DISPLAY") else "on screen")

    def step_keep(self):
        """Vocora is left to a person until it is closed"""
        print("  Vocora is open; the stand-in answers on 127.0.0.1:%d. Close Vocora to end." % self.control,
              flush=True)
        self.reap_main(None)
        return "closed with code %d" % self.main.returncode

    def reap_main(self, seconds):
        """Waits for the client to end (for ever when seconds is None) and keeps its peak memory."""
        end = None if seconds is None else time.monotonic() + seconds
        while self.main.returncode is None:
            pid, status, usage = os.wait4(self.main.pid, os.WNOHANG)
            if pid == self.main.pid:
                self.main.returncode = os.waitstatus_to_exitcode(status)
                self.summary["peak_rss_mib"] = usage.ru_maxrss / 1024.0
                break
            if end is not None and time.monotonic() > end:
                raise StepFailed("Vocora did not end within %d s" % seconds)
            time.sleep(0.02)

    def step_exit(self):
        """the client shuts down in its order and exits 0"""
        stopper = self.start_vocora("/exit")
        try:
            stopper.wait(CLIENT_ENDS_S)
        except subprocess.TimeoutExpired:
            raise StepFailed("the /exit start did not end within %d s" % CLIENT_ENDS_S)
        self.reap_main(CLIENT_ENDS_S)
        if stopper.returncode != 0 or self.main.returncode != 0:
            raise StepFailed("exit codes: /exit %d, client %d" % (stopper.returncode, self.main.returncode))
        logs = self.logs()
        at = 0
        for step in ("windows hidden", "exit report", "report thread stopped", "main window destroyed",
                     "loop ended", "engine shut down"):
            found = logs.find("Vocora step: " + step, at)
            if found < 0:
                raise StepFailed("the shutdown step %r is missing or out of order" % step)
            at = found
        return "exit code 0"

    def step_requests(self):
        """the stand-in's request log holds what the client asked"""
        log = self.requests()
        if not log:
            raise StepFailed("the client asked the stand-in nothing")
        cgis = sorted({r["path"].rsplit("/", 1)[-1] for r in log if r["listener"] == "api"})
        if "fcg_server_conf" not in cgis:
            raise StepFailed("the client did not ask for its server configuration: %s" % cgis)
        self.summary["requests"] = len(log)
        return "%d requests (%s)" % (len(log), ", ".join(cgis[:6]) + (", ..." if len(cgis) > 6 else ""))

    def step_nothing_left(self):
        """no process is left"""
        self.stop_service()
        if not wait_for(lambda: not self.own_processes(), 10):
            raise StepFailed("processes left: %s" % self.own_processes())
        return "none"

    def stop_service(self):
        if self.service and self.service.poll() is None:
            try:
                self.control_post("/_control/shutdown")
            except OSError:
                pass
            try:
                self.service.wait(10)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()

    # The journey's steps in order. None: the client does not have the windows this step is driven through yet.
    def steps(self):
        not_wired = None
        return [
            ("service", self.step_service),
            ("seed", self.step_seed),
            ("devices", self.step_devices),
            ("start", self.step_start),
            ("the demo user signs in through the scan-login page", not_wired),
            ("the song page's StartCantix opens the record-song dialog for %s" % self.voice["name"], not_wired),
            ("the song downloads: song info, CDN race, ranged downloads", not_wired),
            ("the take is sung with the lyrics and the score following", not_wired),
            ("the preview applies a reverb and a key shift", not_wired),
            ("the work is produced (.m4a, fast start) and published", not_wired),
            ("the local work and its record are gone", not_wired),
            ("keep", self.step_keep if self.args.keep else "skip"),
            ("exit", self.step_exit if not self.args.keep else "skip"),
            ("requests", self.step_requests),
            ("nothing left", self.step_nothing_left),
        ]

    def run(self):
        steps = [(name, run) for name, run in self.steps() if run != "skip"]
        failed = False
        for index, (name, run) in enumerate(steps, 1):
            title = run.__doc__ if callable(run) else name
            begun = time.monotonic()
            if run is None:
                self.results.append((title, "not wired", ""))
                print("[%2d/%d] %s: not wired yet" % (index, len(steps), title), flush=True)
                continue
            if failed and name not in ("requests", "nothing left"):
                self.results.append((title, "failed", "not run after a failed step"))
                print("[%2d/%d] %s: not run" % (index, len(steps), title), flush=True)
                continue
            try:
                note = run()
                self.results.append((title, "ok", note))
                print("[%2d/%d] %s: ok (%.1f s) %s" % (index, len(steps), title, time.monotonic() - begun, note),
                      flush=True)
            except (StepFailed, DriveError, OSError, subprocess.SubprocessError, ValueError) as error:
                failed = True
                self.results.append((title, "failed", str(error)))
                print("[%2d/%d] %s: FAILED: %s" % (index, len(steps), title, error), flush=True)
        self.cleanup()
        self.summary["seconds"] = time.monotonic() - self.started
        self.print_summary()
        if self.args.json:
            with open(self.args.json, "w", encoding="utf-8") as f:
                json.dump(dict(self.summary, steps=self.results), f, ensure_ascii=False, indent=1)
        return 1 if failed else 0

    def cleanup(self):
        self.road.close()
        for process in self.clients:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.stop_service()

    def print_summary(self):
        s = self.summary
        print("Summary:")
        print("  song:        %s" % s["song"])
        print("  score:       %s" % s.get("score", "not reached (the take is not wired yet)"))
        print("  share id:    %s" % s.get("share_id", "not reached (the publish is not wired yet)"))
        print("  stored work: %s" % s.get("stored_work", "not reached"))
        print("  time taken:  %.1f s" % s["seconds"])
        if "peak_rss_mib" in s:
            print("  client peak: %.1f MiB resident" % s["peak_rss_mib"])
        print("  steps:       %d ok, %d not wired yet, %d failed" % tuple(
            sum(1 for r in self.results if r[1] == kind) for kind in ("ok", "not wired", "failed")))
        if self.args.work or self.args.keep or any(r[1] == "failed" for r in self.results):
            print("  work folder: %s" % self.work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the folder of Vocora and seed_client_config")
    parser.add_argument("--catalogue", required=True, help="the demo catalogue folder (catalogue.json)")
    parser.add_argument("--voice", required=True, help="the journey voice folder (voice.json)")
    parser.add_argument("--work", help="work folder (default: a new temporary one, removed on success)")
    parser.add_argument("--keep", action="store_true", help="leave the stand-in running and Vocora open")
    parser.add_argument("--headless", action="store_true", help="show nothing even when a display is there")
    parser.add_argument("--json", help="also write the summary and the steps' results to this file")
    args = parser.parse_args()
    journey = Journey(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        code = journey.run()
    finally:
        journey.cleanup()
    if code == 0 and not args.work and not args.keep:
        shutil.rmtree(journey.work, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
