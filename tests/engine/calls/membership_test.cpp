// Membership and hang-up with the engine's real code: what each operation
// sends (to whom, which words, which payload), what it enters in the tables
// and which events it raises, in order.

#include "CallsFixture.h"

#include "engine/ConferenceRecord.h"
#include "engine/MemberActivity.h"
#include "engine/Operations.h"
#include "engine/PeerLink.h"
#include "engine/enet/enet.h"

#include <QCoreApplication>

#include <algorithm>

using namespace callstest;
using testsupport::FakeDecoderSession;
using testsupport::FakeEncoderSession;

namespace {

const std::string kBob = "Bob/bob@example.org";
const std::string kEve = "Eve/eve@example.org";
const std::string kDan = "Dan/dan@example.org";

class Membership : public CallsFixture
{
protected:
    void SetUp() override
    {
        CallsFixture::SetUp();
        for (int s = 0; s < 2; ++s) {
            encoders[s] = std::make_shared<FakeEncoderSession>(s, 300, 15);
            m_pVideoEncSession[s].set(encoders[s]);
        }
    }
    // Codes posted to an encoder since the last look.
    std::vector<int> posted(int stream)
    {
        std::vector<int> codes;
        for (const ThreadMessage &m : encoders[stream]->drain())
            codes.push_back(m.code());
        return codes;
    }
    // Bob and Eve as members, slots 1 and 2, and nothing recorded.
    void withBobAndEve()
    {
        engine.member_add(kBob.c_str(), 1);
        engine.member_add(kEve.c_str(), 1);
        sent();
        engine.clearEvents();
        posted(0);
        posted(1);
        services.sharing.log.clear();
    }
    std::shared_ptr<FakeEncoderSession> encoders[2];
};

TEST_F(Membership, AcceptedCalleeIsAnnouncedListedAndGetsReceivers)
{
    withBobAndEve();
    callstate::set(1, kDan.c_str());
    engine.member_add(kDan.c_str(), 1);

    const auto out = sent();
    ASSERT_EQ(out.size(), 3u);
    // The announcement goes to the members there were, in one relay frame.
    EXPECT_EQ(out[0].dst, (std::vector<uint32_t>{idOf(kBob), idOf(kEve)}));
    EXPECT_EQ(out[0].type, msg::kMemberEntry);
    EXPECT_EQ(out[0].w4, 0u);
    EXPECT_EQ(out[0].w8, kDan.size() + 1);
    EXPECT_EQ(out[0].payload, named(kDan));
    // The newcomer hears of every other member, in slot order.
    const std::string listed[2] = {kBob, kEve};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out[1 + i].dst, std::vector<uint32_t>{idOf(kDan)});
        EXPECT_EQ(out[1 + i].type, msg::kMemberEntry);
        EXPECT_EQ(out[1 + i].w4, 3u);
        EXPECT_EQ(out[1 + i].payload, named(listed[i]));
    }
    EXPECT_EQ(num_of_cname(kDan.c_str()), 3);
    EXPECT_EQ(events(), std::vector<std::string>{"event_new_participant " + kDan + " 1 3 true"});
    EXPECT_EQ(callstate::state(), 0);
    ASSERT_TRUE(SoundOut.get(3));
    for (int s = 0; s < 2; ++s) {
        // Decoder sessions come with the member's video.
        EXPECT_FALSE(decoder[s].get(3));
        EXPECT_EQ(posted(s), std::vector<int>{TM_REINIT});
    }
    EXPECT_EQ(services.sharing.log.entries(), std::vector<std::string>{"SendIntra"});
}

// A member's decoder session and its thread are made at its first video of
// that stream, only while the slot still holds that member, and go when the
// stream ends.
TEST_F(Membership, DecoderSessionsComeWithVideoAndGoWithIt)
{
    withBobAndEve();
    EXPECT_FALSE(engine.videoReceiver(0, 1, idOf(kEve))); // slot 1 is Bob's
    EXPECT_FALSE(engine.videoReceiver(0, 3, idOf(kDan))); // no member there
    EXPECT_FALSE(decoder[0].get(1) || decoder[0].get(3));
    auto first = engine.videoReceiver(1, 1, idOf(kBob));
    auto bob = std::dynamic_pointer_cast<FakeDecoderSession>(first);
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->stream(), 1);
    EXPECT_EQ(bob->log.entries(), std::vector<std::string>{"start"});
    EXPECT_EQ(engine.videoReceiver(1, 1, idOf(kBob)), first);
    EXPECT_FALSE(decoder[0].get(1));
    const auto alive = bob->alive;
    first.reset();
    bob.reset();
    engine.retireVideo(1, 1);
    EXPECT_FALSE(*alive);
    EXPECT_FALSE(decoder[1].get(1));
    // The next stream starts afresh.
    EXPECT_TRUE(engine.videoReceiver(1, 1, idOf(kBob)));
}

