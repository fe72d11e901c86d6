"""The content-only bundle derived from an uploaded study-history bundle, through the real
server: its hash recorded at upload is the one a later shared download announces and sends,
and independent ZIP readers accept it. The bundle mixes incompressible audio (some of it
larger than one stored DEFLATE block), compressible data and an empty entry."""
import io
import json
import os
import random
import subprocess
import tempfile
import unittest
import uuid
import zipfile

from sync_api_support import PersistentServer, Response, bundle_hash, deck_text, zip_entries


def study_history_bundle():
    """Made by Python's zipfile, audio stored as a client would store it."""
    noise = random.Random(5)
    audio = {f"audio/{i}.mp3": noise.randbytes(size)
             for i, size in enumerate((20000, 70000, 140000, 65535, 3000))}
    audio["audio/silence.mp3"] = bytes(50000)
    audio["audio/empty.mp3"] = b""
    manifest = "version\t1\n" + "".join(f"{path}\tword\n" for path in audio)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Mixed.feruna-deck", deck_text("Mixed"))
        archive.writestr("Mixed.reviews.sqlite3", b"SQLite format 3\x00" + b"r" * 4096)
        archive.writestr("Mixed/", b"")
        for path, data in audio.items():
            archive.writestr(f"Mixed/{path}", data, compress_type=zipfile.ZIP_STORED)
        archive.writestr("Mixed/audio-manifest.tsv", manifest)
    return buffer.getvalue()


class DerivedBundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PersistentServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_hash_recorded_at_upload_is_what_the_shared_download_announces(self):
        study = study_history_bundle()
        token, deck = self.server.session("ann"), str(uuid.uuid4())
        headers = [("X-Feruna-Visibility", "public"),
                   ("X-Feruna-Study-History-Hash", bundle_hash(study)),
                   ("X-Feruna-Study-History-Length", str(len(study)))]
        uploaded = Response(self.server.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                             headers, study))
        self.assertEqual(uploaded.status, 201, uploaded.body)
        recorded = json.loads(Response(self.server.call("GET", f"/api/v1/decks/{deck}")).body)
        shared = Response(self.server.call("GET", f"/api/v1/decks/{deck}/download"))
        self.assertEqual(shared.status, 200)
        self.assertIn(f"x-feruna-bundle-hash: {recorded['content_bundle_hash']}",
                      shared.header_lines)
        self.assertEqual(bundle_hash(shared.body), recorded["content_bundle_hash"])

        expected = zip_entries(study)
        del expected["Mixed.reviews.sqlite3"]
        self.assertEqual(zip_entries(shared.body), expected)
        with zipfile.ZipFile(io.BytesIO(shared.body)) as archive:
            self.assertIsNone(archive.testzip())
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "shared.zip")
            with open(path, "wb") as out:
                out.write(shared.body)
            tested = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
            self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)


if __name__ == "__main__":
    unittest.main()
