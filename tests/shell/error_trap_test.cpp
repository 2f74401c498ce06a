// The trap of the main operations: the exact "Application Error" text, the
// line it names, and that the operation goes on after a failure.

#include "shell/error_trap.h"

#include <gtest/gtest.h>

#include <QString>
#include <stdexcept>

#include "support/scripted_desktop.h"

namespace {

// Every trap in these tests gets this location; it ends in a blank, so "at line" follows it after
// one space.
const QString kLocation = QStringLiteral("in Pellgrave2021/08/31.Form1.PushButton3_Click ");

// Written out piece by piece, so a fault in the shared builder shows here.
QString Expected(const QString& description, const QString& line) {
    return description + QStringLiteral("\r\n") + kLocation + QStringLiteral("at line ") + line +
           QStringLiteral("\r\rPlease email screenshot of this message to ") +
           shell::SupportAddress();
}

// Makes a step fail with a description the test chooses, through the trap's own error type.
void Fail(const char* what) {
    throw shell::TrapError(QString::fromLatin1(what));
}

TEST(ErrorTrap, FailingStepIsReportedExactlyAndTheNextStepRuns) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    bool nextRan = false;

    // A step that succeeds shows nothing, so the failing one below gives the only box.
    trap.Do(100, [] {});
    trap.Do(102, [] { Fail("Type mismatch"); });
    trap.Do(104, [&] { nextRan = true; });

    ASSERT_EQ(desktop.shown.size(), 1u);
    const testsupport::Shown& box = desktop.shown[0];
    EXPECT_EQ(box.kind, testsupport::Shown::Kind::Message);
    EXPECT_EQ(box.text, Expected(QStringLiteral("Type mismatch"), QStringLiteral("102")));
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, shell::MessageIcon::Warning);
    EXPECT_TRUE(nextRan);
}

TEST(ErrorTrap, AnyStandardExceptionGivesItsMessage) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    // A standard exception outside TrapError still reaches the box, with its own message as the
    // description.
    trap.Do(100, [] { throw std::out_of_range("Subscript out of range"); });
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, Expected(QStringLiteral("Subscript out of range"), "100"));
}

TEST(ErrorTrap, TwoFailuresGiveTwoBoxesWithTheirOwnLines) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    bool reachedEnd = false;

    trap.Do(100, [] { Fail("First"); });
    trap.Do(102, [] {});
    // The second box names 104, the line of its own step, not the first failure's 100.
    trap.Do(104, [] { Fail("Second"); });
    trap.Do(106, [&] { reachedEnd = true; });

    ASSERT_EQ(desktop.shown.size(), 2u);
    EXPECT_EQ(desktop.shown[0].text, Expected(QStringLiteral("First"), "100"));
    EXPECT_EQ(desktop.shown[1].text, Expected(QStringLiteral("Second"), "104"));
    EXPECT_TRUE(reachedEnd);
}

TEST(ErrorTrap, FailingConditionIsReportedAndRunsTheBody) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    bool bodyRan = false;

    // A condition that throws is reported at its line and then counts as true, so the body below
    // runs.
    if (trap.If(100, []() -> bool {
            Fail("Overflow");
            return false;
        }))
        trap.Do(102, [&] { bodyRan = true; });

    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, Expected(QStringLiteral("Overflow"), "100"));
    EXPECT_TRUE(bodyRan);
}

TEST(ErrorTrap, ConditionThatHoldsOrNotDecidesSilently) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    // A condition that returns normally passes its value straight through, with no box.
    EXPECT_TRUE(trap.If(100, [] { return true; }));
    EXPECT_FALSE(trap.If(102, [] { return false; }));
    EXPECT_TRUE(desktop.shown.empty());
}

TEST(ErrorTrap, FailureBeforeAnyNumberedLineReportsLineZero) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    trap.Do(0, [] { Fail("Object required"); });
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, Expected(QStringLiteral("Object required"), "0"));
}

TEST(ErrorTrap, UnnumberedStepReportsTheLastNumber) {
    testsupport::ScriptedDesktop desktop;
    shell::Trap trap(desktop, kLocation);
    trap.Do(100, [] {});
    trap.Do(104, [] {});
    // An unnumbered step fails under the last number the trap saw, so the text names 104.
    trap.Do(0, [] { Fail("Division by zero"); });
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].text, Expected(QStringLiteral("Division by zero"), "104"));
}

}  // namespace
