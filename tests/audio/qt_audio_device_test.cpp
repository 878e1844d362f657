// The Qt device threads on the machine's PulseAudio server: a null sink and
// its monitor source (tools/start-services.sh).
#include "audio/AudioFormatChoice.h"
#include "audio/CAudioIO.h"
#include "audio/QtAudioIn.h"
#include "audio/QtAudioOut.h"
#include "engine/services/ServiceFactory.h"
#include "tests/audio/hub_fixtures.h"
#include "tests/support/RecordingFront.h"

#include <QAudioDeviceInfo>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>

using namespace hubtest;

namespace {

class CountingPort : public IAudioBlockPort
{
public:
    std::atomic<int> in{0}, out{0};
    bool putInSamples(short *, int count) override
    {
        if (count == 640)
            in.fetch_add(1);
        return true;
    }
    bool getOutSamples(short *block, int count) override
    {
        for (int i = 0; i < count; ++i)
            block[i] = short((i % 40) * 500);
        out.fetch_add(1);
        return true;
    }
};

bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Qt's backend connects to the sound server once per process and never
// tries again when that connect is refused (a server slow to accept on a
// loaded machine), so the tests first wait until the server answers.
void waitForSoundServer()
{
    QElapsedTimer t;
    t.start();
    while (std::system("pactl info >/dev/null 2>&1") != 0 && t.elapsed() < 10000)
        usleep(50 * 1000);
}

bool haveDevices()
{
    static const bool waited = (waitForSoundServer(), true);
    (void)waited;
    app();
    return !QAudioDeviceInfo::availableDevices(QAudio::AudioInput).isEmpty()
           && !QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty();
}

TEST(DeviceFormat, ChoiceFollowsWhatTheDeviceOffers)
{
    struct Case {
        const char *what;
        DeviceFormatOffer offer;
        int rate, channels;
        bool resample;
    } cases[] = {
        {"16 kHz mono", {true, {8000, 16000}, {1, 2}, 16000}, 16000, 1, false},
        {"16 kHz stereo only", {false, {16000, 48000}, {2}, 48000}, 16000, 2, false},
        {"44.1 and 48 kHz mono", {false, {44100, 48000}, {1}, 48000}, 44100, 1, true},
        {"48 kHz only", {false, {48000}, {1, 2}, 48000}, 48000, 1, true},
        {"22.05 before 44.1", {false, {44100, 22050}, {1}, 48000}, 22050, 1, true},
        {"32 kHz first", {false, {44100, 22050, 32000}, {1}, 48000}, 32000, 1, true},
        {"no rate list", {false, {}, {1}, 44100}, 44100, 1, true},
        {"smallest channel count", {false, {16000}, {6, 2, 4}, 16000}, 16000, 2, false},
        {"no channel list", {false, {16000}, {}, 16000}, 16000, 0, false},
    };
    for (const Case &c : cases) {
        const DeviceFormatChoice got = chooseDeviceFormat(c.offer);
        EXPECT_EQ(got.sampleRate, c.rate) << c.what;
        EXPECT_EQ(got.channels, c.channels) << c.what;
        EXPECT_EQ(got.resample, c.resample) << c.what;
    }
}

TEST(QtDevices, CaptureAndPlaybackRunOnTheServer)
{
    if (!haveDevices())
        GTEST_SKIP() << "no PulseAudio devices";
    CountingPort port;
    QtAudioIn in(nullptr, &port);
    QtAudioOut out(nullptr, &port);
    EXPECT_FALSE(in.setVolume(0.5)); // not running
    EXPECT_EQ(in.getVolume(), 0.0);
    ASSERT_TRUE(in.selectDevice(""));
    ASSERT_TRUE(out.selectDevice(""));
    const QString mic = in.getCurrDevice();
    EXPECT_FALSE(mic.isEmpty());
    EXPECT_TRUE(in.getDevices().contains(mic));
    EXPECT_FALSE(in.selectDevice("no such device"));
    EXPECT_EQ(in.getCurrDevice(), mic);

    ASSERT_TRUE(out.startAudio());
    ASSERT_TRUE(in.startAudio());
    EXPECT_TRUE(spinUntil([&] { return port.in >= 5 && port.out >= 5; }, 10000))
        << "in " << port.in << " out " << port.out;

    EXPECT_TRUE(out.setVolume(0.5));
    EXPECT_TRUE(spinUntil([&] { return std::abs(out.getVolume() - 0.5) < 0.01; }, 3000)) << out.getVolume();
    // The same device again: no restart.
    EXPECT_TRUE(in.selectDevice(mic));
    EXPECT_TRUE(in.isRunning());

    EXPECT_TRUE(in.stopAudio(1000));
    EXPECT_FALSE(in.isRunning());
    EXPECT_FALSE(in.setVolume(0.2));
    EXPECT_EQ(in.getVolume(), 0.0);
    // Once stopped, no block comes any more (how many were on their way
    // when the stop began depends on the machine's load).
    const int stopped = port.in;
    EXPECT_FALSE(spinUntil([&] { return port.in != stopped; }, 300)) << port.in - stopped << " blocks after the stop";
    out.stopAudio(); // returns at once; the destructor waits
}

// A device thread held up longer than the stop waits is waited for, never
// cut off: cancelled inside the sound server's library it can bring the
// process down.
TEST(QtDevices, AThreadSlowToEndIsWaitedForNotCutOff)
{
    if (!haveDevices())
        GTEST_SKIP() << "no PulseAudio devices";
    struct SlowPort : IAudioBlockPort {
        std::atomic<bool> hold{false}, holding{false}, done{false};
        bool putInSamples(short *, int) override { return true; }
        bool getOutSamples(short *block, int count) override
        {
            std::fill(block, block + count, short(0));
            if (hold.exchange(false)) {
                holding = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                done = true;
            }
            return true;
        }
    } port;
    QtAudioOut out(nullptr, &port);
    ASSERT_TRUE(out.selectDevice(""));
    ASSERT_TRUE(out.startAudio());
    port.hold = true;
    ASSERT_TRUE(spinUntil([&] { return port.holding.load(); }, 10000));
    EXPECT_TRUE(out.stopAudio(1000));
    EXPECT_TRUE(port.done) << "the device thread was cut off in its work";
    EXPECT_FALSE(out.isRunning());
}

TEST(QtDevices, HubOnRealDevices)
{
    if (!haveDevices())
        GTEST_SKIP() << "no PulseAudio devices";
    CAudioIO hub(nullptr, nullptr);
    ASSERT_TRUE(hub.setCurrentInDevice(""));
    ASSERT_TRUE(hub.setCurrentOutDevice(""));
    ASSERT_TRUE(hub.startAudioOut());
    ASSERT_TRUE(hub.startAudioIn());
    EXPECT_FALSE(hub.inDevices().isEmpty());
    // A device switch while running restarts on the new device.
    const QString current = hub.currentOutDevice();
    for (const QString &d : hub.outDevices())
        if (d != current && hub.setCurrentOutDevice(d)) {
            // The new device starts on the device's own time; a loaded machine
            // takes longer.
            EXPECT_TRUE(spinUntil([&] { return static_cast<QtAudioOut *>(hub.outputDevice())->isRunning(); }, 5000));
            break;
        }
    EXPECT_TRUE(hub.stopAudioIn());
    EXPECT_TRUE(hub.stopAudioOut());
}

// Notes when the pop-up is closed: the device start that follows it keeps
// the event loop busy, so polling would see the close late.
class TimedFront : public testsupport::RecordingFront
{
public:
    TimedFront() : RecordingFront("Own/own@example.org") {}
    void event_kill_pop_up(const char *name) override
    {
        if (closedAfterMs < 0)
            closedAfterMs = sinceLoad.isValid() ? sinceLoad.elapsed() : 0;
        RecordingFront::event_kill_pop_up(name);
    }
    QElapsedTimer sinceLoad;
    qint64 closedAfterMs = -1;
};

// A source that appears after the start-up: the pop-up opens, and loading
// the source closes it with the next re-check.
TEST(QtDevices, LateSourceClosesTheMissingDevicePopUp)
{
    if (!haveDevices() || std::system("pactl info >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PulseAudio server";
    // A sine source delivers at once; a fresh null sink's monitor first
    // delivers after its 2 s block.
    const std::string sourceName = "brevonix_late_" + std::to_string(getpid());
    const QString source = QString::fromStdString(sourceName);
    ServiceFactory previous = serviceFactory();
    ServiceFactory f;
    f.createAudioHub = [](Ckorvan *engine) { return new CAudioIO(nullptr, engine); };
    setServiceFactory(f);
    {
        TimedFront front;
        front.startAudio(source, "");
        const auto popUps = front.eventsNamed("event_pop_up");
        ASSERT_EQ(popUps.size(), 1u);
        EXPECT_EQ(popUps[0].args[4], "pop_up_audioIn_wait");
        std::FILE *p = popen(("pactl load-module module-sine-source source_name=" + sourceName).c_str(), "r");
        ASSERT_TRUE(p);
        char module[32] = {};
        const bool loaded = std::fgets(module, sizeof module, p) != nullptr;
        pclose(p);
        ASSERT_TRUE(loaded);
        front.sinceLoad.start();
        const bool closed = spinUntil([&] { return !front.eventsNamed("event_kill_pop_up").empty(); }, 5000);
        std::printf("pop-up closed %lld ms after the source was loaded\n", static_cast<long long>(front.closedAfterMs));
        EXPECT_TRUE(closed);
        // One re-check period, with room for a loaded machine.
        EXPECT_LT(front.closedAfterMs, 1500);
        EXPECT_EQ(g_audioIO->currentInDeviceName(), source);
        EXPECT_TRUE(spinUntil([&] { return g_audioIO->isInRunning(); }, 5000));
        front.stopAudio();
        std::system(("pactl unload-module " + std::string(module) + " >/dev/null 2>&1").c_str());
    }
    setServiceFactory(previous);
}

} // namespace
