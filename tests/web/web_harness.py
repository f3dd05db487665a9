"""What the browser tests of `tavikcan web` stand on: the simulator and the web command as
processes on loopback, headless Chromium driven by ChromeDriver (Debian's chromium and
chromium-driver, Debian's python3-selenium), waits on conditions, and the simulator's
run-time faults over its bridge protocol.

Every process here is one this harness started; each is ended by its own handle.
"""
import os
import pathlib
import queue
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

# Generous: a loaded CI machine with two cores runs the whole suite beside these tests.
DEADLINE = 45.0
START_DEADLINE = 60.0


class Missing(Exception):
    """A prerequisite of the browser tests is not installed."""


def find_browser():
    """Chromium and ChromeDriver: from TAVIKCAN_CHROMIUM / TAVIKCAN_CHROMEDRIVER, else on
    PATH. Raises Missing naming what is absent."""
    browser = os.environ.get("TAVIKCAN_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    driver = os.environ.get("TAVIKCAN_CHROMEDRIVER") or shutil.which("chromedriver")
    absent = []
    if not browser:
        absent.append("chromium (Debian package chromium)")
    if not driver:
        absent.append("chromedriver (Debian package chromium-driver)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        absent.append("selenium for this python (Debian package python3-selenium, run by /usr/bin/python3)")
    if absent:
        raise Missing("missing: " + "; ".join(absent))
    return browser, driver


class LineReader:
    """Reads a process's stdout on a thread of its own, so that a wait for its first line
    has a deadline and a chatty process never blocks on a full pipe."""

    def __init__(self, stream, log_path):
        self.lines = queue.Queue()
        self.log = open(log_path, "w", encoding="utf-8")
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for line in iter(stream.readline, ""):
            self.log.write(line)
            self.log.flush()
            self.lines.put(line.rstrip("\n"))
        self.log.close()
        self.lines.put(None)

    def first(self, what, deadline=START_DEADLINE):
        try:
            line = self.lines.get(timeout=deadline)
        except queue.Empty:
            raise AssertionError("%s printed nothing within %.0f s" % (what, deadline))
        if line is None:
            raise AssertionError("%s ended before printing its first line" % what)
        return line


class Process:
    """A program of the build, started with its output logged to the work folder."""

    def __init__(self, name, arguments, work):
        self.name = name
        self.arguments = arguments
        stderr_path = work / (name + ".stderr.log")
        self.stderr_path = stderr_path
        self.stderr = open(stderr_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True, encoding="utf-8", errors="replace")
        self.stdout = LineReader(self.process.stdout, work / (name + ".stdout.log"))

    def first_line(self):
        try:
            return self.stdout.first(self.name)
        except AssertionError as error:
            raise AssertionError("%s (%s); its stderr:\n%s" % (error, " ".join(self.arguments), self.stderr_text()))

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        return pathlib.Path(self.stderr_path).read_text(encoding="utf-8", errors="replace")[-4000:]

    def stop(self):
        """Ctrl-C, as a user ends it; killed only when it does not end within the deadline.
        AssertionError unless it ended cleanly by itself (exit code 0), so that a crash, a
        hang at the end or a sanitizer's report at exit fails the test."""
        hung = False
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                hung = True
                self.process.kill()
                self.process.wait()
        self.stdout.thread.join(timeout=DEADLINE)
        self.stderr.close()
        if hung:
            raise AssertionError("%s did not end within %.0f s of Ctrl-C" % (self.name, DEADLINE))
        if self.process.returncode != 0:
            raise AssertionError("%s ended with exit code %d; its stderr:\n%s"
                                 % (self.name, self.process.returncode, self.stderr_text()))


class Simulator(Process):
    LISTENING = re.compile(r"listening on (127\.\d+\.\d+\.\d+):(\d+)")

    def __init__(self, program, work, arguments=()):
        super().__init__("sim", [program, "--port", "0", "--beacon-interval", "0", *arguments], work)
        line = self.first_line()
        match = self.LISTENING.search(line)
        if not match:
            raise AssertionError("the simulator's first line names no address: %r" % line)
        self.host, self.port = match.group(1), int(match.group(2))

    def fault(self, fault):
        """A fault at run time over the bridge protocol (`< fault FAULT >`), as a second
        client; returns once the simulator says it is in force."""
        with socket.create_connection((self.host, self.port), timeout=DEADLINE) as connection:
            reader = connection.makefile("r", encoding="ascii", newline="")

            def message():
                text = ""
                while not text.endswith(">"):
                    char = reader.read(1)
                    if not char:
                        raise AssertionError("the simulator closed the connection after %r" % text)
                    text += char
                    text = text.lstrip()
                return text

            hello = message()
            assert hello == "< hi >", hello
            connection.sendall(b"< open can0 >")
            opened = message()
            assert opened == "< ok >", opened
            connection.sendall(("< fault %s >" % fault).encode("ascii"))
            while True:
                answer = message()
                if answer == "< ok >":
                    return
                if answer.startswith("< error"):
                    raise AssertionError("fault %s refused: %s" % (fault, answer))
                # Frames of the bus may come first; they are not the answer.


class WebCommand(Process):
    URL = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})$")

    def __init__(self, tool, simulator, work, arguments=()):
        super().__init__("web", [tool, "web", "--listen", "127.0.0.1:0", "--bridge", simulator.host,
                                 "--port", str(simulator.port), *arguments], work)
        self.url = self.first_line().strip()
        match = self.URL.match(self.url)
        if not match:
            raise AssertionError("tavikcan web printed no URL with a token first: %r; stderr:\n%s"
                                 % (self.url, self.stderr_text()))
        self.port = int(match.group(1))
        self.token = match.group(2)


