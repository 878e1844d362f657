#include "audio/AudioDec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "audio/CSpeechCodec.h"
#include "audio/g722.h"
#include "audio_tools.h"
#include "engine/Ckorvan.h"
#include "engine/services/MediaDrops.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/TestClock.h"

namespace {

using Packet = std::vector<unsigned char>;
using Block = std::vector<short>;

const std::vector<short>& speech() {
    static const std::vector<short> s = audiotest::espeak_speech(
        "Welcome back. The network team reports that the new links are stable, and the "
        "audio tests passed on every site last night.");
    return s;
}

std::vector<Packet> speex_packets(int quality = -1) {
    CSpeechCodec codec;
    if (quality >= 0) codec.SetQuality(quality);
    std::vector<Packet> out;
    const std::vector<short>& s = speech();
    char buf[1988];
    for (size_t i = 0; i + 640 <= s.size(); i += 640) {
        std::vector<short> block(s.begin() + i, s.begin() + i + 640);
        int n = codec.Encode(block.data(), nullptr, buf, sizeof buf);
        out.emplace_back(buf, buf + n);
    }
    return out;
}

std::vector<Packet> g722_packets(const std::vector<short>& pcm) {
    g722_state st;
    g722_reset_encoder(&st);
    std::vector<Packet> out;
    for (size_t i = 0; i + 320 <= pcm.size(); i += 320) {
        Packet p(160);
        g722_encode(&pcm[i], p.data(), 320, &st);
        out.push_back(p);
    }
    return out;
}

const std::vector<Packet>& speexSpeech() {
    static const std::vector<Packet> p = speex_packets();
    return p;
}

// Which blocks differ, as text ("" when none), to keep failures readable.
std::string differingBlocks(const std::vector<Block>& a, const std::vector<Block>& b) {
    std::string out;
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); k++)
        if (a[k] != b[k]) out += std::to_string(k) + (std::all_of(a[k].begin(), a[k].end(), [](short v) { return v == 0; }) ? "(silent) " : " ");
    return out;
}

bool silent(const Block& b) {
    return std::all_of(b.begin(), b.end(), [](short v) { return v == 0; });
}

// Drives one decoder like the network and playback threads would: before
// block k the packets scheduled for k arrive, then one block is pulled and
// the clock moves 40 ms.
struct Delivery {
    bool sip = false;
    unsigned short stamp;
    Packet data;
};

class AudioDecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(speech().size(), 32000u) << "espeak-ng gave no speech"; }

    std::vector<Block> play(AudioDec& dec, const std::map<int, std::vector<Delivery>>& schedule, int blocks) {
        std::vector<Block> out;
        for (int k = 0; k < blocks; k++) {
            auto it = schedule.find(k);
            if (it != schedule.end())
                for (const Delivery& d : it->second) {
                    Packet copy = d.data;
                    if (d.sip)
                        dec.AddSIPBuffer(copy.data(), int(copy.size()), d.stamp);
                    else
                        dec.AddBuffer(copy.data(), int(copy.size()), d.stamp);
                }
            short* f = dec.GetFrame();
            out.emplace_back(f, f + 640);
            clock.advance(40);
        }
        return out;
    }

    // Speex packet n at block n + lead (the first `lead` blocks wait), stamps
    // base + 40 n; `edit` may change the schedule.
    std::map<int, std::vector<Delivery>> steady(int count, unsigned short base, int lead = 3) {
        std::map<int, std::vector<Delivery>> s;
        for (int n = 0; n < count; n++)
            s[std::max(0, n - lead)].push_back({false, static_cast<unsigned short>(base + 40 * n), speexSpeech()[n]});
        return s;
    }

    testsupport::TestClock clock{5000};
};

