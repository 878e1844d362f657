/*
 * Checks the start of audio through a front and a hub on fake devices: both present, one missing,
 * none of a kind, and one that fails to start. A fixture installs a factory that builds the hub
 * around the fakes, so a test can edit a device list or make a start fail and then watch the hub,
 * its signals and the events the front recorded. Nothing here runs an event loop by itself, so
 * waiting for a delayed start, pop-up removal or device return goes through spinUntil. Two plain
 * tests cover the gate that joins two inputs and the wording of the missing-device text.
 */
#include "audio/CAudioIO.h"
#include "engine/Ckorvan.h"
#include "engine/SignalAND.h"
#include "engine/services/ServiceFactory.h"
#include "tests/audio/hub_fixtures.h"
#include "tests/support/RecordingFront.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace hubtest;
using namespace testsupport;

namespace {

// Runs Qt events until the condition holds or the time is up. The condition is evaluated once more
// at the end, so one that turns true in the last pass still counts. A condition that is always
// false makes this a fixed wait during which timers keep firing.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        previous = serviceFactory();
        // Starts empty instead of from the saved factory, so the hub is the only service set for
        // these tests.
        ServiceFactory f;
        f.createAudioHub = [this](Ckorvan *engine) {
            auto i = std::make_unique<FakeIn>();
            // The raw pointers are taken before the move below hands both fakes to the hub; they
            // are borrowed and must not be used once the hub has let go of the fakes.
            auto o = std::make_unique<FakeOut>();
            in = i.get();
            out = o.get();
            hub = new CAudioIO(nullptr, engine, std::move(i), std::move(o));
            return hub;
        };
        setServiceFactory(f);
        front = std::make_unique<RecordingFront>("Own/own@example.org");
        ASSERT_EQ(g_audioIO, hub);
        // Attached after the front is built, so the counts in the tests cover only what happens
        // from here on.
        inRunning = std::make_unique<QSignalSpy>(hub, &CAudioIO::isInRunningChanged);
        outRunning = std::make_unique<QSignalSpy>(hub, &CAudioIO::isOutRunningChanged);
    }
    void TearDown() override
    {
        // The spies watch the hub, so they go before the front is torn down.
        inRunning.reset();
        outRunning.reset();
        front.reset();
        // The installed lambda captures this fixture, so it must not stay in place after the test.
        setServiceFactory(previous);
    }
    std::vector<std::vector<std::string>> popUps() const
    {
        std::vector<std::vector<std::string>> out;
        for (const auto &e : front->eventsNamed("event_pop_up"))
            out.push_back(e.args);
        return out;
    }
    size_t kills(const std::string &name) const
    {
        size_t n = 0;
        for (const auto &e : front->eventsNamed("event_kill_pop_up"))
            n += e.args.at(0) == name;
        return n;
    }
    // Searches all recorded emissions, since a false may come before or after the true.
    static bool sawTrue(const QSignalSpy &spy)
    {
        for (const auto &args : spy)
            if (args.at(0).toBool())
                return true;
        return false;
    }
    int gates()
    {
        // processEvents does not reliably carry out deleteLater for objects, so pending deletions
        // are flushed first; otherwise a gate that has finished could still be counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return front->findChildren<SignalAND *>().size();
    }

    ServiceFactory previous;
    FakeIn *in = nullptr;
    FakeOut *out = nullptr;
    CAudioIO *hub = nullptr;
    std::unique_ptr<RecordingFront> front;
    std::unique_ptr<QSignalSpy> inRunning, outRunning;
};

