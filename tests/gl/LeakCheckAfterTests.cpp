// Sanitizer builds of the in-process GL tests: the leak check runs right after
// the last test, while the GL driver's worker threads are idle. At process
// exit those threads are being torn down, and the leak checker, which stops
// every thread to scan it, has been seen to crash on one that was exiting.
// The check is the same; it only runs earlier (and not again at exit).
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAfterTests : public ::testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};

::testing::Environment* const g_leakCheck =
    ::testing::AddGlobalTestEnvironment(new LeakCheckAfterTests);

}  // namespace
