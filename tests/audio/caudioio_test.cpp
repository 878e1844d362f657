/*
 * Drives a CAudioIO through its public calls and checks what comes out on the other side. Captured
 * blocks go in through putInSamples and mixed blocks are pulled with getOutSamples, while the
 * effects are read from Qt signals, sent messages, front events and a recorder log. The Hub
 * fixture builds the hub on test devices and a recording front, and TestClock lets the
 * time-dependent tests step 40 ms per block without waiting. The hub also works with globals such
 * as SoundOut, m_avf and g_recording, so each fixture test has to leave them empty for the next.
 */
#include "audio/CAudioIO.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "tests/audio/hub_fixtures.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"
#include "tests/support/TestClock.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace hubtest;
using namespace testsupport;

namespace {

// Fills one 640-sample block, 40 ms at 16 kHz, with a 440 Hz tone. A block holds 17.6 periods, so
// repeating it with the same phase0 makes a jump at each seam; the tests here need only its
// loudness. The amplitude must stay within the range of short.
void fillSine(short *b, double amplitude, int phase0 = 0)
{
    for (int i = 0; i < 640; ++i)
        b[i] = short(amplitude * std::sin((phase0 + i) * 2 * M_PI * 440.0 / 16000.0));
}

class Hub : public ::testing::Test
{
protected:
    // The front has to exist, and m_korvan has to point at it, before the hub is built on it.
    void SetUp() override
    {
        clr_numlist("Own/own@example.org");
        front = std::make_unique<RecordingFront>("Own/own@example.org");
        m_korvan = front.get();
        h = std::make_unique<TestHub>(front.get());
    }
    // Order matters: the globals let go of the test's receivers, player and recorder first, then
    // the hub goes while its front is still alive. m_korvan is cleared before the front is freed,
    // so it never points at a deleted object.
    void TearDown() override
    {
        g_recording.take();
        m_avf.take();
        SoundOut.clear();
        h.reset();
        m_korvan = nullptr;
        front.reset();
        clr_numlist("Own/own@example.org");
    }
    CAudioIO &hub() { return *h->hub; }
    // Flattens each voice event to "number:state", for example "0:true" for the own voice, so that
    // a whole history can be compared in one expectation.
    std::vector<std::string> voiceEvents()
    {
        std::vector<std::string> out;
        for (const auto &e : front->eventsNamed("event_voice_activity"))
            out.push_back(e.args.at(0) + ":" + e.args.at(1));
        return out;
    }

