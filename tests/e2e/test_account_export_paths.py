"""One account's data through both doors: the account page's "Download my data" of the
running server and the admin tool's export-account beside it give the same archive, byte
for byte, on a storage root and on PostgreSQL. The account holds a content deck, a deck
with study history, a named and an unnamed session and a privacy acceptance; the page's
sign-in is written into the store as the server keeps it (a cookie digest)."""

import glob
import json
import os
import secrets
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
import zipfile

from postgres_cluster import MISSING, PostgresCluster, find_bin_directory
from server_process import clean_environment
from storage_load import DATABASE, RootServer, make_bundle, new_deck, request, upload
from sync_api_support import bundle_hash, owner
from sync_api_support import make_bundle as make_study_bundle

ADMIN = os.environ.get("FERUNA_ADMIN_BINARY", "")
ACCEPTANCE = ("2026-01", "sha256:" + "ab" * 32, "Contract")


def run_admin(*arguments):
    done = subprocess.run([ADMIN, *arguments], env=clean_environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class BothPaths:
    """The account and the comparison; a subclass says where the store is."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.server = RootServer(self.root(), os.path.join(self.directory.name, "server.log"),
                                 store_arguments=self.store_arguments())
        self.server.start()
        self.addCleanup(self.server.kill)
        self.assertEqual(request(self.server.port, "GET", "/api/v1/decks").status, 200)
        tokens = [self.session("Phone <1>"), self.session(None)]
        self.bundles = {new_deck(): make_bundle("words", 4096),
                        new_deck(): make_study_bundle("study", "Study", study_history=True)}
        for deck, content in self.bundles.items():
            study = deck == list(self.bundles)[1]
            kind = "Study-History" if study else "Content"
            answer = request(self.server.port, "POST", f"/api/v1/decks/{deck}/upload", tokens[0],
                             [("X-Feruna-Visibility", "private"),
                              (f"X-Feruna-{kind}-Hash", bundle_hash(content)),
                              (f"X-Feruna-{kind}-Length", str(len(content)))], content)
            self.assertEqual(answer.status, 201, answer.body)
        self.execute("INSERT INTO account_privacy_acceptances (owner_identity, notice_version, "
                     "notice_hash, lawful_basis, accepted_at_unix_seconds, login_token) "
                     f"VALUES ('{owner('ada')}', '{ACCEPTANCE[0]}', '{ACCEPTANCE[1]}', "
                     f"'{ACCEPTANCE[2]}', 1767225600, 'login-token')")
        self.tokens = tokens

    def session(self, device):
        token = "feruna_" + secrets.token_hex(16) + "_" + secrets.token_hex(16)
        name = "NULL" if device is None else f"'{device}'"
        self.execute("INSERT INTO auth_sessions (bearer_token, owner_identity, "
                     "created_at_unix_seconds, device_name, last_used_at_unix_seconds) "
                     f"VALUES ('{bundle_hash(token.encode())}', '{owner('ada')}', "
                     f"{int(time.time())}, {name}, {int(time.time())})")
        return token

    def page_download(self):
        answer = self.page_answer()
        self.assertEqual(answer.status, 200, answer.body[:300])
        self.assertEqual(answer.headers["content-type"], "application/zip")
        return answer.body

    def page_answer(self):
        cookie = secrets.token_hex(32)
        self.execute("INSERT INTO account_page_sessions (cookie_digest, owner_identity, "
                     f"expires_at_unix_seconds) VALUES ('{bundle_hash(cookie.encode())}', "
                     f"'{owner('ada')}', {int(time.time()) + 900})")
        # No proxy says otherwise: the public scheme is https, and the cookie's name has its
        # prefix.
        return request(self.server.port, "GET", "/account/export", None,
                       [("Cookie", f"__Host-feruna-sync-account={cookie}")])

    def admin_export(self):
        destination = os.path.join(self.directory.name, f"export-{secrets.token_hex(4)}.zip")
        self.assertEqual(run_admin(*self.admin_arguments(), "export-account", owner("ada"),
                                   destination), (0, "exported decks: 2\n", ""))
        with open(destination, "rb") as file:
            return file.read()

    def test_page_and_admin_tool_give_the_same_archive(self):
        from_page = self.page_download()
        from_admin = self.admin_export()
        archives = []
        for data in (from_page, from_admin):
            path = os.path.join(self.directory.name, f"{len(archives)}.zip")
            with open(path, "wb") as file:
                file.write(data)
            archive = zipfile.ZipFile(path)
            self.addCleanup(archive.close)
            self.assertIsNone(archive.testzip())
            if shutil.which("unzip"):
                tested = subprocess.run(["unzip", "-tq", path], capture_output=True, timeout=60)
                self.assertEqual(tested.returncode, 0, tested.stdout)
            archives.append({name: archive.read(name) for name in archive.namelist()})
        page, admin = archives
        self.assertEqual(sorted(page), sorted(admin))
        for name in page:
            with self.subTest(entry=name):
                self.assertEqual(page[name], admin[name])
        self.assertEqual(from_page, from_admin)

        study_deck = list(self.bundles)[1]
        expected = {"account.json"} | {
            f"decks/{deck}/{'study-history' if deck == study_deck else 'content'}-r1.bundle"
            for deck in self.bundles}
        self.assertEqual(set(page), expected)
        for deck, content in self.bundles.items():
            kind = "study-history" if deck == study_deck else "content"
            self.assertEqual(page[f"decks/{deck}/{kind}-r1.bundle"], content)
        account = json.loads(page["account.json"])
        self.assertEqual(account["owner_identity"], owner("ada"))
        self.assertEqual(sorted(deck["deck_uuid"] for deck in account["decks"]),
                         sorted(self.bundles))
        self.assertEqual(sorted(session["device_name"] or "" for session in account["sessions"]),
                         ["", "Phone <1>"])
        self.assertEqual([(a["notice_version"], a["notice_hash"], a["lawful_basis"],
                           a["accepted_at_unix_seconds"]) for a in account["privacy_acceptances"]],
                         [ACCEPTANCE + (1767225600,)])
        for token in self.tokens:
            self.assertNotIn(token.encode(), page["account.json"])
            self.assertNotIn(bundle_hash(token.encode()).encode(), page["account.json"])


class OnStorageRoot(BothPaths, unittest.TestCase):
    def root(self):
        return os.path.join(self.directory.name, "root")

    def store_arguments(self):
        return None

    def admin_arguments(self):
        return ["--storage-root", self.root()]

    def test_a_damaged_bundle_is_answered_before_any_byte_of_the_archive(self):
        deck = list(self.bundles)[1]
        [path] = glob.glob(os.path.join(self.root(), "bundles", deck, "*.bundle"))
        with open(path, "r+b") as file:
            file.seek(40)
            byte = file.read(1)[0]
            file.seek(40)
            file.write(bytes([byte ^ 1]))
        answer = self.page_answer()
        self.assertEqual(answer.status, 500)
        self.assertIn(b"could not export account data", answer.body)
        with open(os.path.join(self.directory.name, "server.log"), encoding="utf-8") as log:
            self.assertIn(f"bundle hash mismatch for deck {deck}", log.read())

    def execute(self, sql):
        database = sqlite3.connect(os.path.join(self.root(), DATABASE), timeout=30)
        with database:
            database.execute(sql)
        database.close()


@unittest.skipIf(find_bin_directory() is None, MISSING)
class OnPostgres(BothPaths, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = PostgresCluster().start()
        cls.url = cls.cluster.create_database("paths")

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()

    def root(self):
        return None

    def store_arguments(self):
        return ["--database-url", self.url]

    def admin_arguments(self):
        return ["--database-url", self.url]

    def execute(self, sql):
        self.cluster.psql("paths", sql)


if __name__ == "__main__":
    unittest.main()
