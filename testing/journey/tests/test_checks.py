"""The journey's checks on small files made here: works made by the engine's own output with known effects, a
catalogue written as the client writes it, pictures.

Environment: VOCORA_JOURNEY_CHECK (the tool), VOCORA_AV_OUTPUT (the engine's one-work program), VOCORA_JOURNEY_VOICE
(the journey's voice folder), VOCORA_SERVICE_CATALOGUE (the demo catalogue), VOCORA_FFMPEG.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import checks  # noqa: E402

TOOL = os.environ.get("VOCORA_JOURNEY_CHECK", "")
AV_OUTPUT = os.environ.get("VOCORA_AV_OUTPUT", "")
FFMPEG = os.environ.get("VOCORA_FFMPEG", "ffmpeg")
FFPROBE = os.path.join(os.path.dirname(FFMPEG), "ffprobe")
SECONDS = 6  # of the voice and the accompaniment: the first notes, quick to mix and to match
REVERB, KEY = 12, 3


def run(*args):
    subprocess.run([str(a) for a in args], check=True, stdin=subprocess.DEVNULL, capture_output=True)


def tool_env(home):
    """The tool's own HOME and platform root, as the client's would be."""
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, XDG_CONFIG_HOME=home + "/.config",
               XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache",
               VOCORA_PLATFORM_ROOT=home + "/.platform", TMPDIR=home)
    return env


class Fixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="journey-checks-")
        cls.home = os.path.join(cls.temp, "home")
        os.makedirs(cls.home)
        cls.env = tool_env(cls.home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.temp, name)


class WorkFixture(Fixture):
    """Works of the first seconds of the journey's song, mixed by the engine's output as the client mixes them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(os.environ["VOCORA_JOURNEY_VOICE"], "voice.json"), encoding="utf-8") as f:
            voice = json.load(f)
        cls.accompaniment = checks.accompaniment_of(os.environ["VOCORA_SERVICE_CATALOGUE"], voice["mid"])
        cls.song_ms = voice["duration_ms"]
        # The take: the voice as the microphone gave it (a WAV for the check, raw PCM for the engine) and the
        # accompaniment's WAV.
        with wave.open(voice["files"]["voice"], "rb") as w:
            frames = w.readframes(SECONDS * w.getframerate())
            params = w.getparams()
        cls.voice = os.path.join(cls.temp, "voice.wav")
        with wave.open(cls.voice, "wb") as w:
            w.setparams(params)
            w.writeframes(frames)
        cls.voice_pcm = os.path.join(cls.temp, "voice.pcm")
        with open(cls.voice_pcm, "wb") as f:
            f.write(frames)
        cls.music = os.path.join(cls.temp, "music.wav")
        run(FFMPEG, "-nostdin", "-v", "error", "-y", "-i", cls.accompaniment, "-t", SECONDS, "-ar", 44100, "-ac", 2,
            "-c:a", "pcm_s16le", cls.music)
        cls.works = {}

    @classmethod
    def work(cls, reverb=REVERB, key=KEY):
        """The work of the take with these effects (made once)."""
        name = "work_r%d_k%d.m4a" % (reverb, key)
        if name not in cls.works:
            path = os.path.join(cls.temp, name)
            run(AV_OUTPUT, path, cls.voice_pcm, cls.music, "-r", reverb, "-k", key, "-v", 0.8, "-m", 0.6)
            cls.works[name] = path
        return cls.works[name]