    std::unique_ptr<RecordingFront> front;
    // Declared after front, so it is also destroyed first should TearDown not have reset it.
    std::unique_ptr<TestHub> h;
};

// Pins the meta-object as Qt code and QML see it: names, signatures, access and order. Adding,
// removing or moving a signal, slot, invokable or property in CAudioIO needs the same change in
// these tables.
TEST(HubMetaObject, PropertiesSignalsSlotsAndInvokablesInOrder)
{
    const QMetaObject &mo = CAudioIO::staticMetaObject;
    EXPECT_STREQ(mo.className(), "CAudioIO");
    const std::vector<std::pair<QMetaMethod::MethodType, const char *>> methods = {
        {QMetaMethod::Signal, "inDevicesChanged(QStringList)"},
        {QMetaMethod::Signal, "currInDeviceChanged(QString)"},
        {QMetaMethod::Signal, "outDevicesChanged(QStringList)"},
        {QMetaMethod::Signal, "currOutDeviceChanged(QString)"},
        {QMetaMethod::Signal, "inVolumeChanged(double)"},
        {QMetaMethod::Signal, "outVolumeChanged(double)"},
        {QMetaMethod::Signal, "newInVolumeChanged(double)"},
        {QMetaMethod::Signal, "newOutVolumeChanged(double)"},
        {QMetaMethod::Signal, "inPowerChanged(double)"},
        {QMetaMethod::Signal, "outPowerChanged(double)"},
        {QMetaMethod::Signal, "isInRunningChanged(bool)"},
        {QMetaMethod::Signal, "isOutRunningChanged(bool)"},
        {QMetaMethod::Slot, "startAudioIn()"},
        {QMetaMethod::Slot, "stopAudioIn()"},
        {QMetaMethod::Slot, "startAudioOut()"},
        {QMetaMethod::Slot, "stopAudioOut()"},
        {QMetaMethod::Slot, "rescanInDevices()"},
        {QMetaMethod::Slot, "rescanOutDevices()"},
        {QMetaMethod::Slot, "setQuality(int)"},
        {QMetaMethod::Slot, "setSending(bool)"},
        {QMetaMethod::Slot, "newInVolume(double)"},
        {QMetaMethod::Slot, "newOutVolume(double)"},
        {QMetaMethod::Method, "setInPower(double)"},
        {QMetaMethod::Method, "setOutPower(double)"},
        {QMetaMethod::Method, "p_newInVolume(double)"},
        {QMetaMethod::Method, "p_newOutVolume(double)"},
    };
    // The offset skips what is inherited from QObject. The count is asserted first because the
    // loop below uses the table's size to index the class's own methods.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), int(methods.size()));
    for (size_t i = 0; i < methods.size(); ++i) {
        QMetaMethod m = mo.method(mo.methodOffset() + int(i));
        EXPECT_EQ(m.methodType(), methods[i].first) << i;
        EXPECT_EQ(m.methodSignature().toStdString(), methods[i].second) << i;
        // Entries 0 to 11 are signals, 12 to 21 slots and 22 to 25 invokables; only the last two,
        // the p_ ones, are private.
        const bool isPrivate = i >= 24;
        EXPECT_EQ(m.access(), isPrivate ? QMetaMethod::Private : QMetaMethod::Public) << i;
    }
    struct Prop {
        const char *name, *type, *notify;
        bool writable;
    };
    const std::vector<Prop> props = {
        {"inDevices", "QStringList", "inDevicesChanged", false},
        {"currentInDevice", "QString", "currInDeviceChanged", true},
        {"outDevices", "QStringList", "outDevicesChanged", false},
        {"currentOutDevice", "QString", "currOutDeviceChanged", true},
        {"inVolume", "double", "inVolumeChanged", true},
        {"outVolume", "double", "outVolumeChanged", true},
        {"inPower", "double", "inPowerChanged", true},
        {"outPower", "double", "outPowerChanged", true},
        {"isInRunning", "bool", "isInRunningChanged", false},
        {"isOutRunning", "bool", "isOutRunningChanged", false},
    };
    ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), int(props.size()));
    for (size_t i = 0; i < props.size(); ++i) {
        QMetaProperty p = mo.property(mo.propertyOffset() + int(i));
        EXPECT_STREQ(p.name(), props[i].name);
        EXPECT_STREQ(p.typeName(), props[i].type);
        EXPECT_EQ(p.notifySignal().name().toStdString(), props[i].notify);
        EXPECT_EQ(p.isWritable(), props[i].writable) << p.name();
        EXPECT_TRUE(p.isReadable() && p.isScriptable() && p.isStored() && p.isDesignable());
    }
}

// Walks one hub through a sequence in which each step depends on the state left by the one before,
// so the spy counts are running totals and the steps cannot be reordered freely.
TEST_F(Hub, ControlsEmitOnlyOnRealChanges)
{
    QSignalSpy inRunning(&hub(), &CAudioIO::isInRunningChanged);
    QSignalSpy inDevice(&hub(), &CAudioIO::currInDeviceChanged);
    QSignalSpy inVolume(&hub(), &CAudioIO::inVolumeChanged);
    QSignalSpy power(&hub(), &CAudioIO::inPowerChanged);

    // Stopping what does not run: true, silent.
    EXPECT_TRUE(hub().stopAudioIn());
    EXPECT_EQ(inRunning.count(), 0);

    // A failed selection keeps the device that is selected.
    ASSERT_TRUE(hub().setCurrentInDevice("dev B"));
    EXPECT_FALSE(hub().setCurrentInDevice("unplugged"));
    EXPECT_EQ(hub().property("currentInDevice").toString(), "dev B");
    // Two selections were tried but only the successful one signalled.
    ASSERT_EQ(inDevice.count(), 1);
    EXPECT_EQ(inDevice.at(0).at(0).toString(), "dev B");

    // Volume writes while stopped are ignored.
    hub().setProperty("inVolume", 0.5);
    EXPECT_EQ(inVolume.count(), 0);

    // Starting twice starts the device once.
    EXPECT_TRUE(hub().startAudioIn());
    EXPECT_TRUE(hub().startAudioIn());
    EXPECT_EQ(h->in->starts, 1);
    ASSERT_EQ(inRunning.count(), 1);
    EXPECT_TRUE(inRunning.at(0).at(0).toBool());
    EXPECT_TRUE(hub().property("isInRunning").toBool());

    hub().setProperty("inVolume", 0.5);
    ASSERT_EQ(inVolume.count(), 1);
    EXPECT_DOUBLE_EQ(hub().property("inVolume").toDouble(), 0.5);

    hub().setInPower(0.25);
    // The same level again must not signal, which keeps the count at one.
    hub().setInPower(0.25);
    EXPECT_EQ(power.count(), 1);

    EXPECT_TRUE(hub().stopAudioIn());
    ASSERT_EQ(inRunning.count(), 2);
    EXPECT_FALSE(inRunning.at(1).at(0).toBool());

    // A device that cannot start leaves the flag clear.
    h->out->startFails = true;
    // Asserted so that the false returned by startAudioOut comes from the failing start and not
    // from a refused selection.
    ASSERT_TRUE(hub().setCurrentOutDevice(""));
    EXPECT_FALSE(hub().startAudioOut());
    EXPECT_FALSE(hub().isOutRunning());
}

