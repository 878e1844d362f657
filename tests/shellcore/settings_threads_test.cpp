// The engine's threads read settings while the GUI thread changes them.

#include "MySettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Lets one thread read a MySettings object while another changes it, and fails if the reader meets
// a value that was not written.
TEST(MySettingsThreads, ValuesReadFromAnotherThreadWhileTheGuiWrites)
{
    MySettings s;
    std::atomic<bool> run{true};
    std::atomic<bool> sawBadRate{false};
    std::atomic<bool> sawBadAddress{false};
    std::thread reader([&] {
        while (run.load()) {
            // Rates start at 320 here, so a lower value, or the fallback -1, means a broken read.
            if (s.intValue(QStringLiteral("Bit Rate"), -1) < 320)
                sawBadRate = true;
            const QString addr = s.value(QStringLiteral("Proxy Address")).toString();
            if (!addr.isEmpty() && !addr.startsWith(QLatin1String("proxy")))
                sawBadAddress = true;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        s.setBitRate(320 + i);
        s.setProxyAddr(QStringLiteral("proxy%1.example").arg(i));
    }
    run = false;
    reader.join();
    EXPECT_FALSE(sawBadRate);
    EXPECT_FALSE(sawBadAddress);
    // The last pass writes 320 + 1999.
    EXPECT_EQ(2319, s.intValue(QStringLiteral("Bit Rate"), -1));
}
