/*
 * Reads back what the log writes, byte for byte, to pin down its line format, level filter, echo,
 * reopening and urgent path, along with the time stamp helpers behind the stamps. The LogTest
 * fixture supplies a private directory and an echo stream that is itself a file there. A typical
 * test opens vant.log, sets level and echo, writes, closes, and then compares the two files. The
 * TimeStampTest cases need no files and check the conversion from seconds to text directly.
 */
#include "core/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/JournalStream.h"
#include "core/TimeStamp.h"
#include "support/TempDir.h"

namespace {

// A log writing to a file in a private directory and echoing into a second
// file, so both streams can be read back byte for byte.
class LogTest : public testing::Test {
  protected:
    void SetUp() override {
        echo = std::fopen(dir.file("echo").c_str(), "w+");
        ASSERT_NE(echo, nullptr);
    }
    // Runs after the test body has ended, so a Log local to that body is already destroyed when
    // its echo stream is closed.
    void TearDown() override { std::fclose(echo); }

    // Flushes first, because dir.read sees the file and not what stdio still holds back for echo.
    std::string echoed() {
        std::fflush(echo);
        return dir.read("echo");
    }
    std::string logged() { return dir.read("vant.log"); }

    TempDir dir;
    // Owned by the fixture; the tests only lend it to a Log through setEcho.
    std::FILE* echo = nullptr;
};

// "Dec 24 17:03:09 ": in the shape below, A is a capital, a a small letter,
// a digit any digit up to it, anything else itself. (Checked by hand rather
// than with std::regex, whose inlined code GCC 12 warns about in optimised
// sanitizer builds.)
bool isStamp(const std::string& text) {
    // Sixteen characters including the closing blank. Digits are checked one by one, so this tests
    // the shape and not the calendar: "39" passes as a day, but a day padded with a blank instead
    // of a zero fails.
    const std::string shape = "Aaa 39 29:59:69 ";
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        char want = shape[i];
        char c = text[i];
        // A digit in the shape is an upper limit: '3' accepts '0' to '3', and '9' accepts any
        // digit.
        bool ok = want == 'A'                  ? c >= 'A' && c <= 'Z'
                  : want == 'a'                ? c >= 'a' && c <= 'z'
                  : want >= '0' && want <= '9' ? c >= '0' && c <= want
                                               : c == want;
        if (!ok) {
            return false;
        }
    }
    return true;
}

TEST_F(LogTest, LineFormatAndLabelsPerLevel) {
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    // Level 5 lets the DEBUG line through; at a lower level the last case would be dropped.
    log.setLevel(5);
    log.setEcho(echo);
    struct Case {
        int level;
        const char* label;
    };
    const std::vector<Case> cases{{0, ""},          {1, "FATAL: "}, {2, "ERROR: "},
                                  {3, "WARNING: "}, {4, ""},        {5, "DEBUG: "}};
    for (const Case& c : cases) {
        // The result counts the message alone: "n=3 x" is 5 characters, with neither the stamp,
        // the label nor the line end included.
        EXPECT_EQ(log.write(c.level, "n=%d %s", c.level, "x"), 5);
    }
    log.close();
    std::string text = logged();
    std::vector<std::string> lines;
    // Takes only text that ends in a line feed, so an unfinished last line would be missing from
    // the count checked below.
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(text.substr(at, nl - at));
    }
    ASSERT_EQ(lines.size(), cases.size()) << text;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The stamp fills positions 0 to 15, so the label, or the message where the label is
        // empty, starts at 16.
        ASSERT_TRUE(isStamp(lines[i].substr(0, 16))) << lines[i];
        EXPECT_EQ(lines[i].substr(16),
                  std::string(cases[i].label) + "n=" + std::to_string(cases[i].level) + " x");
    }
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Equality of the whole text also shows that both streams got the same stamp, not two separate
    // readings of the clock.
    EXPECT_EQ(echoed(), text);
}

