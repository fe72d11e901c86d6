"""What one request head can cost the real server: body memory reserved only as bytes arrive,
one budget of buffered upload bytes for all connections, a deadline for the head, and slow
clients that hold every permit."""

import select
import socket
import time
import unittest

from server_process import ServerProcess, read_to_end, text_answer
from sync_api_support import PersistentServer, bundle_hash, wire_text

MAX_BODY = 536870912
BUSY = text_answer(503, "Service Unavailable",
                   "sync web server is temporarily busy; too many requests are already in progress",
                   ["retry-after: 15"])
BUDGET_BUSY = text_answer(
    503, "Service Unavailable",
    "sync web server is temporarily busy; other uploads are using the buffered request body "
    "budget", ["retry-after: 15"])
NOT_FOUND = text_answer(404, "Not Found", "not found")
HEAD_TIMEOUT = text_answer(408, "Request Timeout", "timed out reading HTTP headers")
HEALTH = (b"HTTP/1.1 200 OK\r\nContent-Length: 34\r\nConnection: close\r\n"
          b"cache-control: no-store\r\ncontent-type: application/json; charset=utf-8\r\n\r\n"
          b'{"status":"ok","storage":"memory"}')
WAIT_SECONDS = 30


def post_head(length):
    return b"POST /nowhere HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % length


DECLARED_HASH = "sha256:" + "0" * 64


