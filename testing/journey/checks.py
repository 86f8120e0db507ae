"""The journey's checks: plain functions on paths, each returning (ok, detail).

`detail` is a short text saying what was found (on success too, for the progress line). Where the standard
library is not enough, the checks call journey_check (testing/journey/tools/), which reads the client's catalogue
with the client's own code and renders and compares audio with the client's own decoders and effects.

  client_paths(tool, env)                      the client's catalogue file and works folder
  catalogue_records(tool, dat, env)            the works and songs of "CantixDataInfo.dat"
  work_record(tool, dat, pid/name/mid, env)    a work's record is in the catalogue
  local_work_gone(tool, dat, ..., env)         the local work file and its catalogue record are both gone
  stored_work_sha1(stored, sent_sha1)          the stored file's SHA-1 is the one the client sent
  upload_sha1(entry)                           the same, on an entry of the stand-in's /_control/uploads
  work_duration(path, expected_ms, ...)        ffprobe's duration within ±50 ms
  moov_before_mdat(path)                       fast start: the index before the media data
  single_aac_track(path, ...)                  ".m4a" holding one AAC track and nothing else
  stored_work(stored, sent_sha1, expected_ms)  the four above together
  work_audio(tool, work, voice, accompaniment, reverb, key)
                                               the work is the voice with the reverb over the accompaniment
                                               shifted by the key
  accompaniment_of(catalogue, mid)             the plain accompaniment the demo catalogue serves scrambled
  decoded_ms(tool, path)                       a file's length as the client decodes it (a whole take's length)
  compare_golden(png, golden, ...)             a screenshot against its golden (VOCORA_UPDATE_GOLDENS=1 writes it)

In the journey (tool = find_tool(bin folder), env = the client's environment):
  before Vocora starts:  paths = client_paths(tool, env)
  after the publish:     entry = the stand-in's upload; take_ms = decoded_ms(tool, accompaniment)[1] (sung to the end)
                         upload_sha1(entry); stored_work(entry["stored"], entry["head"]["sha1"], take_ms)
                         work_audio(tool, entry["stored"], voice["files"]["voice"],
                                    accompaniment_of(catalogue, voice["mid"]), reverb, key)
                         (reverb and key: what the preview chose; the work carries them over the whole take)
  after Vocora ended:    local_work_gone(tool, paths["catalogue"], mid=voice["mid"], env=env, works=paths["works"])
"""

import hashlib
import json
import os
import shutil
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DURATION_TOLERANCE_MS = 50


