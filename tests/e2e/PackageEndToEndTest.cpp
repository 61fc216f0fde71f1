// What a sysop installs: the Debian package put into a throw-away root
// (files, conffiles, the vant user and its directory, the unit checked by
// systemd-analyze, removal), `cmake --install` under a prefix, the manual
// pages, and `make run` building only the programs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

struct Shell {
    int status;
    std::string out;  // standard output and standard error together
};

Shell shell(const TempDir& dir, const std::string& command,
            const std::vector<std::string>& env = {},
            std::chrono::milliseconds timeout = std::chrono::seconds(180)) {
    Process run("/bin/sh", {"-c", command + " 2>&1"}, dir.path(), "shell", env);
    int status = run.waitExit(timeout);
    return Shell{status, run.stdoutText()};
}

bool onPath(const std::string& program) {
    TempDir dir;
    return shell(dir, "command -v " + program).status == 0;
}

std::string buildDir() {
    return Process::binary("") + "/..";
}

std::string sourceDir() {
    return VANT_SOURCE_DIR;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The value of `key` in the unit's [`section`], or "" when it is not set
// there.
std::string unitSetting(const std::string& unit, const std::string& section,
                        const std::string& key) {
    std::istringstream lines(unit);
    std::string line, in;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            in = line;
        } else if (in == "[" + section + "]" && line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// Whole seconds of a unit's time span written as a number of seconds,
// with or without an "s".
int unitSeconds(std::string span) {
    if (!span.empty() && span.back() == 's') {
        span.pop_back();
    }
    return span.empty() || span.find_first_not_of("0123456789") != std::string::npos
               ? -1
               : std::stoi(span);
}

// The package of this build, made by CPack into `dir`; its path.
std::string makePackage(const TempDir& dir) {
    Shell made =
        shell(dir, "cpack --config '" + buildDir() + "/CPackConfig.cmake' -G DEB -B '" +
                       dir.file("package") + "' && ls '" + dir.file("package") + "'/*.deb");
    EXPECT_EQ(made.status, 0) << made.out;
    std::string path = made.out.substr(made.out.rfind('\n', made.out.size() - 2) + 1);
    return path.substr(0, path.size() - 1);
}

// The unit as systemd reads it, in `root`: every key known, every command
// there, the manual page it names found. systemd-analyze wants the units
// it depends on and the commands it runs inside the root too.
void verifyUnit(const TempDir& dir, const std::string& root) {
    if (!onPath("systemd-analyze")) {
        ADD_FAILURE() << "systemd-analyze is missing (scripts/deps.sh --test installs systemd)";
        return;
    }
    Shell prepared = shell(dir, "cp -rn /usr/lib/systemd/system/. '" + root +
                                    "/usr/lib/systemd/system/' && mkdir -p '" + root +
                                    "/bin' && cp /bin/kill '" + root + "/bin/kill'");
    ASSERT_EQ(prepared.status, 0) << prepared.out;
    Shell verified = shell(
        dir, "systemd-analyze --root='" + root + "' verify /usr/lib/systemd/system/vant.service",
        {"MANPATH=" + root + "/usr/share/man"});
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(verified.out, "") << "every warning is a fault in the unit";
}

TEST(PackageEndToEndTest, DebianPackageInstallsIntoAThrowAwayRootAndIsPurged) {
    if (!onPath("dpkg-deb") || !onPath("cpack")) {
        GTEST_SKIP() << "dpkg-deb or cpack is missing: the package can't be built here";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "installing into a throw-away root needs root (the files go to the vant "
                        "user); CI runs as root";
    }
    TempDir dir;
    std::string deb = makePackage(dir);
    ASSERT_TRUE(isFile(deb)) << deb;
    std::string root = dir.file("root");
    ASSERT_EQ(shell(dir, "mkdir -p '" + root + "/var/lib/dpkg/updates' '" + root +
                             "/var/lib/dpkg/info' '" + root + "/etc' && touch '" + root +
                             "/var/lib/dpkg/status'")
                  .status,
              0);
    // Without a chroot dpkg runs the maintainer scripts with DPKG_ROOT set;
    // the root has none of the libraries the package depends on.
    std::string dpkg = "dpkg --root='" + root + "' --force-script-chrootless --force-depends " +
                       "--log=/dev/null ";
    Shell installed = shell(dir, dpkg + "-i '" + deb + "'");
    ASSERT_EQ(installed.status, 0) << installed.out;

    for (const char* file :
         {"/usr/bin/vant", "/usr/bin/vantctl", "/usr/bin/zelbhost", "/usr/share/man/man8/vant.8.gz",
          "/usr/share/man/man1/vantctl.1.gz", "/usr/share/man/man1/zelbhost.1.gz",
          "/usr/share/doc/vant/copyright", "/usr/share/doc/vant/changelog.gz",
          "/usr/share/lintian/overrides/vant", "/usr/lib/systemd/system/vant.service",
          "/usr/lib/sysusers.d/vant.conf", "/usr/lib/tmpfiles.d/vant.conf",
          "/etc/vant/vant.conf.xml", "/etc/logrotate.d/vant",
          "/usr/share/doc/vant/examples/hub-unprivileged.conf.xml",
          "/usr/share/doc/vant/examples/client-dosbox.conf.xml",
          "/usr/share/doc/vant/examples/standard-ports.conf.xml"}) {
        EXPECT_TRUE(isFile(root + file)) << file;
    }
    EXPECT_EQ(access((root + "/usr/bin/vant").c_str(), X_OK), 0);
    std::string conffiles = readFile(root + "/var/lib/dpkg/info/vant.conffiles");
    EXPECT_NE(conffiles.find("/etc/vant/vant.conf.xml\n"), std::string::npos) << conffiles;
    EXPECT_NE(conffiles.find("/etc/logrotate.d/vant\n"), std::string::npos) << conffiles;

    // The user, and its working directory with the configuration linked in.
    std::smatch user;
    std::string passwd = readFile(root + "/etc/passwd");
    ASSERT_TRUE(std::regex_search(passwd, user,
                                  std::regex("^vant:x:([0-9]+):([0-9]+):[^:]*:/var/lib/vant:"
                                             "(/usr/sbin/nologin|/bin/false)$",
                                             std::regex::multiline)))
        << passwd;
    EXPECT_LT(std::stoi(user[1]), 1000) << "a system user";
    EXPECT_NE(readFile(root + "/etc/group").find("vant:x:" + user[2].str() + ":"),
              std::string::npos);
    struct stat state {};
    ASSERT_EQ(stat((root + "/var/lib/vant").c_str(), &state), 0);
    EXPECT_TRUE(S_ISDIR(state.st_mode));
    EXPECT_EQ(state.st_mode & 07777, 0750u);
    EXPECT_EQ(state.st_uid, static_cast<uid_t>(std::stoi(user[1])));
    char link[256] = {};
    ASSERT_GT(readlink((root + "/var/lib/vant/vant.conf.xml").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/etc/vant/vant.conf.xml");

    // The unit runs the packaged program as that user, in that directory,
    // with the one capability; the service's configuration keeps the trace
    // out of the journal; logrotate tells vant to reopen its log.
    std::string unit = readFile(root + "/usr/lib/systemd/system/vant.service");
    for (const char* line :
         {"\nType=notify\n", "\nUser=vant\n", "\nWorkingDirectory=/var/lib/vant\n",
          "\nExecStart=/usr/bin/vant -d\n", "\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n",
          "\nRestart=on-failure\n", "\nProtectSystem=strict\n", "\nReadWritePaths=/var/lib/vant\n",
          "\nNoNewPrivileges=yes\n", "\nPrivateTmp=yes\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    // A start that keeps failing (port 23 taken) is restarted until the
    // start limit is reached within its interval, not for ever.
    int restartEvery = unitSeconds(unitSetting(unit, "Service", "RestartSec"));
    int burst = std::stoi("0" + unitSetting(unit, "Unit", "StartLimitBurst"));
    int interval = unitSeconds(unitSetting(unit, "Unit", "StartLimitIntervalSec"));
    ASSERT_GT(restartEvery, 0) << unit;
    EXPECT_GT(burst, 0) << unit;
    EXPECT_LE(burst, 10) << unit;
    EXPECT_GT(interval, burst * restartEvery) << unit;
    EXPECT_LE(interval, 300) << unit;
    verifyUnit(dir, root);
    EXPECT_NE(readFile(root + "/etc/vant/vant.conf.xml").find("<Trace Output=\"off\"/>"),
              std::string::npos);
    std::string rotate = readFile(root + "/etc/logrotate.d/vant");
    EXPECT_NE(rotate.find("/var/lib/vant/vant.log {"), std::string::npos) << rotate;
    EXPECT_TRUE(
        std::regex_search(rotate, std::regex("postrotate[\\s\\S]*--signal=USR1 vant\\.service")))
        << rotate;

    // Enabled as Debian's tooling enables a unit, inside the root.
    const std::string wants = root + "/etc/systemd/system/multi-user.target.wants/vant.service";
    const std::string mask = root + "/etc/systemd/system/vant.service";
    bool helper = onPath("deb-systemd-helper");
    if (helper) {
        char target[256] = {};
        ASSERT_GT(readlink(wants.c_str(), target, sizeof target - 1), 0) << wants;
        EXPECT_NE(std::string(target).find("/systemd/system/vant.service"), std::string::npos)
            << target;
    }

    // Removed, the program goes and the links start nothing (masked, as
    // Debian keeps them for a reinstall, or gone); the configuration and
    // the service's state stay.
    std::ofstream(root + "/var/lib/vant/vant.dat") << "\x07";
    std::ofstream(root + "/var/lib/vant/vant.log") << "a call\n";
    Shell removed = shell(dir, dpkg + "--remove vant");
    ASSERT_EQ(removed.status, 0) << removed.out;
    EXPECT_NE(access((root + "/usr/bin/vant").c_str(), F_OK), 0);
    EXPECT_NE(access((root + "/usr/lib/systemd/system/vant.service").c_str(), F_OK), 0);
    char masked[64] = {};
    bool isMasked =
        readlink(mask.c_str(), masked, sizeof masked - 1) > 0 && std::string(masked) == "/dev/null";
    struct stat entry {};
    EXPECT_TRUE(isMasked || lstat(wants.c_str(), &entry) != 0) << "an enabled unit left behind";
    for (const char* kept :
         {"/etc/vant/vant.conf.xml", "/var/lib/vant/vant.dat", "/var/lib/vant/vant.log"}) {
        EXPECT_TRUE(isFile(root + kept)) << kept;
    }

    // Purged, nothing of it is left but the system user.
    Shell purged = shell(dir, dpkg + "--purge vant");
    ASSERT_EQ(purged.status, 0) << purged.out;
    for (const char* gone : {"/usr/bin/vant", "/etc/vant/vant.conf.xml", "/var/lib/vant",
                             "/usr/lib/systemd/system/vant.service"}) {
        EXPECT_NE(access((root + gone).c_str(), F_OK), 0) << gone;
    }
    for (const std::string& gone :
         {wants, mask, root + "/var/lib/systemd/deb-systemd-helper-enabled/vant.service.dsh-also",
          root + "/var/lib/systemd/deb-systemd-helper-masked/vant.service"}) {
        EXPECT_NE(lstat(gone.c_str(), &entry), 0) << gone;
    }
}

// lintian, as Debian's archive runs it, finds no error and no warning: each
// tag it would give is fixed or overridden in the package with its reason.
TEST(PackageEndToEndTest, LintianFindsNoErrorOrWarning) {
    if (!onPath("dpkg-deb") || !onPath("cpack")) {
        GTEST_SKIP() << "dpkg-deb or cpack is missing: the package can't be built here";
    }
    if (!onPath("lintian")) {
        ADD_FAILURE() << "lintian is missing (scripts/deps.sh --test installs it)";
        return;
    }
    TempDir dir;
    std::string deb = makePackage(dir);
    ASSERT_TRUE(isFile(deb)) << deb;
    Shell checked = shell(dir, "lintian --pedantic --tag-display-limit 0 '" + deb + "'");
    std::istringstream lines(checked.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
                     line.rfind("P: ", 0) == 0)
            << line;
    }
    // The changelog is the build's: the package's own version, signed by
    // the maintainer the control file names.
    Shell changelog = shell(dir, "dpkg-deb --fsys-tarfile '" + deb +
                                     "' | tar -xOf - ./usr/share/doc/vant/changelog.gz | gzip -d");
    Shell maintainer = shell(dir, "dpkg-deb -f '" + deb + "' Maintainer Version");
    EXPECT_EQ(changelog.out.rfind("vant (0.2.8a) unstable; urgency=medium\n", 0), 0u)
        << changelog.out;
    std::string signer = maintainer.out.substr(0, maintainer.out.find('\n'));
    signer = signer.substr(signer.find(": ") + 2);
    EXPECT_NE(changelog.out.find("\n -- " + signer + "  "), std::string::npos)
        << changelog.out << maintainer.out;
    EXPECT_EQ(signer.find("localhost"), std::string::npos) << signer;
}

constexpr bool kSanitizerBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// The last lines of a long output, for a skip's message.
std::string tail(const std::string& text, size_t lines = 5) {
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The packages a Depends field names, without their versions.
std::string dependedOn(const TempDir& dir, const std::string& deb) {
    Shell field = shell(dir, "dpkg-deb -f '" + deb + "' Depends");
    std::string names;
    std::istringstream parts(field.out);
    for (std::string part; std::getline(parts, part, ',');) {
        std::istringstream words(part);
        std::string name;
        words >> name;
        if (!name.empty()) {
            names += "," + name;
        }
    }
    return names;
}

// The package on a real, booted systemd: a Debian root of this machine's
// release made by debootstrap, the package installed into it by dpkg in a
// chroot without /proc (so without a running systemd), then the root
// booted under systemd-nspawn. At boot, tests/e2e/booted/check.sh makes a
// call on port 23 to the packaged host emulator, runs systemctl reload,
// vantctl who and vantctl drain, looks at the journal, removes, purges
// and installs the package again, and turns the SSH door on, each step one
// PASS or FAIL line.
TEST(PackageEndToEndTest, BootedSystemTakesACallReloadsDrainsAndReinstalls) {
    if (kSanitizerBuild) {
        GTEST_SKIP() << "a sanitizer build's package is not the one shipped: the plain build "
                        "(make test) boots the package";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "debootstrap, chroot and systemd-nspawn need root; CI runs as root";
    }
    for (const char* tool : {"dpkg-deb", "cpack", "debootstrap", "systemd-nspawn", "chroot"}) {
        if (!onPath(tool)) {
            GTEST_SKIP() << tool << " is missing (scripts/deps.sh --test installs it)";
        }
    }
    TempDir dir;
    std::string deb = makePackage(dir);
    ASSERT_TRUE(isFile(deb)) << deb;
    std::string release = shell(dir, ". /etc/os-release && printf %s \"$VERSION_CODENAME\"").out;
    if (release.empty()) {
        GTEST_SKIP() << "this machine's /etc/os-release names no Debian release to debootstrap";
    }
    // debootstrap's own default mirror unless VANT_DEBIAN_MIRROR names one.
    const char* mirror = std::getenv("VANT_DEBIAN_MIRROR");
    std::string root = dir.file("root");
    Shell made = shell(dir,
                       "debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus" +
                           dependedOn(dir, deb) + " " + release + " '" + root + "' " +
                           (mirror != nullptr ? mirror : ""),
                       {}, 300s);
    if (made.status != 0) {
        GTEST_SKIP() << "debootstrap could not make a " << release
                     << " root (is a Debian mirror reachable? VANT_DEBIAN_MIRROR names one):\n"
                     << tail(made.out);
    }
    Shell probe =
        shell(dir, "systemd-nspawn -q --register=no --keep-unit -D '" + root + "' /bin/true");
    if (probe.status != 0) {
        GTEST_SKIP() << "systemd-nspawn can't run a container on this machine:\n"
                     << tail(probe.out);
    }

    ASSERT_EQ(shell(dir, "cp '" + deb + "' '" + root + "/root/vant.deb'").status, 0);
    ASSERT_EQ(shell(dir, "mountpoint -q '" + root + "/proc'").status == 0, false)
        << "the chroot is to have no /proc";
    Shell installed = shell(dir, "chroot '" + root + "' dpkg -i /root/vant.deb");
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_NE(installed.out.find("vant: systemd is not running here: vant.service starts at the "
                                 "next boot"),
              std::string::npos)
        << installed.out;
    Shell state = shell(dir, "chroot '" + root + "' dpkg-query -W -f='${Status}' vant");
    EXPECT_EQ(state.out, "install ok installed");

    std::string booted = sourceDir() + "/tests/e2e/booted/";
    Shell prepared =
        shell(dir, "install -m 0755 '" + booted + "check.sh' '" + root + "/root/check.sh' && " +
                       "install -m 0644 '" + booted + "vant-check.service' '" + root +
                       "/etc/systemd/system/vant-check.service' && ln -s " +
                       "/etc/systemd/system/vant-check.service '" + root +
                       "/etc/systemd/system/multi-user.target.wants/vant-check.service'");
    ASSERT_EQ(prepared.status, 0) << prepared.out;
    Process boot("/usr/bin/systemd-nspawn",
                 {"-q", "--register=no", "--keep-unit", "-D", root, "--boot"}, dir.path(),
                 "nspawn");
    boot.waitExit(280s);
    std::string log = readFile(root + "/root/check.log");
    EXPECT_NE(log.find("\nDONE\n"), std::string::npos) << log << "\n"
                                                       << tail(boot.stdoutText(), 30);
    EXPECT_EQ(log.find("FAIL "), std::string::npos) << log << readFile(root + "/root/who.out");
    for (const char* step : {"started",
                             "call",
                             "reload",
                             "who",
                             "journal-stamps",
                             "journal-priority",
                             "drain",
                             "call-stays-on",
                             "drain-ends",
                             "drain-logged",
                             "drain-not-failed",
                             "remove",
                             "reinstall",
                             "running-after-reinstall",
                             "purge",
                             "install-after-purge",
                             "running-after-purge",
                             "ssh-restart",
                             "ssh-key",
                             "ssh-logged",
                             "ssh-banner"}) {
        EXPECT_NE(log.find(std::string("PASS ") + step + "\n"), std::string::npos) << step;
    }
}

// The configuration and the unit follow the prefix: /usr/local/etc and
// /usr/local/bin/vant for the default one, and so on.
TEST(PackageEndToEndTest, InstallPutsEverythingUnderThePrefix) {
    TempDir dir;
    std::string stage = dir.file("stage");
    Shell installed = shell(dir, "cmake --install '" + buildDir() + "' --prefix /opt/v15-vant",
                            {"DESTDIR=" + stage});
    ASSERT_EQ(installed.status, 0) << installed.out;
    std::string prefix = stage + "/opt/v15-vant";
    for (const char* file :
         {"/bin/vant", "/bin/vantctl", "/bin/zelbhost", "/share/man/man8/vant.8.gz",
          "/share/man/man1/zelbhost.1.gz", "/lib/systemd/system/vant.service",
          "/etc/vant/vant.conf.xml", "/etc/logrotate.d/vant",
          "/share/doc/vant/examples/standard-ports.conf.xml"}) {
        EXPECT_TRUE(isFile(prefix + file)) << file;
    }
    EXPECT_NE(readFile(prefix + "/lib/systemd/system/vant.service")
                  .find("\nExecStart=/opt/v15-vant/bin/vant -d\n"),
              std::string::npos);
    EXPECT_NE(readFile(prefix + "/lib/tmpfiles.d/vant.conf")
                  .find(" /opt/v15-vant/etc/vant/vant.conf.xml\n"),
              std::string::npos);
    Shell outside = shell(dir, "find '" + stage + "' -mindepth 1 -maxdepth 1");
    EXPECT_EQ(outside.out, stage + "/opt\n") << "nothing outside the prefix";
}

// Every element and attribute of the README's configuration table is in
// vant(8), and both pages render without a warning.
TEST(PackageEndToEndTest, ManualPagesRenderAndDocumentTheConfiguration) {
    if (!onPath("man")) {
        GTEST_SKIP() << "man is missing (scripts/deps.sh --test installs man-db)";
    }
    TempDir dir;
    std::string pages = buildDir() + "/doc/";
    ASSERT_TRUE(isFile(pages + "vant.8.gz")) << "scdoc missing at configure time?";
    std::string vant;
    for (const char* page : {"vant.8.gz", "vantctl.1.gz", "zelbhost.1.gz"}) {
        Shell shown = shell(dir, "man --warnings -l '" + pages + page + "' 2>&1 >/dev/null");
        EXPECT_EQ(shown.status, 0) << page;
        EXPECT_EQ(shown.out, "") << page;
        Shell text = shell(dir, "man -l '" + pages + page + "'", {"MANWIDTH=200"});
        EXPECT_NE(text.out.find("SYNOPSIS"), std::string::npos) << page;
        EXPECT_NE(text.out.find("EXIT STATUS"), std::string::npos) << page;
        if (std::string(page) == "vant.8.gz") {
            vant = text.out;
        }
    }
    std::string configuration = vant.substr(vant.find("CONFIGURATION"));
    configuration = configuration.substr(0, configuration.find("THE LOG"));
    std::string readme = readFile(sourceDir() + "/README.md");
    readme = readme.substr(readme.find("## The configuration file"));
    readme = readme.substr(0, readme.find("\n## ", 1));
    // Its rows: | `Element` ... | `Attribute`, `Attribute` | default | meaning |
    std::regex row("\\| `(\\w+)`[^|]*\\| ([^|]*) \\|.*");
    std::regex attribute("`(\\w+)`");
    int rows = 0;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        std::smatch cells;
        if (!std::regex_match(line, cells, row)) {
            continue;
        }
        std::string element = cells[1];
        EXPECT_NE(configuration.find("   " + element + "\n"), std::string::npos) << element;
        std::string attributes = cells[2];
        for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute), end; a != end;
             ++a) {
            EXPECT_NE(configuration.find("   " + (*a)[1].str() + "\n"), std::string::npos)
                << element << " " << (*a)[1];
            rows++;
        }
    }
    EXPECT_GE(rows, 8) << "the README's table was not found";
    // A source line that starts with a dot or a quote becomes a roff
    // request, which swallows its text without a warning.
    for (const char* source : {"/doc/vant.8.scd", "/doc/vantctl.1.scd", "/doc/zelbhost.1.scd"}) {
        std::istringstream lines(readFile(sourceDir() + source));
        for (std::string line; std::getline(lines, line);) {
            size_t first = line.find_first_not_of(" \t");
            EXPECT_TRUE(first == std::string::npos || (line[first] != '.' && line[first] != '\''))
                << source << ": " << line;
        }
    }
    for (const char* text : {"SIGUSR1", "SIGTERM", "vant.dat", "--version", "/var/lib/vant"}) {
        EXPECT_NE(vant.find(text), std::string::npos) << text;
    }
}

// `make demo`'s host joins the hub that run/vant.conf.xml gives vant, not a
// port written a second time in the Makefile: with another port there, the
// emulator's command follows.
TEST(PackageEndToEndTest, DemoTakesItsHubFromTheSampleConfiguration) {
    if (!onPath("make")) {
        GTEST_SKIP() << "make is missing";
    }
    TempDir dir;
    std::string sample = readFile(sourceDir() + "/run/vant.conf.xml");
    size_t port = sample.find("<Ipx Mode=\"Hub\" IP=\"127.0.0.1\" Port=\"2130\"/>");
    ASSERT_NE(port, std::string::npos) << sample;
    sample.replace(sample.find("2130", port), 4, "4321");
    ASSERT_EQ(shell(dir, "mkdir run && cp '" + sourceDir() + "/Makefile' .").status, 0);
    dir.write("run/vant.conf.xml", sample);
    Shell planned = shell(dir, "make -n demo BUILD=tree");
    EXPECT_NE(planned.out.find("/bin/zelbhost --hub 127.0.0.1:4321 "), std::string::npos)
        << planned.out;
}

// `make run` and `make demo` build vant and zelbhost and nothing of the
// test suite: their build command, run dry on a fresh build tree.
TEST(PackageEndToEndTest, RunAndDemoBuildOnlyThePrograms) {
    if (!onPath("make") || !onPath("ninja")) {
        GTEST_SKIP() << "make or ninja is missing";
    }
    TempDir dir;
    std::string tree = dir.file("tree");
    Shell configured = shell(dir, "cmake -S '" + sourceDir() + "' -B '" + tree + "' -G Ninja");
    ASSERT_EQ(configured.status, 0) << configured.out;
    for (const char* goal : {"run", "demo"}) {
        Shell planned =
            shell(dir, "make -n -C '" + sourceDir() + "' " + goal + " BUILD='" + tree + "'");
        ASSERT_EQ(planned.status, 0) << planned.out;
        std::smatch build;
        ASSERT_TRUE(std::regex_search(planned.out, build, std::regex("cmake --build [^\\n]*")))
            << planned.out;
        // What those targets need, as the build tree knows it.
        std::string command = build.str();
        std::smatch targets;
        ASSERT_TRUE(std::regex_search(command, targets, std::regex("--target ([^-]+)"))) << command;
        Shell dry = shell(dir, "ninja -C '" + tree + "' -t commands " + targets[1].str());
        ASSERT_EQ(dry.status, 0) << dry.out;
        EXPECT_NE(dry.out.find("-o bin/vant "), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("-o bin/zelbhost "), std::string::npos);
        EXPECT_EQ(dry.out.find("_tests"), std::string::npos) << goal << ": builds tests";
        EXPECT_EQ(dry.out.find("vantbench"), std::string::npos) << goal << ": builds the bench";
    }
}

}  // namespace
