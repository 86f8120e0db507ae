"""The desktop journey's look at the X screen: screen_watch (testing/journey/tools/) grabbing the root window
several times a second, and the checks made on what it saw. Only the X server's pixels count here, never the
client's surfaces: what a person sees.

    eye = Screen(tool); eye.watch("clock", "hash", rect); ...; eye.series("clock") -> [(ms, value), ...]

The checks are plain functions on those series, each returning (ok, detail), so that they can be tested on
made-up series (tests/test_screen.py): a frozen screen must fail them.
"""

import subprocess

MIN_GRABS_PER_S = 4


class ScreenError(Exception):
    pass


class Screen:
    def __init__(self, tool, every_ms=100, env=None):
        self.process = subprocess.Popen([tool, str(every_ms)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=env)
        first = self.process.stdout.readline().strip()
        if first != "ok":
            self.close()
            raise ScreenError("screen_watch: %s" % (first or "ended at start"))

    def call(self, line):
        if self.process.poll() is not None:
            raise ScreenError("screen_watch ended")
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise ScreenError("screen_watch %s: %s" % (line.split()[0], answer or "no answer"))
        return answer[2:].strip()

    @staticmethod
    def _rect(rect):
        """[left, top, right, bottom] as "x y w h"."""
        return "%d %d %d %d" % (rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1])

    def watch(self, name, kind, rect, extra="", xid=0):
        self.call("watch %s %s %s %s %d" % (name, kind, self._rect(rect), extra, xid))

    def series(self, name, drop=True):
        text = self.call("series %s" % name)
        if drop:
            self.call("drop %s" % name)
        out = []
        for item in text.split():
            ms, value = item.split(":", 1)
            out.append((int(ms), value))
        return out

    def grabs(self):
        count, gap = self.call("grabs").split()
        return int(count), int(gap)

    def ink(self, rect, xid=0):
        return float(self.call("ink %s %d" % (self._rect(rect), xid)))

    def save(self, path, rect=None, xid=0, half=False):
        self.call("save %s%s" % (path, (" %s %d %d" % (self._rect(rect), xid, 1 if half else 0)) if rect else ""))

    def close(self):
        if self.process and self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()


# --- checks on what was seen ------------------------------------------------------------------------------------

def changes(series):
    """The times (ms) at which the value differed from the grab before."""
    return [t for (t, v), (_, before) in zip(series[1:], series[:-1]) if v != before]


def longest_still(series):
    """The longest time (ms) in which the value stood, the series' start and end included."""
    seen = changes(series)
    edges = [series[0][0]] + seen + [series[-1][0]]
    return max(b - a for a, b in zip(edges, edges[1:]))


def ticks_every_second(series, longest_ms=2000):
    """A clock shown live: its text changed at least once in every stretch of `longest_ms` (a second's tick and
    a grab's lateness on a busy machine), and showed about as many texts as seconds passed (a blinking mark
    beside a stopped clock shows two)."""
    if len(series) < 2:
        return False, "no grabs of the clock"
    seconds = (series[-1][0] - series[0][0]) / 1000.0
    texts = len(set(v for _, v in series))
    gap = longest_still(series)
    detail = "%d texts in %.1f s, longest still %.1f s" % (texts, seconds, gap / 1000.0)
    if gap > longest_ms or texts < max(2, int(seconds) - 2):
        return False, "the clock on the screen stood still: " + detail
    return True, detail


def edge_moves(series, longest_ms=4000, places_per_s=1.0):
    """The highlight of the sung part moving: its edge (values "EDGE/COUNT") took a new place again and again,
    never standing longer than `longest_ms` (an intro, a pause between lines), at `places_per_s` different places
    a second at least (a blinking dot has one)."""
    places = [(t, v.split("/")[0]) for t, v in series if v != "gone"]
    if len(places) < 2:
        return False, "no grabs of the lyric line"
    shown = set(v for _, v in places if v != "-1")
    if not shown:
        return False, "no highlight of the sung part on the screen"
    seconds = (places[-1][0] - places[0][0]) / 1000.0
    gap = longest_still(places)
    detail = "the highlight's edge took %d places in %.1f s, longest still %.1f s" % (len(shown), seconds,
                                                                                     gap / 1000.0)
    if gap > longest_ms or len(shown) < max(3, places_per_s * seconds):
        return False, "the sung part on the screen did not advance: " + detail
    return True, detail


def visible_for(series, wanted, min_ms):
    """A window's part showed `wanted` (a value of the series, or a function of it) for at least `min_ms` in one
    stretch."""
    best, begun = 0, None
    for t, v in series:
        on = wanted(v) if callable(wanted) else v == wanted
        if on and begun is None:
            begun = t
        elif not on and begun is not None:
            best, begun = max(best, t - begun), None
    if begun is not None:
        best = max(best, series[-1][0] - begun)
    return best >= min_ms, "shown for %.1f s in one stretch" % (best / 1000.0)


def grab_rate(count, max_gap_ms, seconds):
    """The watcher itself kept looking: at least MIN_GRABS_PER_S a second, never blind for more than a second."""
    rate = count / seconds if seconds > 0 else 0
    detail = "%.1f grabs a second, longest gap %d ms" % (rate, max_gap_ms)
    return rate >= MIN_GRABS_PER_S and max_gap_ms <= 1000, detail
