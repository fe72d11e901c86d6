"""The real binary configured by its environment alone, as the packaged unit runs it, and
the trusted proxies: a proxy on 127.0.0.2 (a raw client whose connections come from that
source address) is believed about its clients only when FERUNA_SYNC_TRUSTED_PROXIES lets
it. The login start limit per client shows whose address a request was counted under."""

import http.client
import json
import os
import re
import socket
import subprocess
import tempfile
import unittest

from server_process import BINARY, ServerProcess, clean_environment, free_port, read_to_end
from sync_api_support import LogReader

PROXY = "127.0.0.2"
LIMITED = b"too many login starts for this client; try again later"
ACCESS_CLIENT = re.compile(r"^feruna-sync-server phase=access method=POST "
                           r"route=/auth/fedi/authorize status=\d{3} .* client=(\S+)$")


class TrustedProxies(unittest.TestCase):
    def start_server(self, proxies):
        settings = {"FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER": "X-Real-IP",
                    "FERUNA_SYNC_ACCESS_LOG": "true",
                    "FERUNA_SYNC_MAX_OAUTH_STARTS_PER_CLIENT_PER_HOUR": "2"}
        if proxies is not None:
            settings["FERUNA_SYNC_TRUSTED_PROXIES"] = proxies
        server = ServerProcess([], settings)
        self.addCleanup(server.stop)
        return server, LogReader(server.process.stderr.fileno())

    def start_login(self, server, log, client):
        """One counted login start for `client`, sent through the proxy on 127.0.0.2;
        (status, the client address of its access line). HTTP/1.0 without a Host gives no
        public host, so the submission stops right after the count and contacts nobody."""
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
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
        with socket.create_connection(("127.0.0.1", server.port), timeout=60,
                                      source_address=(PROXY, 0)) as proxy:
            proxy.sendall(head + form)
            answer = read_to_end(proxy)
        status = int(answer.split(b" ", 2)[1])
        if status == 429:
            self.assertEqual(answer.partition(b"\r\n\r\n")[2], LIMITED)
        while True:
            line = log.line()
            matched = ACCESS_CLIENT.match(line)
            if matched:
                return status, matched.group(1)

    def test_the_header_counts_only_from_trusted_proxies(self):
        believed = [("192.0.2.1", 400, "192.0.2.1"), ("192.0.2.1", 400, "192.0.2.1"),
                    ("192.0.2.1", 429, "192.0.2.1"), ("2001:db8::1", 400, "2001:db8::1")]
        # Not believed: every request counts under the proxy's own address.
        ignored = [("192.0.2.1", 400, PROXY), ("192.0.2.2", 400, PROXY),
                   ("192.0.2.3", 429, PROXY)]
        cases = [(None, believed),  # loopback by default, as before the setting existed
                 ("127.0.0.2", believed),
                 ("10.0.0.0/8, 127.0.0.0/30", believed),
                 ("127.0.0.1", ignored),
                 ("::1, 127.0.0.3/32, 127.0.0.4/31", ignored)]
        for proxies, steps in cases:
            with self.subTest(proxies=proxies):
                server, log = self.start_server(proxies)
                for client, status, counted_as in steps:
                    self.assertEqual(self.start_login(server, log, client), (status, counted_as),
                                     client)
                server.stop()

    def test_a_bad_list_stops_the_start(self):
        for value, entry in [("127.0.0.1, proxy.example", "proxy.example"),
                             ("10.0.0.0/33", "10.0.0.0/33"), ("::1/200", "::1/200")]:
            with self.subTest(value=value):
                done = subprocess.run([BINARY], env=clean_environment(
                    {"FERUNA_SYNC_TRUSTED_PROXIES": value}), stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=60)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, b"", f"error: FERUNA_SYNC_TRUSTED_PROXIES: `{entry}` is not "
                                  "an IP address or CIDR range\n".encode()))


class SettingsFromTheEnvironmentAlone(unittest.TestCase):
    def test_a_server_started_without_arguments_takes_every_setting_from_variables(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        root = os.path.join(directory.name, "root")
        port, metrics_port = free_port(), free_port()
        process = subprocess.Popen([BINARY], env=clean_environment({
            "FERUNA_SYNC_BIND": f"127.0.0.1:{port}",
            "FERUNA_SYNC_STORAGE_ROOT": root,
            "FERUNA_SYNC_METRICS_BIND": f"127.0.0.1:{metrics_port}",
            "FERUNA_SYNC_ACCESS_LOG": "true",
            "FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER": "X-Real-IP"}),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(process.wait, 30)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.kill)
        log = LogReader(process.stderr.fileno())
        self.assertTrue(log.line().endswith(" starting"))
        self.assertEqual(
            [log.line() for _ in range(3)],
            [f"Feruna sync server listening on 127.0.0.1:{port}",
             f"Using durable sync storage at {root}",
             f"Feruna sync metrics listening on 127.0.0.1:{metrics_port}"])
        with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
            conn.sendall(b"GET /api/v1/health HTTP/1.1\r\nX-Real-IP: 192.0.2.9\r\n\r\n")
            self.assertIn(b" 200 OK", read_to_end(conn))
        self.assertRegex(log.line(), r"^feruna-sync-server phase=access method=GET "
                                     r"route=/api/v1/health status=200 .* client=192\.0\.2\.9$")
        with socket.create_connection(("127.0.0.1", metrics_port), timeout=60) as conn:
            conn.sendall(b"GET /metrics HTTP/1.1\r\n\r\n")
            self.assertIn(b" 200 OK", read_to_end(conn))
        self.assertTrue(os.path.isfile(os.path.join(root, "feruna-sync.sqlite3")))

    def test_an_argument_wins_over_its_variable(self):
        with ServerProcess([], {"FERUNA_SYNC_BIND": "127.0.0.1:1"}) as server:
            self.assertEqual(server.lines[0],
                             f"Feruna sync server listening on 127.0.0.1:{server.port}\n")
            self.assertIn(b" 200 OK", server.exchange(b"GET /api/v1/health HTTP/1.1\r\n\r\n"))


if __name__ == "__main__":
    unittest.main()