TEST_F(Membership, KindsDecideWhatIsSent)
{
    // An announced member (kind 0) is only entered; a listed one (kind 3) is
    // announced to the own members but gets no list.
    withBobAndEve();
    engine.member_add(kDan.c_str(), 0);
    EXPECT_TRUE(sent().empty());
    engine.member_remove(kDan.c_str());
    sent();
    engine.member_add(kDan.c_str(), 3);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dst, (std::vector<uint32_t>{idOf(kBob), idOf(kEve)}));

    // A moderator announces its right, a sharing client its sharing, to all.
    engine.member_remove(kDan.c_str());
    sent();
    moderator = 4;
    engine.m_share = true;
    engine.member_add(kDan.c_str(), 0);
    const auto more = sent();
    ASSERT_EQ(more.size(), 2u);
    EXPECT_EQ(more[0].type, msg::kModeratorNotice);
    EXPECT_EQ(more[0].w4, idOf(kOwn));
    EXPECT_EQ(more[0].w8, 1u);
    EXPECT_EQ(more[1].type, msg::kSharingState);
    EXPECT_EQ(more[1].w8, 2u);
    EXPECT_EQ(more[1].dst.size(), 3u);
}

// Members re-announce each other as they join (kind 0 and 3); the member's
// direct link must survive that, or what it carries at that moment is lost.
TEST_F(Membership, AnnouncedAgainKeepsItsDirectLink)
{
    withBobAndEve();
    ENetPeer bobLink{};
    BaseTCP::setLinkId(&bobLink, idOf(kBob));
    enterCriticalSection();
    link_peer[1] = &bobLink;
    leaveCriticalSection();
    engine.member_add(kBob.c_str(), 0);
    engine.member_add(kBob.c_str(), 3);
    enterCriticalSection();
    ENetPeer *kept = link_peer[1];
    link_peer[1] = nullptr;
    leaveCriticalSection();
    EXPECT_EQ(kept, &bobLink);
    EXPECT_EQ(events(), (std::vector<std::string>{"event_new_participant " + kBob + " 0 1 false",
                                                  "event_new_participant " + kBob + " 3 1 false"}));
}

TEST_F(Membership, NamesThatCannotBeMembers)
{
    withBobAndEve();
    struct Case {
        const char *what;
        std::string name;
        bool entered;
        std::vector<std::string> events;
        size_t messages;
    } cases[] = {
        {"own name", kOwn, false, {}, 0},
        {"empty", "", false, {}, 0},
        {"256 bytes", std::string(256, 'x'), false, {}, 0},
        // Already a member: same slot, no announcement, the list again.
        {"duplicate", kBob, true, {"event_new_participant " + kBob + " 1 1 false"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        callstate::set(1, c.name.c_str());
        engine.member_add(c.name.c_str(), 1);
        const auto out = sent();
        EXPECT_EQ(out.size(), c.messages);
        for (const auto &s : out)
            EXPECT_EQ(s.w4, 3u);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(get_free_chan(), 97);
        engine.clearEvents();
    }
    // A full table: the announcement still goes, nobody enters, key pictures
    // are asked for anyway.
    for (int i = 0; get_free_chan() > 0; ++i)
        set_cname(("M" + std::to_string(i) + "/m@example.org").c_str());
    posted(0);
    engine.member_add(kDan.c_str(), 1);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dst.size(), 99u);
    EXPECT_EQ(out[0].w4, 0u);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(num_of_cname(kDan.c_str()), -1);
    EXPECT_EQ(posted(0), std::vector<int>{TM_REINIT});
}

TEST_F(Membership, RemovalReleasesReceiversAndTheLastOneEndsTheConference)
{
    withBobAndEve();
    auto bobVideo = std::dynamic_pointer_cast<FakeDecoderSession>(engine.videoReceiver(0, 1, idOf(kBob)));
    ASSERT_TRUE(bobVideo);
    const auto bobAlive = bobVideo->alive;
    bobVideo.reset();
    engine.max_bandwidth_request(100, 0, idOf(kBob));
    ASSERT_EQ(engine.bandwidthLimit(), 100);

    engine.member_remove(kBob.c_str());
    EXPECT_FALSE(*bobAlive);
    EXPECT_FALSE(SoundOut.get(1) || decoder[0].get(1) || decoder[1].get(1));
    EXPECT_EQ(engine.bandwidthLimit(), 0); // its owner left
    engine.member_remove(nullptr);
    engine.member_remove(kDan.c_str());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"event_leave_conference " + kBob + " 1",
                                                  "event_leave_conference <null> -1",
                                                  "event_leave_conference " + kDan + " -1"}));
    EXPECT_TRUE(Ckorvan::inConnection());

    engine.clearEvents();
    engine.member_remove(kEve.c_str());
    // Nobody is left to hear the leave.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(events(), (std::vector<std::string>{"event_leave_conference " + kEve + " 2",
                                                  "event_videofile_ended", "event_hangup"}));
    EXPECT_FALSE(Ckorvan::inConnection());
}

