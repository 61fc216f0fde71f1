#!/usr/bin/env python3
"""The web status page in a real browser (headless Chromium through
Selenium): a caller connects and, within two seconds, the page shows its
line busy with the caller's address; the caller hangs up and the line
shows free again.

Usage: status_page_check.py PAGE_URL TELNET_PORT PROFILE_DIR
Exit status 0 when it passed, 77 when a browser, its driver or Selenium is
missing (the reason on standard output), anything else when it failed.
"""
import os
import re
import shutil
import socket
import sys

SKIP = 77
# What the page promises: it asks for the status once a second.
SHOWN_WITHIN = 2.0


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException, WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("Selenium for Python is not installed (Debian package python3-selenium)")


def find_browser():
    # Users' browsers may live elsewhere than Debian's: a setting first.
    for candidate in (os.environ.get("VANT_CHROMIUM"), "chromium", "chromium-browser"):
        if candidate and shutil.which(candidate):
            return shutil.which(candidate)
    return None


def start_browser(profile):
    browser = find_browser()
    driver = os.environ.get("VANT_CHROMEDRIVER") or shutil.which("chromedriver")
    if not browser:
        skip("Chromium is not installed (Debian package chromium)")
    if not driver:
        skip("ChromeDriver is not installed (Debian package chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=412,915",
                 "--user-data-dir=" + profile):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; nobody else
    # needs it turned off.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    try:
        return webdriver.Chrome(service=Service(executable_path=driver), options=options)
    except WebDriverException as error:
        print("FAIL: the browser did not start: %s" % error.msg)
        sys.exit(1)


def call(port):
    """A telnet caller through to a host line: its socket and line number."""
    caller = socket.create_connection(("127.0.0.1", port), timeout=20)
    seen = b""
    while True:
        match = re.search(rb"Connected to ZELB line (\d+)\r\n", seen)
        if match:
            return caller, int(match.group(1))
        chunk = caller.recv(4096)
        if not chunk:
            print("FAIL: the gateway hung up before a line was given: %r" % seen)
            sys.exit(1)
        seen += chunk


def line_state(browser, line):
    cell = browser.find_element(By.ID, "line-%d" % line)
    return cell.get_attribute("data-state"), cell.find_element(By.CLASS_NAME, "addr").text


def wait_for(browser, line, state, address, seconds, what):
    try:
        WebDriverWait(browser, seconds, poll_frequency=0.05).until(
            lambda b: line_state(b, line) == (state, address))
    except TimeoutException:
        print("FAIL: %s: line %d shows %r" % (what, line, line_state(browser, line)))
        sys.exit(1)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    url, telnet_port, profile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    browser = start_browser(profile)
    try:
        browser.get(url)
        # Loaded and live: the first answer from /status.json has been drawn.
        wait_for_live = WebDriverWait(browser, 20, poll_frequency=0.05)
        wait_for_live.until(lambda b: b.find_element(By.ID, "state").text == "live")
        caller, line = call(telnet_port)
        wait_for(browser, line, "busy", "127.0.0.1", SHOWN_WITHIN,
                 "not shown busy within %.0f s of the call" % SHOWN_WITHIN)
        caller.close()
        wait_for(browser, line, "free", "", SHOWN_WITHIN,
                 "not shown free within %.0f s of the hang-up" % SHOWN_WITHIN)
        print("PASS: line %d went busy with 127.0.0.1 and free again" % line)
        return 0
    finally:
        browser.quit()


if __name__ == "__main__":
    sys.exit(main())
