"""Start-up of the real binary: usage, errors, start-up lines and the storage lock."""

import os
import re
import socket
import stat
import subprocess
import tempfile
import unittest

from server_process import ServerProcess, USAGE_TEXT, free_port, run_to_exit

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def assert_version_line(test, line, program):
    """The project version from CMakeLists.txt and, in a git checkout, a commit of this
    repository (the one the build was configured from)."""
    with open(os.path.join(REPOSITORY, "CMakeLists.txt")) as cmake:
        version = re.search(r"project\(feruna-sync-server VERSION ([0-9.]+)", cmake.read())[1]
    if not os.path.exists(os.path.join(REPOSITORY, ".git")):
        test.assertEqual(line, f"{program} {version}")
        return
    match = re.fullmatch(re.escape(f"{program} {version}") + r" \(([0-9a-f]{7,})\)", line)
    test.assertIsNotNone(match, line)
    known = subprocess.run(["git", "cat-file", "-e", f"{match[1]}^{{commit}}"], cwd=REPOSITORY,
                           capture_output=True)
    test.assertEqual(known.returncode, 0, line)


WARNING = ("WARNING: no --storage-root was provided; using volatile in-memory storage. "
           "Uploaded decks and login sessions will be lost when this process exits. "
           "Use --storage-root PATH for any real deployment.\n")


class UsageAndErrors(unittest.TestCase):
    def test_help_prints_the_usage_text_and_exits_0(self):
        broken = {"FERUNA_SYNC_MAX_BUNDLE_BYTES": "many", "FERUNA_SYNC_SERVICE_MODE": "x"}
        for arguments, env in [(["--help"], None), (["-h"], None), (["--help"], broken),
                               (["--bind", "x:1", "-h", "--storage-root", "/nonexistent"], None)]:
            with self.subTest(arguments=arguments, env=env):
                self.assertEqual(run_to_exit(arguments, env), (0, USAGE_TEXT, b""))

    def test_version_names_the_release_and_the_commit(self):
        broken = {"FERUNA_SYNC_MAX_BUNDLE_BYTES": "many"}
        for arguments, env in [(["--version"], None), (["--version"], broken),
                               (["--bind", "x:1", "--version"], None)]:
            with self.subTest(arguments=arguments, env=env):
                status, out, err = run_to_exit(arguments, env)
                self.assertEqual((status, err), (0, b""))
                self.assertTrue(out.endswith(b"\n"))
                assert_version_line(self, out.decode()[:-1], "feruna-sync-server")
        # --help wins, and a bad argument wins over both.
        self.assertEqual(run_to_exit(["--version", "--help"]), (0, USAGE_TEXT, b""))
        self.assertEqual(run_to_exit(["--version", "--frob"])[0], 1)

    def test_start_up_errors_exit_1_with_one_message(self):
        cases = [
            (["--frobnicate", "--help"], None, "unknown argument `--frobnicate`. Use --help for usage."),
            (["--help", "--bind"], None, "--bind requires an address"),
            (["--bind=127.0.0.1:1"], None, "unknown argument `--bind=127.0.0.1:1`. Use --help for usage."),
            (["--trusted-client-ip-header", "X_Real_IP"], None,
             "invalid trusted client IP header name `X_Real_IP`"),
            (["--trusted-client-ip-header", "  "], None, "trusted client IP header name must not be empty"),
            ([], {"FERUNA_SYNC_MAX_DECK_FILE_BYTES": "1e6"},
             "FERUNA_SYNC_MAX_DECK_FILE_BYTES must be an unsigned integer"),
            ([], {"FERUNA_SYNC_SERVICE_MODE": "Public"}, "FERUNA_SYNC_SERVICE_MODE must be public or domestic"),
            ([], {"FERUNA_SYNC_CONTROLLER_NAME": "a\nb"}, "FERUNA_SYNC_CONTROLLER_NAME must fit on one line"),
            (["--bind", "127.0.0.1"], None, "could not bind 127.0.0.1: invalid socket address"),
            (["--bind", "127.0.0.1:1", "--metrics-bind", "127.0.0.1:1"], None,
             "--metrics-bind must name another address than --bind (127.0.0.1:1)"),
            ([b"--storage-root", b"/tmp/\xff"], None, "argument is not valid UTF-8: `/tmp/\ufffd`"),
        ]
        for arguments, env, message in cases:
            with self.subTest(arguments=arguments, env=env):
                self.assertEqual(run_to_exit(arguments, env),
                                 (1, b"", f"error: {message}\n".encode()))

    def test_a_bad_environment_stops_before_the_storage_root_is_touched(self):
        with tempfile.TemporaryDirectory() as base:
            root = os.path.join(base, "root")
            status, _, _ = run_to_exit(["--storage-root", root],
                                       {"FERUNA_SYNC_MAX_BUNDLE_ENTRIES": "-5"})
            self.assertEqual(status, 1)
            self.assertFalse(os.path.exists(root))


