#!/usr/bin/env python3
"""Makes the demo catalogue of the local service stand-in from songs.json, deterministically.

Audio is synthesised here (a chord pad and bass for the accompaniment, a sine melody with vibrato for the guide
track, both for the original) and encoded by the ffmpeg program as ADTS AAC; pictures are the PNGs rendered from art/ (--art), turned into JPEG by
ffmpeg.
Everything that goes through the project's own codecs (lyric files, note data, the scrambling of served tracks) is
done by catalogue_codec, so no cipher, key, table or file format lives here.

Output folder: catalogue.json and the files it names (cdn/, img/, works/, pkg/); work/ holds what was made on the
way. The same input gives the same bytes on every run.
"""

import argparse
import array
import concurrent.futures
import hashlib
import json
import math
import operator
import os
import shutil
import subprocess
import sys
import wave

RATE = 22050  # synthesis rate; ffmpeg resamples to the 44.1 kHz stereo of the served tracks
BEAT_MS = 500
AVATARS = ("avatar_0", "avatar_1")
BITEXACT = ["-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"]


def frequency(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


def add_into(buf, start, samples):
    end = min(len(buf), start + len(samples))
    if end <= start:
        return
    buf[start:end] = array.array("d", map(operator.add, buf[start:end], samples[:end - start]))


def tone(ms, midi, amp, attack_ms, release_ms, vibrato=0.0, harmonic=0.0, decay=0.0):
    """Samples of one note: a sine (plus an octave harmonic) under an attack/release envelope."""
    n = int(RATE * ms / 1000)
    if n <= 0:
        return []
    w = 2.0 * math.pi * frequency(midi) / RATE
    ia = 1000.0 / (RATE * attack_ms)
    ir = 1000.0 / (RATE * release_ms)
    sin = math.sin
    if vibrato:
        # Phase of a 5.5 Hz vibrato of `vibrato` (relative depth), integrated so the pitch stays continuous.
        vw = 2.0 * math.pi * 5.5 / RATE
        depth = vibrato * w / vw
        return [amp * min(1.0, i * ia, (n - i) * ir) * sin(w * i + depth * (1.0 - math.cos(vw * i)))
                for i in range(n)]
    if decay:
        k = -decay / RATE
        return [amp * min(1.0, i * ia, (n - i) * ir) * math.exp(k * i) * (sin(w * i) + harmonic * sin(2 * w * i))
                for i in range(n)]
    return [amp * min(1.0, i * ia, (n - i) * ir) * (sin(w * i) + harmonic * sin(2 * w * i)) for i in range(n)]


def synthesise(song):
    total = int(RATE * song["duration_ms"] / 1000)
    accompany = array.array("d", bytes(8 * total))
    guide = array.array("d", bytes(8 * total))
    chords = song["chords"]
    for index, (start, pitches) in enumerate(chords):
        end = chords[index + 1][0] if index + 1 < len(chords) else song["duration_ms"]
        for pitch in pitches:
            add_into(accompany, int(RATE * start / 1000), tone(end - start, pitch, 0.07, 60, 80, harmonic=0.3))
        for beat in range(start, end, BEAT_MS):
            length = min(BEAT_MS, end - beat)
            add_into(accompany, int(RATE * beat / 1000), tone(length, pitches[0] - 12, 0.22, 5, 40, decay=4.0))
    for start, duration, pitch in song["notes"]:
        add_into(guide, int(RATE * start / 1000), tone(duration, pitch, 0.3, 20, 40, vibrato=0.006))
    original = array.array("d", map(operator.add, accompany, guide))
    return {"accompany": accompany, "song": guide, "file": original}


def write_wav(path, samples):
    ints = array.array("h", (max(-32767, min(32767, int(round(v * 32767)))) for v in samples))
    if sys.byteorder != "little":
        ints.byteswap()
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(ints.tobytes())


def run(args):
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)


def ffmpeg(tool, *args):
    run([tool, "-nostdin", "-loglevel", "error", "-y"] + list(args))


