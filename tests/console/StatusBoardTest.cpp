/*
 * Exercises a status board that several threads share: setters and byte counters write to it, a
 * console-style reader takes the counts, and snapshot copies the whole state out. Callers name
 * host lines from 1 to 96, while the getters and the snapshot index slots from 0, so line n is
 * found at slot n - 1. One lock guards the data. A reader that uses the pointers from the getters
 * has to hold it through lockForDrawing and unlockAfterDrawing, whereas a snapshot is a copy that
 * needs no lock afterwards.
 */
#include "console/StatusBoard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Which slots differ from a fresh board's.
std::string changedSlots(const StatusBoard& board) {
    std::string slots;
    for (int s = 0; s < StatusBoard::kLines; ++s) {
        if (board.getLineActive(s) != 0 || board.getLinePeer(s)[0] != '\0' ||
            board.getLineSendSeq(s) != 0 || board.getLineRecvSeq(s) != 0) {
            slots += std::to_string(s) + " ";
        }
    }
    return slots;
}

TEST(StatusBoardTest, LineSettersTakeHostLinesOneToNinetySix) {
    struct Case {
        int line;
        const char* slots;
    };
    // The last case is the smallest int, spelled as a subtraction because 2147483648 does not fit
    // an int. Computing line - 1 before the range check would overflow on it.
    for (Case c : {Case{0, ""}, Case{1, "0 "}, Case{96, "95 "}, Case{97, ""}, Case{-1, ""},
                   Case{-2147483647 - 1, ""}}) {
        for (int setter = 0; setter < 4; ++setter) {
            // Each setter gets a fresh board, so a slot written by one cannot hide a stray write
            // by another.
            StatusBoard board;
            switch (setter) {
                case 0:
                    board.setLineActive(c.line, 1);
                    break;
                case 1:
                    board.setLinePeer(c.line, "peer");
                    break;
                case 2:
                    board.setLineSendSeq(c.line, 7);
                    break;
                default:
                    board.setLineRecvSeq(c.line, 7);
                    break;
            }
            EXPECT_EQ(changedSlots(board), c.slots) << "line " << c.line << " setter " << setter;
        }
    }
}

TEST(StatusBoardTest, PeerTextIsCutTo255AndReplacedWhole) {
    StatusBoard board;
    std::string long300(300, 'x');
    board.setLinePeer(5, long300.c_str());
    EXPECT_EQ(std::string(board.getLinePeer(4)), std::string(255, 'x'));

    board.setLinePeer(5, "ab");
    const char* peer = board.getLinePeer(4);
    EXPECT_STREQ(peer, "ab");
    // The 253 characters left over from the long text must be gone too, not just cut off by a
    // terminator after "ab", so the rest of the buffer is checked byte by byte.
    for (int i = 2; i < StatusBoard::kPeerSize; ++i) {
        ASSERT_EQ(peer[i], '\0') << "old text left at " << i;
    }
}

TEST(StatusBoardTest, LastSapKeepsAtMost63Characters) {
    struct Case {
        size_t given, kept;
    };
    // The limit lies between 63 and 64: 63 characters still fit whole, and from 64 on the text is
    // cut to 63, leaving one byte for the terminator.
    for (Case c : {Case{48, 48}, Case{63, 63}, Case{64, 63}, Case{70, 63}, Case{0, 0}}) {
        StatusBoard board;
        std::string name(c.given, 'S');
        board.setLastSap(name.c_str());
        EXPECT_EQ(std::strlen(board.getLastSap()), c.kept) << c.given;
    }
}

TEST(StatusBoardTest, ByteCountsWrapAndAreTakenOnce) {
    StatusBoard board;
    // The counter is 32 bits wide: 0xFFFFFFFF + 3 wraps to 2. Taking a count also sets it back to
    // zero, so the second take finds nothing.
    board.addBytesIn(0xFFFFFFFFu);
    board.addBytesIn(3);
    board.addBytesOut(10);
    board.addBytesOut(20);
    EXPECT_EQ(board.takeBytesIn(), 2u);
    EXPECT_EQ(board.takeBytesIn(), 0u);
    EXPECT_EQ(board.takeBytesOut(), 30u);
    EXPECT_EQ(board.takeBytesOut(), 0u);
}