// An input reports only on its first call: input2 alone gives false, its repeat gives nothing, and
// input1 then gives true, two outputs in all.
TEST(SignalANDGate, FiresOncePerInputWithTheAnd)
{
    SignalAND g;
    QSignalSpy out(&g, &SignalAND::output), yes(&g, &SignalAND::outputIsTrue), no(&g, &SignalAND::outputIsFalse);
    g.input2();
    g.input2(); // already true: nothing
    EXPECT_EQ(no.count(), 1);
    EXPECT_EQ(yes.count(), 0);
    g.input1();
    EXPECT_EQ(yes.count(), 1);
    ASSERT_EQ(out.count(), 2);
    EXPECT_FALSE(out.at(0).at(0).toBool());
    EXPECT_TRUE(out.at(1).at(0).toBool());
}

TEST_F(Startup, BothDevicesPresentStartWithoutPopUp)
{
    testing::internal::CaptureStdout();
    front->startAudio("dev A", "dev B");
    spinUntil([&] { return hub->isInRunning() && hub->isOutRunning(); }, 3000);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(popUps().empty());
    EXPECT_TRUE(hub->isInRunning());
    EXPECT_TRUE(hub->isOutRunning());
    EXPECT_EQ(inRunning->count(), 1);
    EXPECT_EQ(outRunning->count(), 1);
    // The whole text is compared, so the output device must be printed before the input device.
    EXPECT_EQ(printed, "out: dev B\n in: dev A\n");
    EXPECT_EQ(gates(), 0);
    EXPECT_TRUE(front->eventsNamed("event_notification").empty());

    // Stopping is checked without running events, so the flags and signals must change before this
    // call returns. Index 1 in each spy is the stop, after the start at index 0.
    front->stopAudio();
    EXPECT_FALSE(hub->isInRunning());
    EXPECT_FALSE(hub->isOutRunning());
    ASSERT_EQ(inRunning->count(), 2);
    EXPECT_FALSE(inRunning->at(1).at(0).toBool());
    ASSERT_EQ(outRunning->count(), 2);
    EXPECT_FALSE(outRunning->at(1).at(0).toBool());
}

TEST_F(Startup, UnpluggedInputAsksAndIsPickedUpWhenBack)
{
    // Another microphone is still listed, which selects the "different device" wording; an empty
    // list gives the "without sound" wording instead.
    in->list = QStringList{"dev B"};
    front->startAudio("dev A", "dev B");
    ASSERT_EQ(popUps().size(), 1u);
    const auto p = popUps()[0];
    EXPECT_EQ(p[0], "Default audio input device not found.\n\nPlease reconnect the device \"dev A\" or press "
                    "[Ignore] to proceed with a different device.");
    EXPECT_EQ(p[1], "Warning: Audio Input Missing");
    EXPECT_EQ(p[2], "Ignore");
    EXPECT_EQ(p[3], "<null>");
    EXPECT_EQ(p[4], "pop_up_audioIn_wait");
    EXPECT_FALSE(hub->isInRunning());
    EXPECT_FALSE(hub->isOutRunning()); // waits for both

    // Only the list changes and the fake announces nothing, so the return has to be noticed while
    // events run.
    in->list << "dev A";
    ASSERT_TRUE(spinUntil([&] { return kills("pop_up_audioIn_wait") == 1; }, 3000));
    // The devices start after the pop-up is taken away.
    spinUntil([&] { return hub->isInRunning() && hub->isOutRunning(); }, 3000);
    EXPECT_EQ(hub->currentInDevice(), "dev A");
    EXPECT_TRUE(hub->isInRunning());
    EXPECT_TRUE(hub->isOutRunning());
    EXPECT_EQ(gates(), 0);
    // The timer is gone: no further kills.
    spinUntil([] { return false; }, 700);
    EXPECT_EQ(kills("pop_up_audioIn_wait"), 1u);
}