TEST_F(Membership, HangupStopsSendingLeavesToAllAndClearsTheTables)
{
    withBobAndEve();
    engine.setSending(0, true);
    moderator = 1;
    engine.m_share = true;
    set_video(1, 0);
    auto eveVideo = std::dynamic_pointer_cast<FakeDecoderSession>(engine.videoReceiver(1, 2, idOf(kEve)));
    ASSERT_TRUE(eveVideo);
    const auto eveAlive = eveVideo->alive;
    eveVideo.reset();
    callstate::set(2, kDan.c_str());

    engine.hangup();
    // Stop sending, then the configured rate again.
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(posted(s), (std::vector<int>{TM_STOP_SENDING, TM_NEW_BITRATE}));
    EXPECT_FALSE(engine.isSending(0));
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, msg::kSharingState);
    EXPECT_EQ(out[0].w8, 3u);
    EXPECT_EQ(out[1].type, msg::kLeave);
    EXPECT_EQ(out[1].dst, (std::vector<uint32_t>{idOf(kBob), idOf(kEve)}));
    EXPECT_EQ(out[1].w4, idOf(kOwn));
    EXPECT_EQ(out[1].w8, std::strlen(kOwn) + 1);
    EXPECT_EQ(out[1].payload, named(kOwn));
    // The sharing layer hides every shared window (its records: Sharer tests).
    EXPECT_EQ(services.sharing.log.entries(), std::vector<std::string>{"UnshareAll"});
    EXPECT_FALSE(*eveAlive);
    EXPECT_FALSE(Ckorvan::inConnection());
    EXPECT_EQ(std::string(cname_of_num(0)), kOwn);
    EXPECT_EQ(get_free_video(), 0);
    EXPECT_EQ(callstate::state(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"event_videofile_ended", "event_hangup"}));
}

TEST_F(Membership, FailedCallEndsOnlyAnEmptyConference)
{
    engine.call_failed(kDan.c_str(), 0, "no");
    EXPECT_EQ(events(), (std::vector<std::string>{"event_call_failed " + kDan + " 0 no", "event_videofile_ended",
                                                  "event_hangup"}));
    withBobAndEve();
    callstate::set(1, kDan.c_str());
    engine.call_failed(kDan.c_str(), 3, "locked");
    EXPECT_EQ(events(), std::vector<std::string>{"event_call_failed " + kDan + " 3 locked"});
    EXPECT_EQ(callstate::state(), 0);
    EXPECT_TRUE(Ckorvan::inConnection());
}

