"""The web pages as a real browser sees them: headless Chromium loads each page from the
running server and dumps the document it built; the test checks that the document is
complete, that its links lead to pages that answer, and that the forms carry their fields.
InProcessFlows then takes the three browser flows through to their end in Chromium.
Skipped, with the reason, when Chromium is not installed or cannot start."""

import html
import html.parser
import http.client
import http.server
import json
import os
import subprocess
import tempfile
import threading
import unittest
import urllib.parse

from chromium_devtools import CHROMIUM, Chromium
from nginx_proxy import NginxProxy, nginx_binary
from server_process import ServerProcess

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


class FakeInstance(http.server.BaseHTTPRequestHandler):
    """The instance's side of the flows, on another site than the server: its authorisation
    page links back to the callback as the instance would after the user's approval, and
    /other-site serves a page that posts a flow's form to the server on load."""

    def do_GET(self):
        path, _, query = self.path.partition("?")
        fields = dict(urllib.parse.parse_qsl(query))
        if path == "/oauth/authorize":
            approved = fields["redirect_uri"] + "?" + urllib.parse.urlencode(
                {"state": fields["state"], "code": "good-code"})
            self.answer(f'<a id="approve" href="{html.escape(approved)}">Authorise</a>')
        elif path == "/other-site":
            target = fields.pop("target")
            inputs = "".join(f'<input type="hidden" name="{html.escape(name)}" '
                             f'value="{html.escape(value)}">' for name, value in fields.items())
            self.answer(f'<form method="post" action="{html.escape(target)}">{inputs}</form>'
                        "<script>document.forms[0].submit()</script>")
        else:
            self.send_error(404)

    def answer(self, body):
        data = f"<!doctype html><html><head><title>Instance</title></head><body>{body}</body>" \
               "</html>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


LOGIN_UNKNOWN = "sync login token was not found or has already been used"
DELETION_UNKNOWN = "sync account deletion token was not found or has already been used"
ACCOUNT_UNKNOWN = "sync account page token was not found or has already been used"
# Per flow: how the device starts it, the form and its fields, the page that ends it, and the
# error page and text a callback without the login's browser gets.
FLOWS = [
    ("registration", "browser-start", "/auth/fedi/register",
     {"fedi_instance": "ada@social.example", "privacy_acceptance": "yes"},
     "Feruna Sync Login Complete", "Feruna Sync Registration Error", LOGIN_UNKNOWN),
    ("device authorisation", "device-browser-start", "/auth/fedi/authorize",
     {"fedi_instance": "ada@social.example"},
     "Feruna Sync Device Authorized", "Feruna Sync Registration Error", LOGIN_UNKNOWN),
    ("account page", None, "/account", {"fedi_account": "ada@social.example"},
     "Your Feruna Sync Account", "Feruna Sync Account Error", ACCOUNT_UNKNOWN),
    ("deletion", None, "/auth/fedi/delete",
     {"fedi_account": "ada@social.example", "deletion_confirmation": "yes"},
     "Feruna Sync Account Data Deleted", "Feruna Sync Account Deletion Error", DELETION_UNKNOWN),
]


@unittest.skipUnless(os.environ.get("FERUNA_E2E_FLOWS_PORT"),
                     "run by browser_flows_test against an in-process server")
