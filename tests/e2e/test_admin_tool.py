"""feruna-sync-admin against real storage roots that the real server populated: each
command's output and exit status, and a backup taken while uploads run, restored into a
fresh root that then serves every backed-up deck byte for byte."""

import errno
import json
import os
import pty
import pwd
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from large_bundles import run_with_anonymous_peak
from server_process import BINARY, clean_environment
from storage_load import (DATABASE, RootServer, create_session, download, list_own, list_public,
                          make_bundle,
                          new_deck, upload)
from sync_api_support import bundle_hash, owner

ADMIN = os.environ.get("FERUNA_ADMIN_BINARY", "")
LARGE_BUNDLE_BYTES = 40 * 1024 * 1024


def run_admin(*arguments):
    done = subprocess.run([ADMIN, *arguments], env=clean_environment(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def deck_rows(storage_root):
    """{deck: (owner, revision)} as the root's database holds them."""
    database = sqlite3.connect(os.path.join(storage_root, DATABASE), timeout=30)
    try:
        rows = database.execute("SELECT deck_uuid, owner_identity, revision FROM decks").fetchall()
    finally:
        database.close()
    return {deck: (who, str(revision)) for deck, who, revision in rows}


def stored_byte_totals(storage_root):
    """(running total, sum of the recorded sizes, bytes of the bundle files) of a root."""
    database = sqlite3.connect(os.path.join(storage_root, DATABASE), timeout=30)
    try:
        total, = database.execute("SELECT bytes FROM deck_bundle_totals").fetchone()
        recorded, = database.execute("SELECT COALESCE(SUM(bytes), 0) "
                                     "FROM deck_bundle_sizes").fetchone()
    finally:
        database.close()
    bundles = os.path.join(storage_root, "bundles")
    files = sum(entry.stat().st_size for deck in os.scandir(bundles)
                for entry in os.scandir(deck.path))
    return total, recorded, files


def bundle_path(storage_root, deck, revision):
    return os.path.join(storage_root, "bundles", deck, f"content-r{revision}.bundle")


class UsageTest(unittest.TestCase):
    def test_help_documents_commands_and_exit_statuses(self):
        for arguments in (["--help"], ["-h"], ["--storage-root", "/nowhere", "status", "--help"]):
            status, out, err = run_admin(*arguments)
            self.assertEqual((status, err), (0, ""), arguments)
            self.assertTrue(out.startswith("Usage: feruna-sync-admin (--storage-root PATH | "
                                           "--database-url URL) COMMAND [ARGS]\n"))
            for text in ("status", "check", "revoke-sessions IDENTITY", "delete-account IDENTITY",
                         "backup DEST", "restore SRC", "export-account IDENTITY DEST",
                         "create-session IDENTITY [--device NAME]", "pg_dump -Fc -Z0",
                         "the kept counts and\n", "migrate its database\nfirst, under the "
                         "storage-root lock",
                         "0  success", "1  a problem was found, or the operation failed",
                         "2  usage error", "3  backup or restore finished, but the decks named "
                         "on standard error have a\n     missing, unreadable or damaged bundle file"):
                self.assertIn(text, out)

    def test_version_matches_the_server(self):
        server = subprocess.run([BINARY, "--version"], capture_output=True, text=True,
                                check=True).stdout
        for arguments in (["--version"], ["--storage-root", "/nowhere", "status", "--version"]):
            self.assertEqual(run_admin(*arguments),
                             (0, server.replace("feruna-sync-server", "feruna-sync-admin", 1), ""))

    def test_usage_errors_exit_with_2(self):
        cases = [
            ([], "missing --storage-root PATH or --database-url URL"),
            (["status"], "missing --storage-root PATH or --database-url URL"),
            (["--database-url", "postgresql://localhost/feruna", "--storage-root", "/r", "status"],
             "give only one of --storage-root and --database-url"),
            (["--storage-root"], "missing value for --storage-root"),
            (["--database-url=", "status"], "missing value for --database-url"),
            (["--database-url", "postgresql:///a", "--database-url", "postgresql:///b", "check"],
             "--database-url given more than once"),
            (["--storage-root", "/r"], "missing command"),
            (["--storage-root", "/r", "--storage-root", "/s", "status"],
             "--storage-root given more than once"),
            (["--verbose", "--storage-root", "/r", "status"], "unknown option: --verbose"),
            (["--storage-root", "/r", "frobnicate"], "unknown command: frobnicate"),
            (["--storage-root", "/r", "status", "extra"], "status takes 0 argument(s)"),
            (["--storage-root", "/r", "backup"], "backup takes 1 argument(s): DEST"),
            (["--storage-root", "/r", "export-account", "acct:a@example.org"],
             "export-account takes 2 argument(s): IDENTITY DEST"),
            (["--storage-root", "/r", "create-session"],
             "create-session takes 1 argument(s): IDENTITY"),
            (["--storage-root", "/r", "create-session", "acct:a@example.org", "--device"],
             "missing value for --device"),
            (["--storage-root", "/r", "create-session", "acct:a@example.org", "--device=a\nb"],
             "--device must be one line of text"),
            (["--storage-root", "/r", "revoke-sessions", "acct:a@example.org", "--device", "x"],
             "--device is only for create-session"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                status, out, err = run_admin(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(out, "")
                self.assertEqual(err, f"error: {message}\n"
                                      "Run 'feruna-sync-admin --help' for usage.\n")

    def test_a_root_without_database_is_a_problem_and_stays_absent(self):
        with tempfile.TemporaryDirectory() as parent:
            root = os.path.join(parent, "mistyped")
            for arguments in (["status"], ["check"], ["revoke-sessions", owner("a")],
                              ["delete-account", owner("a")], ["create-session", owner("a")],
                              ["export-account", owner("a"), os.path.join(parent, "a.zip")]):
                with self.subTest(arguments=arguments):
                    for store in (["--storage-root", root], [f"--storage-root={root}"]):
                        status, out, err = run_admin(*store, *arguments)
                        self.assertEqual((status, out), (1, ""))
                        self.assertEqual(err, f"error: no sync server database in {root}\n")
            self.assertEqual(os.listdir(parent), [])


class PopulatedRoot(unittest.TestCase):
    """A running server on a fresh root with alice (two decks) and bob (one deck)."""

    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.addCleanup(self.temporary.cleanup)
        self.root = os.path.join(self.temporary.name, "root")
        self.server = RootServer(self.root, os.path.join(self.temporary.name, "server.log"))
        self.server.start()
        self.addCleanup(self.server.kill)
        self.port = self.server.port
        self.assertEqual(list_public(self.port).status, 200)  # creates the database
        self.tokens = {name: create_session(self.root, name) for name in ("alice", "bob")}
        self.bundles = {}
        self.titles = {}
        for name, count in (("alice", 2), ("bob", 1)):
            for index in range(count):
                deck = new_deck()
                self.titles[deck] = f"{name} {index}"
                content = make_bundle(self.titles[deck], 2048)
                answer = upload(self.port, self.tokens[name], deck, content)
                self.assertEqual(answer.status, 201, answer.body)
                self.bundles[deck] = (name, content)

    def decks_of(self, name):
        return sorted(deck for deck, (who, _) in self.bundles.items() if who == name)

    def admin(self, *arguments):
        return run_admin("--storage-root", self.root, *arguments)


class StatusAndCheckTest(PopulatedRoot):
    def test_status_beside_the_running_server(self):
        status, out, err = self.admin("status")
        self.assertEqual((status, err), (0, ""))
        lines = dict(line.split(": ") for line in out.splitlines())
        self.assertEqual(list(lines), ["schema version", "accounts", "decks", "sessions",
                                       "bundle bytes", "storage bytes"])
        stored = sum(len(content) for _, content in self.bundles.values())
        self.assertEqual(lines["schema version"], "11")
        self.assertEqual(lines["accounts"], "2")
        self.assertEqual(lines["decks"], "3")
        self.assertEqual(lines["sessions"], "2")
        self.assertEqual(lines["bundle bytes"], str(stored))
        self.assertGreater(int(lines["storage bytes"]), stored)

    def test_check_reports_each_problem_on_its_own_line(self):
        status, out, err = self.admin("check")
        self.assertEqual((status, out, err), (0, "no problems found\n", ""))

        edited, removed = self.decks_of("alice")
        edited_path = bundle_path(self.root, edited, "1")
        with open(edited_path, "ab") as file:
            file.write(b"x")
        os.remove(bundle_path(self.root, removed, "1"))
        bob_deck = self.decks_of("bob")[0]
        strays = [os.path.join(self.root, "notes.txt"),
                  os.path.join(self.root, "bundles", bob_deck, "content-r9.bundle"),
                  os.path.join(self.root, "bundles", "README")]
        for path in strays:
            with open(path, "wb") as file:
                file.write(b"stray")
        stray_deck = os.path.join(self.root, "bundles", new_deck())
        os.mkdir(stray_deck)
        with open(os.path.join(stray_deck, "content-r1.bundle"), "wb") as file:
            file.write(b"orphan")
        # An upload in progress is the server's own work, not a problem.
        with open(os.path.join(self.root, "bundles", bob_deck, ".upload-1-2-content-0.tmp"),
                  "wb") as file:
            file.write(b"partial")

        status, out, err = self.admin("check")
        self.assertEqual((status, err), (1, ""))
        actual = bundle_hash(self.bundles[edited][1] + b"x")
        expected = [
            f"bundle hash mismatch for deck {edited}: {edited_path}: recorded "
            f"{bundle_hash(self.bundles[edited][1])}, actual {actual}",
            f"missing bundle file for deck {removed}: {bundle_path(self.root, removed, '1')}",
            *(f"stray file: {path}" for path in strays),
            f"stray deck directory: {stray_deck}",
        ]
        self.assertEqual(sorted(out.splitlines()), sorted(expected))


    def test_check_compares_the_kept_figures_with_the_rows_and_a_start_sets_them_right(self):
        # Written without the triggers, as a hand edit or a bug would; beside the server.
        database = sqlite3.connect(os.path.join(self.root, DATABASE), timeout=30)
        database.execute("UPDATE table_row_counts SET row_count = row_count + 5 "
                         "WHERE table_name = 'decks'")
        database.execute("UPDATE table_row_counts SET row_count = 0 "
                         "WHERE table_name = 'auth_sessions'")
        database.execute("UPDATE deck_bundle_totals SET bytes = bytes - 7")
        database.commit()
        database.close()
        stored = sum(len(content) for _, content in self.bundles.values())
        status, out, err = self.admin("check")
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(out, "running total mismatch for decks: kept 8, rows give 3\n"
                              "running total mismatch for sessions: kept 0, rows give 2\n"
                              f"running total mismatch for stored bytes: kept {stored - 7}, "
                              f"rows give {stored}\n")
        # status reads the kept counts, as the metrics do.
        lines = dict(line.split(": ") for line in self.admin("status")[1].splitlines())
        self.assertEqual((lines["decks"], lines["sessions"]), ("8", "0"))
        self.server.kill()
        self.server.start()
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))

    def test_check_reports_a_damaged_database(self):
        self.server.kill()
        # An index whose entries no longer match its definition: the table itself stays readable.
        database = sqlite3.connect(os.path.join(self.root, DATABASE))
        database.execute("PRAGMA writable_schema = ON")
        database.execute("UPDATE sqlite_master SET sql = 'CREATE INDEX idx_auth_sessions_owner "
                         "ON auth_sessions(created_at_unix_seconds)' "
                         "WHERE name = 'idx_auth_sessions_owner'")
        database.commit()
        database.close()
        status, out, err = self.admin("check")
        self.assertEqual((status, err), (1, ""))
        self.assertEqual(out, "database integrity: row 1 missing from index idx_auth_sessions_owner\n"
                              "database integrity: row 2 missing from index idx_auth_sessions_owner\n")


    def test_progress_line_only_on_a_terminal(self):
        leader, follower = pty.openpty()
        try:
            done = subprocess.run([ADMIN, "--storage-root", self.root, "check"],
                                  env=clean_environment(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=follower, timeout=120)
            os.close(follower)
            shown = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal's other end has closed
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            os.close(leader)
        self.assertEqual((done.returncode, done.stdout), (0, b"no problems found\n"))
        # The terminal turns "\n" into "\r\n".
        self.assertEqual(shown, b"\rcheck: decks 0/3\rcheck: decks 1/3\rcheck: decks 2/3"
                                b"\rcheck: decks 3/3\r\n")


class AccountCommandsTest(PopulatedRoot):
    """The account commands run beside the server, which goes on serving."""

    def test_revoke_sessions_cuts_off_a_token_at_once(self):
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 200)
        status, out, err = self.admin("revoke-sessions", owner("alice"))
        self.assertEqual((status, out, err), (0, "revoked sessions: 1\n", ""))
        # The very next request, no restart: the server reads sessions from the database.
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 401)
        answer = upload(self.port, self.tokens["alice"], new_deck(), make_bundle("late", 16))
        self.assertEqual(answer.status, 401)
        self.assertEqual(list_own(self.port, self.tokens["bob"]).status, 200)
        # Decks stay: the account still exists, now without sessions.
        for deck in self.decks_of("alice"):
            self.assertEqual(download(self.port, deck).body, self.bundles[deck][1])
        status, out, _ = self.admin("revoke-sessions", owner("alice"))
        self.assertEqual((status, out), (0, "revoked sessions: 0\n"))

    def test_delete_account_beside_the_server_removes_decks_and_retires_their_uuids(self):
        alice_decks = self.decks_of("alice")
        status, out, err = self.admin("delete-account", owner("alice"))
        self.assertEqual((status, out, err), (0, "deleted decks: 2\ndeleted sessions: 1\n", ""))
        for deck in alice_decks:
            self.assertEqual(download(self.port, deck).status, 404)
            self.assertFalse(os.path.exists(os.path.join(self.root, "bundles", deck)))
            # Retired as the holder's own deletion retires it: nobody can take the UUID.
            answer = upload(self.port, self.tokens["bob"], deck, make_bundle("taken", 16))
            self.assertNotEqual(answer.status, 201, answer.body)
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 401)
        bob_deck = self.decks_of("bob")[0]
        self.assertEqual(download(self.port, bob_deck).body, self.bundles[bob_deck][1])
        self.assertEqual([deck["deck_uuid"] for deck in list_public(self.port).json()],
                         [bob_deck])
        self.assertEqual(self.admin("check")[:2], (0, "no problems found\n"))
        bob_bytes = len(self.bundles[bob_deck][1])
        self.assertEqual(stored_byte_totals(self.root), (bob_bytes, bob_bytes, bob_bytes))

    def test_deleting_the_last_decks_leaves_a_root_the_server_still_starts_on(self):
        # Files older than the server's grace period: left behind without their rows they
        # would make the server refuse the root as one whose database was lost.
        for deck in self.bundles:
            old = time.time() - 7200
            os.utime(bundle_path(self.root, deck, "1"), (old, old))
        for name in ("alice", "bob"):
            self.assertEqual(self.admin("delete-account", owner(name))[0], 0)
        self.assertEqual(os.listdir(os.path.join(self.root, "bundles")), [])
        self.server.kill()
        self.server.start()
        self.assertEqual(list_public(self.port).json(), [])
        token = create_session(self.root, "carol")
        self.assertEqual(upload(self.port, token, new_deck(), make_bundle("fresh", 16)).status, 201)

    def test_account_commands_wait_their_turn_among_the_servers_writers(self):
        stop = threading.Event()
        answers = []

        def keep_uploading():
            deck, revision = self.decks_of("bob")[0], "1"
            while not stop.is_set():
                answer = upload(self.port, self.tokens["bob"], deck,
                                make_bundle(f"bob {revision}", 256 * 1024), revision)
                answers.append(answer.status)
                if answer.status == 201:
                    revision = answer.json()["revision"]

        writer = threading.Thread(target=keep_uploading)
        writer.start()
        try:
            while len(answers) < 2:
                time.sleep(0.01)
            results = [self.admin("create-session", owner("alice")),
                       self.admin("revoke-sessions", owner("alice")),
                       self.admin("delete-account", owner("alice"))]
            before = len(answers)
            while len(answers) < before + 2:
                time.sleep(0.01)
        finally:
            stop.set()
            writer.join()
        self.assertEqual([status for status, _, _ in results], [0, 0, 0], results)
        self.assertEqual(results[1][1], "revoked sessions: 2\n")
        self.assertEqual(results[2][1], "deleted decks: 2\ndeleted sessions: 0\n")
        self.assertEqual(set(answers), {201})
        self.assertEqual(self.admin("check")[:2], (0, "no problems found\n"))
        # Replacements by the server and the deletion beside it each moved the running total.
        total, recorded, files = stored_byte_totals(self.root)
        self.assertEqual((total, recorded), (files, files))

    def test_create_session_gives_a_working_token_stored_as_its_digest(self):
        status, token, err = self.admin("create-session", owner("alice"), "--device", "smoke test")
        self.assertEqual((status, err), (0, f"created a session for {owner('alice')} "
                                             "(device smoke test); revoke-sessions ends it\n"))
        self.assertRegex(token, r"^feruna_[0-9a-f]{32}_[0-9a-f]{32}\n$")
        token = token.strip()
        deck = new_deck()
        content = make_bundle("smoke", 64)
        self.assertEqual(upload(self.port, token, deck, content).status, 201)
        self.assertEqual(download(self.port, deck).body, content)
        database = sqlite3.connect(os.path.join(self.root, DATABASE), timeout=30)
        try:
            stored = [row[0] for row in database.execute(
                "SELECT bearer_token FROM auth_sessions WHERE owner_identity = ?1",
                (owner("alice"),))]
        finally:
            database.close()
        self.assertIn(bundle_hash(token.encode()), stored)
        self.assertNotIn(token, stored)
        self.assertEqual(self.admin("revoke-sessions", owner("alice"))[1], "revoked sessions: 2\n")
        self.assertEqual(list_own(self.port, token).status, 401)

    def test_unknown_identity_is_refused(self):
        for arguments in (["revoke-sessions", owner("nobody")], ["delete-account", owner("nobody")],
                          ["create-session", owner("nobody")],
                          ["export-account", owner("nobody"),
                           os.path.join(self.temporary.name, "nobody.zip")]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.admin(*arguments),
                                 (1, "", f"error: no account with identity {owner('nobody')}\n"))
        self.assertFalse(os.path.exists(os.path.join(self.temporary.name, "nobody.zip")))

    def test_export_account_holds_every_deck_and_its_metadata(self):
        destination = os.path.join(self.temporary.name, "alice.zip")
        status, out, err = self.admin("export-account", owner("alice"), destination)
        self.assertEqual((status, out, err), (0, "exported decks: 2\n", ""))
        self.assertEqual(os.stat(destination).st_mode & 0o777, 0o600)
        check_export(self, destination, owner("alice"),
                     {deck: self.bundles[deck][1] for deck in self.decks_of("alice")},
                     self.titles)
        # An existing file is never overwritten.
        status, _, err = self.admin("export-account", owner("alice"), destination)
        self.assertEqual(status, 1)
        self.assertIn(f"could not create file: {destination}: File exists", err)

    def test_export_of_a_damaged_bundle_fails_and_leaves_no_file(self):
        deck = self.decks_of("alice")[0]
        with open(bundle_path(self.root, deck, "1"), "ab") as file:
            file.write(b"x")
        destination = os.path.join(self.temporary.name, "alice.zip")
        status, out, err = self.admin("export-account", owner("alice"), destination)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"error: bundle hash mismatch for deck {deck}: "
                              f"{bundle_path(self.root, deck, '1')}: recorded "
                              f"{bundle_hash(self.bundles[deck][1])}, actual "
                              f"{bundle_hash(self.bundles[deck][1] + b'x')}\n")
        self.assertFalse(os.path.exists(destination))

    def test_export_streams_a_large_account_in_bounded_memory(self):
        decks = {}
        for index in range(6):
            deck = new_deck()
            self.titles[deck] = f"large {index}"
            decks[deck] = make_bundle(self.titles[deck], 8 * 1024 * 1024)
            self.assertEqual(upload(self.port, self.tokens["bob"], deck, decks[deck]).status, 201)
        decks.update({deck: self.bundles[deck][1] for deck in self.decks_of("bob")})
        destination = os.path.join(self.temporary.name, "bob.zip")
        status, out, peak_kib = run_measured(ADMIN, "--storage-root", self.root, "export-account",
                                             owner("bob"), destination)
        self.assertEqual((status, out), (0, "exported decks: 7\n"))
        check_export(self, destination, owner("bob"), decks, self.titles)
        # Alice's two small decks give the tool's own footprint (larger under sanitizers).
        small_kib = run_measured(ADMIN, "--storage-root", self.root, "export-account",
                                 owner("alice"), os.path.join(self.temporary.name, "a.zip"))[2]
        total = sum(len(content) for content in decks.values())
        self.assertGreater(total, 48 * 1024 * 1024)
        self.assertLess((peak_kib - small_kib) * 1024, total // 4)


def run_measured(*command):
    """(exit status, standard output, peak resident KiB) of `command`, measured in a
    process of its own so that no other child of this test counts."""
    measure = ("import resource, subprocess, sys\n"
               "done = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE)\n"
               "sys.stdout.buffer.write(done.stdout)\n"
               "sys.stderr.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))\n"
               "sys.exit(done.returncode)\n")
    done = subprocess.run([sys.executable, "-c", measure, *command], env=clean_environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode(), int(done.stderr)


def check_export(test, destination, identity, bundles, titles):
    """The archive at `destination` holds exactly `bundles` ({deck: bytes}) of `identity`."""
    with zipfile.ZipFile(destination) as archive:
        test.assertIsNone(archive.testzip())
        metadata = json.loads(archive.read("account.json"))
        test.assertEqual(metadata["owner_identity"], identity)
        test.assertEqual(sorted(d["deck_uuid"] for d in metadata["decks"]), sorted(bundles))
        for deck in metadata["decks"]:
            uuid = deck["deck_uuid"]
            test.assertEqual(deck["owner_identity"], identity)
            test.assertEqual(deck["title"], titles[uuid])
            entry = metadata["bundle_files"][uuid]
            test.assertEqual(entry, f"decks/{uuid}/content-r1.bundle")
            test.assertEqual(archive.read(entry), bundles[uuid])
            test.assertEqual(deck["content_bundle_hash"], bundle_hash(bundles[uuid]))
        test.assertEqual(len(archive.namelist()), len(bundles) + 1)
        # The account's one session without its token, and no acceptance on record.
        test.assertEqual([sorted(session) for session in metadata["sessions"]],
                         [["created_at_unix_seconds", "device_name", "last_used_at_unix_seconds"]])
        test.assertEqual(metadata["privacy_acceptances"], [])


class LargeBundleTest(PopulatedRoot):
    def test_check_and_backup_read_a_large_bundle_without_holding_it(self):
        def peaks(label):
            check, check_kib = run_with_anonymous_peak([ADMIN, "--storage-root", self.root,
                                                        "check"])
            self.assertEqual(check, (0, "no problems found\n", ""))
            backup, backup_kib = run_with_anonymous_peak(
                [ADMIN, "--storage-root", self.root, "backup",
                 os.path.join(self.temporary.name, f"backup-{label}")])
            self.assertEqual(backup[0], 0, backup)
            return check_kib, backup_kib

        small = peaks("small")
        content = make_bundle("large", LARGE_BUNDLE_BYTES)
        self.assertEqual(upload(self.port, self.tokens["alice"], new_deck(), content).status, 201)
        large = peaks("large")
        # Reading the bundle whole would be 40 MiB more; it is read through the page cache.
        for before, after in zip(small, large):
            self.assertLess(after, before + len(content) // 1024 // 4, (small, large))


class BackupRestoreTest(PopulatedRoot):
    def test_backup_during_uploads_restores_into_a_root_that_serves_every_deck(self):
        # Every acknowledged upload by (deck, revision); uploads go on during the backup.
        acknowledged = {(deck, "1"): content for deck, (_, content) in self.bundles.items()}
        stop = threading.Event()
        failures = []

        def keep_uploading():
            counter = 0
            revisions = {deck: "1" for deck in self.decks_of("alice")}
            fresh = []
            while not stop.is_set():
                counter += 1
                if counter % 3 == 0:
                    deck, expected = new_deck(), None
                    fresh.append(deck)
                else:
                    deck = sorted(revisions)[counter % len(revisions)]
                    expected = revisions[deck]
                content = make_bundle(f"load {counter}", 64 * 1024)
                answer = upload(self.port, self.tokens["alice"], deck, content, expected)
                if answer.status != 201:
                    failures.append((answer.status, answer.body[:200]))
                    continue
                revision = answer.json()["revision"]
                acknowledged[(deck, revision)] = content
                revisions[deck] = revision

        writer = threading.Thread(target=keep_uploading)
        writer.start()
        try:
            while len(acknowledged) == len(self.bundles) and writer.is_alive():
                time.sleep(0.01)
            before = len(acknowledged)
            destination = os.path.join(self.temporary.name, "backup")
            results = []
            # At least three backups, and more until uploads have committed during them.
            while len(results) < 3 or (len(acknowledged) - before < 3 and len(results) < 40):
                target = f"{destination}{len(results)}"
                results.append((target, self.admin("backup", target)))
            during = len(acknowledged) - before
        finally:
            stop.set()
            writer.join()
        self.assertEqual(failures, [])
        self.assertGreaterEqual(during, 3, "uploads committed during the backups")
        # The hard links a backup stages its files through are gone with it.
        self.assertEqual([name for name in os.listdir(self.root) if name.startswith(".backup-")],
                         [])

        for backup, (status, out, err) in results:
            self.assertEqual((status, err), (0, ""), backup)
            self.assertEqual(os.stat(os.path.join(backup, DATABASE)).st_mode & 0o777, 0o600)
            rows = deck_rows(backup)
            self.assertEqual(out, f"decks: {len(rows)}\nbundle bytes: "
                                  f"{sum(len(acknowledged[(d, r)]) for d, (_, r) in rows.items())}\n")
            self.assertEqual(sorted(os.listdir(os.path.join(backup, "bundles"))), sorted(rows))
            for deck, (_, revision) in rows.items():
                self.assertEqual(os.listdir(os.path.join(backup, "bundles", deck)),
                                 [f"content-r{revision}.bundle"])
                self.assertEqual(os.stat(bundle_path(backup, deck, revision)).st_mode & 0o777,
                                 0o600)
                self.assertEqual(os.stat(os.path.join(backup, "bundles", deck)).st_mode & 0o777,
                                 0o700)

        backup = results[-1][0]
        rows = deck_rows(backup)
        fresh_root = os.path.join(self.temporary.name, "restored")
        status, out, err = run_admin("--storage-root", fresh_root, "restore", backup)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], f"decks: {len(rows)}")
        self.assertEqual(run_admin("--storage-root", fresh_root, "check")[:2],
                         (0, "no problems found\n"))
        # The snapshot's running total came along and agrees with the files restored.
        total, recorded, files = stored_byte_totals(fresh_root)
        self.assertEqual((total, recorded), (files, files))
        with RootServer(fresh_root, os.path.join(self.temporary.name, "restored.log")) as server:
            for deck, (_, revision) in rows.items():
                answer = download(server.port, deck)
                self.assertEqual(answer.status, 200, deck)
                self.assertEqual(answer.body, acknowledged[(deck, revision)], deck)
            # Sessions came along: alice goes on syncing against the restored root.
            self.assertEqual(list_own(server.port, self.tokens["alice"]).status, 200)

    def test_backup_and_restore_refuse_what_they_would_overwrite(self):
        occupied = os.path.join(self.temporary.name, "occupied")
        os.mkdir(occupied)
        with open(os.path.join(occupied, "keep.txt"), "wb") as file:
            file.write(b"keep")
        status, out, err = self.admin("backup", occupied)
        self.assertEqual((status, out, err),
                         (1, "", f"error: backup destination is not empty: {occupied}\n"))

        backup = os.path.join(self.temporary.name, "backup")
        self.assertEqual(self.admin("backup", backup)[0], 0)
        # The running server holds its root: restore refuses before looking further.
        status, _, err = self.admin("restore", backup)
        self.assertEqual(status, 1)
        self.assertEqual(err, "error: another feruna-sync-server process is already using "
                              f"storage root {self.root}\n")
        status, _, err = run_admin("--storage-root", occupied, "restore", backup)
        self.assertEqual((status, err), (1, f"error: storage root is not empty: {occupied}\n"))
        self.assertEqual(sorted(os.listdir(occupied)), ["feruna-sync-server.lock", "keep.txt"])

    def test_backup_of_the_previous_layout_restores_and_serves(self):
        """A backup written by the release before the bundle incarnation: its deck rows have
        no such column, and the files keep their plain names."""
        backup = os.path.join(self.temporary.name, "backup")
        self.assertEqual(self.admin("backup", backup)[0], 0)
        database = sqlite3.connect(os.path.join(backup, "feruna-sync.sqlite3"))
        with database:
            database.executescript(
                "ALTER TABLE decks DROP COLUMN bundle_incarnation;"
                "DROP TABLE sync_schema_version;"
                "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY"
                " CHECK (version = 6));"
                "INSERT INTO sync_schema_version VALUES (6);")
        database.close()
        fresh_root = os.path.join(self.temporary.name, "restored")
        status, out, err = run_admin("--storage-root", fresh_root, "restore", backup)
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(run_admin("--storage-root", fresh_root, "check")[0], 0)
        with RootServer(fresh_root, os.path.join(self.temporary.name, "restored.log")) as server:
            for deck, (_, content) in self.bundles.items():
                served = download(server.port, deck)
                self.assertEqual(served.status, 200, served.body)
                self.assertEqual(served.body, content)

    @unittest.skipUnless(os.geteuid() == 0, "only root restores for another user")
    def test_restore_as_root_leaves_a_root_its_service_user_serves(self):
        backup = os.path.join(self.temporary.name, "backup")
        self.assertEqual(self.admin("backup", backup)[0], 0)
        service = pwd.getpwnam("nobody")
        os.chmod(self.temporary.name, 0o755)
        # The unit's state directory, made and owned by the service user under a parent of
        # root's; and an absent root below a directory of the service user's.
        state = os.path.join(self.temporary.name, "state")
        os.mkdir(state, 0o755)
        made = os.path.join(state, "feruna-sync")
        os.mkdir(made, 0o700)
        os.chown(made, service.pw_uid, service.pw_gid)
        home = os.path.join(self.temporary.name, "home")
        os.mkdir(home, 0o700)
        os.chown(home, service.pw_uid, service.pw_gid)
        for fresh_root in (made, os.path.join(home, "root")):
            status, _, err = run_admin("--storage-root", fresh_root, "restore", backup)
            self.assertEqual((status, err), (0, ""), fresh_root)
            owners = {(info.st_uid, info.st_gid) for info in
                      [os.lstat(os.path.join(directory, name))
                       for directory, names, files in os.walk(fresh_root)
                       for name in names + files] + [os.lstat(fresh_root)]}
            self.assertEqual(owners, {(service.pw_uid, service.pw_gid)}, fresh_root)

            def as_service_user():
                os.setgid(service.pw_gid)
                os.setuid(service.pw_uid)

            with RootServer(fresh_root, os.path.join(home, "server.log"),
                            preexec_fn=as_service_user) as server:
                for deck, (_, content) in self.bundles.items():
                    self.assertEqual(download(server.port, deck).body, content, deck)
                self.assertEqual(list_own(server.port, self.tokens["alice"]).status, 200)

    def test_damaged_bundles_are_named_and_the_others_backed_up_and_restored(self):
        self.tokens["carol"] = create_session(self.root, "carol")
        for index in range(3):
            deck = new_deck()
            content = make_bundle(f"carol {index}", 2048)
            self.assertEqual(upload(self.port, self.tokens["carol"], deck, content).status, 201)
            self.bundles[deck] = ("carol", content)
        edited, removed = self.decks_of("alice")
        linked = self.decks_of("carol")[0]
        with open(bundle_path(self.root, edited, "1"), "ab") as file:
            file.write(b"x")
        os.remove(bundle_path(self.root, removed, "1"))
        # A symbolic link in place of the file is refused as the server refuses it.
        elsewhere = os.path.join(self.temporary.name, "elsewhere.bundle")
        os.rename(bundle_path(self.root, linked, "1"), elsewhere)
        os.symlink(elsewhere, bundle_path(self.root, linked, "1"))
        intact = sorted(set(self.bundles) - {edited, removed, linked})
        intact_bytes = sum(len(self.bundles[deck][1]) for deck in intact)

        def reasons(root, linked_reason):
            recorded = bundle_hash(self.bundles[edited][1])
            actual = bundle_hash(self.bundles[edited][1] + b"x")
            return {edited: f"{bundle_path(root, edited, '1')}: recorded {recorded}, "
                            f"actual {actual}",
                    removed: f"missing {bundle_path(root, removed, '1')}",
                    linked: linked_reason}

        def expect_damaged(err, expected):
            self.assertEqual(err, "".join(f"damaged deck {deck}: {expected[deck]}\n"
                                          for deck in sorted(expected)))

        backup = os.path.join(self.temporary.name, "backup")
        status, out, err = self.admin("backup", backup)
        self.assertEqual((status, out), (3, f"decks: 3\nbundle bytes: {intact_bytes}\n"))
        expect_damaged(err, reasons(self.root, "could not open file: "
                                               f"{bundle_path(self.root, linked, '1')}: "
                                               f"{os.strerror(errno.ELOOP)}"))
        self.assertEqual(sorted(deck_rows(backup)), sorted(self.bundles))
        # What could be read is kept as it is; a damaged archive may still yield something.
        with open(bundle_path(backup, edited, "1"), "rb") as file:
            self.assertEqual(file.read(), self.bundles[edited][1] + b"x")
        self.assertEqual([name for name in os.listdir(self.root) if name.startswith(".backup-")],
                         [])

        fresh_root = os.path.join(self.temporary.name, "restored")
        status, out, err = run_admin("--storage-root", fresh_root, "restore", backup)
        self.assertEqual((status, out), (3, f"decks: 3\nbundle bytes: {intact_bytes}\n"))
        expect_damaged(err, reasons(backup, f"missing {bundle_path(backup, linked, '1')}"))
        with RootServer(fresh_root, os.path.join(self.temporary.name, "restored.log")) as server:
            for deck in intact:
                answer = download(server.port, deck)
                self.assertEqual((answer.status, answer.body), (200, self.bundles[deck][1]), deck)
            listed = list_own(server.port, self.tokens["alice"])
            self.assertEqual(listed.status, 200)
            self.assertEqual(sorted(d["deck_uuid"] for d in listed.json()),
                             sorted([edited, removed]))

if __name__ == "__main__":
    unittest.main()