def find_tool(bin_dir=None):
    """The journey_check program: beside Vocora in bin_dir, else $VOCORA_JOURNEY_CHECK, else on PATH."""
    for candidate in (os.path.join(bin_dir, "journey_check") if bin_dir else None,
                      os.environ.get("VOCORA_JOURNEY_CHECK"), shutil.which("journey_check")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def _run_tool(tool, args, env=None, timeout=120):
    """(ok, parsed JSON or error text). The tool prints one JSON object; exit 0 = it could do the job."""
    if not tool or not os.access(tool, os.X_OK):
        return False, "no journey_check program at %r" % tool
    try:
        result = subprocess.run([tool] + list(args), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        return False, "journey_check: %s" % error
    try:
        reply = json.loads(result.stdout)
    except ValueError:
        reply = None
    if result.returncode != 0 or not isinstance(reply, dict):
        message = reply.get("error") if isinstance(reply, dict) else None
        return False, "journey_check %s: %s" % (args[0], message or result.stderr.strip()
                                                 or "exit %d" % result.returncode)
    return True, reply


# --- the local catalogue ---------------------------------------------------------------------------------------

def client_paths(tool, env):
    """Where the client of `env` (its HOME, XDG folders, platform root) keeps its catalogue file and its works:
    {"catalogue": ..., "works": ...}. The cache path manager may write the client's settings store on a first
    use: ask before the client starts or after it has ended, not while it runs."""
    return _run_tool(tool, ["paths"], env)


def catalogue_records(tool, dat, env=None):
    """Reads "CantixDataInfo.dat" as the client does (its key from the client's setting: pass the client's env).

    On success the detail is a dict: {"users": [{"id", "songs": [mid...], "works": [{"Pid", "Mid", "Name",
    "OutputName", "Postfix", "ShareID", ...}]}], "songs": [{"Mid", "Name", ...}]}. `dat` None: the client's own.
    """
    if dat is None:
        ok, paths = client_paths(tool, env)
        if not ok:
            return False, paths
        dat = paths["catalogue"]
    if not os.path.isfile(dat):
        return False, "no catalogue file at %s" % dat
    return _run_tool(tool, ["catalogue", dat], env)


def _matches(work, pid, name, mid):
    if pid is not None and work.get("Pid") == pid:
        return True
    if name is not None:
        stem = os.path.splitext(os.path.basename(name))[0]
        if work.get("OutputName") in (name, stem):
            return True
    return mid is not None and work.get("Mid") == mid


def work_record(tool, dat, pid=None, name=None, mid=None, env=None):
    """ok when a user's catalogue record matches the work (by Pid, OutputName or file name, or song mid, as in
    local_work_gone); the detail names the records found, or why none could be."""
    if pid is None and name is None and mid is None:
        return False, "no work to look for: give a pid, a name or a mid"
    ok, records = catalogue_records(tool, dat, env)
    if not ok:
        return False, records
    found = ["%s (user %s, %s%s)" % (w.get("Pid"), user.get("id"), w.get("OutputName"), w.get("Postfix"))
             for user in records["users"] for w in user["works"] if _matches(w, pid, name, mid)]
    return (True, "held: " + ", ".join(found)) if found else (False, "no record of the work")


def local_work_gone(tool, dat, work_path=None, pid=None, name=None, mid=None, env=None, works=None):
    """The local work file is gone and no user's catalogue record matches it.

    A record matches by its Pid, by its OutputName (the work's file name without folder and postfix; `name` may be
    either), or by the song's `mid`. With none of pid/name/mid given, the name of `work_path` is used. `works`, a
    works folder, must hold no work file (.m4a, .mp4) at all. The catalogue must be readable: one that cannot be
    read proves nothing (the client saves it after every work it adds, and at exit). Run it after the client
    has ended: a deleted record reaches the file with the client's next save.
    """
    if work_path and name is None and pid is None and mid is None:
        name = os.path.basename(work_path)
    if pid is None and name is None and mid is None:
        return False, "no work to look for: give a path, a pid, a name or a mid"
    problems = []
    if work_path and os.path.lexists(work_path):
        problems.append("the local work %s is still there" % work_path)
    if works:
        try:
            left = sorted(n for n in os.listdir(works) if n.endswith((".m4a", ".mp4")))
        except FileNotFoundError:
            left = []
        except OSError as error:
            return False, "cannot list the works folder: %s" % error
        if left:
            problems.append("the works folder %s still holds %s" % (works, ", ".join(left)))
    held, detail = work_record(tool, dat, pid, name, mid, env)
    if held:
        problems.append("the catalogue still holds %s" % detail[len("held: "):])
    elif detail != "no record of the work":
        return False, detail
    ok, records = catalogue_records(tool, dat, env)
    if not ok:
        return False, records
    if problems:
        return False, "; ".join(problems)
    works = sum(len(user["works"]) for user in records["users"])
    return True, "gone (the catalogue holds %d other work%s)" % (works, "" if works == 1 else "s")


# --- the stored work --------------------------------------------------------------------------------------------

def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def stored_work_sha1(stored, sent_sha1):
    """The SHA-1 of the file the stand-in stored equals the one the client sent in the upload's file head."""
    if not sent_sha1:
        return False, "the client sent no SHA-1"
    try:
        digest = sha1_of(stored)
    except OSError as error:
        return False, "cannot read the stored work: %s" % error
    if digest != sent_sha1.strip().lower():
        return False, "stored SHA-1 %s, the client sent %s" % (digest, sent_sha1)
    return True, "SHA-1 %s" % digest


def upload_sha1(entry):
    """stored_work_sha1 on an entry of the stand-in's /_control/uploads: its "stored" file against the SHA-1 of
    the file head, and against the one of the control request too when the client sent one there."""
    if not entry.get("stored"):
        return False, "the upload stored no file (%s)" % (entry.get("error") or "result %s" % entry.get("result"))
    ok, detail = stored_work_sha1(entry["stored"], entry.get("head", {}).get("sha1", ""))
    control = entry.get("control", {}).get("sha1", "")
    if ok and control and control.strip().lower() != detail.split()[-1]:
        return False, "the control request's SHA-1 %s is not the file's (%s)" % (control, detail)
    return ok, detail


def _ffprobe(path, ffprobe):
    try:
        result = subprocess.run([ffprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                 path], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as error:
        return False, "ffprobe: %s" % error
    if result.returncode != 0:
        return False, "ffprobe cannot read %s: %s" % (path, result.stderr.strip() or "exit %d" % result.returncode)
    try:
        return True, json.loads(result.stdout)
    except ValueError:
        return False, "ffprobe printed no JSON"


def work_duration(path, expected_ms, tolerance_ms=DURATION_TOLERANCE_MS, ffprobe="ffprobe"):
    """ffprobe plays the file through at `expected_ms` (the take's length) ± tolerance."""
    ok, probe = _ffprobe(path, ffprobe)
    if not ok:
        return False, probe
    try:
        seconds = float(probe["format"]["duration"])
    except (KeyError, ValueError):
        return False, "ffprobe gives no duration for %s" % path
    ms = seconds * 1000.0
    if abs(ms - expected_ms) > tolerance_ms:
        return False, "duration %.0f ms, the take lasts %.0f ms (±%d ms)" % (ms, expected_ms, tolerance_ms)
    return True, "%.0f ms" % ms


def top_level_boxes(path):
    """[(type, offset, size)] of the file's top-level ISO boxes; ValueError for a box that does not fit."""
    boxes = []
    with open(path, "rb") as f:
        end = os.fstat(f.fileno()).st_size
        at = 0
        while at < end:
            f.seek(at)
            head = f.read(8)
            if len(head) < 8:
                raise ValueError("a cut box header at byte %d" % at)
            size, kind = struct.unpack(">I4s", head)
            header = 8
            if size == 1:
                large = f.read(8)
                if len(large) < 8:
                    raise ValueError("a cut box header at byte %d" % at)
                size = struct.unpack(">Q", large)[0]
                header = 16
            elif size == 0:
                size = end - at  # the last box runs to the end of the file
            if size < header or at + size > end:
                raise ValueError("box %r at byte %d claims %d bytes, the file has %d after it"
                                 % (kind.decode("latin-1"), at, size, end - at))
            boxes.append((kind.decode("latin-1"), at, size))
            at += size
    return boxes


def moov_before_mdat(path):
    """The index (moov) comes before the media data (mdat) among the top-level boxes: the work starts playing
    before it is all there."""
    try:
        boxes = top_level_boxes(path)
    except (OSError, ValueError) as error:
        return False, "%s: %s" % (os.path.basename(path), error)
    kinds = [kind for kind, _, _ in boxes]
    if not kinds or kinds[0] != "ftyp":
        return False, "no ftyp box first (boxes: %s)" % " ".join(kinds)
    for needed in ("moov", "mdat"):
        if kinds.count(needed) != 1:
            return False, "%d %s boxes (boxes: %s)" % (kinds.count(needed), needed, " ".join(kinds))
    if kinds.index("moov") > kinds.index("mdat"):
        return False, "moov after mdat (boxes: %s)" % " ".join(kinds)
    return True, " ".join(kinds)


def single_aac_track(path, ffprobe="ffprobe"):
    """A ".m4a" work holding one AAC audio track and nothing else."""
    if not path.endswith(".m4a"):
        return False, "%s is not a .m4a" % os.path.basename(path)
    ok, probe = _ffprobe(path, ffprobe)
    if not ok:
        return False, probe
    streams = probe.get("streams", [])
    kinds = ["%s/%s" % (s.get("codec_type"), s.get("codec_name")) for s in streams]
    if kinds != ["audio/aac"]:
        return False, "tracks: %s (one audio/aac wanted)" % (", ".join(kinds) or "none")
    stream = streams[0]
    return True, "one AAC track, %s Hz, %s channels" % (stream.get("sample_rate"), stream.get("channels"))


def stored_work(stored, sent_sha1, expected_ms, ffprobe="ffprobe", tolerance_ms=DURATION_TOLERANCE_MS):
    """Every check of the stored work at once; the detail joins theirs."""
    results = [("sha1", stored_work_sha1(stored, sent_sha1)),
               ("duration", work_duration(stored, expected_ms, tolerance_ms, ffprobe)),
               ("fast start", moov_before_mdat(stored)),
               ("tracks", single_aac_track(stored, ffprobe))]
    ok = all(result[0] for _, result in results)
    return ok, "; ".join("%s: %s%s" % (name, "" if good else "FAILED ", detail)
                         for name, (good, detail) in results)


# --- the work's audio -------------------------------------------------------------------------------------------

def decoded_ms(tool, path, env=None):
    """(ok, milliseconds) of a file's sound as the client decodes it. A take sung to the end lasts as long as its
    accompaniment decodes (the decoder's padding included), which is the length its work must play at."""
    ok, reply = _run_tool(tool, ["length", path], env)
    return (True, reply["ms"]) if ok else (False, reply)


def accompaniment_of(catalogue, mid):
    """The plain accompaniment of a song of the demo catalogue (the CDN serves it scrambled)."""
    return os.path.join(catalogue, "work", mid + "_accompany.aac")


# The least normalised correlation of the true references, and how far above it every wrong one must stay below.
AUDIO_MIN_CORRELATION = 0.9
AUDIO_MIN_MARGIN = 0.15


def work_audio(tool, work, voice, accompaniment, reverb, key, lag_ms=250, min_correlation=AUDIO_MIN_CORRELATION,
               min_margin=AUDIO_MIN_MARGIN, env=None):
    """The work's sound is the voice with reverb style `reverb` mixed with the accompaniment shifted by `key`
    semitones, as the client's effects render them.

    journey_check decodes the work and both inputs with the client's decoders, renders the references with the
    client's effect library, aligns each by cross-correlation within ±lag_ms and fits the mix's two volumes. Each
    part is then judged apart: the correlation of what is left of the work after the other part is taken out,
    against the true reference (must be >= min_correlation) and against the wrong ones (the dry voice, the
    unshifted accompaniment, the neighbouring keys: each must stay min_margin below the true one).
    """
    ok, reply = _run_tool(tool, ["audio", "--work", work, "--voice", voice, "--music", accompaniment,
                                 "--reverb", str(reverb), "--key", str(key), "--lag-ms", str(lag_ms)], env)
    if not ok:
        return False, reply
    problems = []
    parts = []
    for part in ("voice", "music"):
        result = reply[part]
        true = result["true"]
        wrong = result["wrong"]
        parts.append("%s %.3f" % (part, true["correlation"]) + (" (%s)" % ", ".join(
            "%s %.3f" % (w["name"], w["correlation"]) for w in wrong) if wrong else ""))
        best = max(wrong, key=lambda w: w["correlation"], default=None)
        if true["correlation"] < min_correlation:
            problem = "the %s is not %s (%.3f < %.2f)" % (part, true["name"], true["correlation"], min_correlation)
            if best and best["correlation"] > true["correlation"]:
                problem += " but %s (%.3f)" % (best["name"], best["correlation"])
            problems.append(problem)
        elif best and best["correlation"] > true["correlation"] - min_margin:
            problems.append("the %s matches %s (%.3f) hardly better than %s (%.3f)"
                            % (part, true["name"], true["correlation"], best["name"], best["correlation"]))
    gains = reply.get("gains", {})
    parts.append("volumes: voice %.2f, music %.2f" % (gains.get("voice", 0), gains.get("music", 0)))
    detail = "; ".join(parts)
    if problems:
        return False, "; ".join(problems) + " [" + detail + "]"
    return True, detail


# --- screenshots ------------------------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(path):
    """(width, height, rows of RGBA bytes) of an 8-bit PNG (grey, grey+alpha, RGB, RGBA; no interlace)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("%s is not a PNG" % path)
    at = len(PNG_SIGNATURE)
    header = None
    idat = []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) < length:
            raise ValueError("%s: a cut %r chunk" % (path, kind))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body[:13])
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise ValueError("%s has no IHDR" % path)
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace:
        raise ValueError("%s: only 8-bit grey/RGB(A) PNGs without interlace are read (depth %d, colour %d)"
                         % (path, depth, colour))
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as error:
        raise ValueError("%s: %s" % (path, error))
    stride = width * channels
    if len(raw) < height * (stride + 1):
        raise ValueError("%s: the picture data is cut" % path)
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        _unfilter(kind, line, previous, channels)
        rows.append(_to_rgba(line, channels))
        previous = line
    return width, height, rows


def _unfilter(kind, line, previous, bpp):
    if kind == 0:
        return
    n = len(line)
    if kind == 1:
        for i in range(bpp, n):
            line[i] = (line[i] + line[i - bpp]) & 0xFF
    elif kind == 2:
        for i in range(n):
            line[i] = (line[i] + previous[i]) & 0xFF
    elif kind == 3:
        for i in range(n):
            left = line[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(n):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    else:
        raise ValueError("unknown PNG filter %d" % kind)


def _to_rgba(line, channels):
    if channels == 4:
        return bytes(line)
    out = bytearray()
    for i in range(0, len(line), channels):
        if channels == 3:
            out += line[i:i + 3] + b"\xff"
        elif channels == 2:
            out += bytes((line[i], line[i], line[i], line[i + 1]))
        else:
            out += bytes((line[i], line[i], line[i], 255))
    return bytes(out)


def compare_golden(png, golden, tolerance=2, max_fraction=0.0, ignore=()):
    """The screenshot `png` equals `golden` within `tolerance` on every channel of every pixel, but for at most
    `max_fraction` of the pixels and the rectangles in `ignore` ((x, y, width, height): a clock, a score).

    With VOCORA_UPDATE_GOLDENS=1 the golden is written instead (a copy of the screenshot), as the engine's test
    driver does for its pictures. The detail names the size, the count and the box of the pixels that differ and
    the first few of them.
    """
    if os.environ.get("VOCORA_UPDATE_GOLDENS") == "1":
        try:
            read_png(png)
            os.makedirs(os.path.dirname(os.path.abspath(golden)), exist_ok=True)
            shutil.copyfile(png, golden)
        except (OSError, ValueError) as error:
            return False, "cannot write the golden %s: %s" % (golden, error)
        return True, "golden written: %s" % golden
    try:
        width, height, rows = read_png(png)
    except (OSError, ValueError) as error:
        return False, "cannot read the screenshot: %s" % error
    try:
        gwidth, gheight, grows = read_png(golden)
    except (OSError, ValueError) as error:
        return False, "cannot read the golden: %s (VOCORA_UPDATE_GOLDENS=1 writes it)" % error
    if (width, height) != (gwidth, gheight):
        return False, "size %dx%d, the golden %s is %dx%d" % (width, height, golden, gwidth, gheight)
    masked = [(x, y, x + w, y + h) for x, y, w, h in ignore]
    bad = 0
    box = None
    first = []
    for y in range(height):
        row, grow = rows[y], grows[y]
        if row == grow:
            continue
        for x in range(width):
            a, b = row[4 * x:4 * x + 4], grow[4 * x:4 * x + 4]
            if a == b or all(abs(p - q) <= tolerance for p, q in zip(a, b)):
                continue
            if any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in masked):
                continue
            bad += 1
            box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
            if len(first) < 5:
                first.append("(%d,%d) %s vs golden %s" % (x, y, tuple(a), tuple(b)))
    allowed = int(max_fraction * width * height)
    if bad > allowed:
        return False, "%d of %d pixels differ by more than %d (at most %d allowed), within (%d,%d)-(%d,%d): %s" % (
            bad, width * height, tolerance, allowed, box[0], box[1], box[2], box[3], "; ".join(first))
    return True, "%dx%d, %d pixels differ (at most %d allowed)" % (width, height, bad, allowed)


def ink(png, box):
    """The part of the box (left, top, right, bottom) of the picture that differs from the box's commonest colour
    by more than 24 on a channel: 0 for a blank area, some hundredths where text is drawn."""
    width, height, rows = read_png(png)
    left, top = max(0, int(box[0])), max(0, int(box[1]))
    right, bottom = min(width, int(box[2])), min(height, int(box[3]))
    pixels = [tuple(rows[y][4 * x:4 * x + 3]) for y in range(top, bottom) for x in range(left, right)]
    if not pixels:
        return 0.0
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    common = max(counts, key=counts.get)
    unlike = sum(n for p, n in counts.items() if max(abs(a - b) for a, b in zip(p, common)) > 24)
    return unlike / float(len(pixels))