// Volume reports may come from a foreign thread, but their signals must be emitted on the thread
// the hub lives on. The test calls from a std::thread, then shows that nothing arrives until this
// thread's event loop runs.
TEST_F(Hub, VolumeReportsFromDeviceThreadsArriveOnTheHubThread)
{
    QSignalSpy reports(&hub(), &CAudioIO::newInVolumeChanged);
    QThread *seenOn = nullptr;
    // A direct connection runs the lambda on whichever thread emits, so seenOn shows the emitting
    // thread. A queued one would end up on the hub's thread in any case and prove nothing.
    QObject::connect(&hub(), &CAudioIO::newOutVolumeChanged, &hub(),
                     [&](double) { seenOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::thread device([&] {
        hub().newInVolume(0.0); // equal to the stored 0.0: nothing
        hub().newInVolume(0.7);
        hub().newOutVolume(0.3);
    });
    // Joining first makes the zero below meaningful: the calls have all returned, so a signal
    // emitted directly would already have been counted.
    device.join();
    EXPECT_EQ(reports.count(), 0); // queued, not yet delivered
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.count(), 1);
    EXPECT_DOUBLE_EQ(reports.at(0).at(0).toDouble(), 0.7);
    EXPECT_EQ(seenOn, hub().thread());
    hub().newInVolume(0.7); // the stored value again
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.count(), 1);
}

// Checks the layout of the voice message and its 16-bit millisecond stamp. The header takes 12
// bytes: type 18 with three zero bytes, the sender's id at offset 4, and at offset 8 a word with
// the payload length in the low half and the stamp in the high half.
TEST_F(Hub, Message18BytesAndStampWrap)
{
    SentMessages sent;
    TestClock clock(5000);
    short block[640];
    fillSine(block, 8000);
    hub().putInSamples(block, 640); // not sending: coded, not sent
    EXPECT_TRUE(sent.all().empty());
    hub().setSending(true);
    // 1640 blocks are just enough to wrap the stamp. Block i carries i * 40 modulo 65536: block
    // 1638 gives 65520, and block 1639 gives 65560 - 65536 = 24.
    for (int i = 0; i < 1640; ++i) {
        clock.advance(40);
        hub().putInSamples(block, 640);
    }
    const auto msgs = sent.all();
    ASSERT_EQ(msgs.size(), 1640u);
    const uint32_t ownId = crc_of_num(0);
    // A zero id would let the comparison below pass on a field that was never filled in.
    ASSERT_NE(ownId, 0u);
    // The first two messages show the start and the step, the last two the values on either side
    // of the wrap.
    for (size_t i : {size_t(0), size_t(1), size_t(1638), size_t(1639)}) {
        const std::string &m = msgs[i];
        ASSERT_GT(m.size(), 12u);
        EXPECT_EQ(uint8_t(m[0]), 18);
        EXPECT_EQ(m[1] | m[2] | m[3], 0);
        EXPECT_EQ(word(m, 4), ownId);
        EXPECT_EQ(word(m, 8) & 0xFFFF, m.size() - 12) << i;
    }
    EXPECT_EQ(word(msgs[0], 8) >> 16, 0u);
    EXPECT_EQ(word(msgs[1], 8) >> 16, 40u);
    EXPECT_EQ(word(msgs[1638], 8) >> 16, 65520u);
    EXPECT_EQ(word(msgs[1639], 8) >> 16, 24u);
}

