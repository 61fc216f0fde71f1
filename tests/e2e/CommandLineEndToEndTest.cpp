// --help and --version of both programs: answered before any configuration
// is read, so they work in an empty directory, start nothing and leave no
// log behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {

struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* wanted;  // a line the answer must hold
};

TEST(CommandLineEndToEndTest, HelpAndVersionAnswerAndExitZeroWithoutAConfiguration) {
    const std::vector<Case> cases{
        {"vant", {"--help"}, "Usage: vant [-d...]\n"},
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

}  // namespace