def run_tool(tool, simulator, *arguments):
    """A one-shot tool command against the simulator; its stdout, or AssertionError."""
    result = subprocess.run([tool, "--bridge", simulator.host, "--port", str(simulator.port), *arguments],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=DEADLINE)
    if result.returncode != 0:
        raise AssertionError("tavikcan %s: exit %d\n%s" % (" ".join(arguments), result.returncode, result.stderr))
    return result.stdout


class Browser:
    """Headless Chromium on a fresh profile with everything that reaches out switched off
    (the machine has no network but loopback)."""

    def __init__(self, browser, driver, work):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = browser
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
        for argument in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--disable-extensions", "--window-size=1280,860", "--user-data-dir=" + self.profile]:
            options.add_argument(argument)
        # Chromium refuses to start as root with its sandbox; a user's run keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=driver, log_output=str(work / "chromedriver.log"))
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_page_load_timeout(START_DEADLINE)
        self.script_errors = []

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait(self, condition, what, deadline=DEADLINE):
        """Polls `condition(driver)` until it returns something true; AssertionError naming
        `what` past the deadline. Stale elements (the page redrew) count as not yet."""
        from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
        from selenium.webdriver.support.ui import WebDriverWait

        try:
            return WebDriverWait(self.driver, deadline, poll_frequency=0.1,
                                 ignored_exceptions=(StaleElementReferenceException,)).until(condition)
        except TimeoutException:
            raise AssertionError("%s: not within %.0f s" % (what, deadline))

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def text(self, css):
        """The element's text, or None while there is none."""
        found = self.find_all(css)
        return found[0].text.strip() if found else None

    def attribute(self, css, name):
        found = self.find_all(css)
        return found[0].get_attribute(name) if found else None

    def select(self, css, value):
        from selenium.webdriver.support.ui import Select
        self.wait(lambda d: any(o.get_attribute("value") == str(value)
                                for o in self.find_all(css + " option")), "option %s of %s" % (value, css))
        Select(self.find(css)).select_by_value(str(value))

    def tab(self, name):
        self.find("#tab-" + name).click()
        self.wait(lambda d: self.find("#" + name).is_displayed(), "the %s tab" % name)

    def javascript_errors(self):
        """Errors the page's scripts raised since the last call (not failed requests: a
        refusal the test provokes is the server's answer, not a fault of the page)."""
        errors = [entry["message"] for entry in self.driver.get_log("browser")
                  if entry.get("level") == "SEVERE" and entry.get("source") == "javascript"]
        self.script_errors.extend(errors)
        return errors

    def screenshot(self, path):
        self.driver.save_screenshot(str(path))

    def screenshot_of_content(self, path):
        """The window cut to the page's content height for the picture, then put back."""
        size = self.driver.get_window_size()
        height = self.driver.execute_script("return document.querySelector('main').getBoundingClientRect().bottom;")
        chrome = size["height"] - self.driver.execute_script("return window.innerHeight;")
        self.driver.set_window_size(size["width"], int(max(300, height + 8)) + chrome)
        try:
            self.driver.save_screenshot(str(path))
        finally:
            self.driver.set_window_size(size["width"], size["height"])