TEST(StatusBoardTest, ResetClearsAllButTheSapPicture) {
    StatusBoard board;
    // Each field gets a value other than its initial one, so a field that reset forgets shows up
    // below. The loop time of 2^40 also needs more than 32 bits.
    board.setLastSap("ZELB");
    board.setSapServerCount(4);
    board.setLinePeer(96, "someone");
    board.setLineActive(96, 1);
    board.setLineSendSeq(96, 1);
    board.setLineRecvSeq(96, 1);
    board.setTotalConnections(65535);
    board.setLastSession(2);
    board.setNextSession(3);
    board.setCallsLostDown(4);
    board.setCallsLostBusy(5);
    board.setThreadCount(6);
    board.setLoopTime(1ull << 40);
    board.addBytesIn(7);
    board.addBytesOut(8);

    board.reset();
    EXPECT_STREQ(board.getLastSap(), "ZELB");
    EXPECT_EQ(board.getSapServerCount(), 4);
    EXPECT_EQ(changedSlots(board), "");
    // The values set above are all positive, so one that survived the reset would make the sum
    // differ from zero.
    EXPECT_EQ(board.getTotalConnections() + board.getLastSession() + board.getNextSession() +
                  board.getCallsLostDown() + board.getCallsLostBusy() + board.getThreadCount(),
              0);
    EXPECT_EQ(board.getLoopTime(), 0u);
    EXPECT_EQ(board.takeBytesIn() + board.takeBytesOut(), 0u);
    EXPECT_FALSE(board.isDrawing());
}

// The redraw takes the lock again inside its drawing span; a writer on
// another thread must wait for the whole span and then go through.
TEST(StatusBoardTest, TakeInsideDrawingLockDoesNotBlockAndWritersWait) {
    StatusBoard board;
    board.addBytesOut(5);
    board.lockForDrawing();
    EXPECT_TRUE(board.isDrawing());

    std::atomic<bool> added{false};
    std::thread writer([&] {
        board.addBytesOut(40);
        added.store(true);
    });
    // This thread already holds the lock and takes it again here. A lock that its owner cannot
    // take twice would hang at this call. The writer's 40 must not be in the result yet.
    EXPECT_EQ(board.takeBytesOut(), 5u);
    EXPECT_EQ(board.takeBytesIn(), 0u);
    EXPECT_FALSE(added.load()) << "a writer got in while the board was held for drawing";
    // The unlock has to come before the join: the writer waits for the lock, so joining first
    // would never return.
    board.unlockAfterDrawing();
    writer.join();

    EXPECT_TRUE(added.load());
    EXPECT_FALSE(board.isDrawing());
    EXPECT_EQ(board.takeBytesOut(), 40u);
}

// A reader holding the drawing lock never sees a peer text half written.
TEST(StatusBoardTest, PeerTextIsNeverSeenHalfWritten) {
    StatusBoard board;
    // The two texts differ in both letter and length, so a mixture of them, or one with the wrong
    // end, equals neither. The first is stored before the writer starts, so an empty text is never
    // a valid reading here.
    const std::string first(200, 'a');
    const std::string second(120, 'b');
    board.setLinePeer(1, first.c_str());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            board.setLinePeer(1, (i % 2 ? first : second).c_str());
        }
    });
    for (int i = 0; i < 2000; ++i) {
        board.lockForDrawing();
        // The text is copied while the lock is held, because getLinePeer returns a pointer and the
        // writer may change what it points to right after the unlock.
        std::string seen = board.getLinePeer(0);
        board.unlockAfterDrawing();
        ASSERT_TRUE(seen == first || seen == second) << seen;
    }
    stop.store(true);
    writer.join();
}

// The console's taking of the byte counts leaves the running totals, which
// a second reader works from, alone; a snapshot holds both kinds of line
// data and the SAP list.
TEST(StatusBoardTest, SnapshotCopiesTheBoardAndKeepsRunningTotals) {
    StatusBoard board;
    board.addBytesIn(100);
    board.addBytesOut(7);
    // Taking the 100 empties the console's count but not the running total, so after 20 more the
    // snapshot must show 120. The 7 bytes out are taken after the snapshot, which shows that the
    // snapshot does not consume them.
    EXPECT_EQ(board.takeBytesIn(), 100u);
    board.addBytesIn(20);
    board.setLinePeer(4, "caller.example");
    board.setLineActive(4, 1);
    board.setLineCaller(4, "192.0.2.1", 1234);
    board.setLineCaller(0, "ignored", 1);
    board.setLineCaller(97, "ignored", 1);
    board.setSessionCount(3);
    board.setSapRegistered(true);
    StatusSnapshot s = board.snapshot();
    EXPECT_EQ(s.bytesInTotal, 120u);
    EXPECT_EQ(s.bytesOutTotal, 7u);
    EXPECT_EQ(board.takeBytesOut(), 7u);
    EXPECT_STREQ(s.lines[3].peer, "caller.example");
    EXPECT_STREQ(s.lines[3].address, "192.0.2.1");
    EXPECT_EQ(s.lines[3].since, 1234);
    EXPECT_EQ(s.lines[3].active, 1);
    EXPECT_EQ(s.sessions, 3);
    EXPECT_TRUE(s.sapRegistered);
    for (int slot = 0; slot < StatusBoard::kLines; ++slot) {
        if (slot != 3) {
            EXPECT_EQ(s.lines[slot].address[0], '\0') << slot;
        }
    }
}

