"""An orderly stop: SIGTERM lets requests in flight finish, refuses new clients and exits 0;
a grace period bounds the wait and a second signal ends the process at once."""

import os
import signal
import socket
import tempfile
import time
import unittest

from storage_load import (RootServer, create_session, list_own, list_public, make_bundle,
                          new_deck)
from sync_api_support import bundle_hash

EXIT_TIMEOUT_SECONDS = 30


def upload_head(deck, token, body):
    return (f"POST /api/v1/decks/{deck}/upload HTTP/1.1\r\nHost: localhost\r\n"
            f"Authorization: Bearer {token}\r\nX-Feruna-Visibility: private\r\n"
            f"X-Feruna-Content-Hash: {bundle_hash(body)}\r\n"
            f"X-Feruna-Content-Length: {len(body)}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()


def read_answer(conn):
    answer = b""
    while chunk := conn.recv(65536):
        answer += chunk
    return answer


def connection_refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


class GracefulStop(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.root = os.path.join(self.directory.name, "root")
        self.log = os.path.join(self.directory.name, "server.log")

    def server(self, grace=None):
        env = {} if grace is None else {"FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS": str(grace)}
        server = RootServer(self.root, self.log, extra_env=env)
        server.start()
        self.addCleanup(server.kill)
        return server

    def log_lines(self):
        with open(self.log) as log:
            return log.read().splitlines()

    def test_an_upload_in_flight_is_stored_and_new_clients_are_refused(self):
        server = self.server()
        self.assertEqual(list_public(server.port).status, 200)  # the database exists
        token = create_session(self.root, "ann")
        deck, body = new_deck(), make_bundle("stop", 8 << 20)
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as conn:
            conn.sendall(upload_head(deck, token, body) + body[:1 << 20])
            time.sleep(0.3)
            server.process.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            self.assertTrue(connection_refused(server.port))
            conn.sendall(body[1 << 20:])
            answer = read_answer(conn)
        self.assertTrue(answer.startswith(b"HTTP/1.1 201 Created\r\n"), answer[:200])
        self.assertEqual(server.process.wait(timeout=EXIT_TIMEOUT_SECONDS), 0)
        self.assertIn("stopping: waiting up to 30 s for 1 requests in flight", self.log_lines())
        self.assertEqual(self.log_lines()[-1], "stopped")

        again = self.server()
        listed = list_own(again.port, token).json()
        self.assertEqual([(d["deck_uuid"], d["revision"], d["content_bundle_hash"])
                          for d in listed], [(deck, "1", bundle_hash(body))])

    def test_health_is_unavailable_while_stopping_and_the_grace_period_ends_the_wait(self):
        server = self.server(grace=2)
        stalled = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(stalled.close)
        stalled.sendall(b"POST /api/v1/auth/logout HTTP/1.1\r\nHost: x\r\n")
        # A balancer's connection, taken before the stop, that asks only afterwards.
        health = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(health.close)
        time.sleep(0.3)
        started = time.monotonic()
        server.process.send_signal(signal.SIGTERM)
        time.sleep(0.3)
        health.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = read_answer(health)
        self.assertTrue(answer.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), answer)
        self.assertTrue(answer.endswith(b'{"status":"unavailable","storage":"sqlite",'
                                        b'"problem":"server is stopping"}'), answer)
        self.assertEqual(server.process.wait(timeout=EXIT_TIMEOUT_SECONDS), 0)
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        self.assertEqual(self.log_lines()[-1], "stopped with 1 requests unfinished")

    def test_a_second_signal_ends_the_process_at_once(self):
        server = self.server(grace=600)
        stalled = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(stalled.close)
        stalled.sendall(b"GET /api/v1/health HTTP/1.1\r\n")
        time.sleep(0.3)
        server.process.send_signal(signal.SIGINT)
        time.sleep(0.3)
        self.assertIsNone(server.process.poll())
        server.process.send_signal(signal.SIGTERM)
        self.assertEqual(server.process.wait(timeout=EXIT_TIMEOUT_SECONDS), 128 + signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()
