"""The sync API end to end: authentication, upload, download, listings, quota, deletion,
logout. Every case runs against the persistent store (the real binary with a storage root)
and, driven by memory_store_api_test, against the memory store."""

import http.client
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import uuid

from sync_api_support import (MAX_BUNDLE_BYTES, MAX_DECKS_PER_OWNER, TOKENS_PER_OWNER,
                              MemoryServer,
                              PersistentServer, Response, bundle_hash, elapsed_pattern,
                              make_bundle, new_bearer_token, owner, wire_json, wire_text,
                              zip_entries)

CONTENT = make_bundle()
STUDY = make_bundle(study_history=True)


def new_uuid():
    return str(uuid.uuid4())


def bad_request(message):
    return wire_text(400, "Bad Request", message)


def unauthorized(message):
    return wire_text(401, "Unauthorized", message)


def conflict_body(expected, found):
    def member(value):
        return "null" if value is None else f'"{value}"'
    return (f'{{"error":"revision_conflict","message":"remote revision conflict: expected '
            f'{expected or "none"}, found {found or "none"}","expected_revision":'
            f'{member(expected)},"actual_revision":{member(found)}}}')


def upload_headers(visibility="public", content=None, study=None, expected=None, device=None):
    headers = [("X-Feruna-Visibility", visibility)]
    if expected is not None:
        headers.append(("X-Feruna-Expected-Revision", expected))
    if content is not None:
        headers += [("X-Feruna-Content-Hash", bundle_hash(content)),
                    ("X-Feruna-Content-Length", str(len(content)))]
    if study is not None:
        headers += [("X-Feruna-Study-History-Hash", bundle_hash(study)),
                    ("X-Feruna-Study-History-Length", str(len(study)))]
    if device is not None:
        headers.append(("X-Feruna-Device-Name", device))
    return headers