class WorkAudioTest(WorkFixture):
    def check(self, work):
        return checks.work_audio(TOOL, work, self.voice, self.accompaniment, REVERB, KEY)

    def test_the_mix_with_the_chosen_effects_passes(self):
        ok, detail = self.check(self.work())
        self.assertTrue(ok, detail)
        for part in ("voice", "music"):
            self.assertGreater(float(re.search(part + r" ([0-9.]+)", detail).group(1)), 0.98, detail)
        # The volumes the engine mixed with (-v 0.8 -m 0.6) come back from the fit.
        self.assertIn("volumes: voice 0.80, music 0.60", detail)

    def test_wrong_effects_fail_naming_what_the_work_holds(self):
        cases = [
            # made with (reverb, key): what the detail must name
            ((REVERB, 0), "the unshifted accompaniment"),
            ((REVERB, KEY - 1), "the accompaniment at key %d" % (KEY - 1)),
            ((10, KEY), "the dry voice"),
        ]
        for (reverb, key), named in cases:
            with self.subTest(reverb=reverb, key=key):
                ok, detail = self.check(self.work(reverb, key))
                self.assertFalse(ok, detail)
                self.assertIn(" but %s (0.9" % named, detail)

    def test_a_late_voice_is_found_within_the_lag_window(self):
        # The microphone's sound may start a little after the take: 40 ms of silence in front of the voice.
        late = self.path("voice_late.pcm")
        with open(self.voice_pcm, "rb") as f:
            frames = f.read()
        lead = b"\0" * (4 * 1764)
        with open(late, "wb") as f:
            f.write((lead + frames)[:len(frames)])
        work = self.path("work_late.m4a")
        run(AV_OUTPUT, work, late, self.music, "-r", REVERB, "-k", KEY, "-v", 0.8, "-m", 0.6)
        ok, detail = self.check(work)
        self.assertTrue(ok, detail)

    def test_unreadable_inputs_fail_with_the_file_named(self):
        ok, detail = checks.work_audio(TOOL, self.path("none.m4a"), self.voice, self.accompaniment, REVERB, KEY)
        self.assertFalse(ok)
        self.assertIn("none.m4a", detail)
        ok, detail = checks.work_audio(TOOL, self.work(), self.voice, self.accompaniment, 25, KEY)
        self.assertFalse(ok)
        self.assertIn("reverb 10-17", detail)


