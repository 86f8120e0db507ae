#!/usr/bin/env python3
"""The karaoke journey end to end: the local service stand-in, then Vocora against it, driven through one song.

  journey.py --bin <folder of Vocora> --catalogue <demo catalogue> --voice <journey voice> [--keep] [--work DIR]
             [--program <an installed Vocora, such as <prefix>/bin/vocora>]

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
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request

from drive import Drive, DriveError
import screen

try:  # the checks of what the client made (its catalogue, the stored work, screenshots)
    import checks
except ImportError:
    checks = None

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "service", "vocora_service.py")
CLIENT_UP_S = 30  # guards against a hang, wide enough for a loaded machine; how it ended is checked by its code
CLIENT_ENDS_S = 30
STEP_S = 60  # one window or state to come; the take itself is paced in real time on top
LOGIN_WND, MAIN_WND, RECORD_WND = "VocoraScanLoginDlg", "CantixWnd", "RecordSongWnd"
SONG_PAGE = "FrameWebContainer0"  # the recommend tab, shown after the sign-in
MIC_NAME, MIC_UP3_NAME = "Recorded singer", "Recorded singer, 3 semitones up"
KEY_SHIFT, REVERB = 2, 11  # two semitones up; the KTV room (its setting's number)
CPU_WARNING, MIC_FAILED, SCORE_TOO_LOW = "cpu", "麦克风无法使用", "分数太低"
GOLDENS = os.path.join(HERE, "goldens")
SCREENSHOTS = os.path.join(HERE, "..", "..", "docs", "screenshots")  # the README's pictures of the screen
# What a screen golden leaves out (x, y, width, height, in the window): what moves (the take's clock, its progress
# bar, the blinking REC, the lyric and score windows over the video, the preview's clock) and the user's avatar.
SHOT_IGNORE = {
    "record-dialog-singing": [(12, 520, 110, 20), (0, 494, 720, 10), (0, 40, 720, 454)],
    "preview": [(0, 40, 720, 460), (0, 494, 720, 10), (12, 520, 110, 20)],
}
# The page text each window's golden must show where its page puts it (a selector of the page's own element):
# independent of the pages' look, and a blank page area fails.
PAGE_TEXT = {"login": "#demo-login", "main-window": "#sing-demo1", "publish-complete": "#work"}
PAGE_TEXT_VARIES = {"publish-complete"}  # the work's share id, new with every upload
README_SHOTS = {"login", "main-window", "take", "preview"}
SUNG_COLOUR = "f04f43"  # the lyric window's sung part
TEXT_INK = 0.02  # the least part of a text's box that differs from its background: text is drawn there
PAINTED_INK = 0.002  # a window's part that shows anything at all
TAKE_TAIL_MS = 4000  # the end of the song that the take's liveness check leaves out
SCORE_READ_S = 2.0  # a person reads the score before closing its window; it must be on the screen that long


class StepFailed(Exception):
    pass


class NotInClient(Exception):
    """The client does not have the window this step is driven through yet: the step is "not wired"."""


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
        self.program = os.path.abspath(args.program) if args.program else os.path.join(self.bin, "Vocora")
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
        self.picom = None
        self.control = 0
        self.clients = []
        self.summary = {"song": self.voice["name"]}
        self.reached = set()  # what the driven steps reached, for the steps that build on it
        self.notes = []
        self.shots = []
        self.upload = None
        self.local_works = []
        self.mic_name = MIC_NAME
        self.confirm = []  # parts of the questions the current step answers yes
        self.leave = []  # parts of the boxes the current step answers itself
        self.results = []  # (step, "ok" | "not wired" | "failed", note)
        self.eye = None  # the look at the X screen (--watch-screen)
        self.golden_names, self.golden_problems = [], []
        self.main_text_box = None
        self.freeze_file = os.path.join(self.work, "freeze-presenter")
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
        # A sanitizer build's options (its suppressions of outside libraries) reach the client too.
        for key in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if key in os.environ:
                env[key] = os.environ[key]
        if self.args.freeze_presenter:
            env["VOCORA_X11_FREEZE_FILE"] = self.freeze_file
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

    def tool_env(self):
        """Folders of the check program's own: run while the client runs, it must not write the client's settings."""
        env = self.env()
        home = os.path.join(self.work, "tools")
        os.makedirs(home, mode=0o700, exist_ok=True)
        env.update({"HOME": home, "XDG_RUNTIME_DIR": home, "XDG_CONFIG_HOME": home + "/.config",
                    "XDG_CACHE_HOME": home + "/.cache", "XDG_DATA_HOME": home + "/.local/share",
                    "VOCORA_PLATFORM_ROOT": home + "/.platform", "TMPDIR": home})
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
        # Its standard error is kept: a sanitizer build reports there, and a failed exit step shows it.
        process = subprocess.Popen([self.program] + list(args), env=env, cwd=self.home,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(self.client_stderr(len(self.clients)), "w"))
        self.clients.append(process)
        return process

    def client_stderr(self, index):
        return os.path.join(self.work, "client-%d.stderr" % index)

    def sanitizer_report(self, index):
        """The first lines of a sanitizer's report in that client's standard error, or ''."""
        try:
            with open(self.client_stderr(index), errors="replace") as f:
                text = f.read()
        except OSError:
            return ""
        at = min((i for i in (text.find("ERROR: "), text.find("runtime error: ")) if i >= 0), default=-1)
        return "" if at < 0 else text[at:at + 3000]

    def state_folder(self):
        """The platform's state folder the client took: the first of its names that is a private folder of ours."""
        for n in range(0, 10):
            path = os.path.join(self.runtime, "vocora-platform" + ("-%d" % n if n else ""))
            try:
                st = os.lstat(path)
            except OSError:
                return None
            if stat.S_ISDIR(st.st_mode) and st.st_uid == os.getuid() and not st.st_mode & 0o077:
                return path
        return None

    def squat_state_folder(self):
        """Another local user makes the state folder's first name before the client starts: open to everyone,
        and owned by another uid where the journey runs as root."""
        path = os.path.join(self.runtime, "vocora-platform")
        os.mkdir(path)
        os.chmod(path, 0o777)
        if os.getuid() == 0:
            os.chown(path, 4242, 4242)

    def client_up(self, pid):
        state = self.state_folder()
        if not state:
            return False
        folder = os.path.join(state, "windows")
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

    def step_desktop(self):
        """the desktop composites (picom, xrender: there is no GPU)"""
        if not os.environ.get("DISPLAY"):
            raise StepFailed("--picom needs a display (run under xvfb-run)")
        self.picom = subprocess.Popen(["picom", "--backend", "xrender"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(self.work, "picom.log"), "w"))
        if self.picom.poll() is not None:
            raise StepFailed("picom ended at once (see %s/picom.log)" % self.work)
        return "display %s" % os.environ["DISPLAY"]

    def step_watch(self):
        """the X screen is grabbed several times a second (XGetImage of the root)"""
        if not os.environ.get("DISPLAY"):
            raise StepFailed("--watch-screen needs a display (run under xvfb-run)")
        tool = os.path.join(self.bin, "screen_watch")
        try:
            self.eye = screen.Screen(tool, every_ms=100)
        except (OSError, screen.ScreenError) as error:
            raise StepFailed("cannot watch the screen: %s" % error)
        self.watch_started = time.monotonic()
        if self.args.goldens and os.environ.get("VOCORA_UPDATE_GOLDENS") == "1":
            os.makedirs(SCREENSHOTS, exist_ok=True)
        return "display %s, every 100 ms" % os.environ["DISPLAY"]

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
        """the microphones are the recorded voice and the same 3 semitones up, played in real time"""
        self.write_devices([("voice", MIC_NAME), ("voice_up3", MIC_UP3_NAME)], MIC_NAME)
        return "%s (and %s, for the low score)" % tuple(os.path.basename(self.voice["files"][key])
                                                        for key in ("voice", "voice_up3"))

    def step_start(self):
        """Vocora starts against the stand-in"""
        if self.args.squatted_state:
            self.squat_state_folder()
        self.main = self.start_vocora(driven=True)
        if not wait_for(lambda: self.client_up(self.main.pid) or self.main.poll() is not None, CLIENT_UP_S):
            raise StepFailed("no client window after %d s" % CLIENT_UP_S)
        if self.main.poll() is not None:
            raise StepFailed("Vocora ended at start with code %d" % self.main.returncode)
        self.road.connect(CLIENT_UP_S, alive=lambda: self.main.poll() is None)
        squatted = ""
        if self.args.squatted_state:
            taken = self.state_folder()
            if not taken or os.path.basename(taken) == "vocora-platform":
                raise StepFailed("the client did not leave the squatted state folder (it took %s)" % taken)
            squatted = ", the state folder another user made first refused (%s taken)" % os.path.basename(taken)
        return "pid %d, %s%s" % (self.main.pid, "headless" if self.env().get("VOCORA_DISPLAY") else "on screen",
                                 squatted)

    # --- driving the client as a person would ------------------------------------------------------------

    def visible(self, window, path):
        try:
            found = self.road.find(window, path)
        except DriveError:
            return False
        return found["found"] and found["visible"]

    def text(self, window, path):
        return self.road.find(window, path).get("text", "")

    def shown(self, window):
        return any(w["name"] == window and w["visible"] for w in self.road.windows())

    def usable(self, window):
        """Shown and taking input (no modal box over it)."""
        return any(w["name"] == window and w["visible"] and w["enabled"] for w in self.road.windows())

    def page_click(self, window, frame, selector, seconds=STEP_S):
        """Clicks the page element as a person does, once the page in the frame has it."""
        sel = json.dumps(selector)
        self.until("%s in the page of %s" % (selector, window),
                   lambda: self.try_script(window, frame, "if (!document.querySelector(%s)) throw 'not yet'" % sel),
                   seconds)
        self.road.script(window, "document.querySelector(%s).click()" % sel, path=frame)

    def try_script(self, window, frame, script):
        try:
            self.road.script(window, script, path=frame)
            return True
        except DriveError:
            return False

    def until(self, what, done, seconds, every=0.1):
        """Waits for done(), answering on the way the boxes and the device test a person meets."""
        end = time.monotonic() + seconds
        while True:
            self.answer_boxes()
            result = done()
            if result:
                return result
            if self.main.poll() is not None:
                raise StepFailed("Vocora ended (code %d) while waiting for %s" % (self.main.returncode, what))
            if time.monotonic() > end:
                raise StepFailed("%s: not within %d s" % (what, seconds))
            time.sleep(every)

    def answer_boxes(self):
        """A busy machine's warning is answered "continue"; a microphone that cannot be opened (a fresh client
        tries the system's) is told, and the device test that follows gets the journey's microphone."""
        if self.shown("MessageBoxWnd"):
            text = self.text("MessageBoxWnd", "text")
            if SCORE_TOO_LOW in text or any(part in text for part in self.leave):
                return  # the step answers it
            if any(part in text for part in self.confirm):
                pass  # a question the step expects, answered yes
            elif CPU_WARNING in text.lower():
                self.notes.append("the busy-machine warning answered")
            elif MIC_FAILED in text:
                self.notes.append("the system microphone failed; the device test chose %r" % self.mic_name)
            else:
                raise StepFailed("the client said: %s" % text)
            self.road.click("MessageBoxWnd", "okBtn")
            self.road.wait_for("the box to close", lambda: not self.shown("MessageBoxWnd")
                               or self.text("MessageBoxWnd", "text") != text, STEP_S)
            return
        if self.usable("DeviceTestWnd") and self.visible("DeviceTestWnd", "Btn_Next"):
            self.choose("DeviceTestWnd", "Combo2_CaptureDevice", self.mic_name)
            # Next once the input level has moved: the test asks about a silent microphone otherwise.
            self.road.wait_for("the microphone's level", lambda: self.level("DeviceTestWnd", "Slider_CaptureDec") >= 10,
                               STEP_S)
            self.road.click("DeviceTestWnd", "Btn_Next")
            self.road.wait_for("the device test's camera page",
                               lambda: self.visible("DeviceTestWnd", "Btn_Next_Video"), STEP_S)
            self.road.click("DeviceTestWnd", "Btn_Next_Video")

    def answer_box_of(self, window):
        """A box over the device test while it is being set: a microphone that failed or a busy machine."""
        if self.shown("MessageBoxWnd"):
            text = self.text("MessageBoxWnd", "text")
            if MIC_FAILED in text or CPU_WARNING in text.lower():
                self.road.click("MessageBoxWnd", "okBtn")
        return False

    def level(self, window, slider):
        detail = self.road.find(window, slider).get("detail", "")
        return int(detail) if detail.isdigit() else 0

    def combo_rows(self, window, combo):
        detail = self.road.find(window, combo)["detail"]
        return int(detail.rsplit("(", 1)[1].split()[0]) if "items)" in detail else 0

    def choose(self, window, combo, item):
        """Opens the drop-down and clicks its rows in turn until the box shows the item, as a person looks for
        it in the list; a row whose device fails to open brings a box, which is answered, and a row that is
        another device is passed over."""
        rows = self.combo_rows(window, combo)
        for row in range(rows):
            self.road.wait_for("%s to take input" % window, lambda: self.usable(window) or self.answer_box_of(window),
                               STEP_S)
            if self.text(window, combo) == item:
                return
            self.road.click(window, combo)
            self.road.wait_window("", STEP_S)  # the drop-down list has no layout name
            box = self.road.find("", "-")["rect"]
            row_height = (box[3] - box[1]) // rows
            self.road.click("", "-", at=[10, row * row_height + row_height // 2])
            wait_for(lambda: self.text(window, combo) == item or self.shown("MessageBoxWnd"), 2)
            if self.shown("MessageBoxWnd") and MIC_FAILED in self.text("MessageBoxWnd", "text"):
                self.road.click("MessageBoxWnd", "okBtn")
        if self.text(window, combo) != item:
            raise StepFailed("%s offers no %r (it shows %r)" % (combo, item, self.text(window, combo)))

    def snapshot(self, window, name):
        """The window's surface, compared with its golden in the desktop variant."""
        path = os.path.join(self.work, "shots", name + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.road.snapshot(window, path)
        self.shots.append((name, path))
        return path

    # --- what the X screen shows (--watch-screen) -------------------------------------------------------

    def window_on_screen(self, name):
        """The shown window of that name: its rectangle on the screen and its X window."""
        for w in self.road.windows():
            if w["name"] == name and w["visible"]:
                return w["rect"], w.get("xid", 0)
        raise StepFailed("no shown window %s" % name)

    def until_painted(self, what, rect, ink, seconds=STEP_S, xid=0):
        """Waits until the screen (or, with xid, that X window's own picture) shows something in rect; fails
        with what it showed last."""
        last = [0.0]

        def painted():
            last[0] = self.eye.ink(rect, xid)
            return last[0] >= ink
        try:
            self.until(what + " painted on the screen", painted, seconds)
        except StepFailed:
            raise StepFailed("%s is blank on the screen (%.4f of it drawn within %d s)" % (what, last[0], seconds))

    def page_text_box(self, window, frame, selector):
        """Where the page in the frame puts the text of its element `selector`, on the screen: asked of the page
        itself (its layout), so the box follows the page whatever it looks like. The page answers one question
        at a time (a script that throws or not): each side is found by halving."""
        frame_rect = self.road.find(window, frame)["rect"]
        box = ("(function(){var e=document.querySelector(%s); if (!e) return null; var g=document.createRange();"
               " g.selectNodeContents(e); return g.getBoundingClientRect();})()" % json.dumps(selector))
        if not self.try_script(window, frame, "if (!%s) throw 'no text'" % box):
            raise StepFailed("the page in %s has no %s" % (window, selector))
        sides = []
        for side in ("left", "top", "right", "bottom"):
            low, high = -1, 8192  # the side lies in (low, high]
            while high - low > 1:
                mid = (low + high) // 2
                if self.try_script(window, frame, "if (!(%s.%s <= %d)) throw 0" % (box, side, mid)):
                    high = mid
                else:
                    low = mid
            sides.append(high)
        left, top, right, bottom = sides
        return [frame_rect[0] + left, frame_rect[1] + top, frame_rect[0] + right, frame_rect[1] + bottom]

    def screen_golden(self, name, rect, text_box=None, xid=0):
        """The window's part of the screen at a stable point against its golden; its page's text box (screen
        coordinates) must be drawn in the shot and in the golden. VOCORA_UPDATE_GOLDENS=1 remakes both and the
        README's picture of the same name."""
        path = os.path.join(self.work, "shots", name + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.eye.save(path, rect)
        golden = os.path.join(GOLDENS, name + ".png")
        ignore = list(SHOT_IGNORE.get(name, ()))
        if text_box and name in PAGE_TEXT_VARIES:  # drawn, but not the same text every run
            ignore.append((text_box[0] - rect[0], text_box[1] - rect[1], text_box[2] - text_box[0],
                           text_box[3] - text_box[1]))
        ok, detail = checks.compare_golden(path, golden, max_fraction=0.002, ignore=ignore)
        if not ok:
            self.golden_problems.append("%s: %s" % (name, detail))
        if text_box:
            inside = [text_box[0] - rect[0], text_box[1] - rect[1], text_box[2] - rect[0], text_box[3] - rect[1]]
            for what, picture in (("the screen", path), ("the golden", golden)):
                try:
                    drawn = checks.ink(picture, inside)
                except (OSError, ValueError) as error:
                    drawn, what = 0.0, "%s (%s)" % (what, error)
                if drawn < TEXT_INK:
                    self.golden_problems.append("%s: the page's text %s is not drawn in %s (%.4f of its box)" % (
                        name, PAGE_TEXT.get(name), what, drawn))
        self.readme_shot(name, rect)
        self.golden_names.append(name)

    def readme_shot(self, name, rect):
        if os.environ.get("VOCORA_UPDATE_GOLDENS") == "1" and name in README_SHOTS:
            self.eye.save(os.path.join(SCREENSHOTS, name + ".png"), rect, half=True)

    def screen_page(self, window, frame, name, seconds=STEP_S):
        """The page of the window's frame is drawn on the screen: its known text where the page puts it. Then,
        with --goldens, the window against its golden. The window's rectangle is read once the page is drawn
        (a page may size its window)."""
        selector = PAGE_TEXT[name]
        end = time.monotonic() + seconds
        drawn, box = 0.0, None
        while True:
            self.answer_boxes()
            try:
                box = self.page_text_box(window, frame, selector)
                if box[2] > box[0] and box[3] > box[1]:
                    drawn = self.eye.ink(box)
                    if drawn >= TEXT_INK:
                        break
            except StepFailed:
                pass  # not loaded yet
            if time.monotonic() > end:
                seen = os.path.join(self.work, "blank-%s.png" % window)
                self.eye.save(seen)
                raise StepFailed("the page of %s is blank on the screen: its text %s %s within %d s (the screen: %s)"
                                 % (window, selector, "drawn in %.4f of its box %s" % (drawn, box) if box
                                    else "not there", seconds, seen))
            time.sleep(0.1)
        if self.args.goldens:
            rect, _ = self.window_on_screen(window)
            self.screen_golden(name, rect, box)
        return box

    def take_is_live(self):
        """What the screen showed of the take: the clock ticking, the sung part of the lyric line advancing."""
        notes, failures = [], []
        for name, check in (("clock", screen.ticks_every_second), ("lyric", screen.edge_moves)):
            seen = self.eye.series(name)
            # Up to the song's last seconds: its last line stands sung through the end, as its clock at 00:20.
            end = seen[0][0] + self.voice["duration_ms"] - TAKE_TAIL_MS if seen else 0
            ok, detail = check([(t, v) for t, v in seen if t <= end])
            (notes if ok else failures).append(detail)
        count, gap = self.eye.grabs()
        ok, detail = screen.grab_rate(count, gap, time.monotonic() - self.watch_started)
        (notes if ok else failures).append(detail)
        return failures, notes

    def write_devices(self, mics, chosen):
        devices = {
            "microphones": [{"id": "file:" + self.voice["files"][key], "name": name} for key, name in mics],
            "loudspeakers": [{"id": "file:" + os.path.join(self.home, "heard.raw"), "name": "Speaker file"}],
            "cameras": [],
        }
        # Whole or not at all: the client reads the file when it is moved into place (as a device appears at once).
        path = os.path.join(self.home, "devices.json")
        with open(path + ".new", "w", encoding="utf-8") as f:
            json.dump(devices, f, indent=1)
        os.replace(path + ".new", path)
        self.mic_name = chosen

    def find_files(self, suffix):
        found = []
        for root, _, files in os.walk(self.home):
            found += [os.path.join(root, n) for n in files if n.endswith(suffix)]
        return found

    def score_after_take(self):
        self.until("the preview after the take", lambda: self.visible(RECORD_WND, "FrmPreviewContainer"),
                   STEP_S + self.voice["duration_ms"] / 1000.0)
        self.until("the rank tip", lambda: self.shown("ScoreRankWnd"), STEP_S)
        score = self.text("ScoreRankWnd", "BigScoreText")
        if self.eye:
            self.score_on_screen()
        self.road.click("ScoreRankWnd", "BtnClose")
        return int(score) if score.isdigit() else score

    def score_on_screen(self):
        """The score window stays until it is closed: a person reads it first. It must be drawn on the screen all
        that time, one picture."""
        rect, _ = self.window_on_screen("ScoreRankWnd")
        self.until_painted("the score window", rect, PAINTED_INK)
        self.eye.watch("score", "hash", rect)
        time.sleep(SCORE_READ_S)
        seen = self.eye.series("score")
        ok, detail = screen.visible_for(seen, seen[-1][1] if seen else None, SCORE_READ_S * 1000 * 0.75)
        if not ok:
            raise StepFailed("the score window did not stay on the screen: " + detail)
        if self.args.goldens:
            self.screen_golden("score", rect)
        self.notes.append("the score window " + detail)

    def box_on_screen(self, what):
        """A box is drawn on the screen, its text included, before it is answered."""
        rect, _ = self.window_on_screen("MessageBoxWnd")
        text = self.road.find("MessageBoxWnd", "text")["rect"]
        self.until_painted(what + "'s text", text, TEXT_INK)
        if os.environ.get("VOCORA_JOURNEY_PEEK"):
            self.eye.save(os.path.join(self.work, "box.png"), rect)

    def needs(self, what):
        if what not in self.reached:
            raise NotInClient("needs %s" % what)

    # --- the middle of the journey ----------------------------------------------------------------------

    def step_sign_in(self):
        """the demo user signs in through the scan-login page"""
        try:
            self.road.wait_window(LOGIN_WND, 10, visible=False)
        except DriveError:
            raise NotInClient("the client opens no login window yet")
        self.road.wait_window(LOGIN_WND, STEP_S)
        if self.eye:
            self.screen_page(LOGIN_WND, "BrowserFrame", "login")
        self.page_click(LOGIN_WND, "BrowserFrame", "#demo-login")
        self.road.wait_window(MAIN_WND, STEP_S)
        self.until("the login window to go", lambda: not self.shown(LOGIN_WND), STEP_S)
        self.reached.add("sign-in")
        if self.eye:
            # Before the next input, as a person waits to see the page.
            self.main_text_box = self.screen_page(MAIN_WND, SONG_PAGE, "main-window")
            return "the main window is shown, its page drawn on the screen"
        return "the main window is shown"

    def step_start_song(self):
        """the song page's StartCantix opens the record-song dialog"""
        self.needs("sign-in")
        # Right after sign-in, as a person would: a song asked for before the CDN information has come waits for it.
        self.page_click(MAIN_WND, SONG_PAGE, "#sing-demo1")
        self.until("the record-song dialog", lambda: self.shown(RECORD_WND), STEP_S)
        title = self.road.find(RECORD_WND, "-")["detail"]  # the window's title
        if self.voice["name"] not in title:
            raise StepFailed("the dialog is for %r" % title)
        self.reached.add("dialog")
        if self.eye and self.args.picom:
            self.page_under_dialog()
            return title + ", the page still drawn under it"
        return title

    def page_under_dialog(self):
        """Under a compositor each window keeps its own picture: the main window's, grabbed from the X server,
        still shows its page's text while the record dialog lies over it."""
        rect, xid = self.window_on_screen(MAIN_WND)
        box = self.main_text_box
        inside = [box[0] - rect[0], box[1] - rect[1], box[2] - rect[0], box[3] - rect[1]]
        self.until_painted("the main window's page under the record dialog", inside, TEXT_INK, xid=xid)

    def step_download(self):
        """the song downloads: song info, CDN race, ranged downloads"""
        self.needs("dialog")
        self.until("the download and the devices", lambda: self.visible(RECORD_WND, "FrmRecordingContainer"),
                   STEP_S)
        log = self.requests()
        cgis = {r["path"].rsplit("/", 1)[-1] for r in log if r["listener"] == "api"}
        if "fcg_song_info" not in cgis:
            raise StepFailed("no song info asked: %s" % sorted(cgis))
        racers = sorted({r["listener"] for r in log if r["path"].endswith("vocora_cdn_test.dat")})
        if len(racers) < 2:
            raise StepFailed("no CDN race (test file asked of %s)" % racers)
        song = self.song()
        ranged = [r for r in log if r["path"] in (song["files"]["accompany"]["path"],) and r["status"] == 206
                  and "bytes=" in str(r.get("headers", {}).get("Range", ""))]
        if len(ranged) < 2:
            raise StepFailed("the accompaniment was not fetched in ranges (%d ranged requests)" % len(ranged))
        missing = [tail for tail in (".zrc", ".note", ".jpg") if not any(
            self.voice["mid"] in f for f in self.find_files(tail))]
        if missing:
            raise StepFailed("no %s of the song on disk" % ", ".join(missing))
        self.reached.add("download")
        return "song info, CDN race of %s, %d ranged downloads; lyrics, notes, album picture" % (
            "/".join(racers), len(ranged))

    def step_take(self):
        """the take is sung with a key shift and a reverb, the score following"""
        self.needs("download")
        self.until("the take", lambda: self.visible(RECORD_WND, "FrmRecordingContainer")
                   and "checked" in self.road.find(RECORD_WND, "Record_RecordSong")["detail"], STEP_S)
        if self.eye:
            if self.args.freeze_presenter:
                open(self.freeze_file, "w").close()
            dialog, _ = self.window_on_screen(RECORD_WND)
            self.eye.watch("clock", "hash", self.road.find(RECORD_WND, "recordCurPos")["rect"])
            # The lyric window lies over the dialog's video, between its title and the score window (whose
            # graph has the sung colour too) or the controls.
            bottom = dialog[3] - 75
            if self.shown("ScoreShowWnd"):
                bottom = min(bottom, self.window_on_screen("ScoreShowWnd")[0][1])
            self.eye.watch("lyric", "edge", [dialog[0] + 10, dialog[1] + 70, dialog[2] - 10, bottom],
                           "%s 40" % SUNG_COLOUR)
        if self.args.goldens and self.eye:
            self.until("the take under way", lambda: self.text(RECORD_WND, "recordCurPos")[:5] >= "00:01", STEP_S)
            self.screen_golden("record-dialog-singing", dialog)
        self.road.click(RECORD_WND, "Record_BtnTuning")
        self.road.wait_window("TuningWnd", STEP_S)
        for _ in range(KEY_SHIFT):
            self.road.click("TuningWnd", "BtnTuneUp")
        self.until("the key +%d" % KEY_SHIFT, lambda: self.text("TuningWnd", "StaticTune") == "+%d" % KEY_SHIFT,
                   STEP_S)
        self.road.click(RECORD_WND, "Record_BtnCaptureFilter")
        self.road.wait_window("CaptureFilterSetting", STEP_S)
        self.road.click("CaptureFilterSetting", "BtnKTV")
        self.until("the KTV reverb", lambda: "checked" in self.road.find("CaptureFilterSetting", "BtnKTV")["detail"],
                   STEP_S)
        if not self.shown("ScoreShowWnd"):
            raise StepFailed("no score bar beside the take")
        if self.eye and self.args.goldens:
            self.until("the take half sung", lambda: self.text(RECORD_WND, "recordCurPos")[:5] >= "00:08", STEP_S)
            self.readme_shot("take", dialog)
        if self.eye:
            self.until("the preview after the take", lambda: self.visible(RECORD_WND, "FrmPreviewContainer"),
                       STEP_S + self.voice["duration_ms"] / 1000.0)
            failures, notes = self.take_is_live()
            if self.args.freeze_presenter:
                if not failures:
                    raise StepFailed("the presenter was frozen, yet the screen looked live: " + "; ".join(notes))
                self.reached.add("frozen")
                return "the frozen presenter was caught: " + "; ".join(failures)
            if failures:
                raise StepFailed("the take was not live on the screen: " + "; ".join(failures))
            self.notes.extend(notes)
        self.summary["score"] = self.score_after_take()
        self.reached.add("take")
        return "key +%d, KTV reverb; score %s" % (KEY_SHIFT, self.summary["score"])

    def step_preview(self):
        """the preview (its first 5 s) plays the take with the effects"""
        self.needs("take")
        self.until("5 s of the preview", lambda: self.text(RECORD_WND, "previewCurPos") >= "00:05", STEP_S)
        if self.eye and self.args.goldens:
            rect, _ = self.window_on_screen(RECORD_WND)
            self.screen_golden("preview", rect)
        return self.text(RECORD_WND, "previewCurPos")

    def step_publish(self):
        """the work is produced (.m4a, fast start) and published"""
        self.needs("take")
        before = len(self.uploads())
        self.road.click(RECORD_WND, "Preview_BtnShare")
        self.road.wait_window("PublishWnd", STEP_S)
        if self.eye:
            rect, _ = self.window_on_screen("PublishWnd")
            self.until_painted("the publish form", rect, TEXT_INK)
            if self.args.goldens:
                self.screen_golden("publish-form", rect)
        self.road.click("PublishWnd", "okbtn")
        self.road.wait_window("PublishCompleteWnd", STEP_S * 2)
        self.until("the publish-complete title", lambda: self.text("PublishCompleteWnd", "StaticTitle") == "发布成功",
                   STEP_S)
        if self.eye:
            self.screen_page("PublishCompleteWnd", "BrowserFrame", "publish-complete")
        uploads = self.uploads()
        if len(uploads) <= before:
            raise StepFailed("the stand-in stored no work")
        self.upload = uploads[-1]
        if self.upload.get("result") != 0 or not self.upload.get("sha1_ok"):
            raise StepFailed("the upload: result %s, SHA-1 %s" % (self.upload.get("result"),
                                                                 "ok" if self.upload.get("sha1_ok") else "differs"))
        self.local_works = [f for f in self.find_files(self.upload["head"]["postfix"]) if "/service/" not in f]
        self.summary["share_id"] = self.upload.get("share_id")
        self.summary["stored_work"] = self.upload["stored"]
        self.road.click("PublishCompleteWnd", "BtnClose")
        self.until("the record-song dialog to close", lambda: not self.shown(RECORD_WND), STEP_S)
        self.reached.add("publish")
        return "share id %s, %s" % (self.summary["share_id"], self.upload["head"]["postfix"])

    def step_stored_work(self):
        """the stored work is the one sent, plays for the take's length and holds the voice over the music"""
        self.needs("publish")
        if checks is None:
            raise NotInClient("the journey's checks are not in the tree")
        tool = checks.find_tool(self.bin)
        music = checks.accompaniment_of(self.args.catalogue, self.voice["mid"])
        # A take sung to the end is as long as its accompaniment decodes, a little more than the song's nominal length.
        take_ms = self.voice["duration_ms"]
        if tool:
            ok, lengths = checks.decoded_ms(tool, music, env=self.tool_env())
            if ok:
                take_ms = lengths
        ok, detail = checks.stored_work(self.upload["stored"], self.upload["head"]["sha1"], take_ms)
        if not ok:
            raise StepFailed(detail)
        notes = [detail]
        self.summary["stored_duration_s"] = self.probe_seconds(self.upload["stored"])
        if tool:
            ok, detail = checks.work_audio(tool, self.upload["stored"], self.voice["files"]["voice"], music, REVERB,
                                           KEY_SHIFT, env=self.tool_env())
            if not ok:
                raise StepFailed(detail)
            notes.append(detail)
        else:
            notes.append("no journey_check program: the audio is not compared")
        return "; ".join(notes)

    def step_local_gone(self):
        """the local work and its catalogue record are gone"""
        self.needs("publish")
        left = [f for f in self.local_works if os.path.exists(f)]
        if left:
            raise StepFailed("the local work is still there: %s" % left)
        tool = checks.find_tool(self.bin) if checks else None
        dats = self.find_files("CantixDataInfo.dat")
        if not tool or not dats:
            return "file gone (%s)" % ("no catalogue file" if tool else "the catalogue is not read: no journey_check")
        ok, detail = checks.local_work_gone(tool, dats[0], pid=self.upload["control"]["pid"], env=self.env())
        if not ok:
            raise StepFailed(detail)
        return "file and record gone: " + detail

    def step_low_score(self):
        """the same voice 3 semitones up scores low"""
        self.needs("publish")
        high = self.summary.get("score")
        # The first microphone is unplugged. A person waits until the client has seen it go: its device test
        # (hidden since the first take) lists one microphone less and has forgotten the lost one; the song then
        # opens the device test, which offers the other.
        before = self.combo_rows("DeviceTestWnd", "Combo2_CaptureDevice")
        self.write_devices([("voice_up3", MIC_UP3_NAME)], MIC_UP3_NAME)
        unplugged = time.monotonic()
        self.until("the client to see the microphone go",
                   lambda: self.combo_rows("DeviceTestWnd", "Combo2_CaptureDevice") == before - 1, STEP_S)
        self.notes.append("the client saw the microphone go in %.1f s" % (time.monotonic() - unplugged))
        self.page_click(MAIN_WND, SONG_PAGE, "#sing-demo1")
        self.until("the record-song dialog again", lambda: self.shown(RECORD_WND), STEP_S)
        self.until("the take", lambda: self.visible(RECORD_WND, "FrmRecordingContainer")
                   and "checked" in self.road.find(RECORD_WND, "Record_RecordSong")["detail"], STEP_S)
        # The take runs out; the client then tells a score too low to publish, or shows it on the rank tip.
        told = []

        def ended():
            if self.shown("MessageBoxWnd") and SCORE_TOO_LOW in self.text("MessageBoxWnd", "text"):
                told.append(self.text("MessageBoxWnd", "text"))
                if self.eye:
                    self.box_on_screen("the too-low box")
                self.road.click("MessageBoxWnd", "okBtn")
                return True
            return self.shown("ScoreRankWnd")
        self.until("the end of the take", ended, STEP_S + self.voice["duration_ms"] / 1000.0)
        if told:
            low = "too low (%s)" % told[0]
        else:
            low = self.text("ScoreRankWnd", "BigScoreText")
            self.road.click("ScoreRankWnd", "BtnClose")
            low = int(low) if low.isdigit() else low
        self.summary["score_up3"] = low
        # Closing drops what the dialog holds (after a score too low, the next take the client began by itself).
        self.until("the record-song dialog to take input", lambda: self.usable(RECORD_WND), STEP_S)
        self.confirm = ["关闭录制"]
        self.road.click(RECORD_WND, "BtnClose")
        self.until("the record-song dialog to close", lambda: not self.shown(RECORD_WND), STEP_S)
        self.confirm = []
        if not isinstance(high, int) or not (told or (isinstance(low, int) and low < high / 2)):
            raise StepFailed("score %s for the voice, %s for it 3 semitones up" % (high, low))
        return "score %s (the voice: %s)" % (low, high)

    def step_goldens(self):
        """the screenshots match their goldens"""
        if checks is None:
            raise NotInClient("the journey's checks are not in the tree")
        if not self.eye:
            raise StepFailed("--goldens needs --watch-screen: the goldens are of the screen")
        if not self.golden_names:
            raise StepFailed("no screenshot was taken")
        if self.golden_problems:
            raise StepFailed("; ".join(self.golden_problems))
        remade = os.environ.get("VOCORA_UPDATE_GOLDENS") == "1"
        return ("remade: " if remade else "") + ", ".join(self.golden_names)

    def song(self):
        with open(os.path.join(self.args.catalogue, "catalogue.json"), encoding="utf-8") as f:
            return next(s for s in json.load(f)["songs"] if s["mid"] == self.voice["mid"])

    def uploads(self):
        return self.control_get("/_control/uploads")["uploads"]

    def probe_seconds(self, path):
        result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL)
        try:
            return float(result.stdout.strip())
        except ValueError:
            return None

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
            report = self.sanitizer_report(self.clients.index(self.main))
            raise StepFailed("exit codes: /exit %d, client %d%s" % (stopper.returncode, self.main.returncode,
                                                                    "\n" + report if report else ""))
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
        # The client's start, its start-up stage (technical kind 7, stage 1) and its exit reached the service.
        def items(cgi):
            return [item for r in log if r["path"].endswith("/" + cgi) for item in r.get("items", [])]
        events = [item.get("cmd") for item in items("fcg_cvdc_report")]
        for cmd in ("startapp", "exit"):
            if cmd not in events:
                raise StepFailed("no %r report among the product events %s" % (cmd, sorted(set(map(str, events)))))
        stages = [item for item in items("fcg_pctech_report") if item.get("data1") == "7"]
        if not stages:
            raise StepFailed("no start-up stage among the technical reports")
        self.summary["requests"] = len(log)
        return "%d requests (%s)" % (len(log), ", ".join(cgis[:6]) + (", ..." if len(cgis) > 6 else ""))

    def step_no_secrets_logged(self):
        """the logs hold none of the demo user's keys and are closed to other users"""
        secrets_seen = set()
        with open(os.path.join(self.args.catalogue, "catalogue.json"), encoding="utf-8") as f:
            for user in json.load(f).get("users", []):
                secrets_seen.add(str(user.get("openkey", "")))
        secrets_seen.add(str(self.control_get("/_control/config").get("vkey", "")))
        # What the client sent as keys (the web key the login gave it, the CDN key, session keys, cookies).
        for r in self.requests():
            for name, value in list(r.get("query", {}).items()) + list(r.get("cookies", {}).items()):
                if name.lower() in ("openkey", "vkey", "skey", "g_tk_openkey", "key", "token"):
                    secrets_seen.add(str(value))
        secrets_seen = {s for s in secrets_seen if len(s) >= 6}
        if not secrets_seen:
            raise StepFailed("no keys of the demo user to look for")
        logs = self.logs()
        # Each found key with the text before it, so the line that carries it can be told.
        found = sorted("%r<key>" % logs[max(0, logs.find(s) - 60):logs.find(s)] for s in secrets_seen if s in logs)
        if found:
            raise StepFailed("the logs hold %d key(s) in the clear: %s" % (len(found), ", ".join(found)))
        opened = []
        for root, dirs, files in os.walk(self.home):
            for name in dirs + files:
                path = os.path.join(root, name)
                if "/Log" in path and not os.path.islink(path) and os.lstat(path).st_mode & 0o077:
                    opened.append(path)
        if opened:
            raise StepFailed("logs open to other users: %s" % opened[:3])
        return "%d keys looked for, none found" % len(secrets_seen)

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
        return [
            ("desktop", self.step_desktop if self.args.picom else "skip"),
            ("watch", self.step_watch if self.args.watch_screen else "skip"),
            ("service", self.step_service),
            ("seed", self.step_seed),
            ("devices", self.step_devices),
            ("start", self.step_start),
            ("sign in", self.step_sign_in),
            ("start the song", self.step_start_song),
            ("download", self.step_download),
            ("take", self.step_take),
            ("preview", self.step_preview),
            ("publish", self.step_publish),
            ("stored work", self.step_stored_work),
            ("local copy gone", self.step_local_gone),
            ("low score", self.step_low_score if self.args.second_take and not self.args.one_take else "skip"),
            ("goldens", self.step_goldens if self.args.goldens else "skip"),
            ("keep", self.step_keep if self.args.keep else "skip"),
            ("exit", self.step_exit if not self.args.keep else "skip"),
            ("requests", self.step_requests),
            ("no secrets logged", self.step_no_secrets_logged),
            ("nothing left", self.step_nothing_left),
        ]

    def run(self):
        steps = [(name, run) for name, run in self.steps() if run != "skip"]
        if self.args.freeze_presenter:  # the screen is frozen from the take on: only the take and the ending
            after = [name for name, _ in steps].index("take")
            steps = steps[:after + 1] + [(n, r) for n, r in steps[after + 1:] if n in ("exit", "nothing left")]
        failed = False
        for index, (name, run) in enumerate(steps, 1):
            title = run.__doc__ if callable(run) else name
            begun = time.monotonic()
            if run is None:
                self.results.append((title, "not wired", ""))
                print("[%2d/%d] %s: not wired yet" % (index, len(steps), title), flush=True)
                continue
            if failed and name not in ("local copy gone", "requests", "nothing left"):
                self.results.append((title, "failed", "not run after a failed step"))
                print("[%2d/%d] %s: not run" % (index, len(steps), title), flush=True)
                continue
            try:
                note = run()
                if self.notes:
                    note = "%s (%s)" % (note, "; ".join(self.notes))
                    self.notes = []
                self.results.append((title, "ok", note))
                print("[%2d/%d] %s: ok (%.1f s) %s" % (index, len(steps), title, time.monotonic() - begun, note),
                      flush=True)
            except NotInClient as why:
                self.results.append((title, "not wired", str(why)))
                print("[%2d/%d] %s: not wired yet (%s)" % (index, len(steps), title, why), flush=True)
                continue
            except (StepFailed, DriveError, OSError, subprocess.SubprocessError, ValueError) as error:
                self.notes = []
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
        if self.eye:
            self.eye.close()
        self.road.close()
        for process in self.clients:
            if process.poll() is None:
                process.kill()
                process.wait()
        if self.picom and self.picom.poll() is None:
            self.picom.terminate()
            self.picom.wait()
        # What a killed client leaves behind (its browser's processes) has this journey's HOME.
        for pid in self.own_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.stop_service()

    def print_summary(self):
        s = self.summary
        print("Summary:")
        print("  song:        %s" % s["song"])
        score = s.get("score", "not reached")
        if "score_up3" in s:
            score = "%s (the same voice 3 semitones up: %s)" % (score, s["score_up3"])
        print("  score:       %s" % score)
        print("  share id:    %s" % s.get("share_id", "not reached"))
        stored = s.get("stored_work", "not reached")
        if s.get("stored_duration_s"):
            stored = "%s (%.2f s)" % (stored, s["stored_duration_s"])
        print("  stored work: %s" % stored)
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
    parser.add_argument("--program", help="the Vocora to start (default: the one in --bin; an installed one)")
    parser.add_argument("--catalogue", required=True, help="the demo catalogue folder (catalogue.json)")
    parser.add_argument("--voice", required=True, help="the journey voice folder (voice.json)")
    parser.add_argument("--work", help="work folder (default: a new temporary one, removed on success)")
    parser.add_argument("--keep", action="store_true", help="leave the stand-in running and Vocora open")
    parser.add_argument("--headless", action="store_true", help="show nothing even when a display is there")
    parser.add_argument("--json", help="also write the summary and the steps' results to this file")
    parser.add_argument("--second-take", action="store_true",
                        help="also sing the voice 3 semitones up, which must score low (its microphone is switched by "
                             "unplugging the first)")
    parser.add_argument("--one-take", action="store_true", help="only the first take (the default)")
    parser.add_argument("--squatted-state", action="store_true",
                        help="another user makes the platform's state folder first: the client must take another")
    parser.add_argument("--picom", action="store_true", help="start the compositor first (the desktop variant)")
    parser.add_argument("--watch-screen", action="store_true",
                        help="grab the X screen several times a second and check that it shows every step: pages "
                             "drawn before they are used, the take live (its clock, its lyric line), the score")
    parser.add_argument("--goldens", action="store_true",
                        help="with --watch-screen: compare the screen at each step's stable point with "
                             "testing/journey/goldens (VOCORA_UPDATE_GOLDENS=1 remakes them and the README's "
                             "screenshots)")
    parser.add_argument("--freeze-presenter", action="store_true",
                        help="with --watch-screen: the client's presenter stops sending pixels when the take "
                             "begins; the take's liveness check must catch it")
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
