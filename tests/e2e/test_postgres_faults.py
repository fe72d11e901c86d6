"""A PostgreSQL database that stalls, restarts or refuses connections, behind the real
server: every wait ends in 503 with retry-after instead of hanging or answering 500, the
health check keeps answering, and after a restart the next requests simply succeed. Each
test has a private cluster (postgres_cluster.py) of its own, since some stop it."""

import os
import subprocess
import tempfile
import threading
import time
import unittest

from postgres_cluster import MISSING, PostgresCluster, find_bin_directory
from storage_load import RootServer, make_bundle, new_deck, request, upload
from sync_api_support import bundle_hash, new_bearer_token, owner

BUSY = (b"sync storage is temporarily busy; another upload or maintenance operation may be "
        b"in progress")
OK_HEALTH = b'{"status":"ok","storage":"postgresql"}'
DOWN_HEALTH = (b'{"status":"unavailable","storage":"postgresql","problem":"sync server '
               b'database error: PostgreSQL cannot be reached"}')


def health(port):
    return request(port, "GET", "/api/v1/health")


def all_at_once(calls):
    """Runs the calls on threads of their own; their answers in the same order."""
    answers = [None] * len(calls)

    def run(i):
        answers[i] = calls[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers


@unittest.skipIf(find_bin_directory() is None, MISSING)
class PostgresFaults(unittest.TestCase):
    def setUp(self):
        self.cluster = PostgresCluster().start()
        self.addCleanup(self.cluster.stop)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.log_path = os.path.join(self.directory.name, "server.log")

    def server(self, url, extra_env=None):
        server = RootServer(None, self.log_path, extra_env, store_arguments=["--database-url", url])
        server.start()
        self.addCleanup(server.kill)
        return server

    def session(self, name, database="faults"):
        token = new_bearer_token()
        self.cluster.psql(database,
                          "INSERT INTO auth_sessions (bearer_token, owner_identity, "
                          f"created_at_unix_seconds) VALUES ('{bundle_hash(token.encode())}', "
                          f"'{owner(name)}', {int(time.time())})")
        return token

    def assert_busy(self, answers):
        for answer in answers:
            self.assertEqual((answer.status, answer.body), (503, BUSY), answer)
            self.assertEqual(answer.headers.get("retry-after"), "15")

    def waiting_for_locks(self):
        return int(self.cluster.psql("faults", "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                     "wait_event_type = 'Lock' AND datname = 'faults'"))

    def test_a_held_exclusive_lock_answers_busy_while_health_answers(self):
        server = self.server(self.cluster.create_database("faults"),
                             {"FERUNA_SYNC_DATABASE_WAIT_SECONDS": "3"})
        token = self.session("ann")
        deck = new_deck()
        self.assertEqual(upload(server.port, token, deck, make_bundle("first", 1024)).status, 201)
        psql = os.path.join(self.cluster.bin, "psql")
        holder = subprocess.Popen([psql, "-h", self.cluster.dir, "-U", "feruna", "-d", "faults"],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(holder.kill)
        holder.stdin.write(b"BEGIN;\nLOCK TABLE decks IN ACCESS EXCLUSIVE MODE;\n")
        holder.stdin.flush()
        while self.cluster.psql("faults", "SELECT COUNT(*) FROM pg_locks WHERE granted AND "
                                "relation = 'decks'::regclass AND "
                                "mode = 'AccessExclusiveLock'") != "1":
            time.sleep(0.02)

        port = server.port
        calls = [
            lambda: upload(port, token, deck, make_bundle("second", 1024), "1"),
            lambda: upload(port, token, new_deck(), make_bundle("other", 1024)),
            lambda: request(port, "GET", f"/api/v1/decks/{deck}/download"),
            lambda: request(port, "GET", f"/api/v1/decks/{deck}"),
            lambda: request(port, "DELETE", f"/api/v1/decks/{deck}", token),
        ]
        blocked = []
        waiter = threading.Thread(target=lambda: blocked.extend(all_at_once(calls)))
        waiter.start()
        while self.waiting_for_locks() == 0:
            time.sleep(0.02)
        during = health(port)
        waiter.join()
        self.assertEqual((during.status, during.body), (200, OK_HEALTH))
        self.assert_busy(blocked)
        # The listings answer every store failure 500, a busy one with the busy text.
        listed = request(port, "GET", "/api/v1/me/decks", token)
        self.assertEqual((listed.status, listed.body), (500, BUSY))

        holder.stdin.close()  # psql ends, and the transaction with it
        holder.wait(timeout=30)
        after = upload(port, token, deck, make_bundle("after", 1024), "1")
        self.assertEqual(after.status, 201, after)

    def test_a_stopped_database_answers_busy_and_a_restarted_one_serves_at_once(self):
        server = self.server(self.cluster.create_database("faults"))
        port = server.port
        token = self.session("bea")
        deck = new_deck()
        content = make_bundle("kept", 4096)
        self.assertEqual(upload(port, token, deck, content).status, 201)
        download = lambda: request(port, "GET", f"/api/v1/decks/{deck}/download")  # noqa: E731
        # Fills the pool with connections that the restart will close.
        self.assertEqual({a.status for a in all_at_once([download] * 10)}, {200})

        self.cluster.halt()
        stopped = [download(), request(port, "GET", f"/api/v1/decks/{deck}"),
                   upload(port, token, deck, make_bundle("while down", 1024), "1"),
                   request(port, "DELETE", f"/api/v1/decks/{deck}", token)]
        self.assert_busy(stopped)
        down = health(port)
        self.assertEqual((down.status, down.body), (503, DOWN_HEALTH))

        self.cluster.resume()
        answers = all_at_once([download] * 10)
        answers += [download(), upload(port, token, deck, make_bundle("after", 1024), "1"),
                    request(port, "GET", "/api/v1/me/decks", token), health(port)]
        self.assertEqual([a.status for a in answers], [200] * 11 + [201, 200, 200], answers)
        self.assertEqual(answers[0].body, content)

        # libpq's details, socket path included, reach standard error only, each on one line.
        with open(self.log_path, "rb") as log:
            lines = log.read().splitlines()
        refused = [line for line in lines if b"could not connect to PostgreSQL" in line and
                   not line.startswith(b"feruna-sync-server phase=failure ")]
        self.assertTrue(refused, lines)
        for line in refused:
            self.assertTrue(line.startswith(b"feruna-sync-server postgresql: "), line)
            self.assertIn(self.cluster.dir.encode(), line)
        self.assertFalse([line for line in lines if line.lstrip().startswith(b"Is the server")])
        # Every busy answer of the stopped database has its line with route and reason.
        failures = [line.decode() for line in lines
                    if line.startswith(b"feruna-sync-server phase=failure ")]
        routes = set()
        for line in failures:
            self.assertRegex(line, r"^feruna-sync-server phase=failure method=[A-Z]+ route=\S+ "
                                   r"status=503 reason=\S.*PostgreSQL")
            self.assertNotIn(token, line)
            routes.add(" ".join(line.split(" ")[2:4]))
        self.assertEqual(routes, {
            "method=GET route=/api/v1/decks/{uuid}/download", "method=GET route=/api/v1/decks/{uuid}",
            "method=POST route=/api/v1/decks/{uuid}/upload",
            "method=DELETE route=/api/v1/decks/{uuid}", "method=GET route=/api/v1/health"})

    def test_a_role_limited_to_two_connections_is_served_in_turn(self):
        self.cluster.psql("postgres", "CREATE ROLE pair LOGIN CONNECTION LIMIT 2")
        url = self.cluster.create_database("faults", owner="pair")
        server = self.server(url, {"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "16"})
        port = server.port
        token = self.session("cid")
        decks = [new_deck() for _ in range(12)]
        bundles = [make_bundle(f"deck {i}", 16 * 1024) for i in range(12)]
        calls = [lambda i=i: upload(port, token, decks[i], bundles[i]) for i in range(12)]
        answers = all_at_once(calls + [lambda: health(port)] * 2)
        self.assertEqual([a.status for a in answers], [201] * 12 + [200] * 2, answers)
        for deck, content in zip(decks, bundles):
            served = request(port, "GET", f"/api/v1/decks/{deck}/download")
            self.assertEqual((served.status, served.body), (200, content))


if __name__ == "__main__":
    unittest.main()