// Follows the own-voice flag through a rise, a fall, a second rise and a forced fall. The hold
// times are measured on the test clock, so the number of blocks fed is what decides each step.
TEST_F(Hub, OwnVoiceHysteresis)
{
    SentMessages sent;
    TestClock clock(100000);
    hub().setSending(true);
    short loud[640], quiet[640] = {};
    fillSine(loud, 12000);
    // Each entry: blocks of loud (true) or digital silence, 40 ms apart.
    auto feed = [&](bool isLoud, int blocks) {
        for (int i = 0; i < blocks; ++i) {
            clock.advance(40);
            hub().putInSamples(isLoud ? loud : quiet, 640);
        }
    };
    feed(true, 3);
    ASSERT_EQ(voiceEvents(), std::vector<std::string>({"0:true"}));
    // A fall needs 1000 ms since the rise: 24 blocks (960 ms) are too few.
    feed(false, 24);
    EXPECT_EQ(voiceEvents().size(), 1u);
    // Silence now lasts 26 * 40 = 1040 ms, which is past the limit whichever of the loud blocks
    // caused the rise.
    feed(false, 2);
    ASSERT_EQ(voiceEvents(), std::vector<std::string>({"0:true", "0:false"}));
    // A rise needs more than 200 ms since the fall.
    feed(true, 4); // 160 ms
    EXPECT_EQ(voiceEvents().size(), 2u);
    feed(true, 2);
    ASSERT_EQ(voiceEvents().size(), 3u);
    // Switching sending off while speaking: silent on the next block.
    hub().setSending(false);
    // This block comes at most 80 ms after the rise, so the fall it causes does not wait for the
    // 1000 ms.
    feed(true, 1);
    EXPECT_EQ(voiceEvents(), std::vector<std::string>({"0:true", "0:false", "0:true", "0:false"}));
    feed(true, 2);
    EXPECT_EQ(voiceEvents().size(), 4u);
}

// The level is taken from the peak of the samples and published on every fourth block, with a
// signal only if it changed. The cases run in order on one hub: the first three each change the
// level, and the final 0 repeats the 0.0 left by -5 and stays silent.
TEST_F(Hub, MetersPublishEveryFourthBlockOnChange)
{
    QSignalSpy levels(&hub(), &CAudioIO::outPowerChanged);
    auto member = std::make_shared<FakeAudioReceiver>(1);
    SoundOut.set(1, member);
    short out[640];
    struct Case {
        short peak;
        double level;
    } cases[] = {{32767, 0.99999}, {3641, 0.301}, {-5, 0.0}, {0, 0.0}};
    int expected = 0;
    double last = 0.0;
    for (const Case &c : cases) {
        // For a negative peak the whole frame is filled with it, since zeros around it would
        // become the largest sample and hide the case.
        std::fill(std::begin(member->frame), std::end(member->frame), short(c.peak < 0 ? c.peak : 0));
        member->frame[100] = c.peak;
        // Three blocks must leave the signal count as it was; the fourth, below, completes the
        // group.
        for (int b = 0; b < 3; ++b)
            hub().getOutSamples(out, 640);
        EXPECT_EQ(levels.count(), expected);
        hub().getOutSamples(out, 640);
        if (std::fabs(c.level - last) > 1e-12)
            ++expected;
        ASSERT_EQ(levels.count(), expected) << c.peak;
        EXPECT_NEAR(hub().outPower(), c.level, 1e-4) << c.peak;
        last = hub().outPower();
    }
    EXPECT_DOUBLE_EQ(meterLevel(0), 0.0);

    // The input meter works the same way on captured blocks.
    QSignalSpy inLevels(&hub(), &CAudioIO::inPowerChanged);
    short in[640] = {};
    // A single sample among zeros is enough to give 0.301, the same level as in the output case,
    // which an average would not.
    in[7] = 3641;
    for (int b = 0; b < 4; ++b)
        hub().putInSamples(in, 640);
    ASSERT_EQ(inLevels.count(), 1);
    EXPECT_NEAR(inLevels.at(0).at(0).toDouble(), 0.301, 1e-3);
}