// The 16-bit stamp difference is read modulo 65536: up to 16368 ms below the
// previous stamp is a late packet, anything else a step forward.
TEST(AudioDecStamps, StepIsReadModuloTheCounter) {
    struct Case {
        unsigned short previous, stamp;
        int step;
    } cases[] = {
        {65500, 20, 56},         // across the wrap
        {1000, 960, -40},        // late packet
        {20, 65500, -56},        // late packet from just before the wrap
        {1000, 41000, 40000},    // a member resuming after a long pause
        {40000, 100, 25636},     // a wrap
        {30000, 10000, 45536},   // more than 16368 below: a wrap
        {16368, 0, -16368},      // the latest a packet can be
        {16369, 0, 49167},       // one more: a wrap
        {0, 40, 40},
        {100, 100, 0},           // duplicate
        {0, 32768, 32768},
    };
    for (const Case& c : cases) EXPECT_EQ(AudioDec::stampStep(c.stamp, c.previous), c.step) << c.previous << "->" << c.stamp;
}

// Index of the loudest packet in the middle of the speech: its loss must show.
int loudPacket() {
    const std::vector<short>& s = speech();
    int best = 20;
    double bestPower = 0;
    for (int n = 20; n < int(s.size() / 640) - 20; n++) {
        double p = audiotest::power(&s[640 * n], 640);
        if (p > bestPower) bestPower = p, best = n;
    }
    return best;
}

// A bursty network: every fourth pull brings the next four packets, ahead
// of their turn. Any order inside a burst must play exactly like in order.
TEST_F(AudioDecTest, ReorderingInsideTheWindowChangesNothing) {
    const int n = 96;
    auto bursts = [&](int order) {
        std::map<int, std::vector<Delivery>> s;
        for (int p = 0; p < n; p++)
            s[std::max(0, (p / 4 - 1) * 4)].push_back({false, static_cast<unsigned short>(40 * p), speexSpeech()[p]});
        for (auto& [k, list] : s) {
            if (order == 1) std::reverse(list.begin(), list.end());
            if (order == 2) std::rotate(list.begin(), list.begin() + 1, list.end());
            if (order == 3 && list.size() >= 4) std::swap(list[1], list[3]);
        }
        return s;
    };
    AudioDec inOrder(nullptr, 1);
    std::vector<Block> expected = play(inOrder, bursts(0), n + 5);
    for (int order = 1; order <= 3; order++) {
        AudioDec dec(nullptr, 1);
        EXPECT_EQ(differingBlocks(play(dec, bursts(order), n + 5), expected), "") << "order " << order;
    }
}

TEST_F(AudioDecTest, LostPacketIsOneBlockOfSilence) {
    const int n = int(speexSpeech().size());
    const int lost = loudPacket();
    AudioDec full(nullptr, 1);
    std::vector<Block> ref = play(full, steady(n, 0), n + 3);

    auto schedule = steady(n, 0);
    for (auto& [k, list] : schedule)
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Delivery& d) { return d.stamp == 40 * lost; }),
                   list.end());
    AudioDec dec(nullptr, 1);
    std::vector<Block> out = play(dec, schedule, n + 3);

    int block = -1;
    for (int k = 0; k < int(ref.size()); k++)
        if (out[k] != ref[k]) {
            block = k;
            break;
        }
    ASSERT_GE(block, 0);
    EXPECT_TRUE(silent(out[block]));
    EXPECT_FALSE(silent(ref[block]));
    EXPECT_FALSE(silent(out[block + 1])) << "the next packet plays in the next block";
    EXPECT_EQ(std::count_if(out.begin(), out.end(), silent), std::count_if(ref.begin(), ref.end(), silent) + 1);
}

