#!/usr/bin/env python3
"""The web status page's history in a real browser (headless Chromium
through Selenium), checked from the page's text: callers come and go, one
downloads; the charts of the last hour draw lines in use and throughput,
the recent calls list how each call ended, newest first, with dates in
full; then vant is killed and the page says it is stale and greys every
value. Screenshots at 1366 and 390 px wide are saved in SHOT_DIR.

Usage: status_history_check.py PAGE_URL TELNET_PORT PROFILE_DIR VANT_PID SHOT_DIR
Exit status 0 when it passed, 77 when a browser, its driver or Selenium is
missing (the reason on standard output), anything else when it failed.
"""
import os
import re
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status_page_check import SKIP, skip, start_browser  # noqa: E402

try:
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("Selenium for Python is not installed (Debian package python3-selenium)")

# Lines in use at the screenshots: a board of a handful of callers.
HELD = 6
DOWNLOAD = 2000000


def fail(what):
    print("FAIL: " + what)
    sys.exit(1)


def wait(browser, seconds, what, condition):
    try:
        return WebDriverWait(browser, seconds, poll_frequency=0.1).until(condition)
    except TimeoutException:
        fail(what)


def text_of(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def read_until(caller, marker, seconds=20):
    caller.settimeout(seconds)
    seen = b""
    while marker not in seen:
        chunk = caller.recv(65536)
        if not chunk:
            break
        seen += chunk
    return seen


def read_closed(caller, seconds=20):
    caller.settimeout(seconds)
    while caller.recv(65536):
        pass


def call(port):
    """A telnet caller through to a host line, its banner read."""
    caller = socket.create_connection(("127.0.0.1", port), timeout=20)
    seen = read_until(caller, b"echoed.\r\n")
    if b"Connected to ZELB line" not in seen:
        fail("no line for a caller: %r" % seen)
    return caller


def ended_calls(port):
    """Two calls that end: the host hangs up on one, the caller on the other."""
    host_hangs_up = call(port)
    host_hangs_up.sendall(b"bye\r\n")
    read_closed(host_hangs_up)
    host_hangs_up.close()
    caller_hangs_up = call(port)
    caller_hangs_up.close()


def download(caller):
    caller.sendall(b"send %d\r\n" % DOWNLOAD)
    got = 0
    caller.settimeout(30)
    while got < DOWNLOAD:
        chunk = caller.recv(1 << 16)
        if not chunk:
            fail("the download ended early")
        got += len(chunk)


def full_page_shot(browser, width, path):
    """The whole page at this width: the window is grown to the page's
    height until the two agree (a narrower window makes a taller page)."""
    height = 900
    for _ in range(4):
        browser.set_window_size(width, height)
        time.sleep(0.4)
        inner = browser.execute_script("return window.innerHeight")
        page = browser.execute_script("return document.documentElement.scrollHeight")
        if page <= inner:
            break
        height += page - inner
    browser.save_screenshot(path)


def check_charts(browser):
    peak = text_of(browser, "peak-lines")
    match = re.search(r"peak (\d+)", peak)
    if not match or int(match.group(1)) < HELD:
        fail("the lines chart shows %r, not a peak of %d" % (peak, HELD))
    if "peak" not in text_of(browser, "peak-bytes") or " 0 B/s" in text_of(browser, "peak-bytes"):
        fail("the throughput chart shows %r" % text_of(browser, "peak-bytes"))
    for chart in ("chart-lines", "chart-bytes"):
        points = browser.execute_script(
            "return Array.from(document.querySelectorAll('#%s polyline'))"
            ".map(p => p.getAttribute('points').split(' ').length)" % chart)
        if not points or min(points) < 5:
            fail("chart %s has too few points: %r" % (chart, points))
    axis = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#history .axis")]
    if len(axis) != 2 or not all(re.match(r"\u2212\d+ (s|min)\s+now", a) for a in axis):
        fail("the charts' time axes read %r" % axis)


def check_calls(browser):
    rows = browser.find_elements(By.CSS_SELECTOR, "#calls tr")
    ended = [row.get_attribute("data-ended") for row in rows]
    if ended[:2] != ["caller_hung_up", "host_hung_up"]:
        fail("the recent calls, newest first, ended %r" % ended)
    table = browser.find_element(By.ID, "calls").text
    for words in ("host hung up", "caller hung up", "127.0.0.1", "telnet"):
        if words not in table:
            fail("the recent calls do not say %r: %r" % (words, table))
    if not re.search(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", table):
        fail("the recent calls' starts are not dated in full: %r" % table)


def check_full_date(browser):
    date = text_of(browser, "date")
    if not re.search(r"\b\d{4}\b", date) or not re.search(r"[A-Za-z]{3,}day", date):
        fail("the date is not written in full: %r" % date)


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    url, port, profile = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    vant_pid, shots = int(sys.argv[4]), sys.argv[5]
    browser = start_browser(profile)
    try:
        browser.set_window_size(1366, 900)
        browser.get(url)
        wait(browser, 20, "the page never went live", lambda b: text_of(b, "state") == "live")
        ended_calls(port)
        held = [call(port) for _ in range(HELD)]
        download(held[0])
        # Some seconds of samples with the lines held, for the charts.
        time.sleep(6)
        wait(browser, 10, "the recent calls never listed both ended calls",
             lambda b: len(b.find_elements(By.CSS_SELECTOR, "#calls tr")) >= 2)
        wait(browser, 10, "the lines chart never reached the held lines",
             lambda b: ("peak %d" % HELD) in text_of(b, "peak-lines"))
        check_charts(browser)
        check_calls(browser)
        check_full_date(browser)
        if len(browser.find_elements(By.CSS_SELECTOR, "#grid .line")) != HELD:
            fail("the page shows %d line cells for a host that has given %d lines" %
                 (len(browser.find_elements(By.CSS_SELECTOR, "#grid .line")), HELD))
        full_page_shot(browser, 1366, os.path.join(shots, "status-page-1366.png"))
        full_page_shot(browser, 390, os.path.join(shots, "status-page-390.png"))

        os.kill(vant_pid, signal.SIGKILL)
        wait(browser, 10, "the page never said it is stale",
             lambda b: text_of(b, "state").startswith("STALE"))
        grey = browser.execute_script(
            "return getComputedStyle(document.querySelector('main')).filter")
        if "grayscale" not in grey:
            fail("the stale page's values are not greyed: filter %r" % grey)
        stale = browser.execute_script(
            "return Array.from(document.querySelectorAll('section'))"
            ".every(s => s.dataset.stale === 'true')")
        if not stale:
            fail("not every section is marked stale")
        full_page_shot(browser, 390, os.path.join(shots, "status-page-stale-390.png"))
        for caller in held:
            caller.close()
        print("PASS: charts, recent calls and the stale page after vant was killed")
        return 0
    finally:
        browser.quit()


if __name__ == "__main__":
    sys.exit(main())