class StoredWorkTest(WorkFixture):
    def test_the_engines_work_passes_every_check(self):
        work = self.work()
        ok, detail = checks.stored_work(work, checks.sha1_of(work).upper(), SECONDS * 1000, FFPROBE)
        self.assertTrue(ok, detail)
        self.assertIn("ftyp moov", detail)

    def test_a_damaged_work_fails_with_what_is_wrong(self):
        work = self.work()
        sha1 = checks.sha1_of(work)
        truncated = self.path("truncated.m4a")
        with open(work, "rb") as f, open(truncated, "wb") as out:
            out.write(f.read()[:os.path.getsize(work) // 2])
        late_index = self.path("late_index.m4a")
        run(FFMPEG, "-nostdin", "-v", "error", "-y", "-i", work, "-c", "copy", "-f", "mp4", late_index)
        two_tracks = self.path("two_tracks.m4a")
        run(FFMPEG, "-nostdin", "-v", "error", "-y", "-i", work, "-i", work, "-map", "0", "-map", "1", "-c", "copy",
            "-f", "mp4", "-movflags", "+faststart", two_tracks)
        cases = [
            # (file, the SHA-1 the client sent, the take's length, what the detail must say)
            (truncated, sha1, SECONDS * 1000, "stored SHA-1"),
            (truncated, checks.sha1_of(truncated), SECONDS * 1000, "claims"),
            (late_index, checks.sha1_of(late_index), SECONDS * 1000, "moov after mdat"),
            (two_tracks, checks.sha1_of(two_tracks), SECONDS * 1000, "tracks: audio/aac, audio/aac"),
            (work, "0" * 40, SECONDS * 1000, "the client sent " + "0" * 40),
            (work, "", SECONDS * 1000, "the client sent no SHA-1"),
            (work, sha1, SECONDS * 1000 + 120, "the take lasts 6120 ms"),
        ]
        for path, sent, ms, said in cases:
            with self.subTest(file=os.path.basename(path), said=said):
                ok, detail = checks.stored_work(path, sent, ms, FFPROBE)
                self.assertFalse(ok, detail)
                self.assertIn(said, detail)

    def test_a_take_lasts_as_long_as_its_sound_decodes(self):
        ok, ms = checks.decoded_ms(TOOL, self.voice)
        self.assertTrue(ok, ms)
        self.assertAlmostEqual(ms, SECONDS * 1000, places=3)
        # The work of the take plays at the take's length.
        self.assertTrue(checks.work_duration(self.work(), ms, ffprobe=FFPROBE)[0])
        # An AAC file decodes with the decoder's padding: longer than its nominal length, by less than 50 ms.
        ok, ms = checks.decoded_ms(TOOL, self.accompaniment)
        self.assertTrue(ok, ms)
        self.assertGreater(ms, self.song_ms)
        self.assertLess(ms, self.song_ms + 50)
        self.assertFalse(checks.decoded_ms(TOOL, self.path("none.aac"))[0])

    def test_box_sizes_of_every_form(self):
        ftyp = struct.pack(">I4s", 16, b"ftyp") + b"M4A \0\0\0\0"
        moov64 = struct.pack(">I4sQ", 1, b"moov", 24) + b"\1" * 8  # a 64-bit size
        mdat_to_end = struct.pack(">I4s", 0, b"mdat") + b"\2" * 10  # size 0: to the end of the file
        cases = [
            (ftyp + moov64 + mdat_to_end, True, "ftyp moov mdat"),
            (ftyp + struct.pack(">I4s", 18, b"mdat") + b"\2" * 10 + moov64, False, "moov after mdat"),
            (ftyp + mdat_to_end[:8] + moov64, False, "0 moov boxes (boxes: ftyp mdat)"),  # it swallows the moov
            (ftyp + struct.pack(">I4s", 4, b"moov") + b"\0" * 4, False, "claims 4 bytes"),
            (ftyp + struct.pack(">I4s", 40, b"moov"), False, "claims 40 bytes, the file has 8"),
            (ftyp + struct.pack(">I4s", 8, b"moov") + b"\0\0", False, "a cut box header at byte 24"),
            (moov64 + mdat_to_end, False, "no ftyp box first"),
        ]
        for index, (data, good, said) in enumerate(cases):
            with self.subTest(case=index):
                path = self.path("boxes%d.m4a" % index)
                with open(path, "wb") as f:
                    f.write(data)
                ok, detail = checks.moov_before_mdat(path)
                self.assertEqual(ok, good, detail)
                self.assertIn(said, detail)

    def test_only_m4a_is_an_audio_work(self):
        mp4 = self.path("work.mp4")
        shutil.copyfile(self.work(), mp4)
        ok, detail = checks.single_aac_track(mp4, FFPROBE)
        self.assertFalse(ok)
        self.assertIn("not a .m4a", detail)

    def test_the_upload_entry_of_the_stand_in(self):
        work = self.work()
        sha1 = checks.sha1_of(work)
        entry = {"stored": work, "head": {"sha1": sha1}, "control": {"sha1": sha1.upper()}, "result": 0}
        self.assertTrue(checks.upload_sha1(entry)[0])
        entry["control"]["sha1"] = "1" * 40
        ok, detail = checks.upload_sha1(entry)
        self.assertFalse(ok)
        self.assertIn("the control request's SHA-1 " + "1" * 40, detail)
        ok, detail = checks.upload_sha1({"stored": "", "head": {}, "result": -3, "error": "connection: reset"})
        self.assertFalse(ok)
        self.assertIn("connection: reset", detail)


WORK_RECORD = ('<Outputs Pid="{0A1B2C3D-0000-4000-8000-00000000000A}" CreateTime="2026_12_28_7_5_9" '
               'Mid="000vcDemo0001A" Postfix=".m4a" Name="Morning Scale" Duration="20" AlbumName="Demo Mornings" '
               'Des="" FileSize="321000" OutputName="Morning Scale_Vocora Choir_2026_12_28_7_5_9" bNoteValid="1" '
               'Score="812" ScoreRank="3" ProductDuration="20000" AllScores="400,412," ShareID="" '
               'HcContentPassBack="vcPassBack-000vcDemo0001A"/>')
OTHER_WORK = WORK_RECORD.replace("000A}", "000B}").replace("7_5_9", "6_1_2").replace('Mid="000vcDemo0001A"',
                                                                                      'Mid="000vcDemo0002B"')


def catalogue_document(*works):
    return ('<UserInfo><UserID value="vcMuid0001"><Competes Mid="000vcDemo0001A"/>%s</UserID>'
            '<CompeteInfo><Compete Mid="000vcDemo0001A" Name="Morning Scale" Duration="20" CreateTime="2026_12_28_7_0_0" '
            'Size="3528000" SingerName="Vocora Choir" SingerID="vcSinger001" AlbumName="Demo Mornings" SongMask="0" '
            'HasCP="1" HcContentPassBack="vcPassBack-000vcDemo0001A"/></CompeteInfo></UserInfo>' % "".join(works))


class CatalogueTest(Fixture):
    def write_catalogue(self, name, *works):
        xml = self.path(name + ".xml")
        with open(xml, "w", encoding="utf-8") as f:
            f.write(catalogue_document(*works))
        dat = self.path(name + ".dat")
        result = subprocess.run([TOOL, "catalogue-write", dat, xml], env=self.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return dat

    def test_the_records_read_back_as_the_client_wrote_them(self):
        dat = self.write_catalogue("both", WORK_RECORD, OTHER_WORK)
        with open(dat, "rb") as f:
            self.assertNotIn(b"UserInfo", f.read())  # enciphered, not plain XML
        ok, records = checks.catalogue_records(TOOL, dat, self.env)
        self.assertTrue(ok, records)
        works = records["users"][0]["works"]
        self.assertEqual(sorted(w["Pid"][-5:-1] for w in works), ["000A", "000B"])
        self.assertEqual(records["users"][0]["songs"], ["000vcDemo0001A"])
        self.assertEqual(records["songs"][0]["SingerName"], "Vocora Choir")

    def test_a_work_is_gone_only_when_its_file_and_record_are(self):
        held = self.write_catalogue("held", WORK_RECORD, OTHER_WORK)
        dropped = self.write_catalogue("dropped", OTHER_WORK)
        folder = self.path("works")
        os.makedirs(folder, exist_ok=True)
        work_path = os.path.join(folder, "Morning Scale_Vocora Choir_2026_12_28_7_5_9.m4a")
        pid = "{0A1B2C3D-0000-4000-8000-00000000000A}"
        cases = [
            # (catalogue, the file still there, how the work is named, gone, what the detail says)
            (dropped, False, {"work_path": work_path}, True, "1 other work"),
            (dropped, False, {"pid": pid}, True, "gone"),
            (held, False, {"work_path": work_path}, False, "the catalogue still holds " + pid),
            (held, False, {"pid": pid}, False, "still holds"),
            (held, False, {"mid": "000vcDemo0001A"}, False, "still holds"),
            (dropped, True, {"work_path": work_path}, False, "the local work %s is still there" % work_path),
            (held, True, {"work_path": work_path}, False, "still there; the catalogue still holds"),
            (dropped, True, {"pid": pid, "works": folder}, False, "the works folder %s still holds" % folder),
            (dropped, False, {"pid": pid, "works": folder}, True, "gone"),
        ]
        for dat, present, named, gone, said in cases:
            with self.subTest(catalogue=os.path.basename(dat), present=present, named=named):
                if present:
                    open(work_path, "wb").close()
                elif os.path.exists(work_path):
                    os.remove(work_path)
                ok, detail = checks.local_work_gone(TOOL, dat, env=self.env, **named)
                self.assertEqual(ok, gone, detail)
                self.assertIn(said, detail)
                record = {k: v for k, v in named.items() if k in ("pid", "mid")}
                if record:
                    recorded, detail = checks.work_record(TOOL, dat, env=self.env, **record)
                    self.assertEqual(recorded, dat == held, detail)

    def test_the_clients_own_catalogue_is_found_from_its_environment(self):
        ok, paths = checks.client_paths(TOOL, self.env)
        self.assertTrue(ok, paths)
        self.assertTrue(paths["catalogue"].startswith(self.home + "/"), paths)
        self.assertTrue(paths["catalogue"].endswith("/CantixDataInfo.dat"), paths)
        self.assertTrue(paths["works"].startswith(self.home + "/"), paths)
        os.makedirs(os.path.dirname(paths["catalogue"]), exist_ok=True)
        shutil.copyfile(self.write_catalogue("own", WORK_RECORD), paths["catalogue"])
        ok, detail = checks.local_work_gone(TOOL, None, mid="000vcDemo0001A", env=self.env, works=paths["works"])
        self.assertFalse(ok)
        self.assertIn("still holds {0A1B2C3D", detail)

    def test_a_catalogue_that_cannot_be_read_proves_nothing(self):
        garbage = self.path("garbage.dat")
        with open(garbage, "wb") as f:
            f.write(os.urandom(256))
        plain = self.path("plain.dat")
        with open(plain, "w", encoding="utf-8") as f:
            f.write(catalogue_document())  # the old plain form under the new name: not framed
        cases = [(self.path("missing.dat"), "no catalogue file"), (garbage, "cannot read"), (plain, "cannot read")]
        for dat, said in cases:
            with self.subTest(dat=os.path.basename(dat)):
                ok, detail = checks.local_work_gone(TOOL, dat, pid="{X}", env=self.env)
                self.assertFalse(ok)
                self.assertIn(said, detail)


def write_png(path, width, height, rgba):
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(checks.PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class GoldenTest(Fixture):
    def picture(self, name, width=8, height=6, changes=()):
        pixels = bytearray(bytes((40, 80, 120, 255)) * width * height)
        for x, y, value in changes:
            pixels[4 * (y * width + x):4 * (y * width + x) + 4] = bytes(value)
        path = self.path(name)
        write_png(path, width, height, bytes(pixels))
        return path

    def test_pictures_against_the_golden(self):
        golden = self.picture("golden.png")
        cases = [
            # (picture, keyword arguments, equal, what the detail says)
            (self.picture("same.png"), {}, True, "0 pixels differ"),
            (self.picture("near.png", changes=[(3, 2, (42, 78, 120, 255))]), {}, True, "0 pixels differ"),
            (self.picture("off.png", changes=[(3, 2, (43, 80, 120, 255)), (5, 4, (40, 80, 120, 0))]), {}, False,
             "2 of 48 pixels differ by more than 2 (at most 0 allowed), within (3,2)-(5,4): "
             "(3,2) (43, 80, 120, 255) vs golden (40, 80, 120, 255)"),
            (self.picture("masked.png", changes=[(3, 2, (200, 0, 0, 255))]), {"ignore": [(2, 1, 2, 2)]}, True,
             "0 pixels differ"),
            (self.picture("few.png", changes=[(3, 2, (200, 0, 0, 255))]), {"max_fraction": 0.05}, True,
             "1 pixels differ (at most 2 allowed)"),
            (self.picture("wide.png", width=9), {}, False, "size 9x6"),
        ]
        for png, kwargs, equal, said in cases:
            with self.subTest(png=os.path.basename(png)):
                ok, detail = checks.compare_golden(png, golden, **kwargs)
                self.assertEqual(ok, equal, detail)
                self.assertIn(said, detail)

    def test_a_missing_golden_is_written_only_when_asked(self):
        png = self.picture("shot.png", changes=[(1, 1, (9, 9, 9, 255))])
        golden = self.path("goldens/shot.png")
        ok, detail = checks.compare_golden(png, golden)
        self.assertFalse(ok)
        self.assertIn("VOCORA_UPDATE_GOLDENS=1", detail)
        os.environ["VOCORA_UPDATE_GOLDENS"] = "1"
        try:
            ok, detail = checks.compare_golden(png, golden)
        finally:
            del os.environ["VOCORA_UPDATE_GOLDENS"]
        self.assertTrue(ok, detail)
        self.assertTrue(checks.compare_golden(png, golden)[0])

    def test_a_png_with_every_filter_reads_as_its_pixels(self):
        # ffmpeg's encoder picks its filters per row; the raw RGBA of the same frame is the truth.
        png, raw = self.path("testsrc.png"), self.path("testsrc.rgba")
        source = ["-f", "lavfi", "-i", "testsrc=size=61x37:rate=1", "-frames:v", "1"]
        run(FFMPEG, "-nostdin", "-v", "error", "-y", *source, "-pred", "mixed", png)
        run(FFMPEG, "-nostdin", "-v", "error", "-y", *source, "-pix_fmt", "rgba", "-f", "rawvideo", raw)
        width, height, rows = checks.read_png(png)
        with open(raw, "rb") as f:
            self.assertEqual((width, height, b"".join(rows)), (61, 37, f.read()))


if __name__ == "__main__":
    unittest.main()
