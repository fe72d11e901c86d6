"""feruna-sync-admin against real storage roots that the real server populated: each
command's output and exit status, and a backup taken while uploads run, restored into a
fresh root that then serves every backed-up deck byte for byte."""

import json
import os
import pty
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest
import zipfile

from server_process import BINARY, clean_environment
from storage_load import (DATABASE, RootServer, create_session, download, list_own, list_public,
                          make_bundle,
                          new_deck, upload)
from sync_api_support import bundle_hash, owner

ADMIN = os.environ.get("FERUNA_ADMIN_BINARY", "")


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
                         "0  success", "1  a problem was found, or the operation failed",
                         "2  usage error"):
                self.assertIn(text, out)

    def test_version_matches_the_server(self):
        server = subprocess.run([BINARY, "--version"], capture_output=True, text=True,
                                check=True).stdout
        for arguments in (["--version"], ["--storage-root", "/nowhere", "status", "--version"]):
            self.assertEqual(run_admin(*arguments),
                             (0, server.replace("feruna-sync-server", "feruna-sync-admin", 1), ""))

    def test_usage_errors_exit_with_2(self):
        cases = [
            ([], "missing --storage-root PATH"),
            (["status"], "missing --storage-root PATH"),
            (["--database-url", "postgresql://localhost/feruna", "status"],
             "--database-url is not supported by this build; use --storage-root PATH"),
            (["--storage-root"], "missing value for --storage-root"),
            (["--storage-root", "/r"], "missing command"),
            (["--storage-root", "/r", "--storage-root", "/s", "status"],
             "--storage-root given more than once"),
            (["--verbose", "--storage-root", "/r", "status"], "unknown option: --verbose"),
            (["--storage-root", "/r", "frobnicate"], "unknown command: frobnicate"),
            (["--storage-root", "/r", "status", "extra"], "status takes 0 argument(s)"),
            (["--storage-root", "/r", "backup"], "backup takes 1 argument(s): DEST"),
            (["--storage-root", "/r", "export-account", "acct:a@example.org"],
             "export-account takes 2 argument(s): IDENTITY DEST"),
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
                              ["delete-account", owner("a")],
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
        self.assertEqual(lines["schema version"], "7")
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
    """The commands that go through the store's operations run while no server holds the root."""

    def test_refused_while_a_server_holds_the_root(self):
        export = os.path.join(self.temporary.name, "alice.zip")
        for arguments in (["revoke-sessions", owner("alice")], ["delete-account", owner("alice")],
                          ["export-account", owner("alice"), export]):
            with self.subTest(arguments=arguments):
                status, out, err = self.admin(*arguments)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "error: another feruna-sync-server process is already "
                                      f"using storage root {self.root}\n")
        self.assertFalse(os.path.exists(export))
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 200)
        for deck in self.decks_of("alice"):
            self.assertEqual(download(self.port, deck).body, self.bundles[deck][1])

    def test_revoke_sessions_ends_only_that_accounts_sessions(self):
        self.server.kill()
        status, out, err = self.admin("revoke-sessions", owner("alice"))
        self.assertEqual((status, out, err), (0, "revoked sessions: 1\n", ""))
        # Decks stay: the account still exists, now without sessions.
        status, out, _ = self.admin("revoke-sessions", owner("alice"))
        self.assertEqual((status, out), (0, "revoked sessions: 0\n"))
        self.server.start()
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 401)
        self.assertEqual(list_own(self.port, self.tokens["bob"]).status, 200)

    def test_delete_account_removes_decks_and_retires_their_uuids(self):
        alice_decks = self.decks_of("alice")
        self.server.kill()
        status, out, err = self.admin("delete-account", owner("alice"))
        self.assertEqual((status, out, err), (0, "deleted decks: 2\ndeleted sessions: 1\n", ""))
        self.server.start()
        for deck in alice_decks:
            self.assertEqual(download(self.port, deck).status, 404)
            self.assertFalse(os.path.exists(os.path.join(self.root, "bundles", deck)))
            # Retired as the holder's own deletion retires it: nobody can take the UUID.
            answer = upload(self.port, self.tokens["bob"], deck, make_bundle("taken", 16))
            self.assertNotEqual(answer.status, 201, answer.body)
        self.assertEqual(list_own(self.port, self.tokens["alice"]).status, 401)
        bob_deck = self.decks_of("bob")[0]
        self.assertEqual(download(self.port, bob_deck).body, self.bundles[bob_deck][1])
        self.assertEqual(self.admin("check")[:2], (0, "no problems found\n"))

    def test_unknown_identity_is_refused(self):
        self.server.kill()
        for command in ("revoke-sessions", "delete-account"):
            status, out, err = self.admin(command, owner("nobody"))
            self.assertEqual((status, out), (1, ""), command)
            self.assertEqual(err, f"error: no account with identity {owner('nobody')}\n")
        status, _, err = self.admin("export-account", owner("nobody"),
                                    os.path.join(self.temporary.name, "nobody.zip"))
        self.assertEqual(status, 1)
        self.assertEqual(err, f"error: no account with identity {owner('nobody')}\n")

    def test_export_account_holds_every_deck_and_its_metadata(self):
        self.server.kill()
        destination = os.path.join(self.temporary.name, "alice.zip")
        status, out, err = self.admin("export-account", owner("alice"), destination)
        self.assertEqual((status, out, err), (0, "exported decks: 2\n", ""))
        self.assertEqual(os.stat(destination).st_mode & 0o777, 0o600)
        with zipfile.ZipFile(destination) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
            metadata = json.loads(archive.read("account.json"))
            self.assertEqual(metadata["owner_identity"], owner("alice"))
            self.assertEqual(sorted(d["deck_uuid"] for d in metadata["decks"]),
                             self.decks_of("alice"))
            for deck in metadata["decks"]:
                self.assertEqual(deck["owner_identity"], owner("alice"))
                self.assertEqual(deck["title"], self.titles[deck["deck_uuid"]])
                entry = metadata["bundle_files"][deck["deck_uuid"]]
                self.assertEqual(entry, f"decks/{deck['deck_uuid']}/content-r1.bundle")
                self.assertEqual(archive.read(entry), self.bundles[deck["deck_uuid"]][1])
                self.assertEqual(deck["content_bundle_hash"],
                                 bundle_hash(self.bundles[deck["deck_uuid"]][1]))
            self.assertEqual(len(names), 3)
        # An existing file is never overwritten.
        status, _, err = self.admin("export-account", owner("alice"), destination)
        self.assertEqual(status, 1)
        self.assertIn(f"could not create file: {destination}: File exists", err)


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

    def test_backup_of_a_damaged_bundle_fails_and_leaves_nothing(self):
        deck = self.decks_of("bob")[0]
        with open(bundle_path(self.root, deck, "1"), "ab") as file:
            file.write(b"x")
        backup = os.path.join(self.temporary.name, "backup")
        status, out, err = self.admin("backup", backup)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"error: bundle file does not match the database for deck {deck}: "
                              f"{bundle_path(self.root, deck, '1')}: recorded "
                              f"{bundle_hash(self.bundles[deck][1])}, actual "
                              f"{bundle_hash(self.bundles[deck][1] + b'x')}\n")
        self.assertEqual(os.listdir(backup), [])

    def test_restore_of_a_damaged_backup_leaves_the_root_empty(self):
        backup = os.path.join(self.temporary.name, "backup")
        self.assertEqual(self.admin("backup", backup)[0], 0)
        deck = self.decks_of("bob")[0]
        with open(bundle_path(backup, deck, "1"), "ab") as file:
            file.write(b"x")
        fresh_root = os.path.join(self.temporary.name, "restored")
        status, _, err = run_admin("--storage-root", fresh_root, "restore", backup)
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(f"error: backup does not match its database for deck {deck}: "
                                       f"{bundle_path(backup, deck, '1')}: recorded "), err)
        self.assertEqual(os.listdir(fresh_root), ["feruna-sync-server.lock"])


if __name__ == "__main__":
    unittest.main()
