// Waiting for a condition in a test: the one polling helper, so that no
// fixed sleep decides a result and no wait is without a bound.
#ifndef ZC_TESTING_WAIT_H_
#define ZC_TESTING_WAIT_H_

#include <chrono>
#include <functional>

namespace zc::testing {

// Asks `done` until it holds or `limit` has passed, pausing `pause` between
// asks; answers the last answer. The limit is generous: the machine may be
// busy, and a condition that holds ends the wait at once.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(10),
             std::chrono::milliseconds pause = std::chrono::milliseconds(5));

}  // namespace zc::testing

#endif  // ZC_TESTING_WAIT_H_
