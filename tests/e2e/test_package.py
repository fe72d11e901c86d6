"""The Debian package: built from the server under test by scripts/make-deb, then its
contents and control data inspected with dpkg-deb, and its unit checked by systemd."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from server_process import BINARY

ADMIN_BINARY = os.environ.get("FERUNA_ADMIN_BINARY", "")

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UNIT = "lib/systemd/system/feruna-sync-server.service"
SETTINGS = "etc/feruna-sync/feruna-sync.env"


def run(*command, cwd=None):
    return subprocess.run(command, check=True, capture_output=True, text=True, cwd=cwd,
                          timeout=300).stdout


@unittest.skipIf(shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None,
                 "dpkg-deb or dpkg-shlibdeps is not installed (Debian packages dpkg, dpkg-dev)")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.package = run(os.path.join(REPOSITORY, "scripts", "make-deb"), BINARY,
                          ADMIN_BINARY, cls.directory.name).strip()
        cls.tree = os.path.join(cls.directory.name, "tree")
        run("dpkg-deb", "-x", cls.package, cls.tree)
        cls.control = os.path.join(cls.directory.name, "control")
        run("dpkg-deb", "-e", cls.package, cls.control)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def test_contents_and_modes(self):
        listing = run("dpkg-deb", "-c", self.package)
        entries = {}
        for line in listing.splitlines():
            mode, owner, *_rest, path = line.split()
            entries[path.removeprefix("./")] = (mode, owner)
        self.assertEqual(entries["usr/bin/feruna-sync-server"], ("-rwxr-xr-x", "root/root"))
        self.assertEqual(entries["usr/bin/feruna-sync-admin"], ("-rwxr-xr-x", "root/root"))
        self.assertEqual(entries[UNIT], ("-rw-r--r--", "root/root"))
        # The settings may hold the operator's contact data: not world-readable.
        self.assertEqual(entries[SETTINGS], ("-rw-r-----", "root/root"))
        for doc in ("README.md", "nginx/feruna-sync.conf", "nginx/feruna-sync-upstream.conf"):
            self.assertIn(f"usr/share/doc/feruna-sync-server/{doc}", entries)
        for shipped, source in ((UNIT, "contrib/systemd/feruna-sync-server.service"),
                                (SETTINGS, "contrib/systemd/feruna-sync.env")):
            with open(os.path.join(self.tree, shipped), "rb") as a, \
                    open(os.path.join(REPOSITORY, source), "rb") as b:
                self.assertEqual(a.read(), b.read(), shipped)

    def test_control_data(self):
        fields = {name: run("dpkg-deb", "-f", self.package, name).strip()
                  for name in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual(fields["Package"], "feruna-sync-server")
        # The release plus, from a checkout, the commit count and revision: newer builds sort
        # after older ones, and the revision is the one the binary names.
        version_line = run(BINARY, "--version").split()
        self.assertRegex(fields["Version"], r"^\d+\.\d+\.\d+(\+git\d+\.[0-9a-f]{7,})?$")
        self.assertTrue(fields["Version"].startswith(version_line[1]), fields["Version"])
        if len(version_line) == 3:
            self.assertTrue(fields["Version"].endswith("." + version_line[2].strip("()")))
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        for dependency in ("libsqlite3-0", "libzip4", "libcurl4", "adduser"):
            self.assertIn(dependency, fields["Depends"])
        with open(os.path.join(self.control, "conffiles")) as conffiles:
            self.assertEqual(conffiles.read().split(), ["/" + SETTINGS])
        for script in ("postinst", "prerm", "postrm"):
            self.assertTrue(os.access(os.path.join(self.control, script), os.X_OK), script)
            run("sh", "-n", os.path.join(self.control, script))

    def test_changelog_and_copyright(self):
        doc = os.path.join(self.tree, "usr/share/doc/feruna-sync-server")
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as changelog:
            text = changelog.read()
        release = run(BINARY, "--version").split()[1]
        self.assertIn(f"## {release}\n", text)
        with open(os.path.join(doc, "copyright")) as copyright_file:
            self.assertTrue(copyright_file.read().startswith("Format: https://www.debian.org/"))

    def maintainer_script(self, name, *arguments, user_exists=True):
        """Runs a maintainer script against a scratch root with systemd present, its
        commands replaced by stubs that record their arguments. Returns the calls (the root
        shown as {root}) and whether the storage root's data is still there."""
        root = tempfile.mkdtemp(dir=self.directory.name)
        stubs = os.path.join(root, "stubs")
        calls = os.path.join(root, "calls")
        os.makedirs(stubs)
        for command in ("systemctl", "adduser", "deluser", "delgroup", "chgrp", "getent"):
            with open(os.path.join(stubs, command), "w") as stub:
                status = 0 if command != "getent" or user_exists else 2
                stub.write(f'#!/bin/sh\necho "{command} $*" >>"{calls}"\nexit {status}\n')
            os.chmod(os.path.join(stubs, command), 0o755)
        for directory in ("run/systemd/system", "var/lib/feruna-sync", "etc/feruna-sync"):
            os.makedirs(os.path.join(root, directory))
        with open(os.path.join(root, "var/lib/feruna-sync/feruna-sync.sqlite3"), "w") as data:
            data.write("decks")
        environment = {"PATH": f"{stubs}:/usr/sbin:/usr/bin:/sbin:/bin", "DPKG_ROOT": root}
        subprocess.run([os.path.join(self.control, name), *arguments], env=environment,
                       check=True, timeout=60)
        recorded = open(calls).read().splitlines() if os.path.exists(calls) else []
        kept = os.path.exists(os.path.join(root, "var/lib/feruna-sync/feruna-sync.sqlite3"))
        return [line.replace(root, "{root}") for line in recorded
                if not line.startswith("getent")], kept

    def test_maintainer_scripts_follow_the_package_life_cycle(self):
        cases = [
            (("postinst", "configure", ""), False,
             ["chgrp feruna-sync {root}/etc/feruna-sync/feruna-sync.env",
              "systemctl daemon-reload"], True),
            (("postinst", "configure", ""), True,
             ["adduser --system --group --home /var/lib/feruna-sync --no-create-home --gecos "
              "Feruna sync server feruna-sync",
              "chgrp feruna-sync {root}/etc/feruna-sync/feruna-sync.env",
              "systemctl daemon-reload"], True),
            (("postinst", "configure", "0.1.0"), False,
             ["chgrp feruna-sync {root}/etc/feruna-sync/feruna-sync.env",
              "systemctl daemon-reload",
              "systemctl try-restart feruna-sync-server.service"], True),
            (("prerm", "upgrade", "0.3.0"), False, [], True),
            (("prerm", "remove"), False, ["systemctl stop feruna-sync-server.service"], True),
            (("postrm", "upgrade", "0.3.0"), False, [], True),
            (("postrm", "remove"), False, ["systemctl daemon-reload"], True),
            (("postrm", "purge"), False,
             ["deluser --quiet --system feruna-sync", "delgroup --quiet --system feruna-sync"],
             False),
        ]
        for (script, *arguments), new_user, expected, kept in cases:
            with self.subTest(script=script, arguments=arguments, new_user=new_user):
                calls, data_kept = self.maintainer_script(script, *arguments,
                                                          user_exists=not new_user)
                self.assertEqual(calls, expected)
                self.assertEqual(data_kept, kept)

    def test_the_packaged_binaries_and_every_setting_in_the_template(self):
        for name in ("feruna-sync-server", "feruna-sync-admin"):
            done = subprocess.run([os.path.join(self.tree, "usr/bin", name), "--help"],
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, name)
            self.assertIn(name.encode(), done.stdout[:200])
        with open(os.path.join(self.tree, SETTINGS)) as template:
            lines = template.read().splitlines()
        named = {line[1:].split("=")[0] for line in lines if line.startswith("#FERUNA_SYNC_")}
        sources = subprocess.run(["grep", "-rhoE", r'"FERUNA_SYNC_[A-Z_]+"',
                                  os.path.join(REPOSITORY, "src")],
                                 capture_output=True, text=True).stdout.split()
        self.assertEqual(named, {name.strip('"') for name in sources})

    @unittest.skipIf(shutil.which("systemd-analyze") is None, "systemd-analyze is not installed")
    def test_unit_verifies(self):
        # systemd checks that ExecStart exists, so the copy points at the extracted binary.
        with open(os.path.join(self.tree, UNIT)) as unit:
            text = unit.read()
        # Every setting comes from the settings file; the command line carries none.
        self.assertIn("ExecStart=/usr/bin/feruna-sync-server\n", text)
        checked = os.path.join(self.directory.name, "feruna-sync-server.service")
        with open(checked, "w") as out:
            out.write(text.replace("/usr/bin/feruna-sync-server",
                                   os.path.join(self.tree, "usr/bin/feruna-sync-server")))
        done = subprocess.run(["systemd-analyze", "verify", "--man=no", checked],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual((done.returncode, done.stderr), (0, ""))

@unittest.skipIf(shutil.which("systemd-analyze") is None, "systemd-analyze is not installed")
class UnitSandbox(unittest.TestCase):
    # systemd's own rating of the unit's sandbox, from 0 (locked down) to 10 (exposed).
    MOST_EXPOSURE = 2.5

    def test_exposure_rating(self):
        unit = os.path.join(REPOSITORY, "contrib/systemd/feruna-sync-server.service")
        done = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--no-pager", unit],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        rating = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", done.stdout)
        self.assertIsNotNone(rating, done.stdout)
        self.assertLessEqual(float(rating.group(1)), self.MOST_EXPOSURE, done.stdout)


if __name__ == "__main__":
    unittest.main()
