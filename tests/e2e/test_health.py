"""The health check of the real server with a storage root: the exact ok answer while the
store can work, 503 naming the problem while every request would fail."""

import json
import os
import shutil
import socket
import sqlite3
import tempfile
import unittest

from server_process import ServerProcess, read_to_end
from sync_api_support import LogReader

HEALTH_REQUEST = b"GET /api/v1/health HTTP/1.1\r\n\r\n"


def json_answer(code, reason, body):
    body = body.encode()
    return (f"HTTP/1.1 {code} {reason}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n"
            "cache-control: no-store\r\ncontent-type: application/json; charset=utf-8\r\n\r\n"
            ).encode() + body


OK = json_answer(200, "OK", '{"status":"ok","storage":"sqlite"}')


def unavailable(problem):
    return json_answer(503, "Service Unavailable", '{"status":"unavailable","storage":"sqlite",'
                       '"problem":' + json.dumps(problem) + "}")


class Health(unittest.TestCase):
    def test_a_writer_holding_the_database_leaves_health_and_reads_answering(self):
        # A busy database is a working one: readers do not wait for the writer.
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            with ServerProcess(["--storage-root", root]) as server:
                holder = sqlite3.connect(os.path.join(root, "feruna-sync.sqlite3"),
                                         isolation_level=None)
                self.addCleanup(holder.close)
                holder.execute("BEGIN EXCLUSIVE")
                with socket.create_connection(("127.0.0.1", server.port), timeout=5) as conn:
                    conn.sendall(HEALTH_REQUEST)
                    self.assertEqual(read_to_end(conn), OK)
                with socket.create_connection(("127.0.0.1", server.port), timeout=5) as conn:
                    conn.sendall(b"GET /api/v1/decks HTTP/1.1\r\n\r\n")
                    self.assertIn(b" 200 OK", read_to_end(conn))
                holder.execute("ROLLBACK")

    def test_a_store_that_cannot_work_is_reported_until_it_is_mended(self):
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            database = os.path.join(root, "feruna-sync.sqlite3")
            bundles = os.path.join(root, "bundles")
            with ServerProcess(["--storage-root", root]) as server:
                self.assertEqual(server.exchange(HEALTH_REQUEST), OK)  # fresh root
                listing = b"GET /api/v1/decks HTTP/1.1\r\n\r\n"
                self.assertIn(b" 200 OK", server.exchange(listing))
                self.assertEqual(server.exchange(HEALTH_REQUEST), OK)

                log = LogReader(server.process.stderr.fileno())
                with open(database, "wb") as damaged:
                    damaged.write(b"x" * 8192)
                self.assertIn(b" 500 ", server.exchange(listing))
                self.assertEqual(server.exchange(HEALTH_REQUEST),
                                 unavailable("sync server database error: file is not a database"))
                # Every failure reaches standard error, with its route, not only the client.
                # (A connection that had the file open may first see it as malformed.)
                self.assertTrue(log.line().startswith(
                    "feruna-sync-server phase=failure method=GET route=/api/v1/decks status=500 "
                    "reason=sync server database error: "))
                self.assertEqual(log.line(), "feruna-sync-server phase=failure method=GET "
                                 "route=/api/v1/health status=503 reason=sync server database "
                                 "error: file is not a database")

                os.remove(database)
                self.assertEqual(server.exchange(HEALTH_REQUEST), OK)

                shutil.rmtree(bundles, ignore_errors=True)
                with open(bundles, "wb") as wrong:
                    wrong.write(b"x")
                # The public answer names the problem; where the root lives is for the log.
                problem = "invalid sync server metadata: sync server storage path must be a directory: "
                self.assertEqual(server.exchange(HEALTH_REQUEST), unavailable(problem + "bundles"))
                self.assertEqual(log.line(), "feruna-sync-server phase=failure method=GET "
                                 "route=/api/v1/health status=503 reason=" + problem + bundles)
                os.remove(bundles)
                self.assertEqual(server.exchange(HEALTH_REQUEST), OK)


if __name__ == "__main__":
    unittest.main()
