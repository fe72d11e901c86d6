"""Uploads, deletions, downloads and listings of the same decks at once on one storage root:
every answer is a success or a refusal, never a server error, a served bundle is the one its
headers name, and afterwards every deck holds exactly its last acknowledged bundle or, once
deleted, nothing at all. Two uploaders per deck and deletions that make revisions start again
at 1 let one incarnation of a deck meet files and rows of another."""

import os
import random
import tempfile
import threading
import time
import unittest

from storage_load import (RootServer, create_session, delete, download, list_own, list_public,
                          make_bundle, new_deck, tree_entries, upload)
from sync_api_support import bundle_hash

RUN_SECONDS = 8
DECKS = 4
LISTERS = 3


class DeckWriter:
    """Uploads one deck again and again, deleting it now and then; keeps the revision it
    last saw and the bundle of its last acknowledged upload."""

    def __init__(self, port, token, deck, answers):
        self.port, self.token, self.deck, self.answers = port, token, deck, answers
        self.revision = None
        self.stored = None
        self.counter = 0

    def upload_once(self):
        self.counter += 1
        content = make_bundle(f"{self.deck} {self.counter}", 128 * 1024)
        answer = upload(self.port, self.token, self.deck, content, self.revision)
        self.answers.append(("upload", answer.status, answer.body[:300]))
        if answer.status == 201:
            self.revision, self.stored = answer.json()["revision"], content
        elif answer.status == 409:
            self.revision = answer.json()["actual_revision"]
        return answer.status

    def delete_once(self):
        answer = delete(self.port, self.token, self.deck)
        self.answers.append(("delete", answer.status, answer.body[:300]))
        if answer.status in (200, 404):
            self.revision, self.stored = None, None
        return answer.status

    def run(self, until, deletion_share=0.3):
        while time.monotonic() < until:
            self.upload_once()
            if random.random() < deletion_share:
                self.delete_once()


class StorageConcurrencyTest(unittest.TestCase):
    def test_racing_uploads_deletions_and_listings(self):
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            with RootServer(root, os.path.join(directory, "server.log")) as server:
                self.run_load(server, root)

    def run_load(self, server, root):
        port = server.port
        self.assertEqual(list_public(port).status, 200)  # creates the database
        answers = []
        writers = [DeckWriter(port, create_session(root, f"writer{i}"), new_deck(), answers)
                   for i in range(DECKS)]
        # A second uploader per deck, under the same owner, that never deletes.
        rivals = [DeckWriter(port, w.token, w.deck, answers) for w in writers]
        until = time.monotonic() + RUN_SECONDS

        def race_deletions(writer):
            while time.monotonic() < until:
                time.sleep(random.uniform(0, 0.05))
                answer = delete(port, writer.token, writer.deck)
                answers.append(("racing delete", answer.status, answer.body[:300]))

        def list_and_download():
            while time.monotonic() < until:
                writer = random.choice(writers)
                for what, answer in (("list own", list_own(port, writer.token)),
                                     ("list public", list_public(port)),
                                     ("download", download(port, writer.deck))):
                    answers.append((what, answer.status, answer.body[:300]))
                    if what == "download" and answer.status == 200:
                        served = bundle_hash(answer.body)
                        if served != answer.headers.get("x-feruna-bundle-hash"):
                            answers.append(("served bundle", None, served))

        threads = [threading.Thread(target=w.run, args=(until,)) for w in writers]
        threads += [threading.Thread(target=r.run, args=(until, 0)) for r in rivals]
        threads += [threading.Thread(target=race_deletions, args=(w,)) for w in writers]
        threads += [threading.Thread(target=list_and_download) for _ in range(LISTERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        # Quiet now: half the decks end with an acknowledged upload, half deleted.
        for index, writer in enumerate(writers):
            if index % 2 == 0:
                while writer.upload_once() != 201:
                    pass
            else:
                writer.delete_once()
        failures = [answer for answer in answers if answer[1] is None or answer[1] >= 500]
        self.assertEqual(failures, [], f"{len(answers)} answers")
        uploads = sum(1 for what, status, _ in answers if what == "upload" and status == 201)
        deletions = sum(1 for what, status, _ in answers if "delete" in what and status == 200)
        self.assertGreater(uploads, DECKS)
        print(f"\n{len(answers)} answers, {uploads} acknowledged uploads, {deletions} deletions")

        temporaries, tombstones, decks = tree_entries(root)
        self.assertEqual((temporaries, tombstones), ([], []))
        for writer in writers:
            served = download(port, writer.deck)
            if writer.stored is None:
                self.assertEqual(served.status, 404)
                self.assertEqual(decks.get(writer.deck, []), [], "files of a deleted deck")
            else:
                self.assertEqual(served.status, 200)
                self.assertTrue(served.body == writer.stored, "not the acknowledged bundle")
                self.assertEqual(len(decks[writer.deck]), 1, decks[writer.deck])
                self.assertRegex(decks[writer.deck][0],
                                 rf"^content-r{writer.revision}(-[0-9a-f]{{32}})?\.bundle$")


if __name__ == "__main__":
    unittest.main()
