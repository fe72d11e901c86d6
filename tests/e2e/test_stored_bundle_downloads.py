"""Downloads answered straight from the stored bundle files: large bundles arrive byte for
byte through clients we did not write, an edited file is refused, and a client that goes
away in the middle of a body costs the server a log line and nothing else."""

import http.client
import io
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from storage_load import RootServer, create_session, new_deck, request
from sync_api_support import bundle_hash

ENTRY_BYTES = 256 * 1024
LOG_WAIT_SECONDS = 30


def large_bundle(study_history):
    """About 24 MiB of stored random audio, a deflated deck file and, for a study-history
    bundle, a review database; written by Python's zipfile."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("Large.feruna-deck", "title=Large\n:::\nq\n---\na\n===\n" * 50,
                         compress_type=zipfile.ZIP_DEFLATED)
        for number in range(96):
            archive.writestr(f"Large/audio/{number:03}.mp3", os.urandom(ENTRY_BYTES))
        if study_history:
            archive.writestr("Large.reviews.sqlite3", b"SQLite format 3\x00" + os.urandom(4096))
    return out.getvalue()


def upload_bundle(port, token, deck, bundle, study_history):
    kind = "Study-History" if study_history else "Content"
    answer = request(port, "POST", f"/api/v1/decks/{deck}/upload", token,
                     {"X-Feruna-Visibility": "public", f"X-Feruna-{kind}-Hash": bundle_hash(bundle),
                      f"X-Feruna-{kind}-Length": str(len(bundle))}, bundle)
    assert answer.status == 201, answer.body


class StoredBundleDownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.directory.name, "root")
        cls.log_path = os.path.join(cls.directory.name, "server.log")
        cls.server = RootServer(cls.root, cls.log_path)
        cls.server.start()
        assert request(cls.server.port, "GET", "/api/v1/decks").status == 200
        cls.token = create_session(cls.root, "lea")
        cls.study, cls.content = large_bundle(True), large_bundle(False)
        cls.study_deck, cls.content_deck = new_deck(), new_deck()
        upload_bundle(cls.server.port, cls.token, cls.study_deck, cls.study, True)
        upload_bundle(cls.server.port, cls.token, cls.content_deck, cls.content, False)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.directory.cleanup()

    def target(self, deck, owner):
        kind = "?kind=owner-study-history" if owner else ""
        return f"/api/v1/decks/{deck}/download{kind}"

    def stored_path(self, deck, kind):
        return os.path.join(self.root, "bundles", deck, f"{kind}-r1.bundle")

    def test_large_bundles_arrive_whole_through_curl_and_http_client(self):
        cases = [("owner study history", self.study_deck, True, self.study),
                 ("owner content", self.content_deck, True, self.content),
                 ("shared content", self.content_deck, False, self.content)]
        for name, deck, owner, expected in cases:
            with self.subTest(download=name):
                url = f"http://127.0.0.1:{self.server.port}{self.target(deck, owner)}"
                if shutil.which("curl"):
                    done = subprocess.run(
                        ["curl", "-sS", "--noproxy", "*", "-D", "-", "-H",
                         f"Authorization: Bearer {self.token}", "-o", "/dev/stdout", url],
                        capture_output=True, timeout=60, check=True)
                    head, _, body = done.stdout.partition(b"\r\n\r\n")
                    self.assertEqual(body, expected)
                    self.assertIn(f"Content-Length: {len(expected)}\r\n".encode(), head + b"\r\n")
                    self.assertIn(f"x-feruna-bundle-hash: {bundle_hash(expected)}".encode(), head)
                conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
                conn.request("GET", self.target(deck, owner),
                             headers={"Authorization": f"Bearer {self.token}"})
                response = conn.getresponse()
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("x-feruna-bundle-length"), str(len(expected)))
                self.assertEqual(response.read(), expected)
                conn.close()
        # The shared copy of a study-history deck is derived from the stored file.
        shared = request(self.server.port, "GET", self.target(self.study_deck, False))
        self.assertEqual(shared.status, 200)
        with zipfile.ZipFile(io.BytesIO(shared.body)) as derived, \
                zipfile.ZipFile(io.BytesIO(self.study)) as source:
            self.assertIsNone(derived.testzip())
            self.assertEqual([(i.filename, derived.read(i)) for i in derived.infolist()],
                             [(i.filename, source.read(i)) for i in source.infolist()
                              if not i.filename.endswith(".reviews.sqlite3")])

    def test_edited_stored_file_is_refused_in_both_scopes(self):
        path = self.stored_path(self.study_deck, "study-history")
        with open(path, "rb") as stored:
            original = stored.read()
        middle = len(original) // 2
        edits = [
            ("one byte changed", original[:middle] + bytes([original[middle] ^ 1]) +
             original[middle + 1:]),
            ("bytes appended", original + b"extra"),
            ("cut short", original[:middle]),
        ]
        for name, edited in edits:
            with self.subTest(edit=name):
                # Replaced the way an editor saves, so that no download reads a half-written file.
                with open(path + ".edit", "wb") as out:
                    out.write(edited)
                os.chmod(path + ".edit", 0o600)
                os.replace(path + ".edit", path)
                refusal = (f"sync bundle hash mismatch: declared {bundle_hash(original)}, "
                           f"actual {bundle_hash(edited)}").encode()
                for owner in (True, False):
                    answer = request(self.server.port, "GET", self.target(self.study_deck, owner),
                                     self.token)
                    self.assertEqual((answer.status, answer.body), (500, refusal))
        with open(path, "wb") as restored:
            restored.write(original)
        answer = request(self.server.port, "GET", self.target(self.study_deck, True), self.token)
        self.assertEqual((answer.status, answer.body), (200, self.study))

    def test_file_rewritten_in_place_after_a_download_is_refused(self):
        """A download that checked the file lets later ones skip the check only while the
        file's identity stays; an edit that keeps its size and puts its modification time
        back still moves the change time."""
        path = self.stored_path(self.content_deck, "content")
        # Past the clock tick of the file's last change, so that the check is remembered.
        while time.time_ns() <= os.stat(path).st_ctime_ns + 10_000_000:
            time.sleep(0.005)
        target = self.target(self.content_deck, True)
        self.assertEqual(request(self.server.port, "GET", target, self.token).status, 200)
        before = os.stat(path)
        middle = len(self.content) // 2
        edited = bytearray(self.content)
        edited[middle] ^= 1
        with open(path, "r+b") as stored:
            stored.seek(middle)
            stored.write(edited[middle:middle + 1])
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        refusal = (f"sync bundle hash mismatch: declared {bundle_hash(self.content)}, "
                   f"actual {bundle_hash(bytes(edited))}").encode()
        for owner in (True, False):
            answer = request(self.server.port, "GET", self.target(self.content_deck, owner),
                             self.token)
            self.assertEqual((answer.status, answer.body), (500, refusal))
        with open(path, "r+b") as stored:
            stored.seek(middle)
            stored.write(self.content[middle:middle + 1])
        answer = request(self.server.port, "GET", target, self.token)
        self.assertEqual((answer.status, answer.body), (200, self.content))

    def test_client_leaving_mid_body_is_logged_and_the_server_carries_on(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=60) as conn:
            conn.sendall((f"GET {self.target(self.study_deck, True)} HTTP/1.1\r\n"
                          f"Host: 127.0.0.1\r\nAuthorization: Bearer {self.token}\r\n\r\n").encode())
            self.assertTrue(conn.recv(65536).startswith(b"HTTP/1.1 200 OK\r\n"))
            # Reset rather than a polite close, so that the server's next send fails at once.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        deadline = time.monotonic() + LOG_WAIT_SECONDS
        while b"could not write HTTP response: " not in self.read_log():
            self.assertLess(time.monotonic(), deadline, self.read_log())
            time.sleep(0.05)
        self.assertEqual(self.server.process.poll(), None)
        answer = request(self.server.port, "GET", self.target(self.study_deck, True), self.token)
        self.assertEqual((answer.status, answer.body), (200, self.study))

    def read_log(self):
        with open(self.log_path, "rb") as log:
            return log.read()


if __name__ == "__main__":
    unittest.main()