// Stands in for a video file's sound: adds 100 to each sample of the mix and returns whatever
// answer the test has set.
class FakePlayer : public IVideoFilePlayer
{
public:
    int answer = 1;
    int getAudioFrame(int *mix) override
    {
        for (int i = 0; i < 640; ++i)
            mix[i] += 100;
        return answer;
    }
};

// Members are summed in a wider type and limited once at the end: 10 * -4000 = -40000 becomes
// -32768, while 99 * 300 = 29700 passes unchanged. The second half checks how each answer of the
// file player turns into front events.
TEST_F(Hub, MixSaturatesAndFileSoundComesFirst)
{
    struct Case {
        int members;
        short value;
        short expected;
    } cases[] = {{2, 30000, 32767}, {2, -30000, -32768}, {10, -4000, -32768}, {99, 300, 29700}, {99, 400, 32767}};
    short out[640];
    for (const Case &c : cases) {
        // Receivers left from the case before would otherwise be mixed into this one.
        SoundOut.clear();
        std::vector<std::shared_ptr<FakeAudioReceiver>> members;
        for (int s = 1; s <= c.members; ++s) {
            members.push_back(std::make_shared<FakeAudioReceiver>(s));
            std::fill(std::begin(members.back()->frame), std::end(members.back()->frame), c.value);
            SoundOut.set(s, members.back());
        }
        hub().getOutSamples(out, 640);
        EXPECT_EQ(out[0], c.expected) << c.members << " x " << c.value;
        EXPECT_EQ(out[639], c.expected);
    }
    SoundOut.clear();
    auto player = std::make_shared<FakePlayer>();
    m_avf.set(player);
    hub().getOutSamples(out, 640);
    // With no members set, the output is the player's sound alone.
    EXPECT_EQ(out[5], 100);
    EXPECT_EQ(front->eventsNamed("tickVideoplayTime").size(), 1u);
    // A negative answer reports the end on each pull, hence two events for two calls.
    player->answer = -1;
    hub().getOutSamples(out, 640);
    hub().getOutSamples(out, 640);
    EXPECT_EQ(front->eventsNamed("event_videofile_ended").size(), 2u);
    player->answer = 0;
    hub().getOutSamples(out, 640);
    // Still one tick, from the first pull: neither -1 nor 0 may add another.
    EXPECT_EQ(front->eventsNamed("tickVideoplayTime").size(), 1u);
}

// The rate is reported once per 60 packets. The first window spans only 59 gaps of 40 ms, so 9600
// * 8 / 2360 gives 32.5 kbit/s.
TEST_F(Hub, SentRateWindowOf60Packets)
{
    TestClock clock(1000);
    for (int i = 0; i < 60; ++i) {
        hub().SendRatesAudio(160);
        clock.advance(40);
    }
    // The very first packet only records its time: 9600 bytes in 2360 ms.
    auto infos = front->eventsNamed("setAudioInfo");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].args[0], "32.5kbit/s");
    for (int i = 0; i < 60; ++i) {
        hub().SendRatesAudio(160);
        clock.advance(40);
    }
    infos = front->eventsNamed("setAudioInfo");
    // This window runs from the packet that closed the previous one, so it has 60 gaps: 9600 * 8 /
    // 2400 = 32.0 kbit/s.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1].args[0], "32.0kbit/s");
}

// The recorder gets the microphone outside a conference even when not sending, and inside one only
// while sending. A muted block still makes a call with no data, which keeps the recording in step.
// In the log, 1280 is 640 samples of two bytes.
TEST_F(Hub, RecorderTapFollowsSendingInAConference)
{
    auto rec = std::make_shared<FakeRecorder>();
    g_recording.set(rec);
    short block[640] = {};
    hub().putInSamples(block, 640); // no conference: the microphone is recorded
    ASSERT_GT(set_cname("Peer/peer@example.org"), 0);
    hub().putInSamples(block, 640); // muted in a conference: pacing only
    hub().setSending(true);
    hub().putInSamples(block, 640);
    EXPECT_EQ(rec->log.entries(), std::vector<std::string>({"0:1280", "0:0:null", "0:1280"}));
}

} // namespace