def encode_aac(tool, wav, out):
    ffmpeg(tool, "-i", wav, "-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "96k", "-f", "adts",
           *BITEXACT, out)


def draw_jpeg(tool, picture, size, out):
    """A PNG of the artwork as a JPEG of `size` pixels a side (None: the picture's own size)."""
    scale = ["-vf", "scale=%d:%d:flags=lanczos" % (size, size)] if size else []
    ffmpeg(tool, "-i", picture, *scale, "-frames:v", "1", "-q:v", "5", "-pix_fmt", "yuvj420p", *BITEXACT, out)


def draw_video(tool, audio, seconds, out):
    ffmpeg(tool, "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15", "-i", audio, "-t", "%.3f" % seconds,
           "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-threads", "1",
           "-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", *BITEXACT, out)


def make_tracks(song, work, tool):
    """Synthesises and encodes the three tracks of a song; {kind: plain AAC path}. Runs in a process of its own."""
    plain = {}
    for kind, samples in synthesise(song).items():
        wav = os.path.join(work, "%s_%s.wav" % (song["mid"], kind))
        plain[kind] = os.path.join(work, "%s_%s.aac" % (song["mid"], kind))
        write_wav(wav, samples)
        encode_aac(tool, wav, plain[kind])
    return plain


def pattern_bytes(seed, size):
    """Deterministic filler of `size` bytes."""
    out = bytearray()
    block = seed.encode("utf-8")
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


