"""The operator's view of the real binary: the access log on standard error (--access-log)
and the Prometheus metrics on their own listener (--metrics-bind), read with Prometheus's own
text parser (Debian package python3-prometheus-client)."""

import http.client
import json
import os
import re
import socket
import tempfile
import time
import unittest
import urllib.parse
import uuid

from prometheus_client.parser import text_string_to_metric_families

from server_process import ServerProcess, free_port, read_to_end, run_to_exit
from sync_api_support import (LogReader, PersistentServer, Response, ApiServer, bundle_hash,
                              make_bundle)
from test_sync_api import upload_headers

ACCESS_LINE = re.compile(r"^feruna-sync-server phase=access method=(\S+) route=(\S+) "
                         r"status=(\d{3}) bytes=(\d+) elapsed_ms=(\d+) client=(\S+)$")
SAMPLE = re.compile(r"^([a-z_]+(?:\{.*\})?) (\d+(?:\.\d+)?)$")


class OperatedServer(ApiServer):
    """The real binary with a storage root and the given extra arguments."""

    session = PersistentServer.session

    def __init__(self, arguments=(), extra_env=None, metrics=False, touch_storage=True):
        self.directory = tempfile.TemporaryDirectory()
        self.storage_root = os.path.join(self.directory.name, "root")
        self.metrics_port = free_port() if metrics else None
        extra = ["--metrics-bind", f"127.0.0.1:{self.metrics_port}"] if metrics else []
        self.process = ServerProcess(["--storage-root", self.storage_root, *arguments, *extra],
                                     extra_env=extra_env)
        self.port = self.process.port
        self.log = LogReader(self.process.process.stderr.fileno())
        if metrics:
            assert self.log.line() == f"Feruna sync metrics listening on 127.0.0.1:{self.metrics_port}"
        # The first operation that touches storage creates the database and its schema.
        if touch_storage:
            assert Response(self.call("GET", "/api/v1/decks")).status == 200

    def access_line(self):
        """The next access line; the upload lines in between are skipped."""
        while True:
            line = self.log.line()
            if line.startswith("feruna-sync-server phase=access "):
                return line

    def metrics_exchange(self, data):
        return metrics_exchange(self.metrics_port, data)

    def scrape(self):
        answer = self.metrics_exchange(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert answer.status == 200, answer.body
        assert answer.headers["content-type"] == "text/plain; version=0.0.4; charset=utf-8"
        samples = {}
        for line in answer.text().splitlines():
            if line.startswith("#"):
                continue
            match = SAMPLE.match(line)
            assert match, line
            samples[match.group(1)] = float(match.group(2))
        return samples

    def upload(self, token, deck, content=None, study=None):
        body = (content or b"") + (study or b"")
        return Response(self.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                  upload_headers(content=content, study=study), body))

    def stop(self):
        self.process.stop()
        self.directory.cleanup()


