"""Two server processes on one PostgreSQL database, as behind one reverse proxy: what one
stores the other serves, revisions and login limits hold across both, a killed server
loses nothing the other acknowledged, and a storage root imports with every token working.
The database is a private cluster (postgres_cluster.py) started for this module."""

import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from postgres_cluster import MISSING, PostgresCluster, find_bin_directory
from server_process import BINARY, clean_environment, read_to_end, run_to_exit
from storage_load import (RootServer, create_session, download, list_own, list_public,
                          make_bundle, new_deck, request, upload)
from sync_api_support import bundle_hash, new_bearer_token, owner

CLUSTER = None


def setUpModule():
    global CLUSTER
    if find_bin_directory() is not None:
        CLUSTER = PostgresCluster().start()


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.stop()


@unittest.skipIf(find_bin_directory() is None, MISSING)
class PostgresServers(unittest.TestCase):
    databases = 0

    def setUp(self):
        PostgresServers.databases += 1
        self.database = f"servers_{PostgresServers.databases}"
        self.url = CLUSTER.create_database(self.database)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def server(self, name, extra_env=None):
        """A started server on the test's database, killed at the end of the test."""
        server = RootServer(None, os.path.join(self.directory.name, f"{name}.log"), extra_env,
                            store_arguments=["--database-url", self.url])
        server.start()
        self.addCleanup(server.kill)
        return server

    def session(self, name):
        """A bearer token for owner(name), stored as the servers keep it: only its digest."""
        token = new_bearer_token()
        CLUSTER.psql(self.database,
                     "INSERT INTO auth_sessions (bearer_token, owner_identity, "
                     f"created_at_unix_seconds) VALUES ('{bundle_hash(token.encode())}', "
                     f"'{owner(name)}', {int(time.time())})")
        return token

    def test_start_stops_with_a_clear_error(self):
        missing = self.url.replace(f"/{self.database}?", "/no_such_database?")
        both = ["--storage-root", os.path.join(self.directory.name, "root")]
        self.assertEqual(run_to_exit([*both, "--database-url", self.url]),
                         (1, b"", b"error: --storage-root (or FERUNA_SYNC_STORAGE_ROOT) and "
                          b"--database-url (or FERUNA_SYNC_DATABASE_URL) choose different "
                          b"stores; give only one\n"))
        self.assertEqual(run_to_exit(both, {"FERUNA_SYNC_DATABASE_URL": self.url})[0], 1)
        status, out, err = run_to_exit([], {"FERUNA_SYNC_DATABASE_URL": missing})
        self.assertEqual((status, out), (1, b""))
        self.assertTrue(err.startswith(b"error: sync server database error: could not connect "
                                       b"to PostgreSQL: "), err)
        self.assertIn(b'database "no_such_database" does not exist', err)
        # A password in the URL is never echoed, whatever libpq reports.
        status, out, err = run_to_exit(
            ["--database-url", missing + "&user=nobody_here&password=hunter2-secret"])
        self.assertEqual((status, out), (1, b""))
        self.assertTrue(err.startswith(b"error: sync server database error: could not connect "
                                       b"to PostgreSQL: "), err)
        self.assertNotIn(b"hunter2-secret", err)
        self.assertEqual(run_to_exit(["--import-storage-root", os.path.join(self.directory.name,
                                                                            "absent")],
                                     {"FERUNA_SYNC_DATABASE_URL": self.url})[2],
                         b"error: storage root to import is not a directory: "
                         + os.path.join(self.directory.name, "absent").encode() + b"\n")
        self.server("first").kill()  # creates the schema
        CLUSTER.psql(self.database, "UPDATE feruna_schema_version SET version = version + 1")
        self.assertEqual(run_to_exit(["--database-url", self.url])[2],
                         b"error: invalid sync server metadata: PostgreSQL schema version 8 is "
                         b"newer than this server knows (7)\n")

    def test_what_one_server_stores_the_other_lists_and_serves(self):
        first, second = self.server("first"), self.server("second")
        health = request(second.port, "GET", "/api/v1/health")
        self.assertEqual((health.status, health.body),
                         (200, b'{"status":"ok","storage":"postgresql"}'))
        token = self.session("ann")
        deck, content = new_deck(), make_bundle("shared", 3 * 1024 * 1024)
        stored = upload(first.port, token, deck, content)
        self.assertEqual(stored.status, 201, stored.body)
        self.assertEqual([d["deck_uuid"] for d in list_own(second.port, token).json()],
                         [deck])
        self.assertEqual([d["deck_uuid"] for d in list_public(second.port).json()], [deck])
        served = download(second.port, deck)
        self.assertEqual((served.status, served.body), (200, content))

    def test_concurrent_uploads_with_one_expected_revision_over_both_have_one_winner(self):
        servers = [self.server("first"), self.server("second")]
        token = self.session("bob")
        deck = new_deck()
        base = make_bundle("base", 1024)
        self.assertEqual(upload(servers[0].port, token, deck, base).status, 201)
        bundles = [make_bundle(f"racer {i}", 64 * 1024) for i in range(32)]
        answers = [None] * 32

        def race(i):
            answers[i] = upload(servers[i % 2].port, token, deck, bundles[i], expected="1")

        racers = [threading.Thread(target=race, args=(i,)) for i in range(32)]
        for racer in racers:
            racer.start()
        for racer in racers:
            racer.join()
        statuses = sorted(answer.status for answer in answers)
        self.assertEqual(statuses, [201] + [409] * 31, [a.body[:200] for a in answers])
        winner = next(i for i, answer in enumerate(answers) if answer.status == 201)
        for answer in answers:
            if answer.status == 409:
                self.assertEqual(answer.json()["actual_revision"], "2")
        self.assertEqual(download(servers[1].port, deck).body, bundles[winner])

    def start_login(self, server):
        """Starts a device login and submits its instance: one counted login start. HTTP/1.0
        without a Host gives no public host, so nothing is contacted after the count."""
        started = request(server.port, "POST", "/api/v1/auth/fedi/device-browser-start")
        self.assertEqual(started.status, 201, started.body)
        login_token = started.json()["login_token"]
        form = f"login_token={login_token}&fedi_instance=example.social".encode()
        head = ("POST /auth/fedi/authorize HTTP/1.0\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {len(form)}\r\n\r\n").encode()
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as conn:
            conn.sendall(head + form)
            answer = b""
            while chunk := conn.recv(65536):
                answer += chunk
        return answer.split(b"\r\n", 1)[0], answer.partition(b"\r\n\r\n")[2]

    def test_login_start_limit_counts_starts_on_both_servers(self):
        limit = {"FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR": "2"}
        first, second = self.server("first", limit), self.server("second", limit)
        no_host = b"sync server cannot determine its public host for OAuth callback"
        for server in (first, second):
            status, body = self.start_login(server)
            self.assertIn(b" 400 ", status)
            self.assertIn(no_host, body)
        for server in (first, second):
            status, body = self.start_login(server)
            self.assertIn(b" 429 ", status)
            self.assertEqual(body, b"too many login starts for this client; try again later")

    def test_login_started_on_one_server_is_collected_once_on_the_other(self):
        first, second = self.server("first"), self.server("second")
        started = request(first.port, "POST", "/api/v1/auth/fedi/device-browser-start")
        login_token = started.json()["login_token"]
        poll = [("X-Feruna-Login-Token", login_token)]
        pending = request(second.port, "POST", "/api/v1/auth/fedi/poll", headers=poll)
        self.assertEqual((pending.status, pending.body), (202, b'{"status":"pending"}'))
        # What the OAuth callback stores when the login finishes, on whichever server.
        CLUSTER.psql(self.database,
                     "INSERT INTO oauth_completed_logins (login_token, owner_identity, "
                     f"completed_at_unix_seconds) VALUES ('{login_token}', '{owner('cat')}', "
                     f"{int(time.time())})")
        collected = request(second.port, "POST", "/api/v1/auth/fedi/poll", headers=poll)
        self.assertEqual(collected.status, 201, collected.body)
        self.assertEqual(collected.json()["owner_identity"], owner("cat"))
        again = request(first.port, "POST", "/api/v1/auth/fedi/poll", headers=poll)
        self.assertEqual((again.status, again.body), (202, b'{"status":"pending"}'))
        listed = list_own(first.port, collected.json()["access_token"])
        self.assertEqual((listed.status, listed.json()), (200, []))

    def test_a_quota_the_declared_length_exceeds_is_refused_from_the_head(self):
        """The owner's and the server's storage limits judged on an upload's declared length,
        on what either server stored: the refusal comes before any body byte and is the one
        the whole request gets."""
        content = make_bundle("quota", 4096)
        size = len(content)
        owner_limit, server_limit = size + size // 2, 2 * size + size // 2
        limits = {"FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(owner_limit),
                  "FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL": str(server_limit)}
        first, second = self.server("first", limits), self.server("second", limits)
        tokens = {name: self.session(name) for name in ("ann", "bob", "cleo")}
        for name in ("ann", "bob"):
            self.assertEqual(upload(first.port, tokens[name], new_deck(), content).status, 201)
        cases = [("ann", f"owner storage would be {2 * size} bytes, limit is {owner_limit} bytes"),
                 ("cleo", f"server storage would be {3 * size} bytes, "
                          f"limit is {server_limit} bytes")]
        for name, refusal in cases:
            with self.subTest(owner=name):
                head = ("\r\n".join([
                    f"POST /api/v1/decks/{new_deck()}/upload HTTP/1.1", "Host: 127.0.0.1",
                    f"Authorization: Bearer {tokens[name]}", "X-Feruna-Visibility: private",
                    f"X-Feruna-Content-Hash: {bundle_hash(content)}",
                    f"X-Feruna-Content-Length: {size}", f"Content-Length: {size}"])
                    + "\r\n\r\n").encode()
                with socket.create_connection(("127.0.0.1", second.port), timeout=30) as conn:
                    conn.sendall(head.replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n"))
                    early = read_to_end(conn)
                with socket.create_connection(("127.0.0.1", second.port), timeout=30) as conn:
                    conn.sendall(head + content)
                    plain = read_to_end(conn)
                self.assertEqual(early, plain)
                self.assertTrue(early.startswith(b"HTTP/1.1 403 Forbidden\r\n"), early)
                self.assertTrue(early.endswith(b"\r\n\r\nsync upload quota exceeded: "
                                               + refusal.encode()), early)
                with tempfile.NamedTemporaryFile() as body:
                    body.write(content)
                    body.flush()
                    sent = subprocess.run(
                        ["curl", "-sS", "--expect100-timeout", "30", "-o", "/dev/null",
                         "-w", "%{http_code} %{size_upload}", "-H", "Expect: 100-continue",
                         "-H", "X-Feruna-Visibility: private",
                         "-H", f"X-Feruna-Content-Hash: {bundle_hash(content)}",
                         "-H", f"X-Feruna-Content-Length: {size}",
                         "-H", f"Authorization: Bearer {tokens[name]}",
                         "--data-binary", f"@{body.name}",
                         f"http://127.0.0.1:{second.port}/api/v1/decks/{new_deck()}/upload"],
                        capture_output=True, timeout=120, check=True).stdout
                self.assertEqual(sent, b"403 0")
        self.assertEqual(CLUSTER.psql(self.database, "SELECT byte_count FROM deck_bundle_totals"),
                         str(2 * size))

    def test_killing_one_server_loses_nothing_the_other_acknowledged(self):
        servers = [self.server("doomed"), self.server("survivor")]
        token = self.session("dan")
        decks = [new_deck() for _ in range(6)]
        sent = {deck: {} for deck in decks}   # revision -> bytes, acknowledged or not
        acknowledged = {deck: None for deck in decks}
        stop = time.monotonic() + 3

        def write(index):
            deck, revision, counter = decks[index], None, 0
            while time.monotonic() < stop:
                counter += 1
                content = make_bundle(f"{deck} {counter}", 512 * 1024)
                sent[deck][counter] = content
                answer = upload(servers[index % 2].port, token, deck, content, revision)
                if answer.status == 201:
                    revision = answer.json()["revision"]
                    acknowledged[deck] = (revision, content)
                elif answer.status is None:
                    return  # its server is gone

        writers = [threading.Thread(target=write, args=(i,)) for i in range(len(decks))]
        for writer in writers:
            writer.start()
        time.sleep(1.5)
        servers[0].kill()
        for writer in writers:
            writer.join()
        survivor = servers[1].port
        for index, deck in enumerate(decks):
            served = download(survivor, deck)
            if index % 2 == 1:
                revision, content = acknowledged[deck]
                self.assertEqual((served.status, served.body), (200, content))
                continue
            # The killed server's last upload may have committed unanswered: any whole bundle
            # it was sent, at or after its last acknowledged revision, never a part of one.
            if acknowledged[deck] is None and served.status == 404:
                continue
            self.assertEqual(served.status, 200, served.body[:200])
            self.assertIn(served.body, sent[deck].values())
            if acknowledged[deck] is not None:
                details = request(survivor, "GET", f"/api/v1/decks/{deck}").json()
                self.assertGreaterEqual(int(details["revision"]), int(acknowledged[deck][0]))
        incomplete = CLUSTER.psql(
            self.database,
            "SELECT COUNT(*) FROM decks d LEFT JOIN deck_bundles b USING (deck_uuid) WHERE "
            "b.byte_count IS NULL OR b.byte_count <> (SELECT COALESCE(SUM(octet_length(bytes)), "
            "0) FROM deck_bundle_chunks c WHERE c.deck_uuid = d.deck_uuid)")
        self.assertEqual(incomplete, "0")

    def test_a_storage_root_imports_with_every_hash_checked_and_every_token_working(self):
        root = os.path.join(self.directory.name, "root")
        decks = {new_deck(): make_bundle(f"imported {i}", 1500 * 1024) for i in range(3)}
        with RootServer(root, os.path.join(self.directory.name, "sqlite.log")) as sqlite_server:
            list_public(sqlite_server.port)  # the first request creates the database
            tokens = {name: create_session(root, name) for name in ("eve", "fay")}
            for i, (deck, content) in enumerate(decks.items()):
                name = ("eve", "fay")[i % 2]
                self.assertEqual(upload(sqlite_server.port, tokens[name], deck, content).status,
                                 201)
        imported = subprocess.run(
            [BINARY, "--import-storage-root", root, "--database-url", self.url],
            env=clean_environment(), capture_output=True, timeout=120)
        self.assertEqual(imported.returncode, 0, imported.stderr)
        total = sum(len(content) for content in decks.values())
        self.assertEqual(imported.stdout.decode(),
                         f"imported 3 decks ({total} bundle bytes, every hash verified), "
                         "3 deck UUID reservations, 2 sessions, 0 pending logins, "
                         "0 completed logins, 0 privacy acceptances, 0 login starts\n")
        self.assertEqual(CLUSTER.psql(self.database, "SELECT byte_count FROM deck_bundle_totals"),
                         str(total))
        self.assertEqual(CLUSTER.psql(self.database,
                                      "SELECT string_agg(table_name || '=' || row_count, ' ' "
                                      "ORDER BY table_name) FROM table_row_counts"),
                         "auth_sessions=2 decks=3")
        server = self.server("imported")
        for i, (deck, content) in enumerate(decks.items()):
            token = tokens[("eve", "fay")[i % 2]]
            self.assertIn(deck, [d["deck_uuid"] for d in list_own(server.port, token).json()])
            self.assertEqual(download(server.port, deck).body, content)
            answer = upload(server.port, token, deck, make_bundle("after import", 1024), "1")
            self.assertEqual((answer.status, answer.json()["revision"]), (201, "2"))
        self.assertEqual(CLUSTER.psql(self.database, "SELECT byte_count FROM deck_bundle_totals"),
                         CLUSTER.psql(self.database, "SELECT SUM(byte_count) FROM deck_bundles"))

        # Into a database that holds data already, nothing is imported.
        again = subprocess.run(
            [BINARY, "--import-storage-root", root, "--database-url", self.url],
            env=clean_environment(), capture_output=True, timeout=120)
        self.assertEqual((again.returncode, again.stdout), (1, b""))
        self.assertEqual(again.stderr, b"error: invalid sync server metadata: import needs an "
                         b"empty PostgreSQL database; it already holds sync data\n")

    def test_an_edited_bundle_file_stops_the_import_before_anything_is_kept(self):
        root = os.path.join(self.directory.name, "root")
        deck = new_deck()
        with RootServer(root, os.path.join(self.directory.name, "sqlite.log")) as sqlite_server:
            list_public(sqlite_server.port)
            token = create_session(root, "gus")
            self.assertEqual(upload(sqlite_server.port, token, deck, make_bundle("x", 64)).status,
                             201)
        path = os.path.join(root, "bundles", deck, "content-r1.bundle")
        with open(path, "r+b") as bundle:
            bundle.seek(40)
            bundle.write(b"\x00")
        imported = subprocess.run(
            [BINARY, "--import-storage-root", root, "--database-url", self.url],
            env=clean_environment(), capture_output=True, timeout=120)
        self.assertEqual(imported.returncode, 1)
        self.assertTrue(imported.stderr.startswith(b"error: sync bundle hash mismatch: "),
                        imported.stderr)
        self.assertEqual(CLUSTER.psql(self.database, "SELECT COUNT(*) FROM auth_sessions"), "0")
