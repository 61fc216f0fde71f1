// --help and --version of both programs: answered before any configuration
// is read, so they work in an empty directory, start nothing and leave no
// log behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Net.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/VantConfig.h"

using namespace std::chrono_literals;

namespace {

struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* wanted;  // a line the answer must hold
};

TEST(CommandLineEndToEndTest, HelpAndVersionAnswerAndExitZeroWithoutAConfiguration) {
    const std::vector<Case> cases{
        {"vant", {"--help"}, "Usage: vant [-d...] [--config FILE]\n"},
        {"vant", {"--help", "-d"}, "       vant --help | --version\n"},
        {"vant", {"--version"}, "vant 0.2.8a\n"},
        {"zelbhost", {"--help"}, "usage: zelbhost [--hub HOST:PORT"},
        {"zelbhost", {"--lines", "4", "--version"}, "zelbhost 0.2.8a\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Process run(Process::binary(c.program), c.args, dir.path());
        std::string shown = std::string(c.program) + " " + c.args[0];
        EXPECT_EQ(run.waitExit(10s), 0) << shown << "\n" << run.stderrText();
        EXPECT_NE(run.stdoutText().find(c.wanted), std::string::npos) << shown << "\n"
                                                                      << run.stdoutText();
        EXPECT_EQ(run.stderrText(), "") << shown;
        EXPECT_FALSE(dir.exists("vant.log")) << shown;
        EXPECT_FALSE(dir.exists("vant.dat")) << shown;
    }
}

// Only the first argument asks: later ones are ignored, as every argument
// after the first is, and so the run reads its configuration (and here
// finds none).
TEST(CommandLineEndToEndTest, HelpAfterTheFirstArgumentIsIgnored) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-d", "--help"}, std::vector<std::string>{"-x", "--version"},
          std::vector<std::string>{"-help"}}) {
        TempDir dir;
        Process vant(Process::binary("vant"), args, dir.path());
        EXPECT_EQ(vant.waitExit(10s), 255) << args[0];
        EXPECT_NE(vant.stderrText().find("FATAL: unable to open config file"), std::string::npos)
            << args[0];
        EXPECT_EQ(vant.stdoutText().find("Usage"), std::string::npos) << args[0];
    }
}

// --config reads the file named, and nothing else moves: the log and the
// connection count stay in the working directory, beside a vant.conf.xml
// that is not read.
TEST(CommandLineEndToEndTest, ConfigOptionReadsThatFileAndKeepsTheRestInTheWorkingDirectory) {
    TempDir dir;
    uint16_t port = freeTcpPort();
    dir.write("vant.conf.xml", "<Vant><Log Level=\"nonsense\"");  // would not parse
    ASSERT_EQ(::mkdir(dir.file("etc").c_str(), 0755), 0);
    dir.write("etc/elsewhere.xml", vantConfig(port));
    Process vant(Process::binary("vant"), {"-d", "--config", "etc/elsewhere.xml"}, dir.path());
    ASSERT_TRUE(vant.waitForOutput("Running ...", 20s)) << vant.stdoutText() << vant.stderrText();
    TcpClient caller;
    EXPECT_TRUE(caller.connect(port, 10s));
    caller.close();
    vant.signal(SIGTERM);
    EXPECT_EQ(vant.waitExit(20s), 0) << vant.stderrText();
    EXPECT_TRUE(dir.exists("vant.log"));
    EXPECT_TRUE(dir.exists("vant.dat"));
    EXPECT_FALSE(dir.exists("etc/vant.log"));
    EXPECT_FALSE(dir.exists("etc/vant.dat"));
}

// A --config that names no readable file ends the run, even with a good
// vant.conf.xml in the working directory.
TEST(CommandLineEndToEndTest, ConfigOptionWithoutAFileEndsTheRun) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Case> cases{
        {{"-d", "--config", "missing.xml"}, "FATAL: unable to open config file"},
        {{"-d", "--config"}, "FATAL: --config needs the name of a configuration file"},
        {{"--config="}, "FATAL: --config needs the name of a configuration file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("vant.conf.xml", vantConfig(freeTcpPort()));
        Process vant(Process::binary("vant"), c.args, dir.path());
        EXPECT_EQ(vant.waitExit(10s), 255) << c.args.back();
        EXPECT_NE(vant.stderrText().find(c.error), std::string::npos) << c.args.back() << "\n"
                                                                      << vant.stderrText();
        EXPECT_FALSE(dir.exists("vant.log")) << c.args.back();
    }
}

}  // namespace
