// Routing of the media, file and sharing messages to test receivers: every
// media type by sender and stream, the video bit fields, stream closing,
// key-picture and rate requests (direct, relayed, in a SIP call), files,
// sharing state and remote control; then malformed messages of each type.

#include "MediaFixture.h"
#include "engine/ConferenceRecord.h"
#include "engine/SenderRules.h"

#include <gtest/gtest.h>

using namespace opstest;

namespace {

std::string flat(const testsupport::RecordedEvent &e)
{
    std::string s = e.name;
    for (const auto &a : e.args)
        s += " " + a;
    return s;
}

std::vector<std::string> eventsOf(testsupport::RecordingFront &f)
{
    std::vector<std::string> out;
    for (const auto &e : f.events())
        out.push_back(flat(e));
    return out;
}

enum Who { Bob, Carol, Stranger, Own };

uint32_t idFor(Who w)
{
    return w == Bob ? idOf(kBob) : w == Carol ? idOf(kCarol) : w == Stranger ? idOf(kEve) : idOf(kOwn);
}

struct Route {
    const char *what;
    uint8_t type;
    Who who;
    uint32_t w8;
    std::string payload;
    std::vector<std::string> receivers; // what the audio and video receivers saw
    std::vector<std::string> events;    // front events
};

class MediaRouting : public ::testing::Test
{
protected:
    MediaWorld world;
    std::vector<std::string> take()
    {
        auto out = world.log.entries();
        world.log.clear();
        return out;
    }
    std::vector<std::string> takeEvents()
    {
        auto out = eventsOf(*world.front);
        world.front->clearEvents();
        return out;
    }
};

TEST_F(MediaRouting, EveryMediaTypeReachesItsReceiver)
{
    const std::string speex(70, 's');
    const std::string video(900, 'v');
    // seq 5, end of unit, capture time 12345, top bit set
    const uint32_t bits = 900u | 5u << 12 | 1u << 16 | 12345u << 17 | 1u << 31;
    const Route routes[] = {
        {"speex", 18, Bob, 70u | 4000u << 16, speex, {"speex slot 1 len 70 stamp 4000"}, {}},
        {"speex length field ignored", 18, Carol, 9u | 65535u << 16, speex, {"speex slot 2 len 70 stamp 65535"}, {}},
        {"speex from a stranger", 18, Stranger, 70, speex, {}, {}},
        {"g722", 41, Carol, 160u | 20u << 16, std::string(160, 'g'), {"g722 slot 2 len 160 stamp 20"}, {}},
        {"level 0", 40, Bob, bits, video, {"play 0/1 type 40 len 900 end 1 time 12345 seq 5"}, {}},
        {"level 1", 47, Bob, 900u | 3u << 17, video, {"play 0/1 type 47 len 900 end 0 time 3 seq 0"}, {}},
        {"level 2", 48, Carol, 900u | 1u << 16, video, {"play 0/2 type 48 len 900 end 1 time 0 seq 0"}, {}},
        {"stream 1 at level 0", 19, Bob, bits, video, {"play 1/1 type 19 len 900 end 1 time 12345 seq 5"}, {}},
        {"rtp mode 1", 130, Bob, bits, video, {"play 0/1 type 130 len 900 end 1 time 12345 seq 5"}, {}},
        {"video from a stranger", 40, Stranger, bits, video, {}, {}},
        {"video from the own id", 40, Own, bits, video, {}, {}},
        {"close stream 0", 21, Bob, 0, "", {"end 0/1"}, {"event_close_video_window " + kBob + " 0"}},
        {"close stream 1", 21, Carol, 1, "", {"end 1/2"}, {"event_close_video_window " + kCarol + " 1"}},
        {"close stream 2", 21, Bob, 2, "", {}, {}},
        {"close from a stranger", 21, Stranger, 0, "", {}, {}},
        {"file start", 32, Bob, 13, u32s({2000}) + "a.txt" + std::string(1, '\0'), {},
         {"event_file_start 1 a.txt 2000"}},
        {"file data", 33, Carol, 5, "hello", {}, {"event_file 2 hello 5"}},
        {"file data longer than received", 33, Carol, 4000, "hello", {}, {"event_file 2 hello 5"}},
        {"file data shorter than received", 33, Carol, 2, "hello", {}, {"event_file 2 he 2"}},
        {"file end", 34, Bob, 0, "", {}, {"event_file_stop 1"}},
        {"file from a stranger", 32, Stranger, 13, u32s({1}) + "a.txt" + std::string(1, '\0'), {}, {}},
        {"control granted while nobody shares", 23, Own, 0, "", {}, {}},
        {"sharing started", 23, Bob, 2, "", {}, {"event_recvAppShare true"}},
        {"control granted to me", 23, Own, 0, "", {}, {"event_ctrlAppShare true"}},
        {"control withdrawn", 23, Own, 1, "", {}, {"event_ctrlAppShare false"}},
        {"unknown control value", 23, Own, 4, "", {}, {}},
        {"sharing stopped", 23, Carol, 3, "", {}, {"event_recvAppShare false", "event_ctrlAppShare false"}},
        {"sharing state of a stranger", 23, Stranger, 2, "", {}, {}},
    };
    for (const auto &r : routes) {
        world.deliver(message(r.type, idFor(r.who), r.w8, r.payload));
        EXPECT_EQ(take(), r.receivers) << r.what;
        EXPECT_EQ(takeEvents(), r.events) << r.what;
    }
}

TEST_F(MediaRouting, MediaForAGoneReceiverIsDroppedAndVideoStartsASession)
{
    SoundOut.take(1);
    world.deliver(message(18, idOf(kBob), 70, std::string(70, 's')));
    EXPECT_TRUE(take().empty());
    // A closed stream's session is gone; the member's next video makes one.
    world.deliver(message(21, idOf(kCarol), 1));
    EXPECT_EQ(take(), std::vector<std::string>{"end 1/2"});
    EXPECT_FALSE(decoder[1].get(2));
    world.deliver(message(19, idOf(kCarol), 10, std::string(10, 'v')));
    auto fresh = std::dynamic_pointer_cast<testsupport::FakeDecoderSession>(decoder[1].get(2));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->frames.load(), 1);
    EXPECT_EQ(takeEvents(), std::vector<std::string>{"event_close_video_window " + kCarol + " 1"});
}