// The user may call again as soon as the failure or the last leave is shown,
// before the hang-up behind it has run: that new call stays pending.
TEST_F(Membership, CallPlacedOnTheEventSurvivesTheHangupBehindIt)
{
    const std::string sip = "12/sip:12@gw.example.org";
    for (const std::string trigger : {"event_call_failed", "event_leave_conference"}) {
        SCOPED_TRACE(trigger);
        bool called = false;
        engine.onRecorded = [&](const std::string &name) {
            if (name != trigger || called)
                return;
            called = true;
            callstate::set(1, sip.c_str());
            callstate::setSipPending(true);
        };
        if (trigger == "event_call_failed") {
            callstate::set(1, kDan.c_str());
            engine.call_failed(kDan.c_str(), 4, "timeout");
        } else {
            engine.member_add(kBob.c_str(), 1);
            engine.member_remove(kBob.c_str());
        }
        engine.onRecorded = nullptr;
        ASSERT_TRUE(called);
        EXPECT_EQ(events().back(), "event_hangup");
        EXPECT_FALSE(Ckorvan::inConnection());
        EXPECT_EQ(callstate::state(), 1);
        EXPECT_TRUE(callstate::sipPending());
        callstate::set(0, nullptr);
        callstate::setSipPending(false);
        engine.clearEvents();
    }
}

TEST_F(Membership, SipParticipantIsAnnouncedAndEnteredWithoutAList)
{
    withBobAndEve();
    const std::string sip = "12/sip:12@gw.example.org";
    callstate::setSipPending(true);
    engine.member_add_sip(sip.c_str());
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, msg::kMemberEntry);
    EXPECT_EQ(out[0].payload, named(sip));
    EXPECT_EQ(events(), std::vector<std::string>{"event_new_sip_participant " + sip + " 3"});
    EXPECT_TRUE(SoundOut.get(3));
    EXPECT_FALSE(callstate::sipPending());
    EXPECT_EQ(posted(0), std::vector<int>{TM_REINIT});
}

// The contact status names the sender with its NUL counted, whatever the
// name's length, so the fallback stream (which reads the payload length from
// that field) stays in step; and the receiver takes exactly that form.
TEST_F(Membership, ContactStatusLengthCountsTheNulForEveryNameLength)
{
    testsupport::CallLog serverLog;
    testsupport::FakeServerSession server(&serverLog);
    m_pListenSession = &server;
    std::vector<std::string> contacts;
    for (int i = 0; i < 300; ++i)
        contacts.push_back("C" + std::to_string(i) + "/c@example.org");
    std::vector<const char *> list;
    for (const auto &c : contacts)
        list.push_back(c.c_str());
    list.push_back(nullptr);
    for (size_t length : {1, 14, 15, 16, 17, 31, 100, 255}) {
        SCOPED_TRACE(length);
        const std::string own(length, 'n');
        testsupport::RecordingFront sender(own.c_str());
        clr_numlist(own.c_str());
        sender.send_status_update(list.data(), true, false, true, false);
        const auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].dst.size(), 299u);
        EXPECT_EQ(out[0].dst.back(), idOf(contacts[298]));
        EXPECT_EQ(out[0].w8, 0xA0000000u | uint32_t(length + 1));
        EXPECT_EQ(out[0].payload, named(own));

        clr_numlist(kOwn);
        engine.clearEvents();
        deliver(message(msg::kContactStatus, idOf(own), out[0].w8, out[0].payload));
        // Without the NUL in the count: no status message.
        deliver(message(msg::kContactStatus, idOf(own), out[0].w8 - 1, out[0].payload));
        EXPECT_EQ(events(), std::vector<std::string>{"event_contact_status_changed " + own + " true false true false"});
    }
    m_pListenSession = nullptr;
    engine.send_status_update(list.data(), true, false, false, false);
    EXPECT_TRUE(sent().empty()); // no server session
}