// Late packets: a quiet stream (DTX) where one packet is missing in time (or
// was played) and arrives, loud, some pulls later. Were it played, a loud block would show;
// delivered in time, the same packet does show (the check can see it).
TEST_F(AudioDecTest, LatePacketsAreNotPlayed) {
    std::vector<Packet> quiet;
    {
        CSpeechCodec codec;
        std::vector<short> zero(640, 0);
        char buf[1988];
        for (int i = 0; i < 60; i++) {
            int len = codec.Encode(zero.data(), nullptr, buf, sizeof buf);
            quiet.emplace_back(buf, buf + len);
        }
    }
    const Packet& loud = speexSpeech()[loudPacket()];
    const int m = 30;
    auto loudest = [&](int delay, bool duplicate = false) {
        std::map<int, std::vector<Delivery>> s;
        for (int n = 0; n < 60; n++)
            if (n != m || duplicate) s[n].push_back({false, static_cast<unsigned short>(40 * n), quiet[n]});
        s[m + delay].push_back({false, static_cast<unsigned short>(40 * m), loud});
        AudioDec dec(nullptr, 1);
        double most = 0;
        for (const Block& b : play(dec, s, 65)) most = std::max(most, audiotest::power(b.data(), 640));
        return most;
    };
    EXPECT_GT(loudest(0), 1e5);
    for (int delay : {1, 2, 5}) {
        EXPECT_LT(loudest(delay), 1e3) << "packet " << delay << " pulls late";
        EXPECT_LT(loudest(delay, true), 1e3) << "duplicate " << delay << " pulls late";
    }
}

// Duplicates arriving with the original never play twice. (A duplicate
// after its turn is a late packet, above; one in a later burst but ahead of
// its turn is dropped too, yet its arrival time moves the buffer's adaptive
// delay, so the output is not comparable block for block.)
TEST_F(AudioDecTest, DuplicatePacketsAreDropped) {
    const int n = 60;
    for (int lead : {0, 2}) {
        SCOPED_TRACE(lead);
        AudioDec a(nullptr, 1);
        std::vector<Block> expected = play(a, steady(n, 0, lead), n + 4);
        auto twice = steady(n, 0, lead);
        for (int k = 20; k < 30; k++) twice[k].push_back(twice[k][0]);
        AudioDec b(nullptr, 1);
        EXPECT_EQ(differingBlocks(play(b, twice, n + 4), expected), "");
    }
}

// A packet that starts half a block before the buffer's time (the sender's
// stamps step back by 20 ms once): its first frame lies in the past and is
// left out, so the stream stays on the buffer's clock: from then on each
// block is the stream without that frame, and no later block waits half a
// block longer.
TEST_F(AudioDecTest, PacketStartingBeforeTheBuffersTimeLeavesOutThePastFrame) {
    // Packets come two blocks ahead, too few for the buffer to shorten its
    // delay (it waits for 40), and the earlier start does not make one late.
    const int n = 36, jump = 18;
    AudioDec a(nullptr, 1);
    std::vector<Block> ref = play(a, steady(n, 0, 2), n + 3);
    auto early = steady(n, 0, 2);
    for (auto& [k, list] : early)
        for (Delivery& d : list)
            if (d.stamp >= 40 * jump) d.stamp = static_cast<unsigned short>(d.stamp - 20);
    AudioDec b(nullptr, 1);
    std::vector<Block> out = play(b, early, n + 3);
    EXPECT_EQ(differingBlocks(std::vector<Block>(out.begin(), out.begin() + jump),
                              std::vector<Block>(ref.begin(), ref.begin() + jump)),
              "");
    for (int k = jump; k < n - 1; k++) {
        ASSERT_TRUE(std::equal(out[k].begin(), out[k].begin() + 320, ref[k].begin() + 320)) << "block " << k;
        ASSERT_TRUE(std::equal(out[k].begin() + 320, out[k].end(), ref[k + 1].begin())) << "block " << k;
    }
}

TEST_F(AudioDecTest, StampsAcrossTheWrapPlayAsBefore) {
    const int n = 60;
    AudioDec a(nullptr, 1);
    std::vector<Block> expected = play(a, steady(n, 0), n + 3);
    // The counter wraps after packet 20; a pair arriving together in reverse
    // order straddles the wrap.
    auto wrapped = steady(n, static_cast<unsigned short>(65536 - 40 * 20));
    for (auto& [k, list] : wrapped)
        if (list.size() == 1 && k % 2 == 0 && wrapped.count(k + 1)) {
            list.push_back(wrapped[k + 1][0]);
            wrapped[k + 1].clear();
            std::reverse(list.begin(), list.end());
        }
    AudioDec b(nullptr, 1);
    EXPECT_EQ(differingBlocks(play(b, wrapped, n + 3), expected), "");
}

