"""Between a request's head and its body on the real server: an upload's head is checked
(route, token, declared lengths) before a body byte is read, so a client that sent
"Expect: 100-continue" hears 100 Continue or the final refusal first; only such an upload
reserves body memory; and a whole body has a deadline."""

import select
import socket
import subprocess
import tempfile
import unittest
import uuid

from server_process import read_to_end
from sync_api_support import PersistentServer, Response, bundle_hash, make_bundle, wire_text
from test_request_limits import BUSY, answers_within, retry_until

CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"
BUNDLE = make_bundle()
LARGEST_BODY = 536870912
WAIT_SECONDS = 30


def upload_head(token, length, deck=None, content_length=None, visibility="private",
                expect=False, declared_hash=bundle_hash(BUNDLE)):
    """The head of a content-only upload declaring `length` bytes."""
    lines = [f"POST /api/v1/decks/{deck or uuid.uuid4()}/upload HTTP/1.1", "Host: 127.0.0.1"]
    if token is not None:
        lines.append(f"Authorization: Bearer {token}")
    if visibility is not None:
        lines.append(f"X-Feruna-Visibility: {visibility}")
    lines += [f"X-Feruna-Content-Hash: {declared_hash}", f"X-Feruna-Content-Length: {length}",
              f"Content-Length: {length if content_length is None else content_length}"]
    if expect:
        lines.append("Expect: 100-continue")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def post_head(target, length, expect=False):
    expectation = b"Expect: 100-continue\r\n" if expect else b""
    return b"POST %s HTTP/1.1\r\nContent-Length: %d\r\n%s\r\n" % (target.encode(), length,
                                                                   expectation)


def read_exactly(conn, count):
    data = b""
    conn.settimeout(WAIT_SECONDS)
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def unanswered(conn):
    ready, _, _ = select.select([conn], [], [], 0)
    return not ready