TEST_F(MediaRouting, KeyPictureRequestMakesEveryStreamSendOne)
{
    world.deliver(message(42, idOf(kBob), idOf(kCarol)));
    for (auto &e : world.encoders) {
        auto m = e->drain();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].code(), TM_SEND_KEYFRAME);
    }
    EXPECT_EQ(world.sharing.log.entries(), std::vector<std::string>{"SendIntra"});
    // From a member, and from one whose entry has not come yet (no member
    // to this client), one per sender within the request spacing.
    world.deliver(message(42, idOf(kEve), 0));
    EXPECT_EQ(world.encoders[0]->drain().size(), 1u);
    world.deliver(message(42, idOf(kCarol), 0));
    world.session->demux_data(&world.serverLink, message(42, idOf(kCarol), 0).data(), 12);
    EXPECT_EQ(world.encoders[0]->drain().size(), 1u);
}

TEST_F(MediaRouting, RateRequestsAreClampedAndTripledThroughTheServer)
{
    struct Case {
        const char *what;
        uint32_t kbps;
        bool direct;
        bool sip;
        int applied; // the limit in force afterwards, 0 = none
    } cases[] = {
        {"50 direct", 50, true, false, 64},
        {"50 relayed", 50, false, false, 192},
        {"50 relayed in a SIP call", 50, false, true, 64},
        {"0 relayed", 0, false, false, 192},
        {"300 direct", 300, true, false, 300},
        {"300 relayed", 300, false, false, 900},
        {"above the bound, direct", 5000000, true, false, 100000},
        {"above the bound, relayed", 0xFFFFFFFF, false, false, 300000},
        {"top of the bound", 100000, true, true, 100000},
    };
    for (const auto &c : cases) {
        world.front->end_bandwidth_limit();
        world.front->m_sip = c.sip;
        world.deliver(message(54, idOf(kBob), 12, u32s({idOf(kOwn), c.kbps, 7})),
                      c.direct ? &world.bobLink : nullptr);
        EXPECT_EQ(world.front->bandwidthLimit(), c.applied) << c.what;
        EXPECT_EQ(world.front->limitOwner(), idOf(kBob)) << c.what;
    }
    world.front->m_sip = false;
    // A sender that is no member (yet) is heard as well.
    world.front->end_bandwidth_limit();
    world.deliver(message(54, idOf(kEve), 12, u32s({idOf(kOwn), 500, 0})));
    EXPECT_EQ(world.front->bandwidthLimit(), 1500);
    EXPECT_EQ(world.front->limitOwner(), idOf(kEve));
    // Word 8 of 0, and payloads too short for the three words, change nothing.
    const std::vector<unsigned char> ignored[] = {
        message(54, idOf(kBob), 0, u32s({0, 500, 0})),
        message(54, idOf(kBob), 12, u32s({0, 500})),
        message(54, idOf(kBob), 12),
    };
    for (const auto &m : ignored) {
        world.front->end_bandwidth_limit();
        world.deliver(m);
        EXPECT_EQ(world.front->bandwidthLimit(), 0);
    }
}