TEST_F(AudioDecTest, NothingReceivedIsSilenceWithoutEvents) {
    testsupport::RecordingFront front;
    AudioDec dec(&front, 4);
    for (int i = 0; i < 50; i++) {
        short* f = dec.GetFrame();
        ASSERT_TRUE(silent(Block(f, f + 640)));
        clock.advance(40);
    }
    EXPECT_EQ(dec.GetDelay(), 0);
    EXPECT_TRUE(front.eventsNamed("event_voice_activity").empty());
}

struct VoiceEvent {
    uint32_t at;
    bool speaking;
};

// Records the clock at every voice event, so the delays can be checked.
class TimedFront : public testsupport::RecordingFront {
public:
    void event_voice_activity(int slot, bool speaking) override {
        times.push_back({timeGetTime(), speaking});
        RecordingFront::event_voice_activity(slot, speaking);
    }
    std::vector<VoiceEvent> times;
};

TEST_F(AudioDecTest, VoiceDetectionRiseAndFallDelays) {
    // Speech, then digital silence (DTX packets) for 3 s, then speech again.
    std::vector<Packet> packets = speexSpeech();
    {
        CSpeechCodec codec;
        std::vector<short> zero(640, 0);
        char buf[1988];
        std::vector<Packet> quiet;
        for (int i = 0; i < 75; i++) {
            int len = codec.Encode(zero.data(), nullptr, buf, sizeof buf);
            quiet.emplace_back(buf, buf + len);
        }
        std::vector<Packet> all(packets.begin(), packets.begin() + 60);
        all.insert(all.end(), quiet.begin(), quiet.end());
        all.insert(all.end(), packets.begin() + 60, packets.begin() + 120);
        packets = all;
    }
    std::map<int, std::vector<Delivery>> schedule;
    for (int n = 0; n < int(packets.size()); n++) schedule[n].push_back({false, static_cast<unsigned short>(40 * n), packets[n]});

    TimedFront front;
    AudioDec dec(&front, 7);
    play(dec, schedule, int(packets.size()));
    const std::vector<VoiceEvent>& ev = front.times;
    ASSERT_GE(ev.size(), 3u);
    for (size_t i = 0; i < ev.size(); i++) {
        EXPECT_EQ(ev[i].speaking, i % 2 == 0) << i;
        if (i == 0) continue;
        uint32_t gap = ev[i].at - ev[i - 1].at;
        if (ev[i].speaking)
            EXPECT_GT(gap, 200u) << i;
        else
            EXPECT_GT(gap, 1000u) << i;
    }
    // Speaking during the first speech, silent within the quiet stretch
    // (fall no later than its end), speaking again after it.
    EXPECT_LT(ev[0].at, 5000u + 60 * 40);
    bool fellInQuiet = false;
    for (const VoiceEvent& e : ev)
        if (!e.speaking && e.at >= 5000u + 60 * 40 && e.at < 5000u + 135 * 40) fellInQuiet = true;
    EXPECT_TRUE(fellInQuiet);
    EXPECT_TRUE(ev.back().speaking || ev.size() >= 4);
}

TEST_F(AudioDecTest, ShortSpeechPacketsNeverRaiseVoice) {
    std::vector<Packet> small = speex_packets(0);
    for (const Packet& p : small) ASSERT_LT(p.size(), 21u);
    std::map<int, std::vector<Delivery>> schedule;
    for (int n = 0; n < int(small.size()); n++) schedule[n].push_back({false, static_cast<unsigned short>(40 * n), small[n]});
    testsupport::RecordingFront front;
    AudioDec dec(&front, 7);
    std::vector<Block> out = play(dec, schedule, int(small.size()));
    EXPECT_GT(std::count_if(out.begin(), out.end(), [](const Block& b) { return audiotest::power(b.data(), 640) > 1000; }), 20);
    EXPECT_TRUE(front.eventsNamed("event_voice_activity").empty());
}

