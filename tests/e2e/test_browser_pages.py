"""The web pages as a real browser sees them: headless Chromium loads each page from the
running server and dumps the document it built; the test checks that the document is
complete, that its links lead to pages that answer, and that the forms carry their fields.
Skipped, with the reason, when Chromium is not installed or cannot start."""

import html.parser
import http.client
import json
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from server_process import ServerProcess

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

PUBLIC_SETTINGS = {
    "FERUNA_SYNC_SERVICE_MODE": "public",
    "FERUNA_SYNC_CONTROLLER_NAME": 'Ada <b>"Operator"</b> & Co',
    "FERUNA_SYNC_CONTROLLER_CONTACT": "privacy@sync.example",
    "FERUNA_SYNC_PRIVACY_NOTICE_VERSION": "2026-01",
    "FERUNA_SYNC_DATA_CATEGORIES": "Fediverse identity, decks and review history",
    "FERUNA_SYNC_PROCESSING_PURPOSES": "Synchronising decks between devices",
    "FERUNA_SYNC_LAWFUL_BASIS": "Contract",
    "FERUNA_SYNC_RECIPIENTS": "No recipients",
    "FERUNA_SYNC_INTERNATIONAL_TRANSFERS": "None",
    "FERUNA_SYNC_RETENTION_POLICY": "Until the account is deleted",
    "FERUNA_SYNC_COMPLAINT_CONTACT": "The data protection authority",
}


class Document(html.parser.HTMLParser):
    """What the test reads from a dumped DOM: element names, title, links, inputs, forms."""

    def __init__(self, text):
        super().__init__()
        self.tags, self.links, self.inputs, self.forms = [], [], [], []
        self.title, self._in_title = "", False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        self.tags.append(tag)
        if tag == "a":
            self.links.append(attributes.get("href"))
        elif tag == "input":
            self.inputs.append(attributes)
        elif tag == "form":
            self.forms.append(attributes)
        self._in_title = tag == "title"

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._in_title:
            self.title += data


def start_chromium_check():
    """None when Chromium renders a trivial page, else the reason it cannot be used."""
    if CHROMIUM is None:
        return "chromium is not installed"
    try:
        probe = dump_dom("data:text/html,<p>probe</p>")
    except (OSError, subprocess.SubprocessError) as error:
        return f"chromium cannot start: {error}"
    return None if "<p>probe</p>" in probe else "chromium rendered nothing"


def dump_dom(url):
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-proxy-server",
             "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--dump-dom", url],
            capture_output=True, timeout=120, check=True)
    return done.stdout.decode()


class BrowserPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = start_chromium_check()
        if reason:
            raise unittest.SkipTest(reason)
        cls.server = ServerProcess(extra_env=PUBLIC_SETTINGS)
        cls.base = f"http://127.0.0.1:{cls.server.port}"

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def status_of(self, url):
        parts = urllib.parse.urlsplit(url)
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        status = conn.getresponse().status
        conn.close()
        return status

    def render(self, path):
        url = self.base + path
        document = Document(dump_dom(url))
        for element in ("html", "head", "body", "main", "h1"):
            self.assertIn(element, document.tags, path)
        return url, document

    def assert_local_links_answer(self, url, document):
        for href in document.links:
            target = urllib.parse.urljoin(url, href)
            if target.startswith(self.base):
                with self.subTest(link=href):
                    self.assertEqual(self.status_of(target), 200)

    def test_home_page(self):
        url, document = self.render("/")
        self.assertEqual(document.title, "Feruna Sync Server")
        local = [href for href in document.links if not href.startswith("https://")]
        self.assertEqual(local, ["/privacy", "/auth/fedi/delete", "/api/v1/health"])
        self.assert_local_links_answer(url, document)

    def test_privacy_page_shows_the_settings_as_text(self):
        url, document = self.render("/privacy")
        dom = dump_dom(url)
        # The controller name is text in the page, never markup.
        self.assertNotIn("<b>", dom)
        self.assertIn("Ada &lt;b&gt;\"Operator\"&lt;/b&gt; &amp; Co", dom)
        self.assert_local_links_answer(url, document)

    def test_registration_page_carries_the_login_token(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        conn.request("POST", "/api/v1/auth/fedi/browser-start", body=b"")
        started = conn.getresponse()
        self.assertEqual(started.status, 201)
        body = json.loads(started.read())
        conn.close()
        _, document = self.render(body["authorization_url"])
        self.assertEqual(document.title, "Register with Feruna Sync")
        self.assertEqual([form.get("method") for form in document.forms], ["post"])
        fields = {field.get("name"): field for field in document.inputs}
        self.assertEqual(fields["login_token"]["type"], "hidden")
        self.assertEqual(fields["login_token"]["value"], body["login_token"])
        self.assertEqual(fields["fedi_instance"]["type"], "text")
        self.assertIn("required", fields["fedi_instance"])
        self.assertEqual(fields["privacy_acceptance"]["type"], "checkbox")
        self.assertEqual(fields["privacy_acceptance"]["value"], "yes")

    def test_markup_in_the_token_stays_a_value(self):
        token = '"><script>document.title="owned"</script>'
        path = "/auth/fedi/register?login_token=" + urllib.parse.quote(token, safe="")
        _, document = self.render(path)
        self.assertNotIn("script", document.tags)
        self.assertEqual(document.title, "Register with Feruna Sync")
        fields = {field.get("name"): field for field in document.inputs}
        self.assertEqual(fields["login_token"]["value"], token)


if __name__ == "__main__":
    unittest.main()
