#pragma once
// Every suite runs each test under a watchdog (Watchdog.cpp, linked into
// every suite by wt_test): a test that runs past its bound fails the suite
// there and then, naming itself, with every thread's stack printed, instead
// of hanging until the suite's time-out names nothing. The same bound holds
// each suite's set-up and tear-down, the global environments' and the end
// of the program after its last test (static destructors, exit handlers):
// a hang there is named too.
//
// The bound is generous (kDefaultTestBoundSeconds, or WT_TEST_BOUND_SECONDS
// in the suite's environment, set with wt_test's TEST_BOUND); a test that
// legitimately runs longer says so at its start:
//
//   TEST(Soak, ManyRounds) {
//       testsupport::extendTestBound(900);
//       ...
//   }

namespace testsupport {

inline constexpr double kDefaultTestBoundSeconds = 240;

// Gives the running test (or set-up, or tear-down) this many seconds from
// now, if that is more than it has.
void extendTestBound(double seconds);

} // namespace testsupport
