"""Kill -9 at random moments while clients upload, delete and download, then restart on the
same storage root. After every cycle: each upload answered 201 is served with its bytes
unless a later upload or deletion replaced it, nothing that was answered as failed is
served, the database passes its integrity check, and no temporary file or tombstone of an
ended process is left (their grace period ends with their process).

The run lasts FERUNA_CRASH_TEST_SECONDS (default 45) seconds of cycles. A second test kills
the server once in a store of ten thousand decks, which the start-up must repair as a whole
while later requests repair only their own deck."""

import os
import random
import tempfile
import threading
import time
import unittest

from storage_load import (RootServer, add_decks_directly, create_session, delete, download,
                          integrity_check, list_own, list_public, make_bundle, new_deck,
                          tree_entries, upload)

RUN_SECONDS = float(os.environ.get("FERUNA_CRASH_TEST_SECONDS", "45"))
LARGE_STORE_DECKS = 10_000
CLIENTS = 3
DECKS_PER_CLIENT = 2


class Deck:
    """What one deck may hold: a set of states, each None (no deck) or (revision, bytes).
    One client drives the deck, so a definite answer leaves one state and an exchange cut
    by the kill leaves the state before it and the one it would have made."""

    def __init__(self, token):
        self.token = token
        self.uuid = new_deck()
        self.states = {None}
        self.failed = set()  # bundles answered with a refusal or an error
        self.counter = 0

    def expected(self):
        (state,) = self.states
        return None if state is None else state[0]

    def next_bundle(self):
        self.counter += 1
        return make_bundle(f"{self.uuid} {self.counter}", random.randint(16, 512) * 1024)

    def record_upload(self, answer, expected, content):
        after = (str(int(expected) + 1) if expected else "1", content)
        if answer.status is None:
            self.states = {None if expected is None else (expected, self.stored()), after}
        elif answer.status == 201:
            self.states = {(answer.json()["revision"], content)}
        else:
            self.failed.add(content)

    def record_delete(self, answer):
        if answer.status is None:
            self.states = self.states | {None}
        elif answer.status in (200, 404):
            self.states = {None}

    def stored(self):
        (state,) = self.states
        return state[1]

    def settle(self, served):
        """Narrows the states to the one the restarted server serves; returns a complaint."""
        if served.status == 404 and None in self.states:
            self.states = {None}
            return None
        if served.status == 200:
            if served.body in self.failed:
                return "a bundle answered as failed is served"
            for state in self.states:
                if state is not None and state[1] == served.body:
                    self.states = {state}
                    return None
        return f"served {served.status} with no acknowledged or possible bundle"


class CrashRecoveryTest(unittest.TestCase):
    def test_kill_nine_cycles_lose_nothing_acknowledged(self):
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            server = RootServer(root, os.path.join(directory, "server.log"))
            server.start()
            try:
                self.run_cycles(server, root)
            finally:
                server.kill()

    def test_kill_nine_mid_operation_in_a_store_of_ten_thousand_decks(self):
        with tempfile.TemporaryDirectory() as directory:
            root = os.path.join(directory, "root")
            server = RootServer(root, os.path.join(directory, "server.log"))
            server.start()
            try:
                self.run_large_store_crash(server, root)
            finally:
                server.kill()

    def run_large_store_crash(self, server, root):
        self.assertEqual(list_public(server.port).status, 200)  # creates the database
        clients = [[Deck(create_session(root, f"large{c}-{d}")) for d in range(DECKS_PER_CLIENT)]
                   for c in range(CLIENTS)]
        decks = [deck for client in clients for deck in client]
        server.kill()
        still = add_decks_directly(root, LARGE_STORE_DECKS, "bystander")
        server.start()
        errors, acknowledged = [], [0]
        # The first answers wait for the start-up; the kill comes once writes are under way.
        for deck in decks:
            content = deck.next_bundle()
            deck.record_upload(upload(server.port, deck.token, deck.uuid, content), None, content)
        threads = [threading.Thread(target=self.drive, args=(server.port, c, errors,
                                                             acknowledged)) for c in clients]
        threads.append(threading.Thread(target=self.read, args=(server.port, decks, errors)))
        for thread in threads:
            thread.start()
        time.sleep(random.uniform(0.2, 0.8))
        server.kill()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        self.assertEqual(integrity_check(root), [("ok",)])
        server.start()
        for deck in decks:
            self.assertIsNone(deck.settle(download(server.port, deck.uuid)), deck.uuid)
        temporaries, tombstones, tree = tree_entries(root)
        self.assertEqual([path for path, pid in temporaries + tombstones if pid != server.pid()],
                         [])
        self.assertEqual(sum(tree[deck] != ["content-r1.bundle"] for deck in still), 0)
        for deck in random.sample(sorted(still), 20):
            served = download(server.port, deck)
            self.assertEqual((served.status, served.body == still[deck]), (200, True))

    def run_cycles(self, server, root):
        self.assertEqual(list_public(server.port).status, 200)  # creates the database
        clients = [[Deck(create_session(root, f"crash{c}-{d}")) for d in range(DECKS_PER_CLIENT)]
                   for c in range(CLIENTS)]
        decks = [deck for client in clients for deck in client]
        errors, cycles, acknowledged = [], 0, [0]
        until = time.monotonic() + RUN_SECONDS
        while time.monotonic() < until:
            cycles += 1
            threads = [threading.Thread(target=self.drive, args=(server.port, c, errors,
                                                                 acknowledged))
                       for c in clients]
            threads.append(threading.Thread(target=self.read, args=(server.port, decks, errors)))
            for thread in threads:
                thread.start()
            time.sleep(random.uniform(0.1, 1.2))
            server.kill()
            for thread in threads:
                thread.join()
            self.assertEqual(integrity_check(root), [("ok",)], f"cycle {cycles}")
            server.start()
            for deck in decks:
                complaint = deck.settle(download(server.port, deck.uuid))
                self.assertIsNone(complaint, f"cycle {cycles}, deck {deck.uuid}")
            temporaries, tombstones, _ = tree_entries(root)
            leftovers = [path for path, pid in temporaries + tombstones if pid != server.pid()]
            self.assertEqual(leftovers, [], f"cycle {cycles}")
            self.assertEqual(errors, [], f"cycle {cycles}")
        self.assertGreater(acknowledged[0], cycles)
        print(f"\n{cycles} kill cycles, {acknowledged[0]} acknowledged uploads")

    @staticmethod
    def drive(port, client, errors, acknowledged):
        """Uploads and now and then deletes the client's decks until the server dies."""
        while True:
            deck = random.choice(client)
            if random.random() < 0.2:
                answer = delete(port, deck.token, deck.uuid)
                deck.record_delete(answer)
            else:
                expected, content = deck.expected(), deck.next_bundle()
                answer = upload(port, deck.token, deck.uuid, content, expected)
                deck.record_upload(answer, expected, content)
                acknowledged[0] += answer.status == 201
            if answer.status is None:
                return
            if answer.status >= 500:
                errors.append((deck.uuid, answer.status, answer.body))

    @staticmethod
    def read(port, decks, errors):
        while True:
            deck = random.choice(decks)
            for answer in (download(port, deck.uuid), list_public(port),
                           list_own(port, deck.token)):
                if answer.status is None:
                    return
                if answer.status >= 500:
                    errors.append((deck.uuid, answer.status, answer.body))


if __name__ == "__main__":
    unittest.main()