TEST_F(Startup, NoMicrophoneIgnoreProceedsAndALaterOneIsUsed)
{
    in->list.clear();
    testing::internal::CaptureStdout();
    front->startAudio("dev A", "dev B");
    ASSERT_EQ(popUps().size(), 1u);
    EXPECT_EQ(popUps()[0][0], "No audio input device not found.\n\nPlease reconnect the device \"dev A\" or press "
                              "[Ignore] to proceed without sound.\nIf you connect any microphone later on it will "
                              "be used automatically.");
    ASSERT_TRUE(front->lastPopUpAccepted);
    front->lastPopUpAccepted();
    // Waits on the signals, because isInRunning() stays false with no microphone and waiting for
    // it would use up the full three seconds.
    spinUntil([&] { return sawTrue(*inRunning) && sawTrue(*outRunning); }, 3000);
    testing::internal::GetCapturedStdout();
    // The front gets both running signals although capture does not run.
    EXPECT_TRUE(sawTrue(*inRunning));
    EXPECT_TRUE(sawTrue(*outRunning));
    EXPECT_FALSE(hub->isInRunning());
    EXPECT_TRUE(hub->isOutRunning());

    // The name differs from the requested "dev A": after Ignore, whatever microphone appears is
    // taken.
    in->list = QStringList{"usb mic"};
    ASSERT_TRUE(spinUntil([&] { return hub->isInRunning(); }, 3000));
    EXPECT_EQ(hub->currentInDevice(), "usb mic");
    EXPECT_EQ(kills("pop_up_audioIn_wait"), 1u);
}

TEST_F(Startup, MissingOutputOnlyAsksForOutput)
{
    // Only the output is missing, so exactly one pop-up is expected.
    out->list = QStringList{"other speaker"};
    front->startAudio("dev A", "gone");
    ASSERT_EQ(popUps().size(), 1u);
    EXPECT_EQ(popUps()[0][1], "Warning: Audio Output Missing");
    EXPECT_EQ(popUps()[0][4], "pop_up_audioOut_wait");
    EXPECT_EQ(popUps()[0][0], "Default audio output device not found.\n\nPlease reconnect the device \"gone\" or "
                              "press [Ignore] to proceed with a different device.");
    // "Ignore" takes the default speaker, which starts everything.
    front->lastPopUpAccepted();
    spinUntil([&] { return hub->isInRunning() && hub->isOutRunning(); }, 3000);
    EXPECT_EQ(hub->currentOutDevice(), "other speaker");
    EXPECT_TRUE(hub->isInRunning());
    EXPECT_TRUE(hub->isOutRunning());
    ASSERT_TRUE(spinUntil([&] { return kills("pop_up_audioOut_wait") == 1; }, 3000));
}

TEST_F(Startup, DeviceThatDoesNotStartIsReported)
{
    // The device is listed but refuses to start, so the result is a notification and not a pop-up.
    in->startFails = true;
    testing::internal::CaptureStdout();
    front->startAudio("dev A", "dev B");
    spinUntil([&] { return !front->eventsNamed("event_notification").empty(); }, 3000);
    testing::internal::GetCapturedStdout();
    const auto n = front->eventsNamed("event_notification");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].args[0], "dev A audio input device is not working");
    EXPECT_EQ(n[0].args[1], "Brevonix");
    EXPECT_TRUE(hub->isOutRunning());
    // A successful start leaves no gate; here the capture input never arrives, so one remains
    // while playback runs.
    EXPECT_EQ(gates(), 1); // still waiting for capture
}

TEST(MissingDeviceText, EmptyRequestAndOutputForms)
{
    // With an empty device name the text asks to connect some device instead of quoting a name.
    // The pair true, false gives the input text with a replacement at hand; false, true gives the
    // output text with none.
    EXPECT_EQ(Ckorvan::missingAudioDeviceMessage(true, false, "").toStdString(),
              "Default audio input device not found.\n\nPlease connect a microphone or headset or press [Ignore] to "
              "proceed with a different device.");
    EXPECT_EQ(Ckorvan::missingAudioDeviceMessage(false, true, "").toStdString(),
              "No audio output device not found.\n\nPlease connect a speaker or headphones or press [Ignore] to "
              "proceed without sound.\nIf you connect any output device later on it will be used automatically.");
}

} // namespace
