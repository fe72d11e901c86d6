"""The documented reverse-proxy set-up: Debian's nginx with contrib/nginx/ in front of the
real server, spoken to by Python's http.client and raw sockets."""

import http.client
import io
import json
import os
import re
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
import uuid
import zipfile

from nginx_proxy import NginxProxy, nginx_binary
from server_process import ServerProcess, read_to_end
from sync_api_support import bundle_hash, deck_text, new_bearer_token

OWNER = "acct:ann@example.org"


def large_bundle(audio_bytes):
    """A valid bundle whose one audio file holds `audio_bytes` random bytes, stored."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Big.feruna-deck", deck_text("Big deck"))
        archive.writestr(zipfile.ZipInfo("Big/audio/a.mp3", (1980, 1, 1, 0, 0, 0)),
                         b"ID3" + os.urandom(audio_bytes), compress_type=zipfile.ZIP_STORED)
        archive.writestr("Big/audio-manifest.tsv", "version\t1\naudio/a.mp3\tcomer\n")
    return buffer.getvalue()


def add_session(storage_root):
    """A bearer token for OWNER, written into the server's database as the store keeps it."""
    token = new_bearer_token()
    database = sqlite3.connect(os.path.join(storage_root, "feruna-sync.sqlite3"), timeout=30)
    with database:
        database.execute(
            "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds)"
            " VALUES (?1, ?2, ?3)", (bundle_hash(token.encode()), OWNER, int(time.time())))
    database.close()
    return token


def request(port, method, path, body=None, headers=None, source="127.0.0.1"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300,
                                      source_address=(source, 0))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        answer = conn.getresponse()
        return answer.status, dict((k.lower(), v) for k, v in answer.getheaders()), answer.read()
    finally:
        conn.close()


