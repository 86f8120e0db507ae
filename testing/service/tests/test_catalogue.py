"""The demo catalogue: what it holds, that its tracks decode, and that making it twice gives the same bytes."""

import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

import support


def generate(out):
    subprocess.run([sys.executable, "-B", os.path.join(support.SERVICE_DIR, "make_catalogue.py"),
                    "--songs", os.path.join(support.SERVICE_DIR, "songs.json"), "--codec", support.CODEC,
                    "--out", out, "--ffmpeg", support.FFMPEG, "--art", support.ART], check=True, timeout=120)


def decoded_ms(path):
    pcm = subprocess.run([support.FFMPEG, "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "2",
                          "-ar", "44100", "-"], check=True, capture_output=True, timeout=60).stdout
    return len(pcm) / 4 / 44.1


class CatalogueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not support.CATALOGUE or not os.path.exists(os.path.join(support.CATALOGUE, "catalogue.json")):
            raise unittest.SkipTest("no demo catalogue (VOCORA_SERVICE_CATALOGUE)")
        cls.catalogue = support.catalogue()

    def test_it_holds_three_songs_two_works_and_two_users(self):
        songs = {s["name"]: s for s in self.catalogue["songs"]}
        self.assertEqual({name: s["duration_ms"] for name, s in songs.items()},
                         {"Morning Scale": 20000, "Harbour Lights": 15000, "Short Test": 6000})
        self.assertEqual(songs["Morning Scale"]["album_path"], "/music/photo/mid_album_500/1/b/000vcAlb00001b.jpg")
        short = songs["Short Test"]["info"]
        self.assertEqual(short["iHasCp"], 0)
        self.assertNotEqual(short["lSongMask"], 0)
        self.assertEqual((short["iHasSegment"], short["iSegmentStartMs"] < short["iSegmentEndMs"]), (1, True))
        self.assertTrue(songs["Harbour Lights"]["roma_text"])
        self.assertEqual([s["name"] for s in songs.values() if s["roma_text"]], ["Harbour Lights"])
        self.assertEqual(len(self.catalogue["works"]), 2)
        self.assertEqual(len(self.catalogue["users"]), 2)
        for work in self.catalogue["works"]:
            self.assertRegex(work["shareid"], "^S[0-9A-F]{16}$")

    def test_lyric_and_note_contents(self):
        for song in self.catalogue["songs"]:
            for key in ("CONTENT_ZRC", "CONTENT_ROMA"):
                text = song["content"][key]
                if not text:
                    continue
                with self.subTest(song=song["name"], key=key):
                    hex_text = base64.b64decode(text).decode("ascii")
                    self.assertRegex(hex_text, "^[0-9A-F]+$")
                    self.assertEqual(len(hex_text) % 16, 0)  # whole 8-byte cipher blocks
            note = zlib.decompress(base64.b64decode(song["content"]["CONTENT_NOTE"])).decode("utf-8")
            self.assertEqual(note, song["note_text"])
            self.assertEqual(note.splitlines()[0], "VOCORA-NOTE 1")
            lrc = base64.b64decode(song["content"]["CONTENT_LRC"]).decode("utf-8")
            self.assertRegex(lrc.splitlines()[0], r"^\[\d\d:\d\d\.\d\d\]")
            for line in song["lyric_text"].splitlines()[4:]:
                self.assertRegex(line, r"^\[\d+,\d+\](.+?\(\d+,\d+\))+$")

    def test_every_file_named_is_there_with_its_digest(self):
        for relative, expected in self.catalogue["files"].items():
            with self.subTest(relative):
                with open(os.path.join(support.CATALOGUE, relative), "rb") as f:
                    data = f.read()
                self.assertEqual({"md5": hashlib.md5(data).hexdigest(), "size": len(data)}, expected)

    def test_every_track_decodes_to_its_duration_once_descrambled(self):
        if not support.CODEC:
            self.skipTest("no catalogue_codec (VOCORA_CATALOGUE_CODEC)")
        tracks = [(song, entry) for song in self.catalogue["songs"] for entry in song["files"].values()]
        self.assertEqual(len(tracks), 9)
        with tempfile.TemporaryDirectory() as work:
            for song, entry in tracks:
                with self.subTest(entry["name"]):
                    served = os.path.join(support.CATALOGUE, "cdn", entry["name"])
                    plain = os.path.join(work, entry["name"])
                    subprocess.run([support.CODEC, "descramble", served, plain], check=True)
                    with open(served, "rb") as f, open(plain, "rb") as g:
                        served_bytes, plain_bytes = f.read(), g.read()
                    # ADTS frames start with the 12-bit sync word: only the unscrambled form has it.
                    self.assertEqual((plain_bytes[0], plain_bytes[1] & 0xF0), (0xFF, 0xF0))
                    self.assertNotEqual(served_bytes[:2], plain_bytes[:2])
                    self.assertAlmostEqual(decoded_ms(plain), song["duration_ms"], delta=50)
            for work_entry in self.catalogue["works"]:
                song = next(s for s in self.catalogue["songs"] if s["mid"] == work_entry["cantix_mid"])
                audio = os.path.join(support.CATALOGUE, work_entry["audio"].lstrip("/"))
                self.assertAlmostEqual(decoded_ms(audio), song["duration_ms"], delta=50)

    def test_two_generations_give_the_same_bytes(self):
        if not support.CODEC:
            self.skipTest("no catalogue_codec (VOCORA_CATALOGUE_CODEC)")
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            generate(first)
            generate(second)
            with open(os.path.join(first, "catalogue.json"), "rb") as f, \
                    open(os.path.join(second, "catalogue.json"), "rb") as g:
                one, two = f.read(), g.read()
            self.assertEqual(one, two)
            # The digests in catalogue.json cover every served file, so equal documents mean equal files.
            self.assertIn(b'"md5"', one)


if __name__ == "__main__":
    unittest.main()
