"""Uploads, deletions, downloads and listings of the same decks at once on one storage root:
every answer is a success or a refusal, never a server error, and afterwards every deck
holds exactly its last acknowledged bundle or, once deleted, nothing at all."""

import os
import random
import tempfile
import threading
import time
import unittest

from storage_load import (RootServer, create_session, delete, download, list_own, list_public,
                          make_bundle, new_deck, tree_entries, upload)

RUN_SECONDS = 4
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

    def run(self, until):
        while time.monotonic() < until:
            self.upload_once()
            if random.random() < 0.3:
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

        threads = [threading.Thread(target=w.run, args=(until,)) for w in writers]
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
                self.assertEqual(decks[writer.deck], [f"content-r{writer.revision}.bundle"])


if __name__ == "__main__":
    unittest.main()
