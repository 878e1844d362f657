// Entry point of the tests on real Qt audio devices. Qt's PulseAudio backend
// keeps a process-wide engine whose stream callbacks can still run while the
// backend is torn down among the static destructors, which aborts inside
// libpulse after every test has passed. The results are final once the tests
// return, so the process ends without running that teardown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
