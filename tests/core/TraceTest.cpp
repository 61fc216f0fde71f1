#include "core/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "support/TempDir.h"

namespace {

// The process's trace sent to a file of a private directory for one test,
// and back to standard output after it.
class TraceTest : public testing::Test {
  protected:
    void SetUp() override {
        Trace::process().flushAll();
        ASSERT_TRUE(Trace::process().toFile(path().c_str()));
    }
    void TearDown() override { Trace::process().close(); }

    std::string path() const { return dir.file("trace.log"); }
    std::string written() const { return dir.read("trace.log"); }

    TempDir dir;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(TraceTest, LinesWaitForTheirThreadsFlush) {
    trace("CIRX-SEND: Circuit: %d, Seq: %d, DATA, Size: %d\n", 3, 7, 512);
    Trace::process().line("[%d] Connection: %s\n", 1, "127.0.0.1");
    EXPECT_EQ(written(), "") << "a line went out before its loop's pass ended";
    Trace::process().flush();
    EXPECT_EQ(written(),
              "CIRX-SEND: Circuit: 3, Seq: 7, DATA, Size: 512\n[1] Connection: 127.0.0.1\n");
}

TEST_F(TraceTest, LongLinesStayWhole) {
    std::string name(3000, 'n');
    trace("[%d] Connection: %s\n", 5, name.c_str());
    Trace::process().flush();
    EXPECT_EQ(written(), "[5] Connection: " + name + "\n");
}

// Threads tracing as circuit workers do: each pass a DATA and its ACK,
// handed on at the end of the pass or, with `flushEachPass` false, only
// when the buffer is large and when the thread ends.
void traceFromThreads(int threadCount, int passes, bool flushEachPass) {
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++) {
        threads.emplace_back([t, passes, flushEachPass] {
            for (int pass = 0; pass < passes; pass++) {
                trace("CIRX-RECV: Circuit: %d, Seq: %d, Data, Size: %d\n", t, pass, 512);
                trace("CIRX-SEND: Circuit: %d, Seq: %d, ACK for %d\n", t, pass, pass);
                if (flushEachPass && pass + 1 < passes) {
                    Trace::process().flush();
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Every line arrived whole, once, and in its own thread's order.
void expectWholeLinesInOrder(const std::string& text, int threadCount, int passes) {
    std::map<int, int> next;
    int lines = 0;
    for (const std::string& line : linesOf(text)) {
        int circuit = -1, seq = -1, size = -1, acked = -1;
        char tail = 0;
        if (std::sscanf(line.c_str(), "CIRX-RECV: Circuit: %d, Seq: %d, Data, Size: %d%c", &circuit,
                        &seq, &size, &tail) == 3) {
            EXPECT_EQ(seq, next[circuit]) << line;
        } else if (std::sscanf(line.c_str(), "CIRX-SEND: Circuit: %d, Seq: %d, ACK for %d%c",
                               &circuit, &seq, &acked, &tail) == 3) {
            EXPECT_EQ(seq, next[circuit]) << line;
            EXPECT_EQ(acked, seq) << line;
            next[circuit]++;
        } else {
            ADD_FAILURE() << "torn line: " << line;
        }
        lines++;
    }
    EXPECT_EQ(lines, 2 * threadCount * passes);
    for (int t = 0; t < threadCount; t++) {
        EXPECT_EQ(next[t], passes) << "circuit " << t;
    }
}

// A thread that ends without a flush of its own still has its last lines
// handed on.
TEST_F(TraceTest, LinesOfManyThreadsNeverRunIntoEachOther) {
    traceFromThreads(8, 300, true);
    expectWholeLinesInOrder(written(), 8, 300);
}

// A pipe (the usual standard output of a service or a test) takes a write
// whole only up to a limit, and larger writes of several threads are mixed
// when the reader lags: buffers of 16 KiB, from threads that write at once
// to a slow reader, must still arrive as whole lines.
TEST_F(TraceTest, LargeBuffersOfManyThreadsStayWholeLinesThroughAPipe) {
    std::string fifo = dir.file("trace.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::yield();
        }
        ::close(fd);
    });
    ASSERT_TRUE(Trace::process().toFile(fifo.c_str()));
    traceFromThreads(8, 1000, false);
    Trace::process().close();  // the reader sees the end of the pipe
    reader.join();
    expectWholeLinesInOrder(received, 8, 1000);
}

TEST_F(TraceTest, ABusyPassHandsItsLinesOnWithoutWaitingForItsEnd) {
    for (int i = 0; i < 2000; i++) {
        trace("ZELB-SEND: Line: %d, Seq: %d, DATA, Size: %d\n", 1, i, 512);
    }
    std::string early = written();
    EXPECT_FALSE(early.empty()) << "some 80 KB of lines held by one thread";
    EXPECT_EQ(early.back(), '\n') << "handed on in the middle of a line";
    Trace::process().flush();
    EXPECT_EQ(linesOf(written()).size(), 2000u);
}

TEST_F(TraceTest, OffWritesNothingAndAFileThatCannotBeOpenedChangesNothing) {
    trace("before\n");
    Trace::process().off();
    EXPECT_TRUE(Trace::process().isOff());
    trace("while off\n");
    Trace::process().flush();
    ASSERT_TRUE(Trace::process().toFile(path().c_str()));
    EXPECT_FALSE(Trace::process().toFile(dir.file("no/such/dir/trace.log").c_str()));
    trace("after\n");
    Trace::process().flush();
    // The pending line went where the trace went once it was handed on.
    EXPECT_EQ(written(), "after\n");
}

// The log's echo and the trace share standard output in the program; a
// trace line and a log line from the same thread keep their order.
TEST_F(TraceTest, LogEchoComesAfterTheTraceLinesBeforeIt) {
    std::FILE* echo = std::fopen(path().c_str(), "a");
    ASSERT_NE(echo, nullptr);
    setvbuf(echo, nullptr, _IOLBF, 0);
    Log log;
    log.setEcho(echo);
    trace("IPX: Tunnel hub on UDP 127.0.0.1:213\n");
    log.write(4, "Running on %s", "Linux");
    trace("[1] Connection: 127.0.0.1\n");
    Trace::process().flush();
    std::fclose(echo);
    std::vector<std::string> lines = linesOf(written());
    ASSERT_EQ(lines.size(), 3u) << written();
    EXPECT_EQ(lines[0], "IPX: Tunnel hub on UDP 127.0.0.1:213");
    EXPECT_NE(lines[1].find("Running on Linux"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[1] Connection: 127.0.0.1");
}

}  // namespace