@unittest.skipIf(nginx_binary() is None, "nginx is not installed (Debian package nginx)")
class ThroughNginx(unittest.TestCase):
    """One server with a storage root behind nginx; each case stays on its own data."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.directory.name, "root")
        cls.server = ServerProcess(
            ["--storage-root", cls.root, "--trusted-client-ip-header", "X-Real-IP"],
            extra_env={"FERUNA_SYNC_MAX_BUNDLE_BYTES": str(64 * 1048576),
                       "FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR": "1"})
        try:
            cls.proxy = NginxProxy(cls.server.port)
        except Exception:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.proxy.stop()
        cls.server.stop()
        cls.directory.cleanup()

    def call(self, method, path, **options):
        return request(self.proxy.port, method, path, **options)

    def test_large_upload_and_download_under_the_prefix(self):
        status, _, _ = self.call("GET", "/sync/api/v1/decks")
        self.assertEqual(status, 200)
        token = add_session(self.root)
        bundle = large_bundle(50 * 1048576)
        deck = str(uuid.uuid4())
        status, _, body = self.call(
            "POST", f"/sync/api/v1/decks/{deck}/upload", body=bundle,
            headers={"Authorization": f"Bearer {token}", "X-Feruna-Visibility": "public",
                     "X-Feruna-Content-Hash": bundle_hash(bundle),
                     "X-Feruna-Content-Length": str(len(bundle))})
        self.assertEqual(status, 201, body[:300])
        self.assertEqual(json.loads(body)["revision"], "1")
        for path, headers in ((f"/sync/api/v1/decks/{deck}/download", {}),
                              (f"/sync/api/v1/decks/{deck}/download?kind=owner-study-history",
                               {"Authorization": f"Bearer {token}"})):
            status, answer_headers, served = self.call("GET", path, headers=headers)
            self.assertEqual(status, 200, path)
            self.assertEqual(len(served), len(bundle), path)
            self.assertTrue(served == bundle, path)
            self.assertEqual(answer_headers["x-feruna-bundle-hash"], bundle_hash(bundle))

    def curl_upload(self, token, body_path, length, digest):
        """curl through nginx with "Expect: 100-continue": (status, answer body)."""
        with tempfile.NamedTemporaryFile() as answer:
            headers = ["-H", "Expect: 100-continue", "-H", "X-Feruna-Visibility: private",
                       "-H", f"X-Feruna-Content-Hash: {digest}",
                       "-H", f"X-Feruna-Content-Length: {length}"]
            if token:
                headers += ["-H", f"Authorization: Bearer {token}"]
            done = subprocess.run(
                ["curl", "-sS", "-o", answer.name, "-w", "%{http_code}", *headers,
                 "--data-binary", f"@{body_path}",
                 f"http://127.0.0.1:{self.proxy.port}/sync/api/v1/decks/{uuid.uuid4()}/upload"],
                capture_output=True, timeout=300, check=True)
            return int(done.stdout), answer.read()

    def test_expect_100_continue_through_nginx_gets_the_same_answers(self):
        # nginx answers the expectation itself and reads the body before it forwards the
        # request, so the server sees no expectation and answers as before.
        self.assertEqual(self.call("GET", "/sync/api/v1/decks")[0], 200)  # creates the database
        token = add_session(self.root)
        bundle = large_bundle(1048576)
        with tempfile.NamedTemporaryFile() as body:
            body.write(bundle)
            body.flush()
            self.assertEqual(self.curl_upload(None, body.name, len(bundle), bundle_hash(bundle)),
                             (401, b"sync authentication token is required"))
            status, answer = self.curl_upload(token, body.name, len(bundle), bundle_hash(bundle))
            self.assertEqual(status, 201, answer)
            self.assertEqual(json.loads(answer)["revision"], "1")

    def test_home_page_links_carry_the_prefix(self):
        status, headers, body = self.call("GET", "/sync/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        links = re.findall(rb'href="([^"]*)"', body)
        self.assertIn(b"/sync/privacy", links)
        self.assertIn(b"/sync/auth/fedi/delete", links)
        self.assertIn(b"/sync/api/v1/health", links)
        status, _, body = self.call("GET", "/sync/api/v1/health")
        self.assertEqual((status, body), (200, b'{"status":"ok","storage":"sqlite"}'))

    def test_login_pages_are_logged_without_query_or_referrer(self):
        secret = uuid.uuid4().hex
        self.call("GET", f"/sync/auth/fedi/authorize?login_token={secret}")
        self.call("GET", f"/sync/auth/fedi/delete/callback?state={secret}&code=c{secret}",
                  headers={"Referer": f"https://x.example/?login_token={secret}"})
        self.call("GET", "/sync/api/v1/health?probe=kept")
        deadline = time.monotonic() + 30
        while "probe=kept" not in self.proxy.access_log() and time.monotonic() < deadline:
            time.sleep(0.05)
        log = self.proxy.access_log()
        self.assertIn("probe=kept", log, "other paths keep nginx's usual line")
        self.assertIn('"GET /sync/auth/fedi/authorize HTTP/1.1" 200', log)
        self.assertIn('"GET /sync/auth/fedi/delete/callback HTTP/1.1" 400', log)
        self.assertNotIn(secret, log)

    def start_device_login(self, source, spoofed=None):
        """Counts one login start for the client nginx sees at `source`; returns the answer.

        HTTP/1.0 without a Host header gives the server no public host, so the submission
        stops right after the rate limit, before any instance would be contacted."""
        status, _, body = self.call("POST", "/sync/api/v1/auth/fedi/device-browser-start",
                                    source=source)
        self.assertEqual(status, 201, body)
        login_token = json.loads(body)["login_token"]
        form = f"login_token={login_token}&fedi_instance=example.social".encode()
        head = ["POST /sync/auth/fedi/authorize HTTP/1.0",
                "Content-Type: application/x-www-form-urlencoded",
                f"Content-Length: {len(form)}"]
        if spoofed:
            head.append(f"X-Real-IP: {spoofed}")
        with socket.create_connection(("127.0.0.1", self.proxy.port), timeout=60,
                                      source_address=(source, 0)) as conn:
            conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + form)
            answer = read_to_end(conn)
        return answer.split(b"\r\n", 1)[0], answer.partition(b"\r\n\r\n")[2]

    def test_rate_limit_key_is_the_address_nginx_saw(self):
        no_host = b"sync server cannot determine its public host for OAuth callback"
        limited = b"too many login starts for this client; try again later"
        # Every client reaches the server from nginx's own address; only X-Real-IP tells
        # them apart, and a client's own X-Real-IP is replaced.
        status, body = self.start_device_login("127.0.0.2")
        self.assertIn(b" 400 ", status)
        self.assertIn(no_host, body)
        status, body = self.start_device_login("127.0.0.3")
        self.assertIn(b" 400 ", status, body)
        status, body = self.start_device_login("127.0.0.2", spoofed="127.0.0.9")
        self.assertIn(b" 429 ", status)
        self.assertEqual(body, limited)
        status, body = self.start_device_login("127.0.0.4", spoofed="127.0.0.3")
        self.assertIn(b" 400 ", status, body)


@unittest.skipIf(nginx_binary() is None, "nginx is not installed (Debian package nginx)")
class BodyLimitThroughNginx(unittest.TestCase):
    def test_a_body_over_the_servers_limit_gets_the_servers_own_answer(self):
        with tempfile.TemporaryDirectory() as directory:
            with ServerProcess(["--storage-root", os.path.join(directory, "root")],
                               extra_env={"FERUNA_SYNC_MAX_BUNDLE_BYTES": "1048576"}) as server:
                with NginxProxy(server.port) as proxy:
                    deck = str(uuid.uuid4())
                    status, headers, body = request(
                        proxy.port, "POST", f"/sync/api/v1/decks/{deck}/upload",
                        body=b"x" * (3 * 1048576), headers={"Authorization": "Bearer x"})
                    self.assertEqual(status, 413, proxy.error_log())
                    self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                    self.assertEqual(body, b"HTTP body is too large")


@unittest.skipUnless(os.environ.get("FERUNA_E2E_PROXIED_PORT"),
                     "run by nginx_login_test against an in-process server")
@unittest.skipIf(nginx_binary() is None, "nginx is not installed (Debian package nginx)")
class InProcessLogin(unittest.TestCase):
    def test_device_authorisation_through_nginx(self):
        with NginxProxy(int(os.environ["FERUNA_E2E_PROXIED_PORT"])) as proxy:
            status, _, body = request(proxy.port, "POST",
                                      "/sync/api/v1/auth/fedi/device-browser-start")
            self.assertEqual(status, 201, body)
            login_token = json.loads(body)["login_token"]
            status, _, body = request(proxy.port, "GET",
                                      f"/sync/auth/fedi/authorize?login_token={login_token}")
            self.assertEqual(status, 200, body)
            self.assertIn(b'<form method="post">', body)
            form = f"login_token={login_token}&fedi_instance=example.social"
            status, headers, body = request(
                proxy.port, "POST", f"/sync/auth/fedi/authorize?login_token={login_token}",
                body=form.encode(),
                headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 303, body)
            self.assertEqual(headers["location"],
                             "https://example.social/oauth/authorize?client_id=client-1"
                             f"&state={login_token}")


if __name__ == "__main__":
    unittest.main()
