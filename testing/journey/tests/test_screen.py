"""The desktop journey's screen checks (screen.py) on made-up grabs: a live take passes, a frozen one fails, and
a blinking dot alone is not a live screen."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import screen  # noqa: E402

EVERY_MS = 100


def grabs(seconds, value_at):
    return [(t, value_at(t)) for t in range(0, int(seconds * 1000) + 1, EVERY_MS)]


def sung_edge(t):
    """A line sung over 4 s then the next one, after a 2 s intro."""
    if t < 2000:
        return "-1/0"
    edge = (t - 2000) % 4000 // 40
    return "%d/%d" % (edge, edge * 10)


class ClockTicks(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("ticking every second", lambda t: "%02d" % (t // 1000), True),
            ("frozen at 00:00", lambda t: "00", False),
            ("stopped half way", lambda t: "%02d" % (min(t, 8000) // 1000), False),
            ("ticking every third second", lambda t: "%02d" % (t // 3000), False),
            ("only a blinking dot beside it", lambda t: "00" + "*" * (t // 500 % 2), False),
        ]
        for name, value_at, live in cases:
            with self.subTest(name):
                ok, detail = screen.ticks_every_second(grabs(20, value_at))
                self.assertEqual(ok, live, detail)

    def test_no_grabs_fail(self):
        self.assertFalse(screen.ticks_every_second([])[0])


class LyricEdge(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("sung along", sung_edge, True),
            ("never highlighted", lambda t: "-1/0", False),
            ("frozen after the intro", lambda t: sung_edge(min(t, 2500)), False),
            ("a blinking red dot", lambda t: "5/20" if t // 500 % 2 else "-1/0", False),
            ("frozen half way", lambda t: sung_edge(min(t, 10000)), False),
            ("the window gone", lambda t: "gone", False),
        ]
        for name, value_at, live in cases:
            with self.subTest(name):
                ok, detail = screen.edge_moves(grabs(20, value_at))
                self.assertEqual(ok, live, detail)


class VisibleFor(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("shown all along", lambda t: "a", 1500, True),
            ("shown for 1 s only", lambda t: "a" if t < 1000 else "b", 1500, False),
            ("flickering", lambda t: "a" if t // 300 % 2 else "b", 1000, False),
        ]
        for name, value_at, least, shown in cases:
            with self.subTest(name):
                ok, detail = screen.visible_for(grabs(2, value_at), "a", least)
                self.assertEqual(ok, shown, detail)


class GrabRate(unittest.TestCase):
    def test_cases(self):
        self.assertTrue(screen.grab_rate(200, 150, 20)[0])
        self.assertFalse(screen.grab_rate(60, 150, 20)[0], "3 a second is too few")
        self.assertFalse(screen.grab_rate(200, 1500, 20)[0], "blind for 1.5 s")


if __name__ == "__main__":
    unittest.main()