TEST_F(AudioDecTest, G722VoiceDetection) {
    std::vector<short> pcm(speech().begin(), speech().begin() + 16000 * 3);
    pcm.insert(pcm.end(), 16000 * 2, 0);
    std::vector<Packet> packets = g722_packets(pcm);
    std::map<int, std::vector<Delivery>> schedule;
    for (int n = 0; n < int(packets.size()); n++)
        schedule[n / 2].push_back({true, static_cast<unsigned short>(20 * n), packets[n]});
    TimedFront front;
    AudioDec dec(&front, 7);
    play(dec, schedule, int(packets.size() / 2) + 2);
    ASSERT_GE(front.times.size(), 2u);
    EXPECT_TRUE(front.times[0].speaking);
    EXPECT_FALSE(front.times.back().speaking);
    EXPECT_GE(front.times.back().at, 5000u + 3000);
    for (size_t i = 1; i < front.times.size(); i++)
        EXPECT_GT(front.times[i].at - front.times[i - 1].at, front.times[i].speaking ? 200u : 1000u);
}

TEST_F(AudioDecTest, DelayCountsWaitingAudio) {
    struct Case {
        bool sip;
        int waiting;
        int first;
        int settled;
    } cases[] = {{false, 3, 0, 120}, {true, 3, 0, 60}, {true, 6, 0, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sip ? "G.722" : "Speex");
        AudioDec dec(nullptr, 2);
        for (int n = 0; n < c.waiting; n++) {
            Packet p = c.sip ? Packet(160, 0x55) : speexSpeech()[n];
            if (c.sip)
                dec.AddSIPBuffer(p.data(), int(p.size()), static_cast<unsigned short>(20 * n));
            else
                dec.AddBuffer(p.data(), int(p.size()), static_cast<unsigned short>(40 * n));
        }
        EXPECT_EQ(dec.GetDelay(), c.first);
        int last = 0;
        for (int i = 1; i < 30; i++) last = dec.GetDelay();
        EXPECT_EQ(last, c.settled);
        EXPECT_EQ(dec.GetDelay(), c.settled);
    }
}

// A playback that fell behind (or a burst after a stall): speech waiting
// beyond the limit is dropped and the stream goes on from its newest
// packet, so it is never played seconds late; a stream in step loses nothing.
TEST_F(AudioDecTest, SpeechFurtherBehindThanTheLimitIsDropped) {
    for (bool sip : {false, true}) {
        SCOPED_TRACE(sip ? "G.722" : "Speex");
        const int packetMs = sip ? 20 : 40;
        AudioDec dec(nullptr, 2);
        auto add = [&](int n) {
            Packet p = sip ? Packet(160, 0x55) : speexSpeech()[size_t(n) % speexSpeech().size()];
            const auto stamp = static_cast<unsigned short>(packetMs * n);
            if (sip)
                dec.AddSIPBuffer(p.data(), int(p.size()), stamp);
            else
                dec.AddBuffer(p.data(), int(p.size()), stamp);
        };
        const uint64_t before = mediadrops::count(mediadrops::kSpeechPackets);
        const int stalled = 2000 / packetMs; // two seconds arrive while nothing plays
        for (int n = 0; n < stalled; n++) add(n);
        int delay = 0;
        for (int i = 0; i < 30; i++) delay = dec.GetDelay();
        const int waiting = delay / packetMs;
        EXPECT_LE(delay, 560);  // never much more than half a second
        EXPECT_GT(waiting, 0);
        EXPECT_EQ(mediadrops::count(mediadrops::kSpeechPackets) - before, uint64_t(stalled - waiting));

        // In step again: one packet a pull, none dropped.
        const uint64_t afterStall = mediadrops::count(mediadrops::kSpeechPackets);
        for (int n = stalled; n < stalled + 50; n++) {
            add(n);
            dec.GetFrame();
            if (!sip) continue;
            add(++n);  // two G.722 packets a block
        }
        EXPECT_EQ(mediadrops::count(mediadrops::kSpeechPackets), afterStall);
    }
}