def metrics_exchange(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
        conn.sendall(data)
        return Response(read_to_end(conn))


class ParsedPage:
    """A metrics page as Prometheus reads it: families by name with their type, samples by
    name and labels."""

    def __init__(self, port):
        answer = metrics_exchange(port, b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        assert answer.status == 200, answer.body
        self.types, self.samples = {}, {}
        for family in text_string_to_metric_families(answer.text()):
            self.types[family.name] = family.type
            for sample in family.samples:
                self.samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value

    def value(self, name, **labels):
        return self.samples[(name, tuple(sorted(labels.items())))]

    def series(self, name):
        """{labels: value} of every sample named `name`."""
        return {labels: value for (sample, labels), value in self.samples.items()
                if sample == name}


# The families of the page as the parser names them (a counter without its "_total").
FAMILIES = {
    "feruna_sync_build_info": "gauge",
    "process_resident_memory_bytes": "gauge",
    "process_virtual_memory_bytes": "gauge",
    "process_open_fds": "gauge",
    "process_max_fds": "gauge",
    "process_start_time_seconds": "gauge",
    "process_cpu_seconds": "counter",
    "feruna_sync_http_requests": "counter",
    "feruna_sync_http_request_duration_seconds": "histogram",
    "feruna_sync_busy_responses": "counter",
    "feruna_sync_request_body_bytes": "counter",
    "feruna_sync_response_body_bytes": "counter",
    "feruna_sync_requests_in_flight": "gauge",
    "feruna_sync_requests_in_flight_limit": "gauge",
    "feruna_sync_buffered_body_bytes": "gauge",
    "feruna_sync_buffered_body_bytes_limit": "gauge",
    "feruna_sync_upload_duration_seconds": "histogram",
    "feruna_sync_derivation_duration_seconds": "histogram",
    "feruna_sync_store_errors": "counter",
    "feruna_sync_login_outcomes": "counter",
    "feruna_sync_decks": "gauge",
    "feruna_sync_sessions": "gauge",
    "feruna_sync_stored_bytes": "gauge",
}
CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def held_upload_head(token, bundle):
    """An upload's head that waits for the invitation before its body."""
    lines = [f"POST /api/v1/decks/{uuid.uuid4()}/upload HTTP/1.1", "Host: 127.0.0.1",
             f"Authorization: Bearer {token}", f"Content-Length: {len(bundle)}",
             "Expect: 100-continue"]
    lines += [f"{name}: {value}" for name, value in upload_headers(content=bundle)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def receive(conn, length):
    data = b""
    while len(data) < length:
        chunk = conn.recv(length - len(data))
        if not chunk:
            break
        data += chunk
    return data


def requests(route, status, method="GET"):
    return (f'feruna_sync_http_requests_total{{method="{method}",route="{route}",'
            f'status="{status}"}}')


class AccessLog(unittest.TestCase):
    def setUp(self):
        self.server = OperatedServer(["--access-log", "--trusted-client-ip-header", "X-Real-IP"])
        self.addCleanup(self.server.stop)

    def test_one_line_per_request_with_route_pattern_never_target_token_or_query(self):
        server = self.server
        token = server.session("ann")
        deck = str(uuid.uuid4())
        content = make_bundle()
        self.assertEqual(server.upload(token, deck, content).status, 201)
        secret = "querysecret0123456789"
        download = Response(server.call(
            "GET", f"/api/v1/decks/{deck}/download?kind=shared&token={token}&s={secret}",
            token, [("X-Real-IP", "203.0.113.7")]))
        self.assertEqual(download.status, 200)
        unrouted = Response(server.call("GET", f"/feruna/{token}?access_token={secret}", token))
        self.assertEqual(unrouted.status, 404)
        self.assertEqual(server.exchange(b"\x01 / HTTP/1.1\r\nX: \xff\r\n\r\n")[:12],
                         b"HTTP/1.1 400")
        expected = [
            ("GET", "/api/v1/decks", "200", 2, "127.0.0.1"),
            ("POST", "/api/v1/decks/{uuid}/upload", "201", None, "127.0.0.1"),
            ("GET", "/api/v1/decks/{uuid}/download", "200", len(download.body), "203.0.113.7"),
            ("GET", "unrouted", "404", len(unrouted.body), "127.0.0.1"),
            ("none", "none", "400", None, "127.0.0.1"),
        ]
        for method, route, status, length, client in expected:
            line = server.access_line()
            for hidden in (token, secret, deck, "?", "feruna/"):
                self.assertNotIn(hidden, line)
            match = ACCESS_LINE.match(line)
            self.assertIsNotNone(match, line)
            self.assertEqual(match.group(1, 2, 3, 6), (method, route, status, client), line)
            if length is not None:
                self.assertEqual(int(match.group(4)), length, line)

    def test_without_the_option_no_access_line(self):
        server = OperatedServer()
        self.addCleanup(server.stop)
        self.assertEqual(Response(server.call("GET", "/api/v1/health")).status, 200)
        deck = str(uuid.uuid4())
        self.assertEqual(server.upload(server.session("bob"), deck, make_bundle()).status, 201)
        # The health request left no line: the upload's own line comes first.
        self.assertTrue(server.log.line().startswith("feruna-sync-server phase=upload-start "))


class Metrics(unittest.TestCase):
    def test_a_scrape_after_some_requests_shows_the_counters_moved(self):
        server = OperatedServer(metrics=True)
        self.addCleanup(server.stop)
        token = server.session("ann")
        before = server.scrape()
        self.assertEqual((before["feruna_sync_decks"], before["feruna_sync_sessions"]), (0, 1))
        for _ in range(3):
            self.assertEqual(Response(server.call("GET", "/api/v1/health")).status, 200)
        deck = str(uuid.uuid4())
        study = make_bundle(study_history=True)
        self.assertEqual(server.upload(token, deck, study=study).status, 201)
        shared = Response(server.call("GET", f"/api/v1/decks/{deck}/download?kind=shared"))
        self.assertEqual(shared.status, 200)
        self.assertEqual(Response(server.call("GET", "/nowhere")).status, 404)
        after = server.scrape()

        def moved(name):
            return after.get(name, 0) - before.get(name, 0)

        self.assertEqual(moved(requests("/api/v1/health", 200)), 3)
        self.assertEqual(moved(requests("/api/v1/decks/{uuid}/upload", 201, "POST")), 1)
        self.assertEqual(moved(requests("/api/v1/decks/{uuid}/download", 200)), 1)
        self.assertEqual(moved(requests("unrouted", 404, "none")), 1)
        self.assertEqual(moved("feruna_sync_request_body_bytes_total"), len(study))
        self.assertGreaterEqual(moved("feruna_sync_response_body_bytes_total"), len(shared.body))
        self.assertEqual(moved("feruna_sync_upload_duration_seconds_count"), 1)
        self.assertEqual(moved('feruna_sync_upload_duration_seconds_bucket{le="+Inf"}'), 1)
        # The upload derives the shared copy's hash, the shared download the copy itself.
        self.assertEqual(moved("feruna_sync_derivation_duration_seconds_count"), 2)
        self.assertEqual((after["feruna_sync_decks"], after["feruna_sync_sessions"]), (1, 1))
        self.assertEqual(after['feruna_sync_store_errors_total{kind="internal"}'], 0)

    def test_the_parsed_page_has_every_family_with_sane_values(self):
        started = time.time()
        server = OperatedServer(metrics=True, extra_env={
            "FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "7",
            "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": "40000000"})
        self.addCleanup(server.stop)
        token = server.session("ann")
        before = ParsedPage(server.metrics_port)
        content, study = make_bundle(), make_bundle(study_history=True)
        self.assertEqual(server.upload(token, str(uuid.uuid4()), content).status, 201)
        self.assertEqual(server.upload(token, str(uuid.uuid4()), study=study).status, 201)
        for _ in range(2):
            self.assertEqual(Response(server.call("GET", "/api/v1/health")).status, 200)
        self.assertEqual(Response(server.call("GET", "/nowhere")).status, 404)
        held = make_bundle(title="Held back")
        with server.process.connect() as slow, server.process.connect() as upload:
            slow.sendall(b"GET /api/v1/health HTTP/1.1\r\n")
            upload.sendall(held_upload_head(token, held))
            # The invitation comes once the body's memory is reserved.
            self.assertEqual(receive(upload, len(CONTINUE)), CONTINUE)
            page = ParsedPage(server.metrics_port)
        self.assertEqual(page.types, FAMILIES)

        # Both held connections are being served; their bodies' reservation is the upload's.
        self.assertGreaterEqual(page.value("feruna_sync_requests_in_flight"), 2)
        self.assertEqual(page.value("feruna_sync_requests_in_flight_limit"), 7)
        self.assertEqual(page.value("feruna_sync_buffered_body_bytes"), len(held))
        self.assertEqual(page.value("feruna_sync_buffered_body_bytes_limit"), 40000000)

        self.assert_durations_match_requests(page)
        duration_count = "feruna_sync_http_request_duration_seconds_count"
        upload_route = {"method": "POST", "route": "/api/v1/decks/{uuid}/upload"}
        self.assertEqual(page.value(duration_count, **upload_route), 2)
        # The held request is not answered yet.
        self.assertEqual(page.value(duration_count, method="GET", route="/api/v1/health"), 2)
        self.assertEqual(page.value(duration_count, method="none", route="unrouted"), 1)

        # The deployment's gauges come from the store.
        self.assertEqual(page.value("feruna_sync_stored_bytes"), len(content) + len(study))
        self.assertEqual(before.value("feruna_sync_stored_bytes"), 0)
        self.assertEqual((page.value("feruna_sync_decks"), page.value("feruna_sync_sessions")),
                         (2, 1))

        self.assertGreater(page.value("process_resident_memory_bytes"), 0)
        self.assertGreaterEqual(page.value("process_virtual_memory_bytes"),
                                page.value("process_resident_memory_bytes"))
        self.assertGreaterEqual(page.value("process_open_fds"), 5)  # standard ones, listeners
        self.assertLessEqual(page.value("process_open_fds"), page.value("process_max_fds"))
        # The start is read in clock ticks after a boot time of whole seconds.
        self.assertGreaterEqual(page.value("process_start_time_seconds"), started - 2)
        self.assertLessEqual(page.value("process_start_time_seconds"), time.time() + 1)
        self.assertGreaterEqual(page.value("process_cpu_seconds_total"),
                                before.value("process_cpu_seconds_total"))
        self.assertEqual(list(page.series("feruna_sync_build_info").values()), [1])
        # Every flow and result is there from the start; this binary finished no login.
        outcomes = page.series("feruna_sync_login_outcomes_total")
        self.assertEqual(len(outcomes), 15)
        self.assertEqual(set(outcomes.values()), {0})

    def assert_durations_match_requests(self, page):
        """Each method and route has a histogram whose count is its requests' count."""
        answered = {}
        for labels, value in page.series("feruna_sync_http_requests_total").items():
            key = (dict(labels)["method"], dict(labels)["route"])
            answered[key] = answered.get(key, 0) + value
        buckets = {}
        for labels, value in page.series("feruna_sync_http_request_duration_seconds_bucket").items():
            named = dict(labels)
            buckets.setdefault((named["method"], named["route"]), []).append(
                (float(named["le"]), value))
        timed = {(dict(labels)["method"], dict(labels)["route"]): value for labels, value in
                 page.series("feruna_sync_http_request_duration_seconds_count").items()}
        self.assertEqual(timed, answered)
        self.assertEqual(set(buckets), set(answered))
        for key, counts in buckets.items():
            values = [value for _, value in sorted(counts)]
            self.assertEqual(values, sorted(values), key)
            self.assertEqual(values[-1], answered[key], key)
            self.assertEqual(len(values), 15, key)

    def test_busy_answers_are_counted(self):
        # No request before: its thread could still hold the one permit for a moment.
        server = OperatedServer(metrics=True, touch_storage=False,
                                extra_env={"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": "1"})
        self.addCleanup(server.stop)
        with server.process.connect() as held, server.process.connect() as refused:
            held.sendall(b"GET /api/v1/health HTTP/1.1\r\n")  # holds the one permit
            # The busy answer comes before the request is read, so none is sent.
            self.assertEqual(Response(read_to_end(refused)).status, 503)
        samples = server.scrape()
        self.assertEqual(samples['feruna_sync_busy_responses_total{reason="concurrent_requests"}'], 1)
        self.assertEqual(samples[requests("none", 503, "none")], 1)

    def test_the_metrics_port_serves_only_metrics_and_the_public_port_no_metrics(self):
        server = OperatedServer(metrics=True)
        self.addCleanup(server.stop)
        for request in (b"GET /api/v1/health HTTP/1.1\r\n\r\n", b"GET /api/v1/decks HTTP/1.1\r\n\r\n",
                        b"GET / HTTP/1.1\r\n\r\n", b"POST /metrics HTTP/1.1\r\n\r\n"):
            answer = server.metrics_exchange(request)
            self.assertEqual((answer.status, answer.body), (404, b"not found"), request)
        public = Response(server.call("GET", "/metrics"))
        self.assertEqual((public.status, public.body), (404, b"not found"))
        # The public port's refusal of /metrics was counted like any request.
        self.assertEqual(server.scrape()[requests("unrouted", 404, "none")], 1)

    def test_a_metrics_address_that_cannot_be_bound_stops_the_start(self):
        port = free_port()
        bind = f"127.0.0.1:{port}"
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        in_use = f"127.0.0.1:{taken.getsockname()[1]}"
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            for metrics_bind, error in (
                    (bind, f"--metrics-bind must name another address than --bind ({bind})"),
                    (in_use, f"could not bind {in_use}: Address already in use"),
                    ("nonsense", "could not bind nonsense: invalid socket address")):
                status, stdout, stderr = run_to_exit(
                    ["--bind", bind, "--storage-root", root, "--metrics-bind", metrics_bind])
                self.assertEqual((status, stdout), (1, b""))
                self.assertEqual(stderr, f"error: {error}\n".encode())


@unittest.skipUnless(os.environ.get("FERUNA_E2E_LOGIN_PORT"),
                     "run by metrics_login_test against an in-process server")
class InProcessLoginOutcomes(unittest.TestCase):
    """The three browser flows over plain HTTP, each ending at its callback, against a server
    whose instance always vouches for acct:ada@social.example and takes only "good-code"."""

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", int(os.environ["FERUNA_E2E_LOGIN_PORT"]),
                                          timeout=60)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            answer = conn.getresponse()
            return answer.status, answer.headers, answer.read().decode()
        finally:
            conn.close()

    def started_flow(self, form_path, fields):
        """Posts the flow's form; the state sent to the instance and the browser's cookie."""
        status, headers, body = self.request(
            "POST", form_path, urllib.parse.urlencode(fields),
            {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 303, body)
        state = urllib.parse.parse_qs(urllib.parse.urlsplit(headers["Location"]).query)["state"]
        return state[0], headers["Set-Cookie"].split(";")[0]

    def device_flow(self, start, form_path, fields, callback, code):
        status, _, body = self.request("POST", f"/api/v1/auth/fedi/{start}")
        self.assertEqual(status, 201, body)
        login_token = json.loads(body)["login_token"]
        state, cookie = self.started_flow(
            form_path, {"login_token": login_token, "fedi_instance": "ada@social.example",
                        **fields})
        status, _, _ = self.request("GET", f"{callback}?state={state}&code={code}",
                                    headers={"Cookie": cookie})
        return status

    def test_each_callback_answer_is_counted_by_flow_and_result(self):
        metrics_port = int(os.environ["FERUNA_E2E_LOGIN_METRICS_PORT"])
        before = ParsedPage(metrics_port).series("feruna_sync_login_outcomes_total")
        register = ("browser-start", "/auth/fedi/register", {"privacy_acceptance": "yes"},
                    "/auth/fedi/callback")
        authorize = ("device-browser-start", "/auth/fedi/authorize", {},
                     "/auth/fedi/authorize/callback")
        # Device authorisation before any account exists, then registration and device
        # authorisation completed, then one the instance refuses to finish.
        self.assertEqual(self.device_flow(*authorize, "good-code"), 403)
        self.assertEqual(self.device_flow(*register, "good-code"), 200)
        self.assertEqual(self.device_flow(*authorize, "good-code"), 200)
        self.assertEqual(self.device_flow(*authorize, "bad-code"), 502)
        status, _, _ = self.request("GET", "/auth/fedi/callback?state=unknown&code=good-code")
        self.assertEqual(status, 400)
        # A deletion for another account than the instance vouches for, then the right one.
        for account, answer in (("bob@social.example", 403), ("ada@social.example", 200)):
            state, cookie = self.started_flow("/auth/fedi/delete", {
                "fedi_account": account, "deletion_confirmation": "yes"})
            status, _, body = self.request(
                "GET", f"/auth/fedi/delete/callback?state={state}&code=good-code",
                headers={"Cookie": cookie})
            self.assertEqual(status, answer, body)

        after = ParsedPage(metrics_port).series("feruna_sync_login_outcomes_total")
        self.assertEqual(len(after), 15)
        moved = {tuple(value for _, value in labels): after[labels] - before.get(labels, 0)
                 for labels in after}
        self.assertEqual({key: count for key, count in moved.items() if count}, {
            ("device_authorization", "refused"): 1,
            ("registration", "completed"): 1,
            ("device_authorization", "completed"): 1,
            ("device_authorization", "instance_error"): 1,
            ("registration", "invalid_callback"): 1,
            ("account_deletion", "refused"): 1,
            ("account_deletion", "completed"): 1,
        })

if __name__ == "__main__":
    unittest.main()