TEST_F(Membership, StatusSendersWordsAndResults)
{
    withBobAndEve();
    struct Case {
        const char *what;
        std::function<int()> op;
        int result;
        uint8_t type;
        uint32_t w4;
        uint32_t w8;
        std::vector<uint32_t> dst;
    } cases[] = {
        {"control to a member without a link", [&] { return engine.EnableControl(kEve.c_str()); }, 5, 0, 0, 0, {}},
        {"control withdrawn", [&] { return engine.DisableControl(kBob.c_str()); }, 0, msg::kSharingState, idOf(kBob), 1, {idOf(kBob)}},
        {"control to nobody", [&] { return engine.EnableControl(kDan.c_str()); }, 4, 0, 0, 0, {}},
        {"control to null", [&] { return engine.DisableControl(nullptr); }, 4, 0, 0, 0, {}},
        {"video hand up", [&] { return engine.send_handraise(true, true); }, 0, msg::kHand, idOf(kOwn), 0, {idOf(kBob), idOf(kEve)}},
        {"video hand down", [&] { return engine.send_handraise(false, true); }, 0, msg::kHand, idOf(kOwn), 1, {idOf(kBob), idOf(kEve)}},
        {"audio hand up", [&] { return engine.send_handraise(true, false); }, 0, msg::kHand, idOf(kOwn), 2, {idOf(kBob), idOf(kEve)}},
        {"audio hand down", [&] { return engine.send_handraise(false, false); }, 0, msg::kHand, idOf(kOwn), 3, {idOf(kBob), idOf(kEve)}},
        {"own audio on", [&] { return engine.send_AV(nullptr, true, false); }, 0, msg::kAudioVideoState, idOf(kOwn), 2, {idOf(kBob), idOf(kEve)}},
        {"order video off", [&] { return engine.send_AV(kBob.c_str(), false, true); }, 0, msg::kAudioVideoState, idOf(kBob), 1, {idOf(kBob), idOf(kEve)}},
        {"order to nobody", [&] { return engine.send_AV(kDan.c_str(), true, true); }, 4, 0, 0, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), c.result);
        const auto out = sent();
        if (c.dst.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, c.type);
        EXPECT_EQ(out[0].w4, c.w4);
        EXPECT_EQ(out[0].w8, c.w8);
        EXPECT_EQ(out[0].dst, c.dst);
    }
}

TEST_F(Membership, RecordingStateAndTheOneRecorder)
{
    int argc = 1;
    char arg0[] = "test";
    char *argv[] = {arg0};
    QCoreApplication app(argc, argv);
    engine.member_add(kBob.c_str(), 1);
    sent();
    engine.Ckorvan::record(true);
    std::weak_ptr<IRecorder> watch = g_recording.get();
    ASSERT_FALSE(watch.expired());
    engine.Ckorvan::record(true);
    EXPECT_EQ(g_recording.get(), watch.lock());
    const auto on = sent();
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].type, msg::kRecordingState);
    EXPECT_EQ(on[0].w4, idOf(kOwn));
    EXPECT_EQ(on[0].w8, 1u);
    EXPECT_EQ(on[0].dst, std::vector<uint32_t>{idOf(kBob)});

    engine.Ckorvan::record(false);
    EXPECT_FALSE(g_recording.get());
    // The recorder goes from the event loop, not inside the call.
    EXPECT_FALSE(watch.expired());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(watch.expired());
    engine.Ckorvan::record(false);
    const auto off = sent();
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[1].w8, 0u);
}

// Every fact the engine keeps about a member, set through the functions that
// keep it at time `t`; `still` names those that remain. Some reads use a fact
// up (an offer is taken, an entry counts as asked), so a second round sets
// them again later.
struct Facts {
    static ENetAddress address(const std::string &text, uint16_t port)
    {
        ENetAddress a{};
        EXPECT_EQ(peerlink::numericAddresses(text.c_str(), port, &a, 1), 1) << text;
        return a;
    }
    // The member in `slot` offers from 192.0.2.<slot>; this client took an
    // offer to 198.51.100.<slot>.
    static ENetAddress offeredFrom(int slot) { return address("192.0.2." + std::to_string(slot), 6000); }
    static ENetAddress takenTo(int slot) { return address("198.51.100." + std::to_string(slot), 6002); }

