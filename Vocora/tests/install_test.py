#!/usr/bin/env python3
"""The install: what `cmake --install` puts where, that the installed client runs, and its menu entry.

Usage: install_test.py <build folder> <source folder> <demo catalogue> <journey voice>. Runs under own_home.py, so
HOME and the XDG folders are fresh and private; every prefix is a temporary folder of the test's own.
"""
import configparser
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD, SOURCE, CATALOGUE, VOICE = (os.path.abspath(a) for a in sys.argv[1:5])
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
ENTRY = "share/applications/Vocora/Vocora.desktop"


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    return subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=env, capture_output=True, text=True)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vocora-install-")
        # No space here: the lookup of xdg-utils 1.1 breaks on one (the staged install below carries one).
        cls.prefix = os.path.join(cls.tmp.name, "prefix")
        result = install(cls.prefix)
        assert result.returncode == 0, result.stdout + result.stderr
        cls.folder = os.path.join(cls.prefix, "lib/vocora")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_product_lands_in_its_own_folder(self):
        names = set(os.path.relpath(os.path.join(root, f), self.folder)
                    for root, _, files in os.walk(self.folder) for f in files)
        for name in ("Vocora", "jrclient/jrclient", "jrclient/libjrclient.so", "Vocora.tpc", "install.ini", "libCantixUI.so", "libCantixApi.so",
                     "libCantixCommon.so", "libplatform.so"):
            self.assertIn(name, names)
        for name in ("VocoraUp", "VXUnInstaller"):
            if os.path.exists(os.path.join(BUILD, "bin", name)):
                self.assertIn(name, names)
        leaked = [n for n in map(os.path.basename, names) if n.endswith("_tests") or "Test" in n or n.startswith("Fake")
                  or n.startswith("fuzz_") or n in ("seed_client_config", "journey_check")]
        self.assertEqual(leaked, [], "tests and their helpers stay in the build")
        self.assertEqual(sorted(os.listdir(self.prefix)), ["bin", "lib", "share"])

    def test_every_program_and_library_finds_its_libraries_beside_it(self):
        for root, _, files in os.walk(self.folder):
            for name in files:
                self.check_libraries(os.path.join(root, name))

    def check_libraries(self, path):
        name = os.path.relpath(path, self.folder)
        if is_elf(path):
            dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
            runpath = re.search(r"\(RUNPATH\)\s+Library runpath: \[(.*)\]", dynamic)
            self.assertTrue(runpath, name)
            self.assertIn("$ORIGIN", runpath.group(1).split(":"), name)
            self.assertNotIn(BUILD, dynamic, name)
            linked = subprocess.run(["ldd", path], capture_output=True, text=True).stdout
            self.assertNotIn("not found", linked, name)

    def test_the_link_the_entry_and_the_icons(self):
        link = os.path.join(self.prefix, "bin/vocora")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.isabs(os.readlink(link)), "the prefix can be moved as a whole")
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(self.folder, "Vocora")))

        entry = os.path.join(self.prefix, ENTRY)
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout.strip(), "", "no warnings either")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry, encoding="utf-8")
        desktop = parser["Desktop Entry"]
        self.assertEqual(desktop["Exec"], '"%s" %%u' % os.path.join(self.folder, "Vocora"))
        self.assertEqual(desktop["MimeType"], "x-scheme-handler/vocora;")
        self.assertEqual(desktop["Icon"], "vocora")

        for n in ICON_SIZES:
            icon = os.path.join(self.prefix, "share/icons/hicolor/%dx%d/apps/vocora.png" % (n, n))
            self.assertEqual(png_size(icon), (n, n), icon)

    def test_the_marker_names_every_file_placed_outside_the_folder(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.read(os.path.join(self.folder, "install.ini"), encoding="utf-8")
        marker = parser["Install"]
        self.assertEqual(marker["Product"], "Vocora")
        self.assertEqual(marker["Prefix"], self.prefix)
        listed = set(marker["Files"].split(";"))
        placed = set()
        for top in ("bin", "share"):
            for root, _, files in os.walk(os.path.join(self.prefix, top)):
                placed.update(os.path.relpath(os.path.join(root, f), self.prefix) for f in files)
        self.assertEqual(listed, placed)

    def test_registered_it_opens_vocora_links(self):
        env = dict(os.environ)
        env["XDG_DATA_DIRS"] = os.path.join(self.prefix, "share") + ":/usr/share"
        reg = subprocess.run([os.path.join(SOURCE, "scripts/register-url-handler"), self.prefix], env=env,
                             capture_output=True, text=True)
        self.assertEqual(reg.returncode, 0, reg.stderr)
        gio = subprocess.run(["gio", "mime", "x-scheme-handler/vocora"], env=env, capture_output=True, text=True)
        self.assertIn("Vocora-Vocora.desktop", gio.stdout.splitlines()[0] if gio.stdout else "", gio.stdout)
        # xdg-utils 1.1 names an entry of a sub-folder by its file name alone.
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/vocora"], env=env,
                               capture_output=True, text=True, check=True)
        self.assertEqual(query.stdout.strip(), "Vocora.desktop")

        # A prefix the desktop does not search is refused with a clear error, and nothing is registered.
        env["XDG_DATA_DIRS"] = "/usr/share"
        refused = subprocess.run([os.path.join(SOURCE, "scripts/register-url-handler"), self.prefix], env=env,
                                 capture_output=True, text=True)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("XDG_DATA_DIRS", refused.stderr)

    def test_the_installed_client_sings_the_journey(self):
        journey = subprocess.run(
            [sys.executable, "-B", os.path.join(SOURCE, "testing/journey/journey.py"), "--headless",
             "--bin", os.path.join(BUILD, "bin"), "--program", os.path.join(self.prefix, "bin/vocora"),
             "--catalogue", CATALOGUE, "--voice", VOICE],
            capture_output=True, text=True, timeout=280)
        self.assertEqual(journey.returncode, 0, journey.stdout[-4000:] + journey.stderr[-4000:])


class Staged(unittest.TestCase):
    def test_destdir_only_moves_where_the_files_are_written(self):
        with tempfile.TemporaryDirectory(prefix="vocora-stage-") as stage:
            # A space in the prefix: the entry's Exec carries it quoted.
            result = install("/opt/my vocora", destdir=stage)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            root = os.path.join(stage, "opt/my vocora")
            self.assertTrue(os.path.isfile(os.path.join(root, "lib/vocora/Vocora")))
            with open(os.path.join(root, ENTRY), encoding="utf-8") as f:
                entry = f.read()
            self.assertIn('Exec="/opt/my vocora/lib/vocora/Vocora" %u', entry)
            self.assertNotIn(stage, entry)
            self.assertEqual(os.readlink(os.path.join(root, "bin/vocora")), "../lib/vocora/Vocora")

    def test_a_prefix_an_entry_cannot_carry_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="vocora-bad-") as tmp:
            result = install(os.path.join(tmp, "a$b"))
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("desktop entry cannot carry", result.stdout + result.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "a$b", "lib")), "nothing was copied")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[5:], verbosity=2)