TEST_F(AudioDecTest, G722PacketsDecodeOnlyTheirOwnBytes) {
    std::vector<Packet> packets = g722_packets(std::vector<short>(speech().begin() + 8000, speech().begin() + 8000 + 320 * 4));
    struct Case {
        const char* name;
        size_t length;
    } cases[] = {{"full", 160}, {"short", 100}, {"half", 80}, {"tiny", 7}, {"empty", 0}, {"long", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDec dec(nullptr, 2);
        // Two full packets first, so stale samples would be there to leak.
        std::map<int, std::vector<Delivery>> schedule;
        schedule[0] = {{true, 0, packets[0]}, {true, 20, packets[1]}};
        Packet odd = packets[2];
        odd.resize(c.length, 0x3C);
        schedule[1] = {{true, 40, odd}, {true, 60, packets[3]}};
        std::vector<Block> out = play(dec, schedule, 2);

        g722_state st;
        g722_reset_decoder(&st);
        Block expected(1280, 0);
        g722_decode(packets[0].data(), &expected[0], 1, 160, &st);
        g722_decode(packets[1].data(), &expected[320], 1, 160, &st);
        size_t used = std::min<size_t>(c.length, 160);
        if (used) g722_decode(odd.data(), &expected[640], 1, long(used), &st);
        g722_decode(packets[3].data(), &expected[960], 1, 160, &st);
        std::vector<Block> want = {Block(expected.begin(), expected.begin() + 640), Block(expected.begin() + 640, expected.end())};
        EXPECT_EQ(differingBlocks(out, want), "");
    }
}

TEST_F(AudioDecTest, BothStreamsMixWithSaturation) {
    std::vector<short> loud(640 * 4);
    for (size_t i = 0; i < loud.size(); i++) loud[i] = (i / 8) % 2 ? 30000 : -30000;
    std::vector<Packet> g = g722_packets(loud);
    AudioDec dec(nullptr, 2);
    std::map<int, std::vector<Delivery>> schedule;
    for (int n = 0; n < 8; n++) {
        schedule[n / 2].push_back({true, static_cast<unsigned short>(20 * n), g[n]});
        if (n % 2 == 0) schedule[n / 2].push_back({false, static_cast<unsigned short>(20 * n), speexSpeech()[loudPacket() + n / 2]});
    }
    std::vector<Block> out = play(dec, schedule, 4);
    bool hitTop = false, hitBottom = false;
    for (const Block& b : out)
        for (short v : b) hitTop |= v == 32767, hitBottom |= v == -32768;
    EXPECT_TRUE(hitTop);
    EXPECT_TRUE(hitBottom);

    // The same sum, recomputed from each stream alone, limited and not wrapped.
    AudioDec speexOnly(nullptr, 2), g722Only(nullptr, 2);
    std::map<int, std::vector<Delivery>> s1, s2;
    for (auto& [k, list] : schedule)
        for (const Delivery& d : list) (d.sip ? s2 : s1)[k].push_back(d);
    std::vector<Block> a = play(speexOnly, s1, 4), b = play(g722Only, s2, 4);
    for (int k = 0; k < 4; k++)
        for (int i = 0; i < 640; i++)
            ASSERT_EQ(out[k][i], std::max(-32768, std::min(32767, a[k][i] + b[k][i]))) << k << " " << i;
}

class CountingRecorder : public IRecorder {
public:
    void audioFrame(unsigned char* samples, int bytes, int source) override {
        calls.push_back({samples != nullptr, bytes, source});
    }
    struct Call {
        bool hasSamples;
        int bytes;
        int source;
    };
    std::vector<Call> calls;
};

TEST_F(AudioDecTest, RecorderGetsEveryBlockWithTheSlot) {
    AudioDec dec(nullptr, 9);
    dec.GetFrame();  // no recorder: nothing to feed
    auto recorder = std::make_shared<CountingRecorder>();
    g_recording.set(recorder);
    play(dec, steady(5, 0), 5);
    g_recording.set(nullptr);
    dec.GetFrame();
    ASSERT_EQ(recorder->calls.size(), 5u);
    for (const auto& c : recorder->calls) {
        EXPECT_TRUE(c.hasSamples);
        EXPECT_EQ(c.bytes, 1280);
        EXPECT_EQ(c.source, 9);
    }
}

}  // namespace