    static void set(int slot, uint32_t id, uint32_t t)
    {
        seen::setModerator(slot, id, true);
        seen::setBacked(slot, id);
        seen::setSharer(slot, id, true);
        const std::string from = "192.0.2." + std::to_string(slot);
        peerlink::noteOffer(slot, id, t, peerlink::expectedFrom(from.c_str(), 6000, from.c_str(), 6000));
        peerlink::noteTakenOffer(slot, id, t, takenTo(slot));
        activity::videoArrived(slot, 0, t);
        EXPECT_TRUE(seen::admitRequest(seen::RequestKind::KeyPicture, slot, t));
    }
    // What remains of each member `ids[slot - 1]` (slots 1, 2, ...): read in
    // one pass, as the reads of video and entries cover every slot.
    static std::vector<std::vector<std::string>> still(const std::vector<uint32_t> &ids, uint32_t t)
    {
        int found[2 * kMaxChannels], streams[2 * kMaxChannels];
        const int idle = activity::idleVideo(t + activity::kVideoIdleMs, found, streams, 2 * kMaxChannels);
        const std::vector<int> idleSlots(found, found + idle);
        uint32_t dueIds[kMaxChannels];
        const int due = activity::dueForLookUp(t + activity::kSilentEntryMs, found, dueIds, kMaxChannels);
        const std::vector<int> dueSlots(found, found + due);
        std::vector<std::vector<std::string>> out;
        for (int slot = 1; slot <= int(ids.size()); ++slot) {
            const uint32_t id = ids[size_t(slot - 1)];
            std::vector<std::string> kept;
            if (seen::isModerator(slot, id))
                kept.push_back("moderator");
            if (seen::isBacked(slot, id))
                kept.push_back("backed");
            if (seen::isSharer(slot, id))
                kept.push_back("sharer");
            if (peerlink::expectsConnectFrom(takenTo(slot), t))
                kept.push_back("offer taken");
            if (peerlink::takeOffer(slot, id, t, offeredFrom(slot)))
                kept.push_back("offer made");
            if (std::count(idleSlots.begin(), idleSlots.end(), slot))
                kept.push_back("video");
            if (std::count(dueSlots.begin(), dueSlots.end(), slot))
                kept.push_back("entry");
            if (!seen::admitRequest(seen::RequestKind::KeyPicture, slot, t))
                kept.push_back("request");
            out.push_back(kept);
        }
        return out;
    }
};

TEST_F(Membership, EveryFactAboutAMemberGoesWhenItLeavesAndAllAtTheHangUp)
{
    const std::vector<std::string> all = {"moderator", "backed",  "sharer", "offer taken",
                                          "offer made", "video", "entry",  "request"};
    const std::vector<std::string> none;
    // Entered on a member's word (kind 0): the entries are looked up later.
    engine.member_add(kBob.c_str(), 0);
    engine.member_add(kEve.c_str(), 0);
    ASSERT_EQ(num_of_cname(kBob.c_str()), 1);
    ASSERT_EQ(num_of_cname(kEve.c_str()), 2);
    const uint32_t t = timeGetTime();
    Facts::set(1, idOf(kBob), t);
    Facts::set(2, idOf(kEve), t);
    seen::noteJoinedByCall(idOf(kEve), t);
    seen::noteMemberJoined(t);
    EXPECT_TRUE(seen::admitRequest(seen::RequestKind::Rate, 0, t)); // a sender that is no member

    engine.member_remove(kBob.c_str());
    EXPECT_EQ(Facts::still({idOf(kBob), idOf(kEve)}, t), (std::vector<std::vector<std::string>>{none, all}));
    EXPECT_EQ(seen::joinPartner(t), idOf(kEve));
    EXPECT_TRUE(seen::memberJoinedRecently(t));
    EXPECT_FALSE(seen::admitRequest(seen::RequestKind::Rate, 0, t));

    const uint32_t later = t + 2 * activity::kSilentEntryMs;
    Facts::set(2, idOf(kEve), later);
    ops::grantRemoteControl(idOf(kEve));
    engine.hangup();
    EXPECT_EQ(Facts::still({idOf(kBob), idOf(kEve)}, later), (std::vector<std::vector<std::string>>{none, none}));
    EXPECT_EQ(ops::remoteControlHolder(), 0u);
    EXPECT_EQ(seen::joinPartner(later), 0u);
    EXPECT_FALSE(seen::memberJoinedRecently(later));
    EXPECT_TRUE(seen::admitRequest(seen::RequestKind::Rate, 0, later));
}

// The grant of control over this client's share ends when its holder leaves:
// coming back, the member has no control until it is granted again. Another
// member's leave keeps it.
TEST_F(Membership, TheControlHoldersLeaveEndsTheGrant)
{
    withBobAndEve();
    ops::grantRemoteControl(idOf(kEve));
    engine.member_remove(kBob.c_str());
    EXPECT_EQ(ops::remoteControlHolder(), idOf(kEve));

    engine.member_add(kBob.c_str(), 1);
    ops::grantRemoteControl(idOf(kBob));
    engine.member_remove(kBob.c_str());
    EXPECT_EQ(ops::remoteControlHolder(), 0u);
    engine.member_add(kBob.c_str(), 1);
    EXPECT_EQ(ops::remoteControlHolder(), 0u);
}

} // namespace
