#!/usr/bin/env python3
"""Makes the journey's voice: a singer on the notes of one song of the demo catalogue, deterministically.

The notes are read from the note file the catalogue serves for the song (catalogue.json's "note_text"), so the
voice follows what the client scores against. The voice is a sung vowel (a fundamental with falling harmonics,
vibrato, a soft onset) with a little breath between notes; it starts and lasts as the song does. A second file
holds the same voice 3 semitones higher, which the scorer must mark down.

Output: voice.wav and voice_up3.wav (16-bit PCM, 44100 Hz stereo, what a file microphone reads) and voice.json
(the song, its length, the notes and the files), voice.note (the song's note file).
"""

import argparse
import array
import json
import math
import os
import subprocess
import sys

# The catalogue's WAV writer, at the same synthesis rate.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
from make_catalogue import write_wav  # noqa: E402

RATE = 22050  # synthesis rate; ffmpeg resamples to the microphone's 44.1 kHz stereo
HARMONICS = (1.0, 0.55, 0.35, 0.22, 0.12, 0.07)  # an open vowel
BITEXACT = ["-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"]


def parse_notes(text):
    """[start, duration, midi] of every note line of a note file ("VOCORA-NOTE 1", then "start dur midi")."""
    lines = text.splitlines()
    if not lines or lines[0].lstrip("\ufeff").strip() != "VOCORA-NOTE 1":
        raise ValueError("not a note file")
    notes = []
    for line in lines[1:]:
        line = line.split("#", 1)[0].split()
        if len(line) == 3:
            notes.append([int(v) for v in line])
    if not notes:
        raise ValueError("the note file holds no note")
    return sorted(notes, key=lambda n: n[0])


def sing(total_ms, notes, shift):
    out = array.array("d", bytes(8 * int(RATE * total_ms / 1000)))
    sin, cos = math.sin, math.cos
    vw = 2.0 * math.pi * 5.2 / RATE
    for start, duration, midi in notes:
        f = 440.0 * 2.0 ** ((midi + shift - 69) / 12.0)
        w = 2.0 * math.pi * f / RATE
        depth = 0.008 * w / vw  # vibrato of 0.8 %, integrated so the pitch stays continuous
        first = int(RATE * start / 1000)
        n = min(int(RATE * duration / 1000), len(out) - first)
        attack, release = RATE * 0.04, RATE * 0.06
        for i in range(n):
            env = 0.28 * min(1.0, i / attack, (n - i) / release)
            phase = w * i + depth * (1.0 - cos(vw * i))
            out[first + i] += env * sum(a * sin((k + 1) * phase) for k, a in enumerate(HARMONICS)) / 2.3
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--catalogue", required=True, help="catalogue.json of the demo catalogue")
    parser.add_argument("--song", default="Morning Scale")
    parser.add_argument("--out", required=True)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    args = parser.parse_args()

    with open(args.catalogue, encoding="utf-8") as f:
        catalogue = json.load(f)
    song = next((s for s in catalogue["songs"] if s["name"] == args.song), None)
    if song is None:
        sys.exit("make_voice: no song named %r in the catalogue" % args.song)
    notes = parse_notes(song["note_text"])
    os.makedirs(args.out, exist_ok=True)
    files = {}
    for name, shift in (("voice", 0), ("voice_up3", 3)):
        raw = os.path.join(args.out, name + ".22k.wav")
        write_wav(raw, sing(song["duration_ms"], notes, shift))
        files[name] = os.path.join(os.path.abspath(args.out), name + ".wav")
        subprocess.run([args.ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-i", raw, "-ar", "44100", "-ac", "2",
                        "-c:a", "pcm_s16le", *BITEXACT, files[name]], check=True, stdin=subprocess.DEVNULL)
        os.remove(raw)
    info = {"mid": song["mid"], "name": song["name"], "duration_ms": song["duration_ms"], "notes": notes,
            "note_text": song["note_text"], "files": files}
    with open(os.path.join(args.out, "voice.note"), "w", encoding="utf-8", newline="\n") as f:
        f.write(song["note_text"])
    temp = os.path.join(args.out, "voice.json.tmp")
    with open(temp, "w", encoding="utf-8") as f:
        json.dump(info, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(temp, os.path.join(args.out, "voice.json"))


if __name__ == "__main__":
    main()
