#!/usr/bin/env python3
"""Writes the device test's loudspeaker sound: one second of a soft 660 Hz tone (44100 Hz, stereo, 16 bits) with
short fades, so that a test of the loudspeaker is heard and never clicks."""
import math
import os
import struct
import sys
import wave

RATE, SECONDS, FREQUENCY, LEVEL, FADE = 44100, 1.0, 660.0, 0.3, 0.05


def main(path):
    frames = int(RATE * SECONDS)
    fade = int(RATE * FADE)
    data = bytearray()
    for i in range(frames):
        gain = min(1.0, i / fade, (frames - 1 - i) / fade)
        sample = int(32767 * LEVEL * gain * math.sin(2 * math.pi * FREQUENCY * i / RATE))
        data += struct.pack("<hh", sample, sample)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    partial = path + ".part"
    with wave.open(partial, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(data))
    os.replace(partial, path)


if __name__ == "__main__":
    main(sys.argv[1])
