"""HTTP over real sockets against the real binary: health, routing answers, bad requests."""

import http.client
import shutil
import socket
import subprocess
import time
import unittest

from server_process import ServerProcess, read_to_end, text_answer

HEALTH = (b"HTTP/1.1 200 OK\r\nContent-Length: 34\r\nConnection: close\r\n"
          b"cache-control: no-store\r\ncontent-type: application/json; charset=utf-8\r\n\r\n"
          b'{"status":"ok","storage":"memory"}')
NOT_FOUND = text_answer(404, "Not Found", "not found")
NOT_ALLOWED = text_answer(405, "Method Not Allowed", "method not allowed")


def bad_request(message):
    return text_answer(400, "Bad Request", message)


def too_large(message):
    return text_answer(413, "Payload Too Large", message)


class Health(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_http_client(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        conn.request("GET", "/api/v1/health?probe=1")
        response = conn.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(response.getheader("Cache-Control"), "no-store")
        self.assertEqual(response.getheader("Connection"), "close")
        self.assertEqual(response.read(), b'{"status":"ok","storage":"memory"}')
        conn.close()

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_wire_bytes(self):
        url = f"http://127.0.0.1:{self.server.port}/api/v1/health"
        done = subprocess.run(["curl", "--silent", "--include", "--noproxy", "*", url],
                              capture_output=True, timeout=60, check=True)
        self.assertEqual(done.stdout, HEALTH)

    def test_raw_wire_bytes_and_routing_answers(self):
        cases = [
            (b"GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n", HEALTH),
            (b"GET //api//v1/health/ HTTP/1.0\r\n\r\n", HEALTH),
            (b"GET /API/v1/health HTTP/1.1\r\n\r\n", NOT_FOUND),
            (b"POST /api/v1/decks HTTP/1.1\r\nContent-Length: 0\r\n\r\n", NOT_FOUND),
            (b"DELETE /api/v1/decks HTTP/1.1\r\n\r\n", NOT_ALLOWED),
            (b"PUT /api/v1/decks/x HTTP/1.1\r\n\r\n", NOT_ALLOWED),
            (b"get /api/v1/health HTTP/1.1\r\n\r\n", NOT_ALLOWED),
        ]
        for request, answer in cases:
            with self.subTest(request=request):
                self.assertEqual(self.server.exchange(request), answer)

    def test_malformed_requests(self):
        cases = [
            (b"\r\nGET / HTTP/1.1\r\n\r\n", bad_request("missing request method")),
            (b"GET\r\n\r\n", bad_request("missing request target")),
            (b"GET /\r\n\r\n", bad_request("missing HTTP version")),
            (b"GET / HTTP/1.1 x\r\n\r\n", bad_request("invalid request line")),
            (b"GET / FTP/1.1\r\n\r\n", bad_request("invalid request line")),
            (b"GET / HTTP/1.1\r\nno colon\r\n\r\n", bad_request("invalid HTTP header")),
            (b"GET / HTTP/1.1\r\n: v\r\n\r\n", bad_request("empty HTTP header name")),
            (b"GET /\xff HTTP/1.1\r\n\r\n", bad_request("HTTP headers are not UTF-8")),
            (b"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
             bad_request("Content-Length must be an unsigned integer")),
            (b"GET / HTTP/1.1\r\nContent-Length: 123456789012345678901\r\n\r\n",
             bad_request("Content-Length must be an unsigned integer")),
            (b"GET  /api/v1/health \tHTTP/1.1\r\nX-A :b\r\n\r\n", HEALTH),
        ]
        for request, answer in cases:
            with self.subTest(request=request):
                self.assertEqual(self.server.exchange(request), answer)

    def test_head_split_over_many_writes(self):
        with self.server.connect() as conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for piece in [b"GET /api/v1/hea", b"lth HTTP/1.1\r", b"\nHost: a\r\n\r", b"\n"]:
                conn.sendall(piece)
            self.assertEqual(read_to_end(conn), HEALTH)

    def test_connection_closed_mid_head(self):
        answer = self.server.exchange(b"GET /api/v1/health HTTP/1.1\r\nHo", shutdown_write=True)
        self.assertEqual(answer, bad_request("connection closed before headers"))

    def test_oversized_head(self):
        # One byte over the cap: the server has read everything when it refuses, so no
        # unread input makes its close a reset that could discard the answer.
        request = b"GET / HTTP/1.1\r\n" + b"x" * (65537 - 16)
        self.assertEqual(self.server.exchange(request, shutdown_write=True),
                         too_large("HTTP headers are too large"))

    def test_bytes_after_the_body_are_ignored(self):
        request = (b"POST /nowhere HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                   b"GET /api/v1/health HTTP/1.1\r\n\r\n")
        self.assertEqual(self.server.exchange(request, shutdown_write=True), NOT_FOUND)


class BodyLimit(unittest.TestCase):
    """FERUNA_SYNC_MAX_BUNDLE_BYTES=50 makes the body limit 100 bytes."""

    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess(extra_env={"FERUNA_SYNC_MAX_BUNDLE_BYTES": "50"})

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def post(self, length, body):
        return b"POST /x HTTP/1.1\r\nContent-Length: %d\r\n\r\n%s" % (length, body)

    def test_body_at_the_limit_is_read_and_routed(self):
        self.assertEqual(self.server.exchange(self.post(100, b"b" * 100)), NOT_FOUND)
        self.assertEqual(self.server.exchange(self.post(+100, b"b" * 100).replace(b"100", b"+100", 1)),
                         NOT_FOUND)

    def test_body_over_the_limit_is_refused_without_being_sent(self):
        self.assertEqual(self.server.exchange(self.post(101, b""), shutdown_write=True),
                         too_large("HTTP body is too large"))

    def test_body_cut_short(self):
        self.assertEqual(self.server.exchange(self.post(10, b"12345"), shutdown_write=True),
                         bad_request("connection closed inside the HTTP body"))


class Busy(unittest.TestCase):
    def test_a_connection_beyond_the_limit_is_answered_503_at_once(self):
        busy = text_answer(503, "Service Unavailable",
                           "sync web server is temporarily busy; too many requests are already "
                           "in progress", ["retry-after: 15"])
        for limit in ["1", "0"]:
            with self.subTest(limit=limit), \
                    ServerProcess(extra_env={"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": limit}) as server:
                with server.connect() as slow:
                    # Accepted first (the accept queue is in order), so it holds the one permit.
                    slow.sendall(b"GET /api/v1/health HTTP/1.1\r\n")
                    # The busy answer comes without the request being read; sending nothing
                    # keeps the close from turning into a reset.
                    self.assertEqual(server.exchange(b""), busy)
                    slow.sendall(b"\r\n")
                    self.assertEqual(read_to_end(slow), HEALTH)
                self.assertEqual(self.wait_for_free_permit(server), HEALTH)

    def wait_for_free_permit(self, server):
        """The permit comes back just after the slow connection closes; retry a bounded time."""
        answer = None
        for _ in range(1000):
            try:
                answer = server.exchange(b"GET /api/v1/health HTTP/1.1\r\n\r\n")
            except ConnectionResetError:  # a busy answer to a request it did not read
                answer = None
            if answer == HEALTH:
                return answer
            time.sleep(0.01)
        return answer


if __name__ == "__main__":
    unittest.main()