@unittest.skipIf(nginx_binary() is None, "nginx is not installed (Debian package nginx)")
class InProcessFlows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = start_chromium_check()
        if reason:
            raise unittest.SkipTest(reason)
        cls.instance_port = int(os.environ["FERUNA_E2E_INSTANCE_PORT"])
        cls.instance = http.server.ThreadingHTTPServer(("127.0.0.1", cls.instance_port),
                                                       FakeInstance)
        threading.Thread(target=cls.instance.serve_forever, daemon=True).start()
        cls.proxy = NginxProxy(int(os.environ["FERUNA_E2E_FLOWS_PORT"]))
        cls.base = f"http://127.0.0.1:{cls.proxy.port}/sync"
        cls.chromium = Chromium()

    @classmethod
    def tearDownClass(cls):
        cls.chromium.stop()
        cls.proxy.stop()
        cls.instance.shutdown()
        cls.instance.server_close()

    def request(self, method, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy.port, timeout=60)
        try:
            conn.request(method, path, headers=headers or {})
            answer = conn.getresponse()
            return answer.status, answer.read().decode()
        finally:
            conn.close()

    def start_device_login(self, start):
        status, body = self.request("POST", f"/sync/api/v1/auth/fedi/{start}")
        self.assertEqual(status, 201, body)
        return json.loads(body)["login_token"]

    def fill_and_post(self, tab, form_path, fields, login_token):
        """Opens the form page, fills it in as a user would and posts it."""
        query = f"?login_token={login_token}" if login_token else ""
        tab.open(self.base + form_path + query)
        tab.wait_until("document.forms.length === 1")
        for name, value in fields.items():
            field = f"document.querySelector('[name={name}]')"
            if value == "yes":
                tab.evaluate(f"{field}.checked = true")
            else:
                tab.evaluate(f"{field}.value = {json.dumps(value)}")
        tab.evaluate("document.forms[0].submit()")

    def test_each_flow_finishes_only_in_the_browser_that_started_it(self):
        # In order: the device authorisation and the account page need the registered
        # account, which the deletion then removes.
        for name, start, form_path, fields, done, error_title, unknown in FLOWS:
            with self.subTest(flow=name):
                login_token = self.start_device_login(start) if start else None
                own = self.chromium.new_tab()
                self.fill_and_post(own, form_path, fields, login_token)
                approve = own.wait_until(
                    f"location.port === '{self.instance_port}' && "
                    "document.getElementById('approve').href")

                # The instance's link, followed in another browser: no login is finished there.
                other = self.chromium.new_tab()
                other.open(approve)
                other.wait_until(f"document.title === {json.dumps(error_title)}")
                self.assertIn(unknown, other.text())
                # The callback without any cookie, as a plain client.
                callback = urllib.parse.urlsplit(approve)
                status, body = self.request("GET", f"{callback.path}?{callback.query}")
                self.assertEqual(status, 400)
                self.assertIn(unknown, body)

                # The browser that posted the form finishes it, also after the attempts above.
                own.evaluate("document.getElementById('approve').click()")
                own.wait_until(f"document.title === {json.dumps(done)}")
                if login_token:
                    status, body = self.request("POST", "/sync/api/v1/auth/fedi/poll",
                                                {"X-Feruna-Login-Token": login_token})
                    self.assertEqual(status, 201, body)
        # The login tokens and codes of the callbacks never reached nginx's log.
        self.assertNotIn("state=", self.proxy.access_log())
        self.assertNotIn("login_token=", self.proxy.access_log())

    def test_a_form_posted_from_another_site_is_refused(self):
        for name, start, form_path, fields, _done, error_title, _unknown in FLOWS:
            with self.subTest(flow=name):
                posted = dict(fields, target=self.base + form_path)
                if start:
                    posted["login_token"] = self.start_device_login(start)
                tab = self.chromium.new_tab()
                tab.open(f"http://localhost:{self.instance_port}/other-site?"
                         + urllib.parse.urlencode(posted))
                tab.wait_until(f"document.title === {json.dumps(error_title)}")
                self.assertIn("sync form was submitted from another site", tab.text())


    def test_the_account_page_signs_a_device_out_when_clicked(self):
        login_token = self.start_device_login("browser-start")
        tab = self.chromium.new_tab()
        self.fill_and_post(tab, "/auth/fedi/register",
                           {"fedi_instance": "ada@social.example", "privacy_acceptance": "yes"},
                           login_token)
        tab.wait_until("document.getElementById('approve') !== null")
        tab.evaluate("document.getElementById('approve').click()")
        tab.wait_until("document.title === 'Feruna Sync Login Complete'")
        status, body = self.request("POST", "/sync/api/v1/auth/fedi/poll",
                                    {"X-Feruna-Login-Token": login_token,
                                     "X-Feruna-Device-Name": "Kitchen tablet"})
        self.assertEqual(status, 201, body)
        bearer = json.loads(body)["access_token"]

        self.fill_and_post(tab, "/account", {"fedi_account": "ada@social.example"}, None)
        tab.wait_until("document.getElementById('approve') !== null")
        tab.evaluate("document.getElementById('approve').click()")
        tab.wait_until("document.title === 'Your Feruna Sync Account'")
        self.assertIn("Kitchen tablet", tab.text())
        self.assertTrue(tab.evaluate(
            "document.querySelector('a[href=\"/sync/account/export\"]') !== null && "
            "document.querySelector('a[href=\"/sync/auth/fedi/delete\"]') !== null"))

        # A page of another site posting the sign-out form is refused.
        form_token = tab.evaluate("document.querySelector('[name=form_token]').value")
        attacker = self.chromium.new_tab()
        attacker.open(f"http://localhost:{self.instance_port}/other-site?" + urllib.parse.urlencode(
            {"target": self.base + "/account/sign-out", "session": "all",
             "form_token": form_token}))
        attacker.wait_until("document.title === 'Feruna Sync Account Error'")
        self.assertEqual(self.me(bearer), 200)

        tab.evaluate("[...document.querySelectorAll('tr')].find(row => "
                     "row.textContent.includes('Kitchen tablet')).querySelector('button').click()")
        tab.wait_until("document.title === 'Your Feruna Sync Account' && "
                       "!document.body.innerText.includes('Kitchen tablet')")
        self.assertEqual(self.me(bearer), 401)

        tab.evaluate("[...document.querySelectorAll('button')].find(button => "
                     "button.textContent === 'Sign out of this page').click()")
        tab.wait_until("document.title === 'Feruna Sync Account' && "
                       "document.querySelector('[name=fedi_account]') !== null")

    def me(self, bearer):
        return self.request("GET", "/sync/api/v1/me/decks", {"Authorization": f"Bearer {bearer}"})[0]


if __name__ == "__main__":
    unittest.main()