def digest(path):
    with open(path, "rb") as f:
        data = f.read()
    return {"md5": hashlib.md5(data).hexdigest(), "size": len(data)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--songs", required=True)
    parser.add_argument("--codec", required=True, help="the catalogue_codec program")
    parser.add_argument("--out", required=True)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--art", required=True, help="the folder of the pictures rendered from art/")
    args = parser.parse_args()

    with open(args.songs, encoding="utf-8") as f:
        source = json.load(f)
    out = os.path.abspath(args.out)
    for sub in ("cdn", "img", "works", "pkg", "work"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        os.makedirs(os.path.join(out, sub))
    work = os.path.join(out, "work")
    tool = args.ffmpeg

    contents_path = os.path.join(work, "contents.json")
    run([args.codec, "contents", os.path.abspath(args.songs), contents_path, work])
    with open(contents_path, encoding="utf-8") as f:
        contents = json.load(f)

    cdn = dict(source["cdn"])
    test_bytes = cdn.pop("test_file_bytes")
    prefix, suffix = cdn["strCantixPrefix"], cdn["strCantixSuffix"]
    served = {"cdn": {}, "img": {}}
    strict_paths = []
    plain_tracks = {}

    test_file = os.path.join("cdn", cdn["strTestFileWifi"])
    with open(os.path.join(out, test_file), "wb") as f:
        f.write(pattern_bytes("vocora cdn test", test_bytes))
    served["cdn"]["/" + cdn["strTestFileWifi"]] = test_file
    strict_paths.append("/" + cdn["strTestFileWifi"])

    # Songs are made side by side: each result depends on its own input only, so the output stays the same.
    with concurrent.futures.ProcessPoolExecutor(max_workers=len(source["songs"])) as pool:
        made = list(pool.map(make_tracks, source["songs"], [work] * len(source["songs"]),
                             [tool] * len(source["songs"])))
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        pictures = []
        for song in source["songs"]:
            pictures.append(pool.submit(draw_jpeg, tool, os.path.join(args.art, "cover_%s.png" % song["albummid"]),
                                        None, os.path.join(out, "img", song["albummid"] + ".jpg")))
        for index, user in enumerate(source["users"]):
            for size in (100, 640):
                pictures.append(pool.submit(draw_jpeg, tool, os.path.join(args.art, AVATARS[index % 2] + ".png"),
                                            size, os.path.join(out, "img", "head_%s_%d.jpg" % (user["uid"], size))))
        pictures.append(pool.submit(draw_jpeg, tool, os.path.join(args.art, "cover_room.png"), None,
                                    os.path.join(out, "img", "cover_room.jpg")))
        for picture in pictures:
            picture.result()

    songs = []
    for song, plain in zip(source["songs"], made):
        mid = song["mid"]
        files = {}
        for kind in ("file", "accompany", "song"):
            name = prefix + song["file_mids"][kind] + suffix
            run([args.codec, "scramble", plain[kind], os.path.join(out, "cdn", name)])
            served["cdn"]["/" + name] = "cdn/" + name
            strict_paths.append("/" + name)
            files[kind] = dict(digest(os.path.join(out, "cdn", name)), name=name, path="/" + name)
            plain_tracks[(mid, kind)] = plain[kind]
        album = song["albummid"]
        album_path = "/music/photo/mid_album_500/%s/%s/%s.jpg" % (album[-2], album[-1], album)
        served["img"][album_path] = "img/%s.jpg" % album
        info = dict(song["info"])
        info.update(strFileMid=song["file_mids"]["file"], strAccompanyFileMid=song["file_mids"]["accompany"],
                    strSongFileMid=song["file_mids"]["song"])
        lyric = contents[mid]
        songs.append({
            "mid": mid, "name": song["name"], "singer": song["singer"], "singer_id": song["singer_id"],
            "album": song["album"], "albummid": album, "album_path": album_path,
            "duration_ms": song["duration_ms"], "info": info, "files": files, "content": lyric["content"],
            "lyric_text": lyric["lyric_text"], "roma_text": lyric["roma_text"], "note_text": lyric["note_text"],
            "notes": song["notes"], "sentence_count": len(song["lyric"]), "score_table": song["score_table"],
            "pass_back": "vcPassBack-" + mid,
        })

    users = []
    for user in source["users"]:
        uid = user["uid"]
        for size in (100, 640):
            served["img"]["/head/%s/%d" % (uid, size)] = "img/head_%s_%d.jpg" % (uid, size)
        users.append(dict(user, head_path="/head/%s/100?v=1" % uid))
    served["img"]["/cover/room.jpg"] = "img/cover_room.jpg"

    works = []
    for work_source in source["works"]:
        share = work_source["shareid"]
        song = next(s for s in songs if s["mid"] == work_source["audio_of"])
        audio = os.path.join("works", share + ".aac")
        shutil.copyfile(plain_tracks[(song["mid"], "file")], os.path.join(out, audio))
        served["cdn"]["/" + audio] = audio
        entry = {key: work_source[key] for key in ("shareid", "uid", "content", "cantix_mid")}
        entry.update(singer_name=song["singer"], song_name=song["name"], singer_id=song["singer_id"],
                     audio="/" + audio, video="")
        if work_source.get("video"):
            video = os.path.join("works", share + ".mp4")
            draw_video(tool, os.path.join(out, audio), song["duration_ms"] / 1000.0, os.path.join(out, video))
            served["cdn"]["/" + video] = video
            entry["video"] = "/" + video
        works.append(entry)

    update_source = source["update"]
    package = os.path.join("pkg", update_source["packet_name"])
    with open(os.path.join(out, package), "wb") as f:
        f.write(pattern_bytes("vocora update " + update_source["packet_version"], update_source["package_bytes"]))
    served["cdn"]["/" + package] = package
    package_digest = digest(os.path.join(out, package))
    update = {key: update_source[key] for key in ("packet_version", "packet_name", "packet_desc", "release_type")}
    update.update(packet_hash=package_digest["md5"], packet_size=package_digest["size"], path="/" + package,
                  update_type=0, download_url="")

    files = {}
    for group in served.values():
        for relative in group.values():
            files[relative] = digest(os.path.join(out, relative))
    catalogue = {
        "version": 1, "cdn": cdn, "songs": songs, "users": users,
        "works": works, "update": update, "served": served, "strict_paths": sorted(strict_paths), "files": files,
    }
    temp = os.path.join(out, "catalogue.json.tmp")
    with open(temp, "w", encoding="utf-8") as f:
        json.dump(catalogue, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(temp, os.path.join(out, "catalogue.json"))


if __name__ == "__main__":
    main()
