"""A fake Mastodon-compatible instance for the OAuth provider tests.

Serves HTTPS on 127.0.0.1, or on ::1 when a fifth argument "ipv6" is given (port chosen by
the system, printed as the first line of output) with the given certificate. Every request is appended to the log file as one JSON line;
answers come from the routes file, read again for every request:
  {"POST /api/v1/apps": {"status": 200, "body": "...", "headers": {...}}, ...}
A route may also say "hang": true (never answer) or "unsized": N (N bytes without a
Content-Length, then close). Unknown routes answer 404.
"""

import http.server
import json
import socket
import ssl
import sys
import threading
import time

CERT, KEY, ROUTES, LOG = sys.argv[1:5]
IPV6 = sys.argv[5:6] == ["ipv6"]
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        with LOCK:
            with open(LOG, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            with open(ROUTES, encoding="utf-8") as routes:
                route = json.load(routes).get(self.command + " " + self.path.split("?")[0])
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("hang"):
            time.sleep(3600)
            return
        if "unsized" in route:
            self.send_response(route["status"])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * route["unsized"])
            self.close_connection = True
            return
        data = route.get("body", "").encode("utf-8")
        self.send_response(route["status"])
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


class Ipv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    if IPV6:
        server = Ipv6Server(("::1", 0), Handler)
    else:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
