"""The per-client limit of login starts against the real binary: an IPv4 client is counted
by its address, an IPv6 client by its /64. Clients are told apart by the trusted address
header, as a reverse proxy on loopback would send it; every connection goes to loopback."""

import http.client
import json
import unittest

from server_process import ServerProcess

LIMITED = b"too many login starts for this client; try again later"
NO_HOST = b"sync server cannot determine its public host for OAuth callback"


class LoginStartsPerClient(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess(
            ["--trusted-client-ip-header", "X-Real-IP"],
            {"FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR": "2"})
        self.addCleanup(self.server.stop)

    def start_login(self, client):
        """One counted login start for `client`. HTTP/1.0 without a Host gives no public
        host, so the submission stops right after the count and contacts nobody."""
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        try:
            conn.request("POST", "/api/v1/auth/fedi/device-browser-start")
            started = conn.getresponse()
            self.assertEqual(started.status, 201)
            login_token = json.loads(started.read())["login_token"]
        finally:
            conn.close()
        form = f"login_token={login_token}&fedi_instance=example.social".encode()
        head = ("POST /auth/fedi/authorize HTTP/1.0\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                f"X-Real-IP: {client}\r\n"
                f"Content-Length: {len(form)}\r\n\r\n").encode()
        answer = self.server.exchange(head + form)
        status = int(answer.split(b" ", 2)[1])
        return status, answer.partition(b"\r\n\r\n")[2]

    def assert_counted(self, client):
        status, body = self.start_login(client)
        self.assertEqual(status, 400, body)
        self.assertIn(NO_HOST, body)

    def assert_limited(self, client):
        self.assertEqual(self.start_login(client), (429, LIMITED))

    def test_ipv6_addresses_of_one_64_are_one_client(self):
        self.assert_counted("2001:db8:1:2::a")
        self.assert_counted("2001:db8:1:2:ffff:ffff:ffff:ffff")
        self.assert_limited("2001:db8:1:2:0:0:0:b")
        self.assert_counted("2001:db8:1:3::a")

    def test_ipv4_addresses_are_clients_of_their_own(self):
        for client in ("192.0.2.1", "192.0.2.1"):
            self.assert_counted(client)
        self.assert_limited("192.0.2.1")
        self.assert_counted("192.0.2.2")
        # An IPv4 client as a dual-stack socket writes it is still one address.
        for client in ("::ffff:192.0.2.3", "::ffff:192.0.2.3"):
            self.assert_counted(client)
        self.assert_counted("::ffff:192.0.2.4")


if __name__ == "__main__":
    unittest.main()
