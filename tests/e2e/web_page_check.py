#!/usr/bin/env python3
"""The terminal page in a real browser (headless Chromium through
Selenium): it loads from the gateway alone, calls, is put through to a host
line and shows the host's banner in window.term; a fixture of code page
437 box-drawing and block bytes in ANSI colours, pasted and echoed by the
host, shows as those characters in those colours; a screenshot of it is
saved; `bye` shows the host hung up, and "Call again" calls again.

Usage: web_page_check.py PAGE_URL PROFILE_DIR SCREENSHOT
Exit status 0 when it passed, 77 when a browser, its driver or Selenium is
missing (the reason on standard output), anything else when it failed.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status_page_check import skip, start_browser  # noqa: E402

try:
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("Selenium for Python is not installed (Debian package python3-selenium)")


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


SCREEN = """
        const b = window.term.buffer.active;
        const out = [];
        for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
        return out.join("\\n");
"""

# Where the fixture's characters are, and in which colours: the row of the
# first one that holds `text`, and each cell's foreground and background
# palette numbers (-1: the default).
CELLS = """
        const [text] = arguments;
        const b = window.term.buffer.active;
        for (let i = 0; i < b.length; i++) {
            const line = b.getLine(i);
            const at = line.translateToString(true).indexOf(text);
            if (at < 0) continue;
            const cells = [];
            for (let x = at; x < at + text.length; x++) {
                const c = line.getCell(x);
                cells.push([c.getChars(), c.isFgPalette() ? c.getFgColor() : -1,
                            c.isBgPalette() ? c.getBgColor() : -1, c.isBold() ? 1 : 0]);
            }
            return cells;
        }
        return null;
"""

# Typed by pasting, so it goes the way keys go: each character to its code
# page byte, to the host, which echoes it back as the bytes it got.
ESC = "\x1b"
FIXTURE = [
    # (text, foreground, background, bold): bright yellow on blue, red
    # blocks on the default, green on black.
    ("\u2554" + "\u2550" * 16 + "\u2557", 3, 4, 1),
    ("\u2551 \u2591\u2592\u2593\u2588 ZELB \u2588\u2593\u2592\u2591 \u2551", 3, 4, 1),
    ("\u255a" + "\u2550" * 7 + "\u2566" + "\u2550" * 8 + "\u255d", 3, 4, 1),
    ("\u2591\u2592\u2593\u2588\u2584\u2580\u258c\u2590", 1, -1, 0),
    ("\u2551 \u255a\u2550\u2569\u2550\u255d \u00e9\u00df\u00b1", 2, 0, 0),
]


def screen_text(browser):
    return browser.execute_script(SCREEN)


def wait_until(browser, seconds, test, what):
    try:
        WebDriverWait(browser, seconds, poll_frequency=0.05).until(lambda b: test(b))
    except TimeoutException:
        fail("%s; the page says %r and the screen shows:\n%s" % (
            what, browser.find_element(By.ID, "state").text, screen_text(browser)))


def banner_shown(browser):
    return "what you type is echoed." in screen_text(browser)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    url, profile, screenshot = sys.argv[1:4]
    browser = start_browser(profile)
    try:
        browser.get(url)
        wait_until(browser, 20, lambda b: b.execute_script("return !!window.term"), "no window.term")
        cols, rows = browser.execute_script("return [window.term.cols, window.term.rows]")
        if (cols, rows) != (80, 25):
            fail("a %dx%d terminal, not 80x25" % (cols, rows))
        wait_until(browser, 20, lambda b: b.find_element(By.TAG_NAME, "body").get_attribute("data-call") == "open",
                   "the call did not open")
        if browser.find_element(By.ID, "state").text != "On the board":
            fail("state %r while on the board" % browser.find_element(By.ID, "state").text)
        wait_until(browser, 20, banner_shown, "no banner")
        text = screen_text(browser)
        if "Connected to ZELB line " not in text or "VANT v" not in text:
            fail("no greeting or line: %r" % text)
        # Eighty columns fit the phone-sized window: nothing is wider.
        width, window = browser.execute_script(
            "return [document.querySelector('.xterm-screen').getBoundingClientRect().width,"
            " document.documentElement.clientWidth]")
        if width > window:
            fail("the screen is %dpx wide in a %dpx window" % (width, window))

        fixture = "".join("%s[%s%d%sm%s%s[0m\r" % (
            ESC, "1;" if bold else "", 30 + fg, ";%d" % (40 + bg) if bg >= 0 else "", text, ESC)
            for text, fg, bg, bold in FIXTURE)
        browser.execute_script("window.term.paste(arguments[0])", fixture)
        for text, fg, bg, bold in FIXTURE:
            wait_until(browser, 10, lambda b: b.execute_script(CELLS, text) is not None,
                       "%r not shown" % text)
            for chars, cell_fg, cell_bg, cell_bold in browser.execute_script(CELLS, text):
                if chars != " " and (cell_fg, cell_bg, cell_bold) != (fg, bg, bold):
                    fail("%r drawn in %r, not %r" % (chars, (cell_fg, cell_bg, cell_bold), (fg, bg, bold)))
        # The screenshot at a desktop's width, where the font grows to fill it.
        small = browser.execute_script("return window.term.options.fontSize")
        browser.set_window_size(820, 560)
        wait_until(browser, 10, lambda b: b.execute_script("return window.term.options.fontSize") > small,
                   "the font did not grow with the window")
        browser.save_screenshot(screenshot)

        browser.execute_script("window.term.paste('bye\\r')")
        wait_until(browser, 20, lambda b: b.find_element(By.ID, "state").text == "The host hung up",
                   "the hang-up is not shown")
        again = browser.find_element(By.ID, "again")
        if not again.is_displayed():
            fail("no Call again button after the hang-up")
        again.click()
        wait_until(browser, 20, banner_shown, "no banner on calling again")
        print("PASS: through to a line, the fixture drawn, called again")
        return 0
    finally:
        browser.quit()


if __name__ == "__main__":
    sys.exit(main())