def upload_head(token, length):
    """An authenticated content-only upload head declaring `length` bytes and DECLARED_HASH."""
    return (f"POST /api/v1/decks/0f8fad5b-d9cb-469f-a165-70867728950e/upload HTTP/1.1\r\n"
            f"Authorization: Bearer {token}\r\nX-Feruna-Visibility: private\r\n"
            f"X-Feruna-Content-Hash: {DECLARED_HASH}\r\nX-Feruna-Content-Length: {length}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def hash_mismatch(body):
    return wire_text(400, "Bad Request", f"sync bundle hash mismatch: declared {DECLARED_HASH}, "
                                         f"actual {bundle_hash(body)}")


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS line")


def answers_within(connections, count, seconds=WAIT_SECONDS):
    """Reads connections until `count` of them have been answered and closed; returns
    {connection: answer} for those."""
    answers, pending = {}, {conn: b"" for conn in connections}
    deadline = time.monotonic() + seconds
    while len(answers) < count and time.monotonic() < deadline:
        ready, _, _ = select.select(list(pending), [], [], max(deadline - time.monotonic(), 0))
        for conn in ready:
            chunk = conn.recv(65536)
            if chunk:
                pending[conn] += chunk
            else:
                answers[conn] = pending.pop(conn)
    return answers


def admitted_holder(server, request_start):
    """A connection that sent `request_start` and was not answered busy: the server holds its
    body's reservation. A probe arriving before that reservation could take the budget
    first and get the holder refused, so the holder is set up alone."""
    for _ in range(50):
        holder = server.connect()
        holder.sendall(request_start)
        time.sleep(0.2)
        answered, _, _ = select.select([holder], [], [], 0)
        if not answered:
            return holder
        holder.close()
    raise AssertionError("the holder was never admitted")


def retry_until(call, expected):
    """The server frees a permit or a reservation just after a connection ends; retry a
    bounded time."""
    answer = None
    for _ in range(1000):
        try:
            answer = call()
        except (ConnectionResetError, BrokenPipeError):  # answered busy, request unread
            answer = None
        if answer == expected:
            return answer
        time.sleep(0.01)
    return answer


class BodyMemory(unittest.TestCase):
    def test_heads_declaring_the_largest_body_commit_no_memory(self):
        server = PersistentServer(extra_env={"FERUNA_SYNC_MAX_BUNDLE_BYTES": str(MAX_BODY)})
        connections = []
        try:
            token = server.session("ann")
            before = resident_bytes(server.process.process.pid)
            connections = [server.process.connect() for _ in range(8)]
            for conn in connections:
                conn.sendall(upload_head(token, MAX_BODY))
            # The default budget holds one body of 512 MiB; the other seven are answered
            # busy before their bodies are read.
            answers = answers_within(connections, 7)
            self.assertEqual(list(answers.values()), [BUDGET_BUSY] * 7)
            # The admitted one's thread goes on after the busy answers; watch it a while.
            growth = 0
            for _ in range(40):
                growth = max(growth, resident_bytes(server.process.process.pid) - before)
                time.sleep(0.05)
            # Zero-filling the admitted body would add its 512 MiB; thread stacks and,
            # under AddressSanitizer, its shadow memory and quarantine account for tens of
            # MiB.
            self.assertLess(growth, 160 << 20, f"resident memory grew by {growth} bytes")
        finally:
            for conn in connections:
                conn.close()
            server.stop()

    def test_a_small_budget_answers_the_next_large_upload_busy_but_not_a_small_one(self):
        env = {"FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": "1000000"}
        server = PersistentServer(extra_env=env)
        try:
            token = server.session("ann")
            holding = upload_head(token, 800000) + b"x" * 1000
            with admitted_holder(server.process, holding) as holder:
                large = upload_head(token, 400000)
                # Until the holder's body is reserved, this one is admitted and then cut short.
                self.assertEqual(retry_until(
                    lambda: server.process.exchange(large, shutdown_write=True), BUDGET_BUSY),
                    BUDGET_BUSY)
                small = b"s" * 100
                self.assertEqual(server.exchange(upload_head(token, 100) + small),
                                 hash_mismatch(small))
                # Bodies that reserve nothing are not held back by the budget.
                self.assertEqual(server.exchange(post_head(900000) + b"n" * 900000), NOT_FOUND)
                # An upload the whole budget could never hold is too large, not busy.
                self.assertEqual(
                    server.process.exchange(upload_head(token, 1000001), shutdown_write=True),
                    text_answer(413, "Payload Too Large", "HTTP body is too large"))
                holder.sendall(b"x" * (800000 - 1000))
                self.assertEqual(read_to_end(holder), hash_mismatch(b"x" * 800000))
            rest = b"l" * 400000
            refused = hash_mismatch(rest)
            self.assertEqual(retry_until(lambda: server.exchange(large + rest), refused), refused)
        finally:
            server.stop()


class HeadDeadline(unittest.TestCase):
    def test_a_head_that_does_not_arrive_in_time_is_answered_408(self):
        env = {"FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS": "1"}
        with ServerProcess(extra_env=env) as server:
            with server.connect() as silent:
                self.assertEqual(read_to_end(silent), HEAD_TIMEOUT)
            with server.connect() as trickle:
                # Bytes keep arriving for most of the second; each read still waits only
                # for what is left of the deadline.
                started = time.monotonic()
                for byte in b"GET /a":
                    trickle.sendall(bytes([byte]))
                    time.sleep(0.15)
                self.assertEqual(read_to_end(trickle), HEAD_TIMEOUT)
                self.assertLess(time.monotonic() - started, WAIT_SECONDS)
            # The deadline covers only the head: a body may take longer than it.
            with server.connect() as slow_body:
                slow_body.sendall(post_head(4) + b"ab")
                time.sleep(1.5)
                slow_body.sendall(b"cd")
                self.assertEqual(read_to_end(slow_body), NOT_FOUND)


class SlowClients(unittest.TestCase):
    def test_slow_clients_holding_every_permit_get_others_busy_until_they_leave(self):
        env = {"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "4"}
        with ServerProcess(extra_env=env) as server:
            slow = [server.connect() for _ in range(4)]
            for conn in slow:
                conn.sendall(b"GET /api/v1/health HTTP/1.1\r\nX-Slow: 1")
            health = b"GET /api/v1/health HTTP/1.1\r\n\r\n"
            # Accepted in order, the slow ones hold the four permits before these arrive.
            for _ in range(4):
                self.assertEqual(server.exchange(b""), BUSY)
            for conn in slow:
                conn.close()
            self.assertEqual(retry_until(lambda: server.exchange(health), HEALTH), HEALTH)

    def test_the_head_deadline_frees_permits_that_slow_clients_hold(self):
        env = {"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "4",
               "FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS": "1"}
        with ServerProcess(extra_env=env) as server:
            slow = [server.connect() for _ in range(4)]
            try:
                for conn in slow:
                    conn.sendall(b"GET /api/v1/health HTTP/1.1\r\nX-Slow: 1")
                self.assertEqual(server.exchange(b""), BUSY)
                answers = answers_within(slow, 4)
                self.assertEqual(list(answers.values()), [HEAD_TIMEOUT] * 4)
                health = b"GET /api/v1/health HTTP/1.1\r\n\r\n"
                self.assertEqual(retry_until(lambda: server.exchange(health), HEALTH), HEALTH)
            finally:
                for conn in slow:
                    conn.close()


if __name__ == "__main__":
    unittest.main()