// The telnet listener takes IPv6 callers too: the longest address text
// reaches the web status whole.
TEST(StatusBoardTest, SnapshotKeepsTheLongestCallerAddressWhole) {
    // This text has 45 characters, six groups of four hex digits with their colons and a full
    // dotted IPv4 part, so the address field needs at least 46 bytes with the terminator.
    const char* longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
    StatusBoard board;
    board.setLineCaller(1, "2001:db8:85a3:1234:5678:8a2e:370:7334", 1);
    board.setLineCaller(96, longest, 1);
    StatusSnapshot s = board.snapshot();
    EXPECT_STREQ(s.lines[0].address, "2001:db8:85a3:1234:5678:8a2e:370:7334");
    EXPECT_STREQ(s.lines[95].address, longest);
}

TEST(StatusBoardTest, SapHostsKeepTheFirstSixteenAndCountAll) {
    StatusBoard board;
    StatusSnapshot::SapHost hosts[20];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(hosts[i].name, sizeof hosts[i].name, "HOST%d", i);
        hosts[i].hops = static_cast<uint16_t>(i);
    }
    std::memset(hosts[1].name, 'x', sizeof hosts[1].name);  // no end of its own
    // Twenty hosts are offered for sixteen places: the count still says 20, so a reader of
    // sapHosts must bound its index by the array and not by sapHostCount.
    board.setSapHosts(hosts, 20);
    StatusSnapshot s = board.snapshot();
    EXPECT_EQ(s.sapHostCount, 20);
    EXPECT_STREQ(s.sapHosts[15].name, "HOST15");
    EXPECT_EQ(s.sapHosts[15].hops, 15);
    EXPECT_EQ(std::strlen(s.sapHosts[1].name), sizeof hosts[1].name - 1);
    board.setSapHosts(hosts, 0);
    EXPECT_EQ(board.snapshot().sapHostCount, 0);
}

// A snapshot is taken in one hold of the lock: never a peer text half
// written, nor a line's text from one write and its address from another.
TEST(StatusBoardTest, SnapshotIsNeverHalfWritten) {
    StatusBoard board;
    const std::string first(200, 'a');
    const std::string second(120, 'b');
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            board.setLinePeer(1, (i % 2 ? first : second).c_str());
            board.addBytesIn(1);
        }
    });
    // The running total can only grow while the writer adds, so each snapshot must show at least
    // the value of the one before. An empty peer text is allowed here because nothing was stored
    // before the writer started.
    uint64_t before = 0;
    for (int i = 0; i < 2000; ++i) {
        StatusSnapshot s = board.snapshot();
        std::string seen = s.lines[0].peer;
        ASSERT_TRUE(seen.empty() || seen == first || seen == second) << seen;
        ASSERT_GE(s.bytesInTotal, before);
        before = s.bytesInTotal;
    }
    stop.store(true);
    writer.join();
}

// Each kind keeps its first slot; one beyond the slots is dropped rather
// than overwriting another's count, and a long name is cut, not overrun.
TEST(StatusBoardTest, SessionsByKindKeepTheirOrderAndBound) {
    StatusBoard board;
    board.setKindSessions("telnet", 3);
    board.setKindSessions("ssh", 1);
    // A known kind is updated in its own slot, 3 becoming 2, and a null kind takes no slot. That
    // leaves slots 2 and 3 for "web" and "longerthanroom", and "fifth" finds none free.
    board.setKindSessions("telnet", 2);
    board.setKindSessions(nullptr, 9);
    for (const char* more : {"web", "longerthanroom", "fifth"}) {
        board.setKindSessions(more, 7);
    }
    StatusSnapshot s = board.snapshot();
    ASSERT_EQ(s.kindCount, StatusSnapshot::kKinds);
    EXPECT_STREQ(s.kinds[0].kind, "telnet");
    EXPECT_EQ(s.kinds[0].sessions, 2);
    EXPECT_STREQ(s.kinds[1].kind, "ssh");
    EXPECT_EQ(s.kinds[1].sessions, 1);
    EXPECT_STREQ(s.kinds[3].kind, "longert");
    board.setLineCaller(2, "192.0.2.1", 5, "ssh");
    EXPECT_STREQ(board.snapshot().lines[1].kind, "ssh");
}

}  // namespace