// Echoed to the journal: no time stamp of its own and the level as a
// syslog priority; the file's lines as ever.
TEST_F(LogTest, EchoToTheJournalCarriesThePriorityInsteadOfTheStamp) {
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    log.setLevel(5);
    log.setEcho(echo);
    log.setEchoToJournal(true);
    struct Case {
        int level;
        const char* echoed;
    };
    // The priorities follow syslog, where 2 is critical, 3 error, 4 warning, 6 informational and 7
    // debug. Levels 4 and 0 have no label and both go out as 6. FATAL has to stay first in the
    // table, since the check of the file below looks at its first line.
    const std::vector<Case> cases{{1, "<2>FATAL: m\n"},   {2, "<3>ERROR: m\n"},
                                  {3, "<4>WARNING: m\n"}, {4, "<6>m\n"},
                                  {5, "<7>DEBUG: m\n"},   {0, "<6>m\n"}};
    std::string wanted;
    for (const Case& c : cases) {
        log.write(c.level, "%s", "m");
        wanted += c.echoed;
    }
    std::fflush(echo);  // the urgent path writes past stdio
    log.writeUrgent(2, "fault");
    wanted += "<3>ERROR: fault\n";
    log.close();
    EXPECT_EQ(echoed(), wanted);
    std::string text = logged();
    ASSERT_TRUE(isStamp(text.substr(0, 16))) << text;
    EXPECT_EQ(text.substr(16, 9), "FATAL: m\n") << text;
    // The priority prefix belongs to the echo alone; no message here contains '<', so finding one
    // in the file means the prefix leaked into it.
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
}

// JOURNAL_STREAM counts only for the stream it names.
TEST_F(LogTest, TheJournalIsTheStreamJournalStreamNames) {
    // JOURNAL_STREAM holds device and inode as "device:inode", so the echo file's own numbers make
    // a value that matches it.
    struct stat info {};
    ASSERT_EQ(fstat(fileno(echo), &info), 0);
    std::string mine = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    const char* saved = getenv("JOURNAL_STREAM");
    // Copied now because the setenv calls below may invalidate the pointer from getenv; afterwards
    // saved serves only to tell whether the variable was set.
    std::string keep = saved ? saved : "";
    // Besides the right pair and a neighbouring inode, the values try trailing text after a
    // correct pair, an empty value and a device without an inode; none of these may count as a
    // match.
    for (const auto& [value, journal] : std::vector<std::pair<std::string, bool>>{
             {mine, true}, {other, false}, {mine + "x", false}, {"", false}, {"8:", false}}) {
        setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(JournalStream::connects(fileno(echo)), journal) << value;
    }
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(JournalStream::connects(fileno(echo)));
    if (saved) {
        setenv("JOURNAL_STREAM", keep.c_str(), 1);
    }
}

// An empty message still makes a line: 16 characters of stamp plus the line feed give 17, while
// the result is 0 for the empty message.
TEST_F(LogTest, EmptyMessageLeavesStampAndBlank) {
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    EXPECT_EQ(log.write(4, "%s", ""), 0);
    log.close();
    std::string text = logged();
    ASSERT_EQ(text.size(), 17u) << text;
    EXPECT_TRUE(isStamp(text.substr(0, 16)));
    EXPECT_EQ(text.back(), '\n');
}

// The level is the highest one still written, so level + 1 is the first to be dropped. The rounds
// share one file and one echo, which works because both must stay empty throughout.
TEST_F(LogTest, LinesAboveTheLevelTouchNeitherStream) {
    for (int level : {0, 1, 4}) {
        Log log;
        ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
        log.setLevel(level);
        log.setEcho(echo);
        EXPECT_EQ(log.write(level + 1, "dropped"), 0);
        EXPECT_EQ(log.write(5, "dropped"), 0);
        log.close();
        EXPECT_EQ(logged(), "") << "level " << level;
        EXPECT_EQ(echoed(), "") << "level " << level;
        EXPECT_TRUE(dir.exists("vant.log")) << "open creates the file";
    }
}