class SyncApiCases:
    """Test cases shared by both stores; subclasses set `server` and `persistent`."""

    server = None
    persistent = True

    # Helpers

    def upload(self, token, deck, content=None, study=None, **options):
        body = (content or b"") + (study or b"")
        headers = upload_headers(content=content, study=study, **options)
        return Response(self.server.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                         headers, body))

    def upload_ok(self, token, deck, content=None, study=None, **options):
        answer = self.upload(token, deck, content, study, **options)
        self.assertEqual(answer.status, 201, answer.body)
        self.server.log.line_for(deck)
        self.server.log.line_for(deck)
        return json.loads(answer.body)["revision"]

    def get(self, target, token=None, **options):
        return self.server.call("GET", target, token, **options)

    def start_fields(self, deck, name, visibility, expected, content_length, study_length):
        return (f"deck_uuid={deck} owner_identity={owner(name)} visibility={visibility} "
                f"expected_revision={expected} content_length={content_length} "
                f"study_history_length={study_length}")

    # Authentication

    def test_authentication_edge_cases(self):
        token = self.server.session("ann")
        cases = [
            (None, unauthorized("sync authentication token is required")),
            ("Basic dXNlcjpwYXNz", unauthorized("sync authorization must use a bearer token")),
            (f"bearer {token}", unauthorized("sync authorization must use a bearer token")),
            ("Bearer", unauthorized("sync authorization must use a bearer token")),
            ("Bearer    ", unauthorized("sync authorization must use a bearer token")),
            ("Bearer a b", unauthorized("sync bearer token is malformed")),
            (f"Bearer {new_bearer_token()}", unauthorized("sync authentication token is not valid")),
            (f"Bearer  {token}", wire_json(200, "OK", "[]")),
        ]
        for authorization, expected in cases:
            with self.subTest(authorization=authorization):
                self.assertEqual(self.get("/api/v1/me/decks", authorization=authorization), expected)

    # Upload

    def test_content_upload_and_replacement(self):
        token = self.server.session("ann")
        deck = new_uuid()
        answer = self.server.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                  upload_headers(content=CONTENT, device="Ann's phone"),
                                  CONTENT)
        response = Response(answer)
        self.assertEqual(response.status, 201)
        first = json.loads(response.body)["revision"]
        if self.persistent:
            self.assertEqual(first, "1")
        self.assertEqual(answer, wire_json(201, "Created", f'{{"revision":"{first}","bundle_hash":'
                                                          f'"{bundle_hash(CONTENT)}"}}'))
        fields = self.start_fields(deck, "ann", "public", "none", len(CONTENT), 0)
        self.assertEqual(self.server.log.line_for(deck), f"feruna-sync-server phase=upload-start {fields}")
        self.assertRegex(self.server.log.line_for(deck), elapsed_pattern(
            f"feruna-sync-server phase=upload-finish {fields} status=created revision={first} "
            f"bundle_hash={bundle_hash(CONTENT)}"))
        second = self.upload_ok(token, deck, content=CONTENT, expected=first)
        self.assertEqual(int(second) > int(first), True)
        if self.persistent:
            self.assertEqual(second, "2")

    def test_revision_conflicts_answer_json_and_log_the_refusal(self):
        token = self.server.session("bob")
        deck = new_uuid()
        revision = self.upload_ok(token, deck, content=CONTENT)
        for expected, found, stale in [(None, revision, None), ("0" + revision, revision, "0" + revision)]:
            answer = self.server.call("POST", f"/api/v1/decks/{deck}/upload", token,
                                      upload_headers(content=CONTENT, expected=stale),
                                      CONTENT)
            self.assertEqual(answer, wire_json(409, "Conflict", conflict_body(expected, found)))
            fields = self.start_fields(deck, "bob", "public", expected or "none",
                                       len(CONTENT), 0)
            self.assertEqual(self.server.log.line_for(deck), f"feruna-sync-server phase=upload-start {fields}")
            self.assertRegex(self.server.log.line_for(deck), elapsed_pattern(
                f"feruna-sync-server phase=upload-finish {fields} status=error "
                f"error=revision_conflict expected={expected or 'none'} actual={found}"))
        fresh = new_uuid()
        answer = self.server.call("POST", f"/api/v1/decks/{fresh}/upload", token,
                                  upload_headers(content=CONTENT, expected="1"),
                                  CONTENT)
        self.assertEqual(answer, wire_json(409, "Conflict", conflict_body("1", None)))
        self.server.log.line_for(fresh)
        self.server.log.line_for(fresh)

    def test_refusals_before_the_store_leave_no_trace(self):
        token = self.server.session("dan")
        deck = new_uuid()
        content, study = CONTENT, STUDY
        both = content + study
        upper = "sha256:" + bundle_hash(content)[7:].upper()
        base = upload_headers(content=content, study=study)

        def replace(headers, name, value):
            return [(n, v) for n, v in headers if n != name] + ([(name, value)] if value is not None else [])

        big = b"x" * (MAX_BUNDLE_BYTES + 1)
        cases = [
            ("not-a-uuid", token, base, both, bad_request("invalid deck UUID: UUID must contain 36 characters")),
            (deck, None, base, both, unauthorized("sync authentication token is required")),
            (deck, token, replace(base, "X-Feruna-Visibility", None), both,
             bad_request("missing x-feruna-visibility header")),
            (deck, token, replace(base, "X-Feruna-Visibility", "Public"), both,
             bad_request("unknown deck visibility")),
            (deck, token, replace(base, "X-Feruna-Content-Length", "12abc"), both,
             bad_request("x-feruna-content-length must be an unsigned integer")),
            (deck, token, replace(base, "X-Feruna-Content-Length", "99999999999999999999"), both,
             bad_request("x-feruna-content-length must be an unsigned integer")),
            (deck, token, replace(base, "X-Feruna-Content-Length", None), both,
             bad_request("content hash and length must be supplied together")),
            (deck, token, replace(base, "X-Feruna-Study-History-Length", "-3"), both,
             bad_request("x-feruna-study-history-length must be an unsigned integer")),
            (deck, token, replace(base, "X-Feruna-Study-History-Hash", None), both,
             bad_request("study-history hash and length must be supplied together")),
            (deck, token, [("X-Feruna-Visibility", "public")], both,
             bad_request("sync upload must include a content or study-history bundle")),
            (deck, token, replace(replace(base, "X-Feruna-Content-Length", "18446744073709551615"),
                                  "X-Feruna-Study-History-Length", "1"), both,
             bad_request("declared sync payload lengths are too large")),
            (deck, token, base, both + b"x",
             bad_request("request body length does not match declared sync payload lengths")),
            (deck, token, base, both[:-1],
             bad_request("request body length does not match declared sync payload lengths")),
            (deck, token, replace(base, "X-Feruna-Content-Length", "1099511627776"), both,
             bad_request("request body length does not match declared sync payload lengths")),
            (deck, token, upload_headers(content=big), big,
             wire_text(413, "Payload Too Large",
                       f"content bundle is {len(big)} bytes, limit is {MAX_BUNDLE_BYTES} bytes")),
            (deck, token, upload_headers(content=content, study=big), content + big,
             wire_text(413, "Payload Too Large",
                       f"study-history bundle is {len(big)} bytes, limit is {MAX_BUNDLE_BYTES} bytes")),
            (deck, token, replace(base, "X-Feruna-Content-Hash", upper), both,
             bad_request(f"sync bundle hash mismatch: declared {upper}, actual {bundle_hash(content)}")),
            (deck, token, upload_headers(content=both, study=b""), both,
             bad_request("bytes must not be empty")),
            (deck, token, [("X-Feruna-Visibility", "public"), ("X-Feruna-Content-Hash", "x"),
                           ("X-Feruna-Content-Length", "0")], b"",
             bad_request("sync upload must include a content or study-history bundle")),
        ]
        for target_deck, auth, headers, body, expected in cases:
            with self.subTest(expected=expected[:60], headers=headers):
                answer = self.server.call("POST", f"/api/v1/decks/{target_deck}/upload", auth,
                                          headers, body)
                self.assertEqual(answer, expected)
        self.assertEqual(self.get("/api/v1/me/decks", token), wire_json(200, "OK", "[]"))
        self.assertEqual(Response(self.get(f"/api/v1/decks/{deck}")).status, 404)
        if self.persistent:
            bundles = os.path.join(self.server.storage_root, "bundles")
            self.assertFalse(os.path.exists(os.path.join(bundles, deck)))
        # Nothing was logged: the next line is the start of the next upload.
        self.upload(token, deck, content=content)
        fields = self.start_fields(deck, "dan", "public", "none", len(content), 0)
        self.assertEqual(self.server.log.line_for(deck),
                         f"feruna-sync-server phase=upload-start {fields}")
        self.assertIn(" status=created ", self.server.log.line_for(deck))

    def test_device_name_with_line_feed_is_dropped_and_zero_content_length_sends_study_only(self):
        token = self.server.session("eve")
        deck = new_uuid()
        headers = upload_headers(study=STUDY) + [("X-Feruna-Content-Hash", "ignored"),
                                                 ("X-Feruna-Content-Length", "0")]
        raw = (f"POST /api/v1/decks/{deck}/upload HTTP/1.1\r\nAuthorization: Bearer {token}\r\n"
               + "".join(f"{n}: {v}\r\n" for n, v in headers)
               + f"X-Feruna-Device-Name: one\ntwo\r\nContent-Length: {len(STUDY)}\r\n\r\n").encode()
        answer = Response(self.server.exchange(raw + STUDY))
        self.assertEqual(answer.status, 201, answer.body)
        self.assertEqual(json.loads(answer.body)["bundle_hash"], bundle_hash(STUDY))
        self.server.log.line_for(deck)
        self.server.log.line_for(deck)

    # Download

    def test_downloads_of_both_scopes(self):
        token = self.server.session("eve")
        deck = new_uuid()
        revision = self.upload_ok(token, deck, study=STUDY, visibility="unlisted",
                                  device="Eve's tablet")
        listed = json.loads(Response(self.get(f"/api/v1/decks/{deck}")).body)
        owner_answer = self.get(f"/api/v1/decks/{deck}/download?kind=owner-study-history", token)
        self.assertEqual(owner_answer, self.download_wire(STUDY, revision, "unlisted", True,
                                                          "Eve's tablet"))
        shared = Response(self.get(f"/api/v1/decks/{deck}/download"))
        self.assertEqual(shared.status, 200)
        self.assertEqual(bundle_hash(shared.body), listed["content_bundle_hash"])
        self.assertEqual(Response(self.server.call("GET", f"/api/v1/decks/{deck}/download")).body,
                         shared.body)
        self.assertEqual(shared.status_line + "\r\n" + "\r\n".join(shared.header_lines),
                         self.download_wire(shared.body, revision, "unlisted", False,
                                            "Eve's tablet").split(b"\r\n\r\n")[0].decode())
        expected_entries = zip_entries(STUDY)
        del expected_entries["Spanish.reviews.sqlite3"]
        self.assertEqual(zip_entries(shared.body), expected_entries)

    def download_wire(self, body, revision, visibility, review, device):
        head = ["HTTP/1.1 200 OK", f"Content-Length: {len(body)}", "Connection: close",
                "cache-control: no-store", "content-type: application/octet-stream",
                f"x-feruna-bundle-hash: {bundle_hash(body)}",
                f"x-feruna-bundle-length: {len(body)}",
                f"x-feruna-includes-review-database: {'true' if review else 'false'}"]
        if device is not None:
            head.append(f"x-feruna-last-upload-device-name: {device}")
        head += [f"x-feruna-revision: {revision}", f"x-feruna-visibility: {visibility}"]
        return ("\r\n".join(head) + "\r\n\r\n").encode() + body

    def test_download_kinds_and_permissions(self):
        ann, bob = self.server.session("fay"), self.server.session("bob")
        deck, private = new_uuid(), new_uuid()
        revision = self.upload_ok(ann, deck, content=CONTENT)
        self.upload_ok(ann, private, content=CONTENT, visibility="private")
        served = self.download_wire(CONTENT, revision, "public", False, None)
        base = f"/api/v1/decks/{deck}/download"
        cases = [
            (base, {}, served),
            (base + "?a=1&kind=shared&kind=bogus", {}, served),
            (base + "?kind&x=2", {}, served),
            (base, {"authorization": "Basic abc"}, served),
            (base, {"token": new_bearer_token()}, served),
            (base + "?kind=owner-study-history", {"token": ann}, served),
            (base + "?kind=Shared", {}, bad_request("unknown download kind")),
            (base + "?kind=", {}, bad_request("unknown download kind")),
            (base + "?kind=owner", {}, bad_request("unknown download kind")),
            (base + "?kind=owner-study-history", {},
             unauthorized("sync authentication token is required")),
            (base + "?kind=owner-study-history", {"token": bob},
             wire_text(403, "Forbidden", "sync download is not allowed")),
            (f"/api/v1/decks/{private}/download", {"token": ann},
             wire_text(403, "Forbidden", "sync download is not allowed")),
            (f"/api/v1/decks/{new_uuid()}/download", {},
             wire_text(404, "Not Found", "remote deck was not found")),
            ("/api/v1/decks/00000000-0000-0000-0000-000000000000/download", {},
             bad_request("invalid deck UUID: nil UUID is not a valid sync identity")),
        ]
        for target, options, expected in cases:
            with self.subTest(target=target, options=options):
                self.assertEqual(self.get(target, **options), expected)

    # Listings, details and quota

    def test_listings_and_details(self):
        token = self.server.session("cat")
        self.assertEqual(self.get("/api/v1/me/decks", token), wire_json(200, "OK", "[]"))
        title = 'say "hi" \\ now'
        content = make_bundle(title=title)
        decks = sorted([new_uuid(), new_uuid(), new_uuid()])
        visibilities = ["public", "unlisted", "private"]
        revisions = [self.upload_ok(token, deck, content=content, visibility=visibility)
                     for deck, visibility in zip(decks, visibilities)]
        metadata = ('"title":"say \\"hi\\" \\\\ now","deck_name":"Spanish","card_count":2,'
                    '"audio_file_count":1,"managed_audio_file_count":1,"audio_formats":["mp3"]')

        def public_object(index):
            return (f'{{"deck_uuid":"{decks[index]}","revision":"{revisions[index]}",'
                    f'"visibility":"{visibilities[index]}","owner_identity":"{owner("cat")}",'
                    f'"content_bundle_hash":"{bundle_hash(content)}",{metadata}}}')

        def owner_object(index):
            return public_object(index).replace(
                f'"content_bundle_hash":"{bundle_hash(content)}",',
                f'"content_bundle_hash":"{bundle_hash(content)}","study_history_bundle_hash":null,'
                '"last_upload_device_name":null,')

        self.assertEqual(self.get("/api/v1/me/decks", token), wire_json(
            200, "OK", "[" + ",".join(owner_object(i) for i in range(3)) + "]"))
        listing = self.get("/api/v1/decks")
        self.assertIn(public_object(0).encode(), listing)
        self.assertNotIn(decks[1].encode(), listing)
        self.assertNotIn(decks[2].encode(), listing)
        listed = [deck["deck_uuid"] for deck in json.loads(Response(listing).body)]
        self.assertEqual(listed, sorted(listed))
        self.assertEqual(self.get(f"/api/v1/decks/{decks[0]}"), wire_json(200, "OK", public_object(0)))
        self.assertEqual(self.get(f"/api/v1/decks/{decks[1]}"), wire_json(200, "OK", public_object(1)))
        self.assertEqual(self.get(f"/api/v1/decks/{decks[2]}", token),
                         wire_text(403, "Forbidden", "sync download is not allowed"))
        self.assertEqual(self.get(f"/api/v1/decks/{new_uuid()}"),
                         wire_text(404, "Not Found", "remote deck was not found"))
        self.assertEqual(self.get("/api/v1/decks/xyz"),
                         bad_request("invalid deck UUID: UUID must contain 36 characters"))
        self.assertEqual(self.get("/api/v1/me/decks"),
                         unauthorized("sync authentication token is required"))

    def test_quota(self):
        token = self.server.session("ned")
        limits = (f'{{"max_decks_per_owner":{MAX_DECKS_PER_OWNER},"max_storage_bytes_per_owner":null,'
                  '"max_storage_bytes_total":null,')
        self.assertEqual(self.get("/api/v1/quota"), wire_json(
            200, "OK", limits + '"owner_deck_count":null,"owner_storage_bytes":null}'))
        self.assertEqual(self.get("/api/v1/quota", token), wire_json(
            200, "OK", limits + '"owner_deck_count":0,"owner_storage_bytes":0}'))
        self.upload_ok(token, new_uuid(), content=CONTENT)
        self.assertEqual(self.get("/api/v1/quota", token), wire_json(
            200, "OK", limits + f'"owner_deck_count":1,"owner_storage_bytes":{len(CONTENT)}}}'))
        self.assertEqual(self.get("/api/v1/quota", new_bearer_token()),
                         unauthorized("sync authentication token is not valid"))
        self.assertEqual(self.get("/api/v1/quota", authorization="Token x"),
                         unauthorized("sync authorization must use a bearer token"))

    # Deletion and logout

    def test_deletion(self):
        ann, bob = self.server.session("gus"), self.server.session("hal")
        deck = new_uuid()
        self.upload_ok(ann, deck, content=CONTENT)
        self.assertEqual(self.server.call("DELETE", f"/api/v1/decks/{deck}", bob),
                         wire_text(403, "Forbidden", "sync deletion is not allowed"))
        self.assertEqual(Response(self.get(f"/api/v1/decks/{deck}/download")).body, CONTENT)
        self.assertEqual(self.server.call("DELETE", "/api/v1/decks/nope"),
                         bad_request("invalid deck UUID: UUID must contain 36 characters"))
        self.assertEqual(self.server.call("DELETE", f"/api/v1/decks/{deck}"),
                         unauthorized("sync authentication token is required"))
        self.assertEqual(self.server.call("DELETE", f"/api/v1/decks/{deck}", ann),
                         wire_json(200, "OK", '{"status":"deleted"}'))
        self.assertEqual(self.server.call("DELETE", f"/api/v1/decks/{deck}", ann),
                         wire_text(404, "Not Found", "remote deck was not found"))
        # The UUID stays reserved for its owner, who may upload it again as a new deck.
        answer = self.server.call("POST", f"/api/v1/decks/{deck}/upload", bob,
                                  upload_headers(content=CONTENT), CONTENT)
        self.assertEqual(answer, wire_text(
            403, "Forbidden",
            "sync upload is not allowed because this deck UUID is reserved for another owner"))
        self.server.log.line_for(deck)
        self.assertIn(" status=error error=reserved_deck_identity ", self.server.log.line_for(deck))
        revision = self.upload_ok(ann, deck, content=CONTENT)
        if self.persistent:
            self.assertEqual(revision, "1")

    def test_logout(self):
        token = self.server.session("max")
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout"),
                         unauthorized("sync authentication token is required"))
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout", authorization="bearer x"),
                         unauthorized("sync authorization must use a bearer token"))
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout", token),
                         wire_json(200, "OK", '{"status":"logged-out"}'))
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout", token),
                         unauthorized("sync authentication token is not valid"))
        self.assertEqual(self.get("/api/v1/me/decks", token),
                         unauthorized("sync authentication token is not valid"))

    def test_logout_all(self):
        tokens = [self.server.session("lou") for _ in range(TOKENS_PER_OWNER)]
        other = self.server.session("max")
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout-all"),
                         unauthorized("sync authentication token is required"))
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout-all", tokens[0]),
                         wire_json(200, "OK", '{"status":"all-tokens-invalidated","revoked":4}'))
        for token in tokens:
            self.assertEqual(self.get("/api/v1/me/decks", token),
                             unauthorized("sync authentication token is not valid"))
        self.assertEqual(self.server.call("POST", "/api/v1/auth/logout-all", tokens[1]),
                         unauthorized("sync authentication token is not valid"))
        self.assertEqual(Response(self.get("/api/v1/me/decks", other)).status, 200)

    # Other clients

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_upload_with_curl_and_read_with_http_client(self):
        token = self.server.session("bob")
        deck = new_uuid()
        with tempfile.NamedTemporaryFile(suffix=".zip") as body:
            body.write(STUDY)
            body.flush()
            headers = [arg for name, value in upload_headers(study=STUDY, visibility="private")
                       for arg in ("-H", f"{name}: {value}")]
            done = subprocess.run(
                ["curl", "-sS", "--noproxy", "*", "-X", "POST", "-H", f"Authorization: Bearer {token}",
                 *headers, "--data-binary", f"@{body.name}",
                 f"http://127.0.0.1:{self.server.port}/api/v1/decks/{deck}/upload"],
                capture_output=True, timeout=60, check=True)
        revision = json.loads(done.stdout)["revision"]
        self.assertEqual(done.stdout.decode(),
                         f'{{"revision":"{revision}","bundle_hash":"{bundle_hash(STUDY)}"}}')
        self.server.log.line_for(deck)
        self.server.log.line_for(deck)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        conn.request("GET", f"/api/v1/decks/{deck}/download?kind=owner-study-history",
                     headers={"Authorization": f"Bearer {token}"})
        response = conn.getresponse()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.read(), STUDY)
        self.assertEqual(response.getheader("x-feruna-includes-review-database"), "true")
        conn.close()


