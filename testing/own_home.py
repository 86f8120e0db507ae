#!/usr/bin/env python3
"""Runs a test command in folders of its own, as the shared test main does for the test programs.

HOME, the XDG folders, TMPDIR and the platform's root point into a fresh private folder that is removed when the
command ends, so a test that is not a test program (a Python check, the journey, a corpus replay) writes nothing
into the developer's home. Usage: own_home.py COMMAND [ARG...]; the exit code is the command's.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

FOLDERS = (
    ("XDG_CONFIG_HOME", ".config"),
    ("XDG_DATA_HOME", ".local/share"),
    ("XDG_CACHE_HOME", ".cache"),
    ("XDG_RUNTIME_DIR", "runtime"),
    ("XDG_DESKTOP_DIR", "Desktop"),
    ("TMPDIR", "tmp"),
    ("VOCORA_PLATFORM_ROOT", "platform"),
)


def main(argv):
    if argv and argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print("usage: own_home.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    home = tempfile.mkdtemp(prefix="vocora-test-")
    try:
        env = dict(os.environ)
        env["HOME"] = home
        for name, sub in FOLDERS:
            path = os.path.join(home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        env["VOCORA_TEST_HOME_OWNER"] = str(os.getpid())
        proc = subprocess.Popen(argv, env=env)

        def forward(signum, _frame):
            proc.send_signal(signum)

        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, forward)
        rc = proc.wait()
        return rc if rc >= 0 else 128 - rc
    finally:
        if not os.environ.get("VOCORA_KEEP_TEST_HOME"):
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