class ExpectContinue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PersistentServer()
        cls.token = cls.server.session("ann")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_an_admitted_upload_hears_100_continue_and_then_sends_its_body(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_SECONDS) as conn:
            conn.sendall(upload_head(self.token, len(BUNDLE), expect=True))
            self.assertEqual(read_exactly(conn, len(CONTINUE)), CONTINUE)
            conn.sendall(BUNDLE)
            answer = Response(read_to_end(conn))
        self.assertEqual(answer.status, 201, answer.body)
        self.assertIn(b'"revision":"1"', answer.body)
        # No interim answer without the expectation.
        answer = self.server.exchange(upload_head(self.token, len(BUNDLE)) + BUNDLE)
        self.assertTrue(answer.startswith(b"HTTP/1.1 201 Created\r\n"), answer)

    def test_refusals_the_head_decides_come_before_any_body_byte_and_match_the_full_request(self):
        token = self.token
        unknown = "feruna_" + "0" * 65
        deck = str(uuid.uuid4())
        cases = [
            (upload_head(None, 10, deck), 10,
             wire_text(401, "Unauthorized", "sync authentication token is required")),
            (upload_head(unknown, 10, deck), 10,
             wire_text(401, "Unauthorized", "sync authentication token is not valid")),
            (upload_head(token, 10, deck, visibility=None), 10,
             wire_text(400, "Bad Request", "missing x-feruna-visibility header")),
            (upload_head(token, 10, deck, content_length=11), 11,
             wire_text(400, "Bad Request",
                       "request body length does not match declared sync payload lengths")),
            (upload_head(token, 1048577, deck), 1048577,
             wire_text(413, "Payload Too Large",
                       "content bundle is 1048577 bytes, limit is 1048576 bytes")),
            (upload_head(token, 2097153, deck), 2097153,
             wire_text(413, "Payload Too Large", "HTTP body is too large")),
            (upload_head(None, 10, "not-a-uuid"), 10, None),
            (post_head("/api/v1/auth/logout", 1000), 1000,
             wire_text(401, "Unauthorized", "sync authentication token is required")),
            (post_head("/nowhere", 1000), 1000, wire_text(404, "Not Found", "not found")),
        ]
        for head, length, expected in cases:
            with self.subTest(head=head.split(b"\r\n")[0]):
                with socket.create_connection(("127.0.0.1", self.server.port),
                                              timeout=WAIT_SECONDS) as conn:
                    # The body is never sent: the answer must come without it.
                    conn.sendall(head.replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n"))
                    early = read_to_end(conn)
                plain = self.server.exchange(head + b"b" * length)
                self.assertEqual(early, plain)
                if expected is not None:
                    self.assertEqual(early, expected)
                else:
                    self.assertTrue(early.startswith(b"HTTP/1.1 400 Bad Request\r\n"), early)

    def curl(self, token, body_file):
        """curl uploading `body_file` with the expectation; returns (status, bytes it sent,
        answer body). It would wait 30 s for an answer before sending the body anyway."""
        with tempfile.NamedTemporaryFile() as answer:
            headers = ["-H", "Expect: 100-continue", "-H", "X-Feruna-Visibility: private",
                       "-H", f"X-Feruna-Content-Hash: {bundle_hash(BUNDLE)}",
                       "-H", f"X-Feruna-Content-Length: {len(BUNDLE)}"]
            if token:
                headers += ["-H", f"Authorization: Bearer {token}"]
            done = subprocess.run(
                ["curl", "-sS", "--expect100-timeout", "30", "-o", answer.name,
                 "-w", "%{http_code} %{size_upload}", *headers, "--data-binary", f"@{body_file}",
                 f"http://127.0.0.1:{self.server.port}/api/v1/decks/{uuid.uuid4()}/upload"],
                capture_output=True, timeout=120, check=True)
            status, sent = done.stdout.decode().split()
            return int(status), int(sent), answer.read()

    def test_curl_sends_no_body_to_hear_401_and_the_whole_body_after_100(self):
        with tempfile.NamedTemporaryFile() as body:
            body.write(BUNDLE)
            body.flush()
            self.assertEqual(self.curl(None, body.name),
                             (401, 0, b"sync authentication token is required"))
            status, sent, answer = self.curl(self.token, body.name)
            self.assertEqual((status, sent), (201, len(BUNDLE)), answer)


class QuotaHeads(unittest.TestCase):
    """The owner's and the server's storage limits judged on the declared lengths: the
    refusal comes before any body byte and is the one the whole request gets."""

    def early_and_plain(self, server, token, deck):
        head = upload_head(token, len(BUNDLE), deck)
        with socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS) as conn:
            conn.sendall(head.replace(b"\r\n\r\n", b"\r\nExpect: 100-continue\r\n\r\n"))
            early = read_to_end(conn)
        return early, server.exchange(head + BUNDLE)

    def test_a_quota_the_declared_lengths_exceed_is_refused_from_the_head(self):
        owner_limit = len(BUNDLE) + len(BUNDLE) // 2
        cases = [
            ("owner", {"FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(owner_limit)},
             "sync upload quota exceeded: owner storage would be "
             f"{2 * len(BUNDLE)} bytes, limit is {owner_limit} bytes"),
            # The database's own bytes count too, so not even the first upload fits.
            ("server", {"FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL": str(len(BUNDLE) + 1)},
             "sync upload quota exceeded: server storage would be "),
        ]
        for name, environment, refusal in cases:
            with self.subTest(limit=name):
                server = PersistentServer(environment)
                try:
                    token = server.session("quinn")
                    if name == "owner":
                        first = server.exchange(upload_head(token, len(BUNDLE)) + BUNDLE)
                        self.assertTrue(first.startswith(b"HTTP/1.1 201 Created\r\n"), first)
                    early, plain = self.early_and_plain(server, token, str(uuid.uuid4()))
                    self.assertEqual(early, plain)
                    answer = Response(early)
                    self.assertEqual(answer.status, 403)
                    self.assertTrue(answer.body.decode().startswith(refusal), answer.body)
                    with tempfile.NamedTemporaryFile() as body:
                        body.write(BUNDLE)
                        body.flush()
                        sent = subprocess.run(
                            ["curl", "-sS", "--expect100-timeout", "30", "-o", "/dev/null",
                             "-w", "%{http_code} %{size_upload}", "-H", "Expect: 100-continue",
                             "-H", "X-Feruna-Visibility: private",
                             "-H", f"X-Feruna-Content-Hash: {bundle_hash(BUNDLE)}",
                             "-H", f"X-Feruna-Content-Length: {len(BUNDLE)}",
                             "-H", f"Authorization: Bearer {token}",
                             "--data-binary", f"@{body.name}",
                             f"http://127.0.0.1:{server.port}/api/v1/decks/{uuid.uuid4()}/upload"],
                            capture_output=True, timeout=120, check=True).stdout
                        self.assertEqual(sent, b"403 0")
                finally:
                    server.stop()


class AnonymousHeads(unittest.TestCase):
    def test_anonymous_heads_declaring_the_largest_body_leave_room_for_a_real_upload(self):
        # The largest body limit and a budget of exactly one such body.
        env = {"FERUNA_SYNC_MAX_BUNDLE_BYTES": str(LARGEST_BODY)}
        server = PersistentServer(extra_env=env)
        try:
            token = server.session("ann")
            holders = [socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS)
                       for _ in range(3)]
            try:
                for conn, target in zip(holders, ["/api/v1/auth/logout", "/nowhere",
                                                  "/api/v1/auth/logout-all"]):
                    conn.sendall(post_head(target, LARGEST_BODY) + b"x")
                with socket.create_connection(("127.0.0.1", server.port),
                                              timeout=WAIT_SECONDS) as upload:
                    # An unauthenticated upload is refused without its body being read.
                    upload.sendall(upload_head(None, LARGEST_BODY) + b"x")
                    self.assertEqual(read_to_end(upload), wire_text(
                        401, "Unauthorized", "sync authentication token is required"))
                answer = server.exchange(upload_head(token, len(BUNDLE)) + BUNDLE)
                self.assertTrue(answer.startswith(b"HTTP/1.1 201 Created\r\n"), answer)
                # The anonymous bodies are still being read (and dropped) meanwhile.
                self.assertTrue(all(unanswered(conn) for conn in holders))
            finally:
                for conn in holders:
                    conn.close()
        finally:
            server.stop()

    def test_a_form_body_is_capped_before_it_is_read(self):
        server = PersistentServer()
        try:
            self.assertEqual(server.exchange(post_head("/auth/fedi/register", 65537)),
                             wire_text(413, "Payload Too Large", "HTTP body is too large"))
        finally:
            server.stop()


class BodyDeadline(unittest.TestCase):
    def test_slow_bodies_time_out_and_give_their_permits_and_memory_back(self):
        env = {"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "2",
               "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": str(2 * len(BUNDLE))}
        server = PersistentServer(extra_env=env, arguments=["--request-body-timeout", "1"])
        try:
            token = server.session("ann")
            slow = [socket.create_connection(("127.0.0.1", server.port), timeout=WAIT_SECONDS)
                    for _ in range(2)]
            try:
                for conn in slow:
                    conn.sendall(upload_head(token, len(BUNDLE)) + BUNDLE[:100])
                # Both permits and all body memory are held.
                self.assertEqual(server.exchange(b""), BUSY)
                answers = answers_within(slow, 2)
                self.assertEqual(list(answers.values()), [wire_text(
                    408, "Request Timeout", "timed out reading HTTP body")] * 2)
            finally:
                for conn in slow:
                    conn.close()
            whole = upload_head(token, len(BUNDLE)) + BUNDLE
            answer = retry_until(lambda: Response(server.exchange(whole)).status, 201)
            self.assertEqual(answer, 201)
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main()
