"""A storage root whose content hashes another derivation engine recorded, as after an
upgrade: the check names every such deck, and the next server start re-derives them before
it answers, so that every listed content hash is the hash of the shared download served.
Rows the previous release wrote without a content length get it at the next start."""
import io
import json
import os
import signal
import sqlite3
import subprocess
import tempfile
import unittest
import uuid
import zipfile

from server_process import ServerProcess, clean_environment
from sync_api_support import (ApiServer, LogReader, Response, bundle_hash, make_bundle,
                              new_bearer_token, owner)

ADMIN = os.environ.get("FERUNA_ADMIN_BINARY", "")
OLD_ENGINE = 1


def other_engine_content_only(study):
    """The content-only bundle as another engine wrote it: Python's zipfile at zlib level 1."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(study)) as source, \
            zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for info in source.infolist():
            name = info.filename
            if "/" not in name and name.endswith(".reviews.sqlite3"):
                continue
            archive.writestr(zipfile.ZipInfo(name, (1980, 1, 1, 0, 0, 0)), source.read(info),
                             compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
    return out.getvalue()


class RootServer(ApiServer):
    def __init__(self, root):
        self.process = ServerProcess(["--storage-root", root])
        self.port = self.process.port
        self.log = LogReader(self.process.process.stderr.fileno())

    def stop(self):
        self.process.process.send_signal(signal.SIGTERM)
        self.process.process.wait(timeout=60)
        self.process.stop()


class ContentHashRederivation(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.root = os.path.join(self.directory.name, "root")
        self.database = os.path.join(self.root, "feruna-sync.sqlite3")

    def sql(self, statement, parameters=()):
        database = sqlite3.connect(self.database, timeout=30)
        with database:
            rows = database.execute(statement, parameters).fetchall()
        database.close()
        return rows

    def admin_check(self):
        done = subprocess.run([ADMIN, "--storage-root", self.root, "check"],
                              env=clean_environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout

    def upload_decks(self, server):
        """Three study-history decks and one content deck, all public."""
        token = new_bearer_token()
        self.sql("INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) "
                 "VALUES (?1, ?2, 1)",
                 (bundle_hash(token.encode()), owner("ann")))
        decks = {}
        for index in range(4):
            deck, study = str(uuid.uuid4()), index < 3
            bundle = make_bundle(f"Deck {index}", f"Deck{index}", study_history=study)
            kind = "Study-History" if study else "Content"
            headers = [("X-Feruna-Visibility", "public"),
                       (f"X-Feruna-{kind}-Hash", bundle_hash(bundle)),
                       (f"X-Feruna-{kind}-Length", str(len(bundle)))]
            answer = Response(server.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                          headers, bundle))
            self.assertEqual(answer.status, 201, answer.body)
            decks[deck] = (bundle, study)
        return decks

    def age_hashes(self, decks):
        """Writes the other engine's hashes into the study-history rows, as version 1, which
        recorded no length."""
        aged = {}
        for deck, (bundle, study) in decks.items():
            if study:
                aged[deck] = bundle_hash(other_engine_content_only(bundle))
                self.sql("UPDATE decks SET content_bundle_hash = ?1, derivation_version = ?2, "
                         "content_bundle_length = NULL WHERE deck_uuid = ?3",
                         (aged[deck], OLD_ENGINE, deck))
        return aged

    def test_start_rederives_every_hash_another_engine_recorded(self):
        server = RootServer(self.root)
        self.assertEqual(Response(server.call("GET", "/api/v1/decks")).status, 200)
        decks = self.upload_decks(server)
        server.stop()
        before = dict(self.sql("SELECT deck_uuid, content_bundle_hash FROM decks"))
        lengths = dict(self.sql("SELECT deck_uuid, content_bundle_length FROM decks"))
        aged = self.age_hashes(decks)
        self.assertTrue(all(before[deck] != aged[deck] for deck in aged))

        status, out = self.admin_check()
        self.assertEqual(status, 1)
        self.assertEqual(out, "".join(
            f"content hash mismatch for deck {deck}: recorded {aged[deck]}, derived "
            f"{before[deck]}\n" for deck in sorted(aged)))

        server = RootServer(self.root)
        self.assertRegex(server.process.lines[1],
                         r"^re-deriving content hashes of 3 decks recorded by derivation "
                         r"engine versions other than \d+ \.\.\.\n$")
        self.assertRegex(server.log.line(), r"^re-derived content hashes of 3 decks "
                                            r"\(\d+\.\d MB of bundles\) in \d+\.\d\d s$")
        self.assertTrue(server.log.line().startswith("Using durable sync storage at "))
        listed = json.loads(Response(server.call("GET", "/api/v1/decks")).body)
        self.assertEqual(len(listed), 4)
        for entry in listed:
            deck = entry["deck_uuid"]
            shared = Response(server.call("GET", f"/api/v1/decks/{deck}/download"))
            self.assertEqual(shared.status, 200)
            self.assertEqual(bundle_hash(shared.body), entry["content_bundle_hash"])
            self.assertEqual(entry["content_bundle_hash"], before[deck])
            self.assertEqual(len(shared.body), lengths[deck])
        server.stop()
        # The lengths are recorded again beside the hashes.
        self.assertEqual(dict(self.sql("SELECT deck_uuid, content_bundle_length FROM decks")),
                         lengths)

        # The content deck's row was never touched; the others carry the current engine.
        versions = dict(self.sql("SELECT deck_uuid, derivation_version FROM decks"))
        for deck, (_, study) in decks.items():
            if study:
                self.assertNotEqual(versions[deck], OLD_ENGINE)
        self.assertEqual(self.admin_check(), (0, "no problems found\n"))
        # Nothing is left to do at the next start.
        server = RootServer(self.root)
        self.assertTrue(server.process.lines[1].startswith("Using durable sync storage at "))
        server.stop()

    def shared_downloads(self, server, decks):
        answers = {}
        for deck in decks:
            shared = Response(server.call("GET", f"/api/v1/decks/{deck}/download"))
            self.assertEqual(shared.status, 200)
            answers[deck] = (shared.headers, shared.body)
        return answers

    def test_start_records_the_lengths_rows_of_the_previous_release_lack(self):
        server = RootServer(self.root)
        self.assertEqual(Response(server.call("GET", "/api/v1/decks")).status, 200)
        decks = self.upload_decks(server)
        answers = self.shared_downloads(server, decks)
        server.stop()
        lengths = dict(self.sql("SELECT deck_uuid, content_bundle_length FROM decks"))
        # As the previous release left them: the current engine's hashes, no lengths.
        self.sql("UPDATE decks SET content_bundle_length = NULL")

        server = RootServer(self.root)
        self.assertEqual(server.process.lines[1],
                         "recording content lengths of 4 decks written without one ...\n")
        self.assertRegex(server.log.line(), r"^recorded content lengths of 4 decks "
                                            r"\(\d+\.\d MB of bundles\) in \d+\.\d\d s$")
        self.assertTrue(server.log.line().startswith("Using durable sync storage at "))
        self.assertEqual(self.shared_downloads(server, decks), answers)
        server.stop()
        self.assertEqual(dict(self.sql("SELECT deck_uuid, content_bundle_length FROM decks")),
                         lengths)
        self.assertEqual(self.admin_check(), (0, "no problems found\n"))
        server = RootServer(self.root)
        self.assertTrue(server.process.lines[1].startswith("Using durable sync storage at "))
        server.stop()


if __name__ == "__main__":
    unittest.main()