// Opening an existing file must add to it; if open truncated, the second run would wipe out
// "first".
TEST_F(LogTest, TwoRunsAppend) {
    for (const char* run : {"first", "second"}) {
        Log log;
        ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
        log.write(4, "%s", run);
        log.close();
    }
    std::string text = logged();
    size_t first = text.find(" first\n");
    size_t second = text.find(" second\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
}

// Log rotation: the file is renamed under the running log, which writes on
// into the renamed file until reopen() makes a new one by the old name.
TEST_F(LogTest, ReopenAfterRenameWritesTheNewFileAndKeepsTheOld) {
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    log.write(4, "before");
    // A rename changes only the directory entry; the open file stays the same, so "renamed" still
    // lands in it.
    ASSERT_EQ(std::rename(dir.file("vant.log").c_str(), dir.file("vant.log.1").c_str()), 0);
    log.write(4, "renamed");
    EXPECT_FALSE(dir.exists("vant.log"));
    ASSERT_EQ(log.reopen(), 0);
    log.write(4, "after");
    log.close();
    std::string old = dir.read("vant.log.1");
    std::string fresh = logged();
    EXPECT_NE(old.find(" before\n"), std::string::npos) << old;
    EXPECT_NE(old.find(" renamed\n"), std::string::npos) << old;
    EXPECT_EQ(old.find("after"), std::string::npos) << old;
    // The notice of reopening goes to the new file, ahead of whatever is logged next.
    EXPECT_NE(fresh.find(" Log: reopened " + dir.file("vant.log") + "\n"), std::string::npos)
        << fresh;
    EXPECT_NE(fresh.find(" after\n"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("before"), std::string::npos) << fresh;
}

// A name that can no longer be opened (its directory gone) keeps the old
// file in use and says so there; a closed or never-opened log stays shut.
TEST_F(LogTest, ReopenThatFailsKeepsWritingTheOldFile) {
    std::string sub = dir.file("logs");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    Log log;
    log.setEcho(echo);
    ASSERT_EQ(log.open((sub + "/vant.log").c_str()), 0);
    // The file has to leave the directory first, since rmdir removes only an empty one. The log
    // still has it open under its new name.
    ASSERT_EQ(std::rename((sub + "/vant.log").c_str(), dir.file("kept.log").c_str()), 0);
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    EXPECT_EQ(log.reopen(), -1);
    log.write(4, "still here");
    log.close();
    std::string kept = dir.read("kept.log");
    EXPECT_NE(kept.find("ERROR: Log: cannot reopen " + sub +
                        "/vant.log (No such file or directory); still writing the old file\n"),
              std::string::npos)
        << kept;
    EXPECT_NE(kept.find(" still here\n"), std::string::npos) << kept;
    // A closed log does not open its file again, although it had a name before.
    EXPECT_EQ(log.reopen(), -1) << "closed";
    EXPECT_FALSE(dir.exists("logs"));
    Log never;
    EXPECT_EQ(never.reopen(), -1);
}

// An echo stream that, whenever a line end reaches it, notes how many lines
// the log file already holds on disk.
struct OrderProbe {
    // Path of the log file to inspect; text collects everything echoed, and fileLinesAtEchoEnd
    // gets one entry for each write that contains a line end.
    std::string path;
    std::string text;
    std::vector<size_t> fileLinesAtEchoEnd;
};

// Write callback for fopencookie. It opens the log file afresh, so it counts only lines that have
// left the log's own buffer; a file that cannot be opened counts as 0 lines. Returning the full
// size tells stdio that everything was taken.
ssize_t probeWrite(void* cookie, const char* data, size_t size) {
    auto* probe = static_cast<OrderProbe*>(cookie);
    probe->text.append(data, size);
    if (std::string(data, size).find('\n') != std::string::npos) {
        std::FILE* f = std::fopen(probe->path.c_str(), "r");
        size_t lines = 0;
        for (int c; f && (c = std::fgetc(f)) != EOF;) {
            lines += c == '\n';
        }
        if (f) {
            std::fclose(f);
        }
        probe->fileLinesAtEchoEnd.push_back(lines);
    }
    return static_cast<ssize_t>(size);
}

TEST_F(LogTest, EchoComesFirstWithTheSameStamp) {
    OrderProbe probe{dir.file("vant.log"), "", {}};
    std::FILE* stream = fopencookie(&probe, "w", {nullptr, probeWrite, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    // Without buffering, each echo reaches probeWrite at once. With it, the callback could run
    // only after several lines were in the file, and the counts would say nothing about order.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    Log log;
    ASSERT_EQ(log.open(probe.path.c_str()), 0);
    log.setEcho(stream);
    for (int i = 0; i < 3; ++i) {
        log.write(4, "line %d", i);
    }
    log.close();
    std::fclose(stream);
    EXPECT_EQ(probe.fileLinesAtEchoEnd, (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(probe.text, logged());
}

TEST_F(LogTest, WithoutAFileLinesStillReachTheEcho) {
    Log log;
    EXPECT_EQ(log.open(dir.file("no/such/dir/vant.log").c_str()), -1);
    log.setEcho(echo);
    // The result is 0, not the 10 characters of "still here", because no file took the line.
    EXPECT_EQ(log.write(4, "still %s", "here"), 0);
    log.close();
    EXPECT_NE(echoed().find(" still here\n"), std::string::npos);
}

TEST_F(LogTest, UrgentLinesMatchTheNormalFormat) {
    Log log;
    ASSERT_EQ(log.open(dir.file("vant.log").c_str()), 0);
    // Unbuffered, so that ordinary writes reach the echo file at once and in step with the urgent
    // ones.
    std::setvbuf(echo, nullptr, _IONBF, 0);
    log.setEcho(echo);
    log.writeUrgent(4, "");
    log.writeUrgent(5, "filtered");
    log.writeUrgent(2, "bad");
    log.closeUrgent();
    log.write(4, "after close: only the echo");
    std::string text = logged();
    // The empty line takes 16 + 1 characters, then comes a stamp of 16 and "ERROR: bad\n" with 11,
    // 44 in all. The level 5 line is missing because no level was set and the default drops it.
    ASSERT_EQ(text.size(), 17u + 16u + 11u) << text;
    EXPECT_TRUE(isStamp(text.substr(0, 16)));
    EXPECT_TRUE(isStamp(text.substr(17, 16)));
    EXPECT_EQ(text.substr(33), "ERROR: bad\n");
    // Only the beginning is compared, as the echo also holds the line written after closeUrgent.
    EXPECT_EQ(dir.read("echo").substr(0, text.size()), text);
}

TEST(TimeStampTest, FormatsFixedWidthEnglishStamps) {
    struct Case {
        long long seconds;
        const char* text;
    };
    // The values cover the epoch itself, leap days, the last second of a leap year, a time before
    // the epoch, and 2100, which has no leap day: its day 60 is already March 1.
    for (Case c : {Case{0, "Jan 01 00:00:00"}, Case{951782400, "Feb 29 00:00:00"},
                   Case{1709251199, "Feb 29 23:59:59"}, Case{1735689599, "Dec 31 23:59:59"},
                   Case{-1, "Dec 31 23:59:59"}, Case{4107542400, "Mar 01 00:00:00"}}) {
        std::tm tm{};
        breakDownTime(c.seconds, tm);
        char out[kTimeStampSize];
        formatTimeStamp(tm, out);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

// The signal-safe breakdown must agree with the C library on every day,
// leap years and century rules included.
TEST(TimeStampTest, BreakdownAgreesWithTheCLibrary) {
    // Runs from the start of 1900 to the start of 2101, so it meets 1900 and 2100 without a leap
    // day and 2000 with one. The extra 3601 seconds shift the time of day by an hour and a second
    // each round.
    for (long long t = -2208988800LL; t < 4133980800LL; t += 86400 * 7 + 3601) {
        std::tm ours{};
        breakDownTime(t, ours);
        std::time_t raw = static_cast<std::time_t>(t);
        std::tm libc{};
        gmtime_r(&raw, &libc);
        ASSERT_EQ(std::vector<int>({ours.tm_year, ours.tm_mon, ours.tm_mday, ours.tm_hour,
                                    ours.tm_min, ours.tm_sec}),
                  std::vector<int>({libc.tm_year, libc.tm_mon, libc.tm_mday, libc.tm_hour,
                                    libc.tm_min, libc.tm_sec}))
            << t;
    }
}

}  // namespace
