#pragma once
// Waiting in a test for what the event loop brings about (a dialog shown, a list filled, a window
// closed). Qt's QTRY_VERIFY/QTRY_COMPARE only leave the function when the time runs out and
// GoogleTest records nothing, so a test would pass without checking anything; these wait with
// QTest::qWaitFor and, when the time runs out, record a failure naming the condition. The time
// given is that of a quiet machine, scaled to this one (ScaledMs in TestSupport.h). The ASSERT
// forms also leave the function (a helper using them must be followed in its caller by
// `if (HasFatalFailure()) return;`); the EXPECT forms go on.

#include "tests/support/TestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pelinor::test {

// QTest's text of a value (a QString, a QSize, a number) for a failure message.
template <typename T>
std::string WaitText(const T& value) {
  std::unique_ptr<char[]> text(QTest::toString(value));
  return text ? std::string(text.get()) : std::string("(no text)");
}

}  // namespace pelinor::test

#define PELINOR_WAIT_FOR_(condition, ms, fail)                                                    \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                   \
  if (const int pelinor_wait_ms_ = ::pelinor::test::ScaledMs(ms);                                 \
      QTest::qWaitFor([&]() -> bool { return static_cast<bool>(condition); }, pelinor_wait_ms_)) { \
  } else                                                                                          \
    fail() << "waited " << pelinor_wait_ms_ << " ms, in vain, for " #condition

#define PELINOR_WAIT_EQ_(actual, expected, ms, fail)                                              \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                                                   \
  if (const int pelinor_wait_ms_ = ::pelinor::test::ScaledMs(ms);                                 \
      QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, pelinor_wait_ms_)) {       \
  } else                                                                                          \
    fail() << "waited " << pelinor_wait_ms_ << " ms, in vain, for " #actual " == " #expected    \
           << ": still "                                                                          \
           << ::pelinor::test::WaitText(actual) << ", expected " << ::pelinor::test::WaitText(expected)

// Waits up to ms milliseconds (scaled) for condition to hold; fails the test (and returns) when it does not.
#define ASSERT_EVENTUALLY(condition, ms) PELINOR_WAIT_FOR_(condition, ms, GTEST_FAIL)
#define EXPECT_EVENTUALLY(condition, ms) PELINOR_WAIT_FOR_(condition, ms, ADD_FAILURE)
// Waits up to ms milliseconds (scaled) for actual == expected; the failure shows the last value.
#define ASSERT_EVENTUALLY_EQ(actual, expected, ms) PELINOR_WAIT_EQ_(actual, expected, ms, GTEST_FAIL)
#define EXPECT_EVENTUALLY_EQ(actual, expected, ms) PELINOR_WAIT_EQ_(actual, expected, ms, ADD_FAILURE)
