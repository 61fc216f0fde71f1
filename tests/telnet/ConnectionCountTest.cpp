#include "telnet/ConnectionCount.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

const std::string kThree("\x03\x00", 2);
const std::string kFour("\x04\x00", 2);
const std::string kVictim = "precious data the count must never overwrite\n";

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::vector<std::string> names(const TempDir& dir) {
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            found.push_back(name);
        }
    }
    if (d) {
        ::closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Runs `body` in a child process (limits and a lost root stay there); its
// exit status. As root the child becomes nobody, for whom a read-only
// directory really is read-only.
int inChild(const std::function<int()>& body, bool dropRoot) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (dropRoot && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(ConnectionCountTest, LoadsTwoBytesLeastSignificantFirstAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> plant;
        uint16_t expected;
    };
    const Case cases[] = {
        {"missing", [](const TempDir&) {}, 0},
        {"a count", [](const TempDir& d) { d.write("vant.dat", std::string("\x2a\x01", 2)); },
         0x012a},
        {"extra bytes ignored",
         [](const TempDir& d) { d.write("vant.dat", std::string("\x2a\x01\x09", 3)); }, 0x012a},
        {"torn", [](const TempDir& d) { d.write("vant.dat", "\x07"); }, 0},
        {"a link to a count",
         [](const TempDir& d) {
             d.write("elsewhere", std::string("\x09\x00", 2));
             ASSERT_EQ(::symlink(d.file("elsewhere").c_str(), d.file("vant.dat").c_str()), 0);
         },
         0},
        // Would block a plain open for reading until a writer came.
        {"a FIFO",
         [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("vant.dat").c_str(), 0644), 0); }, 0},
        {"a directory",
         [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("vant.dat").c_str(), 0755), 0); }, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.plant(dir);
        ConnectionCount count(dir.file("vant.dat"));
        count.load();
        EXPECT_TRUE(count.isLoaded()) << c.name;
        EXPECT_EQ(count.value(), c.expected) << c.name;
    }
}

// Every call is on disk as soon as it is counted: nothing waits for a
// shut-down that a kill or a power cut would never reach.
TEST(ConnectionCountTest, EveryAddIsStoredAtOnceAndWrapsIn16Bits) {
    TempDir dir;
    dir.write("vant.dat", std::string("\xfe\xff", 2));
    ConnectionCount count(dir.file("vant.dat"));
    count.load();
    count.add();
    EXPECT_EQ(dir.read("vant.dat"), std::string("\xff\xff", 2));
    count.add();
    EXPECT_EQ(count.value(), 0);
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x00\x00", 2));
    EXPECT_EQ(names(dir), std::vector<std::string>{"vant.dat"}) << "no temporary left beside it";
}

// A link named as a temporary file could be, pointing at a file of
// somebody else's: it is not followed; the count still lands.
TEST(ConnectionCountTest, ALinkWhereTheTemporaryFileWasIsNotFollowed) {
    TempDir dir;
    dir.write("vant.dat", kThree);
    dir.write("victim", kVictim);
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("vant.dat.tmp").c_str()), 0);
    ConnectionCount count(dir.file("vant.dat"));
    count.load();
    count.add();
    EXPECT_EQ(dir.read("victim"), kVictim);
    EXPECT_EQ(dir.read("vant.dat"), kFour);
    EXPECT_TRUE(isLink(dir.file("vant.dat.tmp"))) << "somebody else's link is left alone";
}

