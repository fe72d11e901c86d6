"""What the tests of large bodies and downloads share: a study-history bundle made by Python's
zipfile, the server's memory figures from /proc, and its open files in a directory."""

import io
import os
import random
import subprocess
import threading
import zipfile

from server_process import clean_environment
from sync_api_support import deck_text

# A sanitizer build holds freed memory back (its quarantine); a small one keeps a memory
# figure a measure of what the server itself holds. Other builds ignore the variable.
SANITIZER_OPTIONS = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                            "quarantine_size_mb=1"]))


def study_history_bundle(audio_bytes, entries=48):
    """Incompressible audio stored as a client stores it, a directory entry, a compressible
    manifest and a review database: about `audio_bytes` long, and deriving its content-only
    copy reads all of it."""
    buffer = io.BytesIO()
    each = audio_bytes // entries
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Deck.feruna-deck", deck_text("Large deck"))
        archive.writestr("Deck/", b"")
        manifest = "version\t1\n"
        for i in range(entries):
            archive.writestr(f"Deck/audio/a{i}.mp3", b"ID3" + random.randbytes(each),
                             compress_type=zipfile.ZIP_STORED)
            manifest += f"audio/a{i}.mp3\tcomer\n"
        archive.writestr("Deck/audio-manifest.tsv", manifest)
        archive.writestr("Deck.reviews.sqlite3", b"SQLite format 3\x00" + b"r" * 4096)
    return buffer.getvalue()


def status_kib(pid, field):
    """A figure of /proc/PID/status in KiB, e.g. "VmHWM" (the peak resident memory) or
    "RssAnon" (the heap now, without mapped files)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field}")


def open_files_in(pid, directory):
    """The process's descriptors (as /proc/PID/fd/N) of files in `directory`: a file without
    a name there shows only this way."""
    found = []
    descriptors = f"/proc/{pid}/fd"
    for fd in os.listdir(descriptors):
        try:
            target = os.readlink(os.path.join(descriptors, fd))
        except OSError:
            continue
        if target.startswith(directory):
            found.append(os.path.join(descriptors, fd))
    return found


def text_study_history_bundle(text_bytes, entries=64):
    """Audio files of text that DEFLATE about halves, deflated as a client stores them, and a
    review database: about `text_bytes` / 2 long, and deriving its content-only copy inflates
    and deflates every file."""
    buffer = io.BytesIO()
    each = text_bytes // entries
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        archive.writestr("Deck.feruna-deck", deck_text("Large text deck"))
        archive.writestr("Deck/", b"")
        manifest = "version\t1\n"
        for i in range(entries):
            archive.writestr(f"Deck/audio/t{i}.wav", random.randbytes(each // 2).hex())
            manifest += f"audio/t{i}.wav\tcomer\n"
        archive.writestr("Deck/audio-manifest.tsv", manifest)
        archive.writestr("Deck.reviews.sqlite3", b"SQLite format 3\x00" + b"r" * 4096)
    return buffer.getvalue()


class AnonymousPeak:
    """The highest RssAnon (heap and anonymous maps, not mapped files) of the process that
    `pid_of` names (None before it runs), read from /proc every few milliseconds until the
    block ends: a bundle held in memory stays there for all its hashing and derivation."""

    def __init__(self, pid_of):
        self.pid_of = pid_of
        self.kib = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch)

    def watch(self):
        while not self.done.wait(0.002):
            try:
                self.kib = max(self.kib, status_kib(self.pid_of(), "RssAnon"))
            except (OSError, AssertionError):  # not started yet, or ended
                pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exception):
        self.done.set()
        self.thread.join()


def run_with_anonymous_peak(command):
    """Runs `command` (a tool, under the sanitizer options) to its end: ((status, out, err),
    its AnonymousPeak in KiB)."""
    process = subprocess.Popen(command, env=clean_environment({"ASAN_OPTIONS": SANITIZER_OPTIONS}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    with AnonymousPeak(lambda: process.pid) as peak:
        out, err = process.communicate(timeout=300)
    return (process.returncode, out.decode(), err.decode()), peak.kib
