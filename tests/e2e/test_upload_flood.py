"""A flood of uploads of one deck against the real server with a storage root: of 64
concurrent uploads naming the same expected revision exactly one wins and 63 are answered
as revision conflicts, and the stored deck is the winner's."""

import json
import os
import threading
import unittest
import uuid

from sync_api_support import PersistentServer, Response, bundle_hash, make_bundle

FLOOD = 64


def upload_headers(bundle, expected):
    headers = [("X-Feruna-Visibility", "public"),
               ("X-Feruna-Content-Hash", bundle_hash(bundle)),
               ("X-Feruna-Content-Length", str(len(bundle)))]
    if expected is not None:
        headers.append(("X-Feruna-Expected-Revision", expected))
    return headers


def conflict_body(expected, found):
    def member(value):
        return "null" if value is None else f'"{value}"'
    return (f'{{"error":"revision_conflict","message":"remote revision conflict: expected '
            f'{expected or "none"}, found {found}","expected_revision":{member(expected)},'
            f'"actual_revision":"{found}"}}').encode()


class UploadFlood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Permits to spare, so that one flood never meets the last one's closing connections.
        cls.server = PersistentServer({"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS": str(2 * FLOOD)})
        # Every upload logs two lines; read them all so the server never blocks on its pipe.
        cls.drain = threading.Thread(target=cls.read_log, daemon=True)
        cls.drain.start()

    @classmethod
    def read_log(cls):
        while os.read(cls.server.process.process.stderr.fileno(), 65536):
            pass

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def flood(self, token, deck, expected):
        """64 different bundles of one deck, sent at once; returns (bundle, Response) pairs."""
        bundles = [make_bundle(title=f"Flood {n}") for n in range(FLOOD)]
        answers = [None] * FLOOD
        start = threading.Barrier(FLOOD)

        def send(n):
            start.wait()
            answers[n] = Response(self.server.call(
                "POST", f"/api/v1/decks/{deck}/upload", token,
                upload_headers(bundles[n], expected), bundles[n]))

        threads = [threading.Thread(target=send, args=(n,)) for n in range(FLOOD)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        return list(zip(bundles, answers))

    def check_one_winner(self, token, deck, expected, revision):
        results = self.flood(token, deck, expected)
        statuses = sorted(answer.status for _, answer in results)
        self.assertEqual(statuses, [201] + [409] * (FLOOD - 1))
        winner, won = next((b, a) for b, a in results if a.status == 201)
        self.assertEqual(json.loads(won.body),
                         {"revision": revision, "bundle_hash": bundle_hash(winner)})
        for _, answer in results:
            if answer.status == 409:
                self.assertEqual(answer.body, conflict_body(expected, revision))
        stored = self.server.call("GET", f"/api/v1/decks/{deck}/download",
                                  token)
        self.assertEqual(Response(stored).body, winner)

    def test_one_of_64_uploads_with_the_same_expected_revision_wins(self):
        token = self.server.session("ann")
        deck = str(uuid.uuid4())
        with self.subTest("new deck"):
            self.check_one_winner(token, deck, None, "1")
        with self.subTest("existing deck"):
            self.check_one_winner(token, deck, "1", "2")


if __name__ == "__main__":
    unittest.main()
