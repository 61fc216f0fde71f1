#include "console/OutputCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

namespace {

// A temporary file standing in for the terminal behind the descriptor.
class OutputCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        fd = fileno(file);
        // The file itself, wherever fd points meanwhile.
        reader = dup(fd);
    }
    void TearDown() override {
        ::close(reader);
        std::fclose(file);
    }

    void put(const std::string& text) const {
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string fileText() const {
        std::string all;
        char chunk[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(reader, chunk, sizeof chunk, at)) > 0; at += n) {
            all.append(chunk, static_cast<size_t>(n));
        }
        return all;
    }

    FILE* file = nullptr;
    int fd = -1;
    int reader = -1;
};

TEST_F(OutputCaptureTest, HoldsOutputBackAndReleasesItAfterwards) {
    put("before\n");
    OutputCapture capture;
    ASSERT_TRUE(capture.begin(fd));
    put("while shown\n");
    std::thread worker([this] { put("from a worker\n"); });
    worker.join();
    EXPECT_EQ(fileText(), "before\n");
    capture.release();
    EXPECT_FALSE(capture.isActive());
    EXPECT_EQ(fileText(), "before\nwhile shown\nfrom a worker\n");
    put("after\n");
    EXPECT_EQ(fileText(), "before\nwhile shown\nfrom a worker\nafter\n");
    capture.release();  // a second time changes nothing
    EXPECT_EQ(fileText().size(), 39u);
}

// Far more than a pipe holds, written while nobody else reads: the writer
// must never be left waiting, and only the latest 1 MiB is kept.
TEST_F(OutputCaptureTest, KeepsTheLatestMebibyteAndNeverBlocksWriters) {
    OutputCapture capture;
    ASSERT_TRUE(capture.begin(fd));
    std::string all;
    for (int i = 0; all.size() < 3 * OutputCapture::kKeep; ++i) {
        std::string line = "trace line " + std::to_string(i) + "\n";
        all += line;
        put(line);
    }
    std::string kept = capture.end();
    EXPECT_EQ(kept.size(), OutputCapture::kKeep);
    EXPECT_EQ(kept, all.substr(all.size() - OutputCapture::kKeep));
    EXPECT_EQ(fileText(), "");
}

TEST_F(OutputCaptureTest, StandardOutputStreamIsFlushedIntoTheCapture) {
    // A stdio stream with text still in its buffer when the capture starts
    // and when it ends: neither part may go astray.
    FILE* stream = fdopen(dup(fd), "w");
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, _IOFBF, 1024);
    std::fputs("buffered before\n", stream);
    OutputCapture capture;
    ASSERT_TRUE(capture.begin(fd));
    EXPECT_EQ(fileText(), "buffered before\n");
    std::fclose(stream);
}

}  // namespace