// Input records (a key, kind 2) reach this client's share only from the
// member it granted control, over that member's direct link (relayed, they
// could be anybody's); the sharer's pointer (kind 11) reaches a viewer from
// the member that shares.
TEST_F(MediaRouting, RemoteControlOnlyFromTheMemberGrantedIt)
{
    const auto input = message(11, 0x00640032, 0x00010002);
    const auto pointer = message(11, 0x00640032, 0x0001000B);
    struct Case {
        const char *what;
        const std::vector<unsigned char> *record;
        bool sharing;     // this client shares
        uint32_t holder;  // granted control of it
        uint32_t sharer;  // a member announced sharing
        bool bobLinked;   // Bob has a connected direct link
        ENetPeer *link;   // arrived on, null = relayed
        bool passed;
    } cases[] = {
        {"input, not sharing", &input, false, idOf(kBob), 0, false, nullptr, false},
        {"input, no grant", &input, true, 0, 0, false, nullptr, false},
        {"input relayed with a grant", &input, true, idOf(kBob), 0, false, nullptr, false},
        {"input relayed while the holder has a link", &input, true, idOf(kBob), 0, true, nullptr, false},
        {"input direct from the holder", &input, true, idOf(kBob), 0, true, &world.bobLink, true},
        {"input direct from another member", &input, true, idOf(kBob), 0, false, &world.carolLink, false},
        {"input, holder is no member", &input, true, idOf(kEve), 0, false, nullptr, false},
        {"pointer while nobody shares", &pointer, false, 0, 0, false, nullptr, false},
        {"pointer relayed from a sharer", &pointer, false, 0, idOf(kBob), false, nullptr, true},
        {"pointer relayed while the sharer has a link", &pointer, false, 0, idOf(kBob), true, nullptr, false},
        {"pointer on the sharer's link", &pointer, false, 0, idOf(kBob), true, &world.bobLink, true},
        {"pointer on another member's link", &pointer, false, 0, idOf(kBob), false, &world.carolLink, false},
    };
    for (const auto &c : cases) {
        world.front->m_share = c.sharing;
        conference::clear(); // the grant too
        if (c.holder)
            ops::grantRemoteControl(c.holder);
        if (c.sharer)
            seen::setSharer(num_of_crc(c.sharer), c.sharer, true);
        world.bobLink.state = c.bobLinked ? ENET_PEER_STATE_CONNECTED : ENET_PEER_STATE_DISCONNECTED;
        enterCriticalSection();
        link_peer[1] = c.bobLinked ? &world.bobLink : nullptr;
        leaveCriticalSection();
        world.deliver(*c.record, c.link);
        const auto log = world.sharing.log.entries();
        world.sharing.log.clear();
        EXPECT_EQ(log, c.passed ? std::vector<std::string>{"setMessage 11 12"} : std::vector<std::string>{})
            << c.what;
    }
    enterCriticalSection();
    link_peer[1] = nullptr;
    leaveCriticalSection();
    const auto &record = input;
    // The grant follows the engine's own grant and withdrawal commands, and
    // goes only to a member with a direct link.
    world.front->m_share = true;
    ops::clearRemoteControl();
    EXPECT_EQ(world.front->EnableControl(kBob.c_str()), 5);
    EXPECT_EQ(ops::remoteControlHolder(), 0u);
    world.bobLink.state = ENET_PEER_STATE_CONNECTED;
    enterCriticalSection();
    link_peer[1] = &world.bobLink;
    leaveCriticalSection();
    EXPECT_EQ(world.front->EnableControl(kBob.c_str()), 0);
    world.deliver(record, &world.bobLink);
    EXPECT_EQ(world.front->DisableControl(kBob.c_str()), 0);
    world.deliver(record, &world.bobLink);
    EXPECT_EQ(world.sharing.log.entries(), std::vector<std::string>{"setMessage 11 12"});
    enterCriticalSection();
    link_peer[1] = nullptr;
    leaveCriticalSection();
    // Withdrawing names the member; another member's withdrawal leaves the grant.
    ops::grantRemoteControl(idOf(kBob));
    ops::withdrawRemoteControl(idOf(kCarol));
    EXPECT_EQ(ops::remoteControlHolder(), idOf(kBob));
    ops::withdrawRemoteControl(idOf(kBob));
    EXPECT_EQ(ops::remoteControlHolder(), 0u);
    // A grant to somebody who is no member fails and leaves the holder.
    ops::grantRemoteControl(idOf(kBob));
    EXPECT_EQ(world.front->EnableControl(kEve.c_str()), 4);
    EXPECT_EQ(ops::remoteControlHolder(), idOf(kBob));
}