// Temporary files of a killed run are removed at start; anything else that
// merely looks like one stays: another name, another length or alphabet, a
// link (and what it points at), a directory, a FIFO.
TEST(ConnectionCountTest, LeftoverTemporaryFilesAreRemovedAtStartAndNothingElse) {
    TempDir dir;
    dir.write("vant.dat", kThree);
    const char* leftovers[] = {"vant.dat.AbC123", "vant.dat.zzzzzz", "vant.dat.000000"};
    for (const char* name : leftovers) {
        dir.write(name, kFour);
    }
    const char* kept[] = {"vant.dat.AbC12", "vant.dat.AbC1234", "vant.dat.Ab-123",
                          "vant.dat.tmp",   "vantXdat.AbC123",  "other.dat.AbC123",
                          "vant.dat.",      "vant.dat.AbC123~", "victim"};
    for (const char* name : kept) {
        dir.write(name, kVictim);
    }
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("vant.dat.LnK123").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", dir.file("vant.dat.DnG123").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("vant.dat.DiR123").c_str(), 0755), 0);
    dir.write("vant.dat.DiR123/inside", kVictim);
    ASSERT_EQ(::mkfifo(dir.file("vant.dat.FiF123").c_str(), 0644), 0);

    ConnectionCount count(dir.file("vant.dat"));
    count.load();
    EXPECT_EQ(count.value(), 3);
    for (const char* name : leftovers) {
        EXPECT_FALSE(dir.exists(name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_EQ(dir.read(name), kVictim) << name;
    }
    EXPECT_TRUE(isLink(dir.file("vant.dat.LnK123")));
    EXPECT_TRUE(isLink(dir.file("vant.dat.DnG123")));
    EXPECT_EQ(dir.read("vant.dat.DiR123/inside"), kVictim);
    struct stat info {};
    EXPECT_EQ(::lstat(dir.file("vant.dat.FiF123").c_str(), &info), 0);
    EXPECT_EQ(count.removeLeftovers(), 0) << "nothing of the pattern is left";
}

// A state file named by a bare name is looked for in the working directory,
// and so are its leftovers; a file of another user's is not ours to remove.
TEST(ConnectionCountTest, LeftoversBesideABareNameAndOnlyOurOwn) {
    TempDir dir;
    dir.write("vant.dat.Xy12Zw", kFour);
    dir.write("vant.dat.Other1", kFour);
    int status = inChild(
        [&] {
            if (::geteuid() == 0 &&
                ::chown(dir.file("vant.dat.Other1").c_str(), 65534, 65534) != 0) {
                return 10;
            }
            if (::chdir(dir.path().c_str()) != 0) {
                return 11;
            }
            ConnectionCount count("vant.dat");
            return count.removeLeftovers() == (::geteuid() == 0 ? 1 : 2) ? 0 : 12;
        },
        false);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(dir.exists("vant.dat.Xy12Zw"));
    if (::geteuid() == 0) {
        EXPECT_TRUE(dir.exists("vant.dat.Other1")) << "another user's file is left alone";
    }
}

// vant.dat itself a link: it is replaced by a file of our own, and the file
// it pointed at is untouched.
TEST(ConnectionCountTest, AStateFileThatIsALinkIsReplacedNotFollowed) {
    TempDir dir;
    dir.write("victim", kVictim);
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("vant.dat").c_str()), 0);
    ConnectionCount count(dir.file("vant.dat"));
    count.load();
    count.add();
    EXPECT_EQ(dir.read("victim"), kVictim);
    EXPECT_FALSE(isLink(dir.file("vant.dat")));
    EXPECT_EQ(dir.read("vant.dat"), std::string("\x01\x00", 2));
}

// In a directory we may not write in, the count is written in place, but
// never through a link: there the count of this run is given up instead.
TEST(ConnectionCountTest, InAReadOnlyDirectoryTheCountIsWrittenInPlaceButNeverThroughALink) {
    struct Case {
        const char* name;
        bool stateIsLink;
        std::string victimAfter;
        std::string stateAfter;
    };
    const Case cases[] = {
        {"a file of its own", false, kVictim, kFour},
        {"a link", true, kVictim, kVictim},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("victim", kVictim);
        if (c.stateIsLink) {
            ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("vant.dat").c_str()), 0);
        } else {
            dir.write("vant.dat", kThree);
        }
        // Writable by anybody, so that only the link rule keeps them whole.
        ::chmod(dir.file("victim").c_str(), 0666);
        ::chmod(dir.file("vant.dat").c_str(), 0666);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
        std::string path = dir.file("vant.dat");
        int status = inChild(
            [&] {
                ConnectionCount count(path);
                count.load();
                if (!c.stateIsLink && count.value() != 3) {
                    return 1;
                }
                count.add();
                return 0;
            },
            true);
        ::chmod(dir.path().c_str(), 0755);
        ASSERT_EQ(status, 0) << c.name;
        EXPECT_EQ(dir.read("victim"), c.victimAfter) << c.name;
        EXPECT_EQ(dir.read("vant.dat"), c.stateAfter) << c.name;
        EXPECT_EQ(isLink(dir.file("vant.dat")), c.stateIsLink) << c.name;
    }
}

// A full disk (here a one-byte file size limit): the file beside it is made
// but cannot be written whole. The old count stays whole rather than being
// torn by a write in place, and nothing is left beside it.
TEST(ConnectionCountTest, AFullDiskKeepsTheOldCountWhole) {
    TempDir dir;
    dir.write("vant.dat", kThree);
    std::string path = dir.file("vant.dat");
    int status = inChild(
        [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{1, 1};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 1;
            }
            ConnectionCount count(path);
            count.load();
            count.add();
            return 0;
        },
        false);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(dir.read("vant.dat"), kThree);
    EXPECT_EQ(names(dir), std::vector<std::string>{"vant.dat"});
}

}  // namespace
