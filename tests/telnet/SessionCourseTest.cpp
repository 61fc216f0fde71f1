#include "telnet/SessionCourse.h"

#include <gtest/gtest.h>

namespace {

using Phase = SessionCourse::Phase;
using Step = SessionCourse::Step;
using std::chrono::milliseconds;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

TEST(SessionCourseTest, ThePhaseFollowsWhichSidesAreOn) {
    struct Case {
        bool callerOn;
        bool hostOn;
        Phase phase;
        Step step;
    };
    const Case cases[] = {
        {true, true, Phase::Bridging, Step::Bridge},
        {true, false, Phase::HostGone, Step::CloseCaller},
        {false, true, Phase::CallerGone, Step::SendControl},
        {false, false, Phase::Closing, Step::Remove},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "caller " << c.callerOn << ", host " << c.hostOn);
        SessionCourse course;
        Phase phase = SessionCourse::phaseOf(c.callerOn, c.hostOn);
        EXPECT_EQ(phase, c.phase);
        EXPECT_EQ(course.step(phase, kStart), c.step);
    }
}

// While both sides are on, or the host's side went, no disconnect control
// is due and nothing asks the loop to come back.
TEST(SessionCourseTest, OnlyTheCallersGoingArmsTheControlTimer) {
    SessionCourse course;
    course.step(Phase::Bridging, kStart);
    course.step(Phase::HostGone, kStart);
    EXPECT_FALSE(course.controlTimerArmed());
    course.step(Phase::CallerGone, kStart);
    EXPECT_TRUE(course.controlTimerArmed());
    EXPECT_EQ(course.nextControlAt(), kStart + SessionCourse::kControlSpacing);
}

// The host is told once at once and then once a spacing, eleven times in
// all, before the circuit is closed from our side; a pass between them
// sends nothing.
TEST(SessionCourseTest, AHostThatNeverAnswersIsToldElevenTimesThenClosed) {
    SessionCourse course;
    Clock::time_point now = kStart;
    int controls = 0;
    Step step = Step::SendControl;
    for (int pass = 0; pass < 100 && step != Step::CloseCircuit; ++pass) {
        step = course.step(Phase::CallerGone, now);
        if (step == Step::SendControl) {
            ++controls;
            EXPECT_EQ(course.step(Phase::CallerGone, now), Step::WaitToControl);
            EXPECT_EQ(course.step(Phase::CallerGone, now + milliseconds(1) / 2),
                      Step::WaitToControl);
        }
        now += SessionCourse::kControlSpacing;
    }
    EXPECT_EQ(step, Step::CloseCircuit);
    EXPECT_EQ(controls, SessionCourse::kDisconnectRetries + 1);
    EXPECT_EQ(course.controlsSent(), SessionCourse::kDisconnectRetries + 1);
    // The circuit's end shows in a later pass: the session then goes.
    EXPECT_EQ(course.step(Phase::Closing, now), Step::Remove);
}

// A host that ends the call after a few controls ends the session at
// once, without waiting for the next control's time.
TEST(SessionCourseTest, AHostEndingAfterTheFirstControlsEndsTheSessionAtOnce) {
    SessionCourse course;
    EXPECT_EQ(course.step(Phase::CallerGone, kStart), Step::SendControl);
    EXPECT_EQ(course.step(Phase::CallerGone, kStart + milliseconds(1)), Step::SendControl);
    EXPECT_EQ(course.step(Phase::Closing, kStart + milliseconds(1)), Step::Remove);
    EXPECT_EQ(course.controlsSent(), 2);
}

}  // namespace
