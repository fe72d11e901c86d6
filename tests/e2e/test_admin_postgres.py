"""feruna-sync-admin --database-url beside two servers on one PostgreSQL database: figures,
a check that finds damaged bundle rows, revocation and deletion that both servers honour at
once, a session made for a smoke test, an export, and the commands that belong to
PostgreSQL's own tools. A large deck is checked, and re-derived at a server's start, without
the tool or the server holding it in memory. The database is a private cluster
(postgres_cluster.py)."""

import json
import os
import subprocess
import tempfile
import time
import unittest
import zipfile

from large_bundles import (SANITIZER_OPTIONS, AnonymousPeak, run_with_anonymous_peak,
                           study_history_bundle)
from postgres_cluster import MISSING, PostgresCluster, find_bin_directory
from server_process import clean_environment
from storage_load import (RootServer, download, list_own, list_public, make_bundle, new_deck,
                          request, upload)
from sync_api_support import bundle_hash, new_bearer_token, owner
from sync_api_support import make_bundle as make_study_bundle

ADMIN = os.environ.get("FERUNA_ADMIN_BINARY", "")
CLUSTER = None

# The PostgreSQL schema version this build writes.
SCHEMA_VERSION = 7

# Far above what the tool or a server holds beside a bundle's mapped pages (one statement's
# rows, the derivation's buffers), so that a copy of the bundle in memory would show.
LARGE_BUNDLE_BYTES = 40 * 1024 * 1024
LARGE_ENV = {"ASAN_OPTIONS": SANITIZER_OPTIONS,
             "FERUNA_SYNC_MAX_BUNDLE_BYTES": str(2 * LARGE_BUNDLE_BYTES),
             "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": str(4 * LARGE_BUNDLE_BYTES),
             "FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(8 * LARGE_BUNDLE_BYTES)}


def setUpModule():
    global CLUSTER
    if find_bin_directory() is not None:
        CLUSTER = PostgresCluster().start()


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.stop()


def run_admin(*arguments):
    done = subprocess.run([ADMIN, *arguments], env=clean_environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@unittest.skipIf(find_bin_directory() is None, MISSING)
class AdminOnPostgres(unittest.TestCase):
    """Two running servers; alice has two decks (one with study history), bob one."""

    databases = 0

    def setUp(self):
        AdminOnPostgres.databases += 1
        self.database = f"admin_{AdminOnPostgres.databases}"
        self.url = CLUSTER.create_database(self.database)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.servers = [self.server(name) for name in ("first", "second")]
        self.tokens = {name: self.session(name) for name in ("alice", "bob")}
        self.bundles = {}
        for name, deck, content in (("alice", new_deck(), make_bundle("alice 0", 20000)),
                                    ("bob", new_deck(), make_bundle("bob 0", 2048))):
            self.assertEqual(upload(self.servers[0].port, self.tokens[name], deck, content).status,
                             201)
            self.bundles[deck] = (name, content)
        self.study_deck = new_deck()
        study = make_study_bundle("alice study", "Study", study_history=True)
        answer = request(self.servers[1].port, "POST", f"/api/v1/decks/{self.study_deck}/upload",
                         self.tokens["alice"],
                         [("X-Feruna-Visibility", "public"),
                          ("X-Feruna-Study-History-Hash", bundle_hash(study)),
                          ("X-Feruna-Study-History-Length", str(len(study)))], study)
        self.assertEqual(answer.status, 201, answer.body)
        self.bundles[self.study_deck] = ("alice", study)

    def server(self, name, extra_env=None):
        server = RootServer(None, os.path.join(self.directory.name, f"{name}.log"), extra_env,
                            store_arguments=["--database-url", self.url])
        server.start()
        self.addCleanup(server.kill)
        return server

    def session(self, name):
        token = new_bearer_token()
        self.psql("INSERT INTO auth_sessions (bearer_token, owner_identity, "
                  f"created_at_unix_seconds) VALUES ('{bundle_hash(token.encode())}', "
                  f"'{owner(name)}', {int(time.time())})")
        return token

    def psql(self, sql):
        return CLUSTER.psql(self.database, sql)

    def admin(self, *arguments):
        return run_admin("--database-url", self.url, *arguments)

    def decks_of(self, name):
        return sorted(deck for deck, (who, _) in self.bundles.items() if who == name)

    def test_status_counts_what_the_servers_stored(self):
        status, out, err = self.admin("status")
        self.assertEqual((status, err), (0, ""))
        lines = dict(line.split(": ") for line in out.splitlines())
        stored = sum(len(content) for _, content in self.bundles.values())
        self.assertEqual({key: lines[key] for key in ("schema version", "accounts", "decks",
                                                      "sessions", "bundle bytes")},
                         {"schema version": str(SCHEMA_VERSION), "accounts": "2", "decks": "3", "sessions": "2",
                          "bundle bytes": str(stored)})
        self.assertGreater(int(lines["storage bytes"]), stored)

    def test_check_finds_damaged_and_missing_bundle_rows(self):
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
        flipped, = self.decks_of("bob")
        cut = next(deck for deck in self.decks_of("alice") if deck != self.study_deck)
        # A chunk whose bytes changed in place, and one that is gone.
        self.psql("UPDATE deck_bundle_chunks SET bytes = overlay(bytes placing '\\x00'::bytea "
                  f"from 100) WHERE deck_uuid = '{flipped}' AND chunk_index = 0")
        self.psql(f"DELETE FROM deck_bundle_chunks WHERE deck_uuid = '{cut}' AND chunk_index = 1")
        # A recorded content hash that a fresh derivation no longer gives.
        derived = self.psql(f"SELECT content_bundle_hash FROM decks "
                            f"WHERE deck_uuid = '{self.study_deck}'")
        self.psql("UPDATE decks SET content_bundle_hash = 'sha256:' || repeat('0', 64) "
                  f"WHERE deck_uuid = '{self.study_deck}'")
        damaged = bytearray(self.bundles[flipped][1])
        damaged[99] = 0
        cut_size = len(self.bundles[cut][1])
        status, out, err = self.admin("check")
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(sorted(out.splitlines()), sorted([
            f"bundle hash mismatch for deck {flipped}: recorded "
            f"{bundle_hash(self.bundles[flipped][1])}, actual {bundle_hash(bytes(damaged))}",
            f"stored bundle rows of deck {cut} do not add up: 2 rows of {cut_size - 8000} bytes "
            f"for {cut_size} recorded bytes",
            f"content hash mismatch for deck {self.study_deck}: recorded sha256:{'0' * 64}, "
            f"derived {derived}",
        ]))
        # The servers refuse the damaged deck that the check named.
        self.assertNotEqual(download(self.servers[1].port, flipped).status, 200)
        # The recorded content length too, where the hash is right.
        length = int(self.psql("SELECT content_bundle_length FROM decks "
                               f"WHERE deck_uuid = '{self.study_deck}'"))
        self.psql(f"UPDATE decks SET content_bundle_hash = '{derived}', "
                  f"content_bundle_length = {length + 1} WHERE deck_uuid = '{self.study_deck}'")
        self.assertIn(f"content length mismatch for deck {self.study_deck}: recorded "
                      f"{length + 1} bytes, derived {length} bytes",
                      self.admin("check")[1].splitlines())

    def admin_peak(self, *arguments):
        """admin(*arguments) and the tool's AnonymousPeak in KiB."""
        return run_with_anonymous_peak([ADMIN, "--database-url", self.url, *arguments])

    def upload_large_study_deck(self, server):
        deck = new_deck()
        study = study_history_bundle(LARGE_BUNDLE_BYTES)
        answer = request(server.port, "POST", f"/api/v1/decks/{deck}/upload",
                         self.tokens["alice"],
                         [("X-Feruna-Visibility", "public"),
                          ("X-Feruna-Study-History-Hash", bundle_hash(study)),
                          ("X-Feruna-Study-History-Length", str(len(study)))], study)
        self.assertEqual(answer.status, 201, answer.body)
        return deck, study

    def test_check_of_a_large_deck_holds_a_statement_of_rows(self):
        clean, small_kib = self.admin_peak("check")
        self.assertEqual(clean, (0, "no problems found\n", ""))
        deck, study = self.upload_large_study_deck(self.server("large", LARGE_ENV))
        clean, large_kib = self.admin_peak("check")
        self.assertEqual(clean, (0, "no problems found\n", ""))
        # Reading it whole would be 40 MiB more.
        self.assertLess(large_kib, small_kib + len(study) // 1024 // 4, (large_kib, small_kib))
        # The last chunk row, read last, changed in place.
        last = (len(study) - 1) // 8000
        self.psql("UPDATE deck_bundle_chunks SET bytes = overlay(bytes placing '\\x00'::bytea "
                  f"from 1) WHERE deck_uuid = '{deck}' AND chunk_index = {last}")
        damaged = bytearray(study)
        damaged[last * 8000] = 0
        self.assertEqual(self.admin("check"), (
            1, f"bundle hash mismatch for deck {deck}: recorded {bundle_hash(study)}, "
               f"actual {bundle_hash(bytes(damaged))}\n", ""))

    def test_start_rederives_a_large_deck_without_holding_it(self):
        large = RootServer(None, os.path.join(self.directory.name, "large.log"), LARGE_ENV,
                           store_arguments=["--database-url", self.url])
        self.addCleanup(large.kill)
        with AnonymousPeak(lambda: large.process and large.process.pid) as idle:
            large.start()
        deck, study = self.upload_large_study_deck(large)
        listed = request(large.port, "GET", f"/api/v1/decks/{deck}").json()
        large.kill()
        # As an older derivation engine would have recorded it.
        self.psql("UPDATE decks SET derivation_version = 1, content_bundle_hash = 'sha256:' || "
                  f"repeat('0', 64) WHERE deck_uuid = '{deck}'")
        with AnonymousPeak(lambda: large.process.pid) as rederiving:
            large.start()
        self.assertEqual(request(large.port, "GET", f"/api/v1/decks/{deck}").json(), listed)
        self.assertEqual(self.psql(f"SELECT derivation_version <> 1 FROM decks "
                                   f"WHERE deck_uuid = '{deck}'"), "t")
        self.assertLess(rederiving.kib, idle.kib + len(study) // 1024 // 4,
                        (rederiving.kib, idle.kib))
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))

    def test_check_compares_the_kept_figures_with_the_rows(self):
        stored = sum(len(content) for _, content in self.bundles.values())
        # Written without the triggers, as a hand edit would.
        self.psql("UPDATE table_row_counts SET row_count = row_count + 4 "
                  "WHERE table_name = 'auth_sessions'")
        self.psql("UPDATE deck_bundle_totals SET byte_count = 1")
        status, out, err = self.admin("check")
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(out, "running total mismatch for sessions: kept 6, rows give 2\n"
                              f"running total mismatch for stored bytes: kept 1, rows give {stored}\n")
        lines = dict(line.split(": ") for line in self.admin("status")[1].splitlines())
        self.assertEqual((lines["sessions"], lines["bundle bytes"]), ("6", "1"))
        # The README's repair; then the servers' own writes keep the figures.
        self.psql("UPDATE deck_bundle_totals SET byte_count = (SELECT COALESCE(SUM(byte_count), "
                  "0) FROM deck_bundles); UPDATE table_row_counts SET row_count = CASE table_name "
                  "WHEN 'decks' THEN (SELECT COUNT(*) FROM decks) "
                  "ELSE (SELECT COUNT(*) FROM auth_sessions) END;")
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
        self.assertEqual(self.admin("create-session", owner("alice"))[0], 0)
        gone, = self.decks_of("bob")
        self.assertEqual(request(self.servers[0].port, "DELETE", f"/api/v1/decks/{gone}",
                                 self.tokens["bob"]).status, 200)
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
        self.assertEqual(self.psql("SELECT string_agg(table_name || '=' || row_count, ' ' "
                                   "ORDER BY table_name) FROM table_row_counts"),
                         "auth_sessions=3 decks=2")

    def test_revocation_reaches_both_servers_at_once(self):
        for server in self.servers:
            self.assertEqual(list_own(server.port, self.tokens["alice"]).status, 200)
        self.assertEqual(self.admin("revoke-sessions", owner("alice")),
                         (0, "revoked sessions: 1\n", ""))
        for server in self.servers:
            self.assertEqual(list_own(server.port, self.tokens["alice"]).status, 401)
            self.assertEqual(list_own(server.port, self.tokens["bob"]).status, 200)
        for deck in self.decks_of("alice"):
            self.assertEqual(download(self.servers[0].port, deck).status, 200)

    def test_delete_account_beside_both_servers(self):
        self.assertEqual(self.admin("delete-account", owner("alice")),
                         (0, "deleted decks: 2\ndeleted sessions: 1\n", ""))
        for server in self.servers:
            self.assertEqual(list_own(server.port, self.tokens["alice"]).status, 401)
            for deck in self.decks_of("alice"):
                self.assertEqual(download(server.port, deck).status, 404)
        for deck in self.decks_of("alice"):
            answer = upload(self.servers[1].port, self.tokens["bob"], deck, make_bundle("t", 16))
            self.assertNotEqual(answer.status, 201, answer.body)
        self.assertEqual(self.psql("SELECT COUNT(*) FROM deck_bundle_chunks c JOIN deck_bundles b "
                                   "USING (deck_uuid) WHERE b.deck_uuid NOT IN "
                                   "(SELECT deck_uuid FROM decks)"), "0")
        self.assertEqual([d["deck_uuid"] for d in list_public(self.servers[0].port).json()],
                         self.decks_of("bob"))
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
        # The running total lost alice's bundles in the deletion's own transaction.
        bob_bytes = str(len(self.bundles[self.decks_of("bob")[0]][1]))
        self.assertEqual(self.psql("SELECT byte_count FROM deck_bundle_totals"), bob_bytes)
        self.assertEqual(self.psql("SELECT SUM(byte_count) FROM deck_bundles"), bob_bytes)

    def test_create_session_then_upload_through_either_server(self):
        status, out, err = self.admin("create-session", owner("bob"), "--device=smoke")
        self.assertEqual((status, err), (0, f"created a session for {owner('bob')} "
                                             "(device smoke); revoke-sessions ends it\n"))
        token = out.strip()
        self.assertEqual(self.psql("SELECT COUNT(*) FROM auth_sessions WHERE bearer_token = "
                                   f"'{bundle_hash(token.encode())}'"), "1")
        self.assertEqual(self.psql(f"SELECT COUNT(*) FROM auth_sessions WHERE bearer_token = "
                                   f"'{token}'"), "0")
        deck, content = new_deck(), make_bundle("smoke", 64)
        self.assertEqual(upload(self.servers[0].port, token, deck, content).status, 201)
        self.assertEqual(download(self.servers[1].port, deck).body, content)

    def test_export_account(self):
        destination = os.path.join(self.directory.name, "alice.zip")
        self.assertEqual(self.admin("export-account", owner("alice"), destination),
                         (0, "exported decks: 2\n", ""))
        self.assertEqual(os.stat(destination).st_mode & 0o777, 0o600)
        # Nothing is left beside the archive.
        self.assertEqual(sorted(os.listdir(self.directory.name)),
                         ["alice.zip", "first.log", "second.log"])
        with zipfile.ZipFile(destination) as archive:
            self.assertIsNone(archive.testzip())
            metadata = json.loads(archive.read("account.json"))
            self.assertEqual(sorted(d["deck_uuid"] for d in metadata["decks"]),
                             self.decks_of("alice"))
            for deck in self.decks_of("alice"):
                kind = "study-history" if deck == self.study_deck else "content"
                entry = f"decks/{deck}/{kind}-r1.bundle"
                self.assertEqual(metadata["bundle_files"][deck], entry)
                self.assertEqual(archive.read(entry), self.bundles[deck][1])
            # The session without its token, and no acceptance on record.
            self.assertEqual([sorted(session) for session in metadata["sessions"]],
                             [["created_at_unix_seconds", "device_name",
                               "last_used_at_unix_seconds"]])
            self.assertEqual(metadata["privacy_acceptances"], [])
            self.assertNotIn(self.tokens["alice"].encode(), archive.read("account.json"))

    def test_refusals(self):
        empty_url = CLUSTER.create_database(f"{self.database}_empty")
        cases = [
            (["unknown", "revoke-sessions", owner("nobody")],
             f"error: no account with identity {owner('nobody')}\n"),
            (["unknown", "delete-account", owner("nobody")],
             f"error: no account with identity {owner('nobody')}\n"),
            (["unknown", "create-session", owner("nobody")],
             f"error: no account with identity {owner('nobody')}\n"),
            (["unknown", "export-account", owner("nobody"),
              os.path.join(self.directory.name, "x.zip")],
             f"error: no account with identity {owner('nobody')}\n"),
            (["unknown", "backup", os.path.join(self.directory.name, "backup")],
             "error: a PostgreSQL store is backed up by PostgreSQL: pg_dump -Fc -Z0 DATABASE > "
             "FILE (consistent while servers run; -Z0 because the bundles are compressed "
             "already), restored with pg_restore into an empty database\n"),
            (["unknown", "restore", self.directory.name],
             "error: a PostgreSQL store is restored by PostgreSQL: pg_restore "
             "--dbname=DATABASE FILE into an empty database\n"),
            (["empty", "status"],
             f"error: invalid sync server metadata: no sync server schema in database "
             f"{self.database}_empty on {CLUSTER.dir}\n"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                url = empty_url if arguments[0] == "empty" else self.url
                self.assertEqual(run_admin("--database-url", url, *arguments[1:]),
                                 (1, "", message))
        # A mistyped database stays as it was: no schema was created in it.
        self.assertEqual(CLUSTER.psql(f"{self.database}_empty",
                                      "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"),
                         "0")
        self.assertFalse(os.path.exists(os.path.join(self.directory.name, "x.zip")))
        self.assertFalse(os.path.exists(os.path.join(self.directory.name, "backup")))
        self.psql("UPDATE feruna_schema_version SET version = version + 1")
        self.assertEqual(self.admin("status"),
                         (1, "", "error: invalid sync server metadata: PostgreSQL schema version "
                                 f"{SCHEMA_VERSION + 1} is not the one this build knows "
                                 f"({SCHEMA_VERSION}); use the release the servers run\n"))


if __name__ == "__main__":
    unittest.main()
