"""Headless Chromium driven over its DevTools protocol on a pipe (--remote-debugging-pipe:
commands go in on descriptor 3, answers and events come out on descriptor 4, each a JSON
text ended by a zero byte). Each browser context has its own cookies, so one process can
play several browsers."""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
WAIT_SECONDS = 60


class Chromium:
    def __init__(self):
        self.profile = tempfile.TemporaryDirectory()
        commands_in, self._commands = os.pipe()
        self._answers, answers_out = os.pipe()
        # The shell puts the two pipe ends where Chromium expects them.
        script = f'exec "$0" "$@" 3<&{commands_in} 4>&{answers_out}'
        self.process = subprocess.Popen(
            ["sh", "-c", script, CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--no-proxy-server", "--disable-dev-shm-usage", "--no-first-run",
             f"--user-data-dir={self.profile.name}", "--remote-debugging-pipe", "about:blank"],
            pass_fds=(commands_in, answers_out), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_in)
        os.close(answers_out)
        self._buffer = b""
        self._next_id = 0

    def call(self, method, params=None, session=None):
        """Sends one command and returns its result; raises on an error answer."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read_message()
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer["result"]

    def _read_message(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self._answers], [], [], left)[0]:
                raise AssertionError("chromium did not answer")
            chunk = os.read(self._answers, 65536)
            if not chunk:
                raise AssertionError("chromium closed its pipe")
            self._buffer += chunk
        text, _, self._buffer = self._buffer.partition(b"\0")
        return json.loads(text)

    def new_tab(self):
        """A tab in a browser context of its own: another browser, with no cookies yet."""
        context = self.call("Target.createBrowserContext")["browserContextId"]
        target = self.call("Target.createTarget",
                           {"url": "about:blank", "browserContextId": context})["targetId"]
        session = self.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        return Tab(self, session)

    def stop(self):
        try:
            self.call("Browser.close")
        except (AssertionError, OSError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=30)
        os.close(self._commands)
        os.close(self._answers)
        self.profile.cleanup()


class Tab:
    def __init__(self, browser, session):
        self.browser, self.session = browser, session

    def evaluate(self, expression):
        result = self.browser.call("Runtime.evaluate",
                                   {"expression": expression, "returnByValue": True},
                                   self.session)
        return result["result"].get("value")

    def open(self, url):
        self.browser.call("Page.navigate", {"url": url}, self.session)

    def wait_until(self, expression):
        """Waits until the page makes `expression` true (pages load and navigate on their
        own time); returns its value."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(f"document.readyState === 'complete' && ({expression})")
            except AssertionError:  # the page is between two documents
                value = None
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"the page never made {expression} true: "
                             f"{self.evaluate('location.href + document.title')}")

    def text(self):
        return self.evaluate("document.body.innerText")
