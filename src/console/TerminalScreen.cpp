#include "console/TerminalScreen.h"

#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include "console/Cp437.h"
#include "console/KeyDecoder.h"

namespace {

// What emergencyRestore needs, prepared while the terminal is taken over so
// that the handler only has to write and set.
std::atomic<int> rescueFd{-1};
termios rescueSettings{};
// Room for the three reset sequences, a few dozen bytes in any terminal
// description; one that would not fit is left out rather than cut.
char rescueText[256];
size_t rescueLength = 0;

// How long an Escape waits for the rest of a key sequence, in ms: long
// enough for a sequence sent in one piece, short enough not to stall the
// tick noticeably when Escape itself was pressed.
constexpr int kEscapeDelayMs = 25;

void appendRescue(const char* capability) {
    char* text = tigetstr(capability);
    if (text == nullptr || text == reinterpret_cast<char*>(-1)) {
        return;
    }
    size_t n = std::strlen(text);
    if (rescueLength + n < sizeof rescueText) {
        std::memcpy(rescueText + rescueLength, text, n);
        rescueLength += n;
    }
}

bool localeIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

bool hasCapability(const char* name) {
    char* text = tigetstr(name);
    return text != nullptr && text != reinterpret_cast<char*>(-1);
}

// Terminals known to take the xterm title sequence without listing a
// status line in their description.
bool takesXtermTitle(const char* type) {
    for (const char* prefix : {"xterm", "rxvt", "screen", "tmux", "alacritty", "foot", "kitty"}) {
        if (std::strncmp(type, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

TerminalScreen::~TerminalScreen() {
    close();
}

bool TerminalScreen::open(bool cursorVisible) {
    if (term != nullptr) {
        return true;
    }
    std::setlocale(LC_CTYPE, "");
    unicode = localeIsUtf8();
    tty = std::fopen("/dev/tty", "r+e");
    if (tty == nullptr) {
        return false;
    }
    tcgetattr(fileno(tty), &rescueSettings);
    term = newterm(nullptr, tty, tty);
    if (term == nullptr || !hasCapability("cup")) {
        close();
        return false;
    }
    set_term(term);
    cbreak();
    noecho();
    nonl();
    keysStayKeys();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    set_escdelay(kEscapeDelayMs);
    curs_set(cursorVisible ? 1 : 0);
    colours = has_colors();
    if (colours) {
        start_color();
        sixteenColours = COLORS >= 16;
    }
    teachModifiedKeys();
    armRescue();
    return true;
}

void TerminalScreen::close() {
    if (term != nullptr) {
        rescueFd.store(-1, std::memory_order_release);
        set_term(term);
        endwin();
        delscreen(term);
        term = nullptr;
    }
    if (tty != nullptr) {
        std::fclose(tty);
        tty = nullptr;
    }
}

// Ctrl+S and Ctrl+Z are keys on this screen, as on a console window: with
// the terminal's flow control a Ctrl+S would hold the next redraw, and the
// main loop with it, until a Ctrl+Q; a suspend would stop every caller's
// line. The terminal's own settings come back when the screen closes.
void TerminalScreen::keysStayKeys() {
    termios settings;
    if (tcgetattr(fileno(tty), &settings) != 0) {
        return;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    tcsetattr(fileno(tty), TCSANOW, &settings);
    def_prog_mode();  // curses goes back to these after any endwin
}

// Many terminals send Shift/Ctrl/Alt+F3 as CSI sequences with a modifier
// parameter that their description may not list; taught to curses, such a
// press comes in as one code rather than as loose characters.
void TerminalScreen::teachModifiedKeys() {
    for (int modifier = 2; modifier <= 8; ++modifier) {
        for (const char* form : {"\033[1;%dR", "\033[13;%d~", "\033O%dR"}) {
            char sequence[16];
            std::snprintf(sequence, sizeof sequence, form, modifier);
            define_key(sequence, keys::modifiedKey());
        }
    }
}

void TerminalScreen::armRescue() {
    rescueLength = 0;
    appendRescue("sgr0");
    appendRescue("cnorm");
    appendRescue("rmkx");
    appendRescue("rmcup");
    rescueFd.store(fileno(tty), std::memory_order_release);
}

void TerminalScreen::emergencyRestore() {
    int fd = rescueFd.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = ::write(fd, rescueText, rescueLength);
    (void)ignored;
    tcsetattr(fd, TCSANOW, &rescueSettings);
}

void TerminalScreen::show(const CellGrid& grid) {
    lastShown = grid;
    paint();
}

void TerminalScreen::paint() {
    if (term == nullptr) {
        return;
    }
    // (term.h takes the plain names "lines" and "columns" for macros.)
    int height = 0;
    int width = 0;
    getmaxyx(stdscr, height, width);
    if (height < CellGrid::kRows || width < CellGrid::kColumns) {
        werase(stdscr);
        wattrset(stdscr, A_NORMAL);
        mvwaddnstr(stdscr, 0, 0, kSizeNotice, width);
    } else {
        paintCells();
    }
    // One update for the whole grid: the terminal is sent only the changes,
    // after every cell is in place.
    wnoutrefresh(stdscr);
    doupdate();
}

void TerminalScreen::paintCells() {
    for (int r = 0; r < CellGrid::kRows; ++r) {
        for (int c = 0; c < CellGrid::kColumns; ++c) {
            const CellGrid::Cell& cell = lastShown.at(c, r);
            int foreground = CellGrid::foregroundIndex(cell.attribute);
            int background = CellGrid::backgroundIndex(cell.attribute);
            attr_t attributes = A_NORMAL;
            if (!sixteenColours && (foreground & 8) != 0) {
                attributes |= A_BOLD;
            }
            if (!colours && background != 0) {
                attributes |= A_REVERSE;
            }
            short pair = colours ? pairFor(foreground, background) : 0;
            wchar_t text[2] = {static_cast<wchar_t>(unicode ? cp437::toUnicode(cell.glyph)
                                                            : cp437::toAscii(cell.glyph)),
                               L'\0'};
            cchar_t shown;
            setcchar(&shown, text, attributes, pair, nullptr);
            mvwadd_wch(stdscr, r, c, &shown);
        }
    }
}

short TerminalScreen::pairFor(int foreground, int background) {
    short& pair = pairs[foreground][background];
    if (pair == 0 && nextPair < COLOR_PAIRS) {
        int limit = sixteenColours ? 15 : 7;
        init_pair(nextPair, static_cast<short>(foreground & limit),
                  static_cast<short>(background & limit));
        pair = nextPair++;
    }
    return pair;
}

int TerminalScreen::inputHandle() const {
    return term != nullptr && tty != nullptr ? fileno(tty) : -1;
}

int TerminalScreen::nextKeyCode() {
    if (term == nullptr) {
        return keys::kNone;
    }
    for (;;) {
        int code = wgetch(stdscr);
        if (code == ERR) {
            return keys::kNone;
        }
        if (code != KEY_RESIZE) {
            return code;
        }
        clearok(stdscr, TRUE);
        paint();
    }
}

void TerminalScreen::setTitle(const char* title) {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const char* type = std::getenv("TERM");
    std::string sequence;
    int error = 0;
    TERMINAL* saved = cur_term;
    if (type != nullptr && setupterm(type, fd, &error) == OK) {
        char* start = tigetstr("tsl");
        char* end = tigetstr("fsl");
        if (tigetflag("hs") > 0 && hasCapability("tsl") && hasCapability("fsl")) {
            sequence = std::string(start) + title + end;
        }
        del_curterm(cur_term);
        set_curterm(saved);
    }
    if (sequence.empty() && type != nullptr && takesXtermTitle(type)) {
        sequence = std::string("\033]2;") + title + "\007";
    }
    writeAll(fd, sequence);
    ::close(fd);
}
