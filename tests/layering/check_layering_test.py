"""scripts/check-layering on small made-up trees: each case is a tree of sources and the
link graph CMake would write for it, and the problems the check must report."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-layering")

# Two libraries: feruna_low (src/low) and feruna_high (src/high), and a test folder; the
# wire's libraries, which the check keeps apart from the stores, exist with no sources.
CASES = [
    ("a store header includes its own database client",
     {"src/low/store.cpp": "#include <sqlite3.h>\n"},
     {"feruna_low": "PkgConfig::SQLITE3"},
     []),
    ("a neutral library includes a database header",
     {"src/low/error.cpp": "#include <sqlite3.h>\n"},
     {},
     ["src/low/error.cpp: includes <sqlite3.h>, but feruna_low does not link "
      "PkgConfig::SQLITE3"]),
    ("the client is linked through another library",
     {"src/high/tool.cpp": "#include <libpq-fe.h>\n"},
     {"feruna_high": "feruna_low", "feruna_low": "PkgConfig::LIBPQ"},
     []),
    ("the other database's client does not count",
     {"src/high/tool.cpp": "#include <libpq-fe.h>\n"},
     {"feruna_high": "feruna_low", "feruna_low": "PkgConfig::SQLITE3"},
     ["src/high/tool.cpp: includes <libpq-fe.h>, but feruna_high does not link "
      "PkgConfig::LIBPQ"]),
    ("a test header's database include counts for its test folder",
     {"tests/low/store_test.cpp": '#include "fixture.h"\n',
      "tests/low/fixture.h": "#include <sqlite3.h>\n"},
     {"low_tests": "feruna_low"},
     ["tests/low/fixture.h: includes <sqlite3.h>, but low_tests does not link "
      "PkgConfig::SQLITE3"]),
    ("an include upwards",
     {"src/low/low.cpp": '#include "high/high.h"\n', "src/high/high.h": ""},
     {"feruna_high": "feruna_low"},
     ["src/low/low.cpp: includes high/high.h, but feruna_low does not link feruna_high"]),
    ("the wire links a library of decks through another",
     {},
     {"feruna_http": "feruna_net", "feruna_net": "feruna_sync_model"},
     ["feruna_net: links feruna_sync_model, which it must stay apart from",
      "feruna_http: links feruna_sync_model, which it must stay apart from"]),
    ("the OAuth client links the wire",
     {},
     {"feruna_sync_oauth": "feruna_http feruna_net"},
     ["feruna_sync_oauth: links feruna_http, which it must stay apart from"]),
    ("other system headers are not the check's concern",
     {"src/low/low.cpp": "#include <zip.h>\n#include <vector>\n"},
     {},
     []),
]


def run_check(files, links):
    with tempfile.TemporaryDirectory() as repository:
        wire = [("src/net", "feruna_net"), ("src/http", "feruna_http"),
                ("src/sync_oauth", "feruna_sync_oauth")]
        for folder in ("src/low", "src/high", "tests/low") + tuple(place for place, _ in wire):
            os.makedirs(os.path.join(repository, folder))
        for name, text in files.items():
            with open(os.path.join(repository, name), "w", encoding="utf-8") as out:
                out.write(text)
        places = [("src/low", "feruna_low"), ("src/high", "feruna_high"),
                  ("tests/low", "low_tests")] + wire
        dump = os.path.join(repository, "links.tsv")
        with open(dump, "w", encoding="utf-8") as out:
            for place, target in places:
                out.write(f"{place}\t{target}\t{links.get(target, '')}\n")
        done = subprocess.run([sys.executable, SCRIPT, repository, dump],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for name, files, links, problems in CASES:
            with self.subTest(name):
                code, output = run_check(files, links)
                if problems:
                    self.assertEqual(code, 1, output)
                    self.assertEqual(output.splitlines(), problems)
                else:
                    self.assertEqual(code, 0, output)


if __name__ == "__main__":
    unittest.main()