class StartUpLines(unittest.TestCase):
    def test_memory_server_warns(self):
        with ServerProcess() as server:
            version = run_to_exit(["--version"])[1].decode()
            self.assertEqual(server.version_line, version.replace("\n", " starting\n"))
            self.assertEqual(server.lines,
                             [f"Feruna sync server listening on {server.bind}\n", WARNING])

    def test_environment_is_accepted_with_blank_and_padded_values(self):
        env = {"FERUNA_SYNC_MAX_BUNDLE_ENTRIES": "   ", "FERUNA_SYNC_MAX_DECK_FILE_BYTES": " 1048576 ",
               "FERUNA_SYNC_SERVICE_MODE": "personal", "FERUNA_SYNC_CONTROLLER_NAME": "Ada\n",
               "FERUNA_SYNC_DOMESTIC_REGISTRATION_ALLOWLIST": ", acct:a@x , acct:a@x"}
        with ServerProcess(extra_env=env) as server:
            self.assertEqual(server.lines[0], f"Feruna sync server listening on {server.bind}\n")


class StorageRootLock(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.TemporaryDirectory()
        self.addCleanup(self.base.cleanup)

    def lock_path(self, root):
        return os.path.join(root, "feruna-sync-server.lock")

    def test_lock_file_content_mode_and_second_process(self):
        root = os.path.join(self.base.name, "new", "nested")
        with ServerProcess(["--storage-root", root]) as server:
            self.assertEqual(server.lines, [f"Feruna sync server listening on {server.bind}\n",
                                            f"Using durable sync storage at {root}\n"])
            with open(self.lock_path(root), "rb") as lock:
                content = lock.read()
            self.assertEqual(content, f"Feruna sync server storage lock\npid={server.process.pid}\n"
                                      f"bind={server.bind}\n\n".encode())
            self.assertEqual(stat.S_IMODE(os.stat(self.lock_path(root)).st_mode), 0o600)

            second = run_to_exit(["--bind", f"127.0.0.1:{free_port()}", "--storage-root", root])
            self.assertEqual(second, (1, b"", f"error: another feruna-sync-server process is "
                                              f"already using storage root {root}\n".encode()))
            with open(self.lock_path(root), "rb") as lock:
                self.assertEqual(lock.read(), content)

    def test_the_lock_is_released_when_the_process_ends(self):
        root = self.base.name
        with ServerProcess(["--storage-root", root]):
            pass
        with ServerProcess(["--storage-root", root]) as server:
            self.assertEqual(server.lines[1], f"Using durable sync storage at {root}\n")

    def test_roots_and_lock_files_that_are_not_plain(self):
        base = self.base.name
        os.mkdir(os.path.join(base, "real"))
        os.symlink(os.path.join(base, "real"), os.path.join(base, "link"))
        os.makedirs(os.path.join(base, "dirlock", "feruna-sync-server.lock"))
        os.mkdir(os.path.join(base, "fifolock"))
        os.mkfifo(os.path.join(base, "fifolock", "feruna-sync-server.lock"))
        cases = [
            ("link", "sync storage root must be a plain directory: {root}"),
            ("dirlock", "could not open sync storage lock {root}/feruna-sync-server.lock: Is a directory"),
            ("fifolock", "sync storage lock is not a regular file: {root}/feruna-sync-server.lock"),
        ]
        for name, message in cases:
            root = os.path.join(base, name)
            with self.subTest(root=name):
                self.assertEqual(run_to_exit(["--storage-root", root]),
                                 (1, b"", f"error: {message.format(root=root)}\n".encode()))

    def test_port_in_use_stops_the_start_and_releases_the_lock(self):
        root = self.base.name
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen(1)
            bind = f"127.0.0.1:{taken.getsockname()[1]}"
            self.assertEqual(run_to_exit(["--bind", bind, "--storage-root", root]),
                             (1, b"", f"error: could not bind {bind}: Address already in use\n".encode()))
        with ServerProcess(["--storage-root", root]) as server:
            self.assertEqual(server.lines[1], f"Using durable sync storage at {root}\n")


if __name__ == "__main__":
    unittest.main()