TEST_F(MediaRouting, SharingNeedsMembers)
{
    world.sharing.item = true;
    // The stream is taken while a member shares, and only then.
    world.deliver(message(10, 0x1000, 4, "abcd"));
    world.deliver(message(23, idOf(kBob), 2));
    world.deliver(message(10, 0x1000, 4, "abcd"));
    world.deliver(message(23, idOf(kBob), 3));
    world.deliver(message(10, 0x1000, 4, "abcd"));
    EXPECT_EQ(world.sharing.log.entries(),
              (std::vector<std::string>{"name Application Sharing Data from " + kBob, "read_png 10 16",
                                        "video off"}));
    world.deliver(message(23, idOf(kBob), 2));
    world.sharing.log.clear();
    world.front->clearEvents();
    clr_numlist(kOwn.c_str());
    world.deliver(message(10, 0x1000, 4, "abcd"));
    world.deliver(message(23, idOf(kOwn), 0));
    EXPECT_TRUE(world.sharing.log.entries().empty());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(MediaRouting, MalformedMediaMessagesAreRefused)
{
    // Each is dropped whole; none may read past what was received (the
    // receivers read every byte they are given).
    const std::vector<unsigned char> malformed[] = {
        message(18, idOf(kBob), 100),                   // speex without payload
        message(41, idOf(kBob), 160 | 20u << 16),       // g722 without payload
        message(40, idOf(kBob), 4095 | 1u << 16),       // video without payload
        message(130, idOf(kBob), 0xFFFFFFFF),
        message(32, idOf(kBob), 5, "abc"),              // file start shorter than its size word
        message(33, idOf(kBob), 100),                   // file data without data
        message(33, idOf(kBob), 0, "xyz"),              // zero length field
        message(21, idOf(kBob), 0xFFFFFFFF),
        message(23, idOf(kOwn), 0xFFFFFFFF),
        message(54, idOf(kCarol), 0xFFFFFFFF, "abc"),
    };
    for (const auto &m : malformed)
        world.deliver(m);
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(world.front->bandwidthLimit(), 0);

    // A file name without its NUL is read to the end of the message, a size
    // above 2^31 reaches the front as negative (which refuses it), and the
    // whole name is passed, never cut into a shorter one.
    const std::string longName(400, 'n');
    world.deliver(message(32, idOf(kBob), 9, u32s({7}) + "abcde"));
    world.deliver(message(32, idOf(kBob), 9, u32s({0xFFFFFFFF}) + "x" + std::string(1, '\0')));
    world.deliver(message(32, idOf(kBob), 405, u32s({3}) + longName + std::string(1, '\0')));
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"event_file_start 1 abcde 7", "event_file_start 1 x -1",
                                                      "event_file_start 1 " + longName + " 3"}));
}

} // namespace
