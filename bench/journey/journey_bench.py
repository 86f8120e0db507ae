#!/usr/bin/env python3
"""The journey's wall time and the client's peak memory: runs the headless journey a few times and prints them.

Goal: from start to exit under twice the song's length plus the preview (the take is paced in real time), i.e.
45 s for the 20 s song with a 5 s preview. The ratio printed is goal / wall time (above 1 is inside the goal).
The steps the client cannot be driven through yet are not in the time: the summary says how many ran.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
JOURNEY = os.path.join(HERE, "..", "..", "testing", "journey", "journey.py")
PREVIEW_S = 5.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--voice", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with open(os.path.join(args.voice, "voice.json"), encoding="utf-8") as f:
        song_s = json.load(f)["duration_ms"] / 1000.0
    goal = 2 * song_s + PREVIEW_S
    walls, peaks, summary = [], [], {}
    for run in range(args.runs):
        with tempfile.TemporaryDirectory(prefix="vocora-journey-bench-") as folder:
            out = os.path.join(folder, "summary.json")
            # One take: the goal is the journey of one song (the low-score take is the test's, not the user's).
            result = subprocess.run([sys.executable, "-B", JOURNEY, "--headless", "--one-take", "--bin", args.bin,
                                     "--catalogue", args.catalogue, "--voice", args.voice, "--json", out],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            if result.returncode != 0:
                sys.exit("journey_bench: run %d of the journey failed (run journey.py for its steps)" % (run + 1))
            with open(out, encoding="utf-8") as f:
                summary = json.load(f)
        walls.append(summary["seconds"])
        peaks.append(summary.get("peak_rss_mib", 0.0))
    kinds = [step[1] for step in summary["steps"]]
    load = os.getloadavg()
    print("journey %s (%.0f s, %.0f s preview): %d steps driven, %d not wired yet" % (
        summary["song"], song_s, PREVIEW_S, kinds.count("ok"), kinds.count("not wired")))
    print("  wall time s  min %.2f  median %.2f  max %.2f  (goal %.0f s)" % (
        min(walls), statistics.median(walls), max(walls), goal))
    print("  goal/wall    min %.2f  median %.2f  max %.2f" % (
        goal / max(walls), goal / statistics.median(walls), goal / min(walls)))
    print("  client peak RSS MiB  min %.1f  median %.1f  max %.1f" % (
        min(peaks), statistics.median(peaks), max(peaks)))
    print("  load average %.2f %.2f %.2f over %d runs" % (load[0], load[1], load[2], args.runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