class PersistentStoreSyncApi(SyncApiCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PersistentServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_store_refusals_are_logged_and_mapped(self):
        token = self.server.session("dan")
        deck = new_uuid()
        garbage = b"not a zip archive"
        answer = self.upload(token, deck, content=garbage)
        self.assertEqual(answer.status, 400)
        self.assertTrue(answer.text().startswith("bundle is not a zip file: "), answer.text())
        fields = self.start_fields(deck, "dan", "public", "none", len(garbage), 0)
        self.assertEqual(self.server.log.line_for(deck), f"feruna-sync-server phase=upload-start {fields}")
        self.assertRegex(self.server.log.line_for(deck), elapsed_pattern(
            f"feruna-sync-server phase=upload-finish {fields} status=error "
            f"error=invalid_bundle {answer.text()}"))

    def test_deck_quota_refusal(self):
        token = self.server.session("ivy")
        for _ in range(MAX_DECKS_PER_OWNER):
            self.upload_ok(token, new_uuid(), content=CONTENT)
        deck = new_uuid()
        answer = self.upload(token, deck, content=CONTENT)
        self.assertEqual(answer.status, 403)
        self.assertTrue(answer.text().startswith("sync upload quota exceeded: "), answer.text())
        detail = answer.text()[len("sync upload quota exceeded: "):]
        self.server.log.line_for(deck)
        self.assertRegex(self.server.log.line_for(deck), elapsed_pattern(
            f"status=error error=quota_exceeded {detail}"))
        self.assertEqual(json.loads(Response(self.get("/api/v1/quota", token)).body)
                         ["owner_deck_count"], MAX_DECKS_PER_OWNER)


@unittest.skipUnless(os.environ.get("FERUNA_E2E_MEMORY_PORT"),
                     "run by memory_store_api_test against the in-process memory store")
class MemoryStoreSyncApi(SyncApiCases, unittest.TestCase):
    persistent = False

    @classmethod
    def setUpClass(cls):
        cls.server = MemoryServer()


if __name__ == "__main__":
    unittest.main()
