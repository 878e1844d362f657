// The dispatcher against a recording engine: the catalogue of control
// messages by type, sender (member, stranger, own id), word values, link and
// call state; then malformed messages of every type.

#include "DispatchFixture.h"
#include "engine/ConferenceRecord.h"
#include "engine/SenderRules.h"
#include "engine/enet/enet.h"
#include "tests/support/TestClock.h"

#include <gtest/gtest.h>


using namespace msgtest;
using testsupport::RecordedEvent;

namespace {

// The part before the slash is shown text and no test compares it alone: ids are made by idOf from
// the whole string, and events are expected to print the whole string too.
const std::string kOwn = "Own/own@example.org";
const std::string kBob = "Bob/bob@example.org";    // member, slot 1
const std::string kCarol = "Carol/carol@example.org"; // member, slot 2
const std::string kEve = "Eve/eve@example.org";    // no member

// Picks whose id goes into word 4 of a table row. It says nothing about a name in the payload, so
// a row can send one person's name under another person's id.
enum Who { Member, Stranger, Own };
// Server hands the session a null link, which is how a relayed message arrives; Direct hands it
// directLink, which SetUp binds to Bob.
enum Via { Server, Direct };

// One message and everything it may cause. The three lists are compared whole and in order, so an
// empty list is itself a claim: nothing of that kind may happen. Rows are written positionally, so
// a new field belongs at the end, with a default.
struct Case {
    const char *what;
    uint8_t type;
    Who who;
    // Word 8 of the header. Where a payload is announced its length sits in the low twelve bits,
    // and the bits above are flags: 0xFFFFF000 plus the length makes a chat private, and the
    // leading A (1010) of 0xA0000000 comes out as true false true false in the contact status
    // event.
    uint32_t w8;
    std::string payload;
    Via via;
    // In the rows, 0 is idle, 1 is this client calling and 2 is this client being called.
    int callState;       // before the message; the partner is Bob when not 0
    std::vector<std::string> events; // front events "name arg arg"
    std::vector<std::string> calls;  // membership calls and datagrams
    std::vector<std::string> handed; // media, link and SIP handlers
    // Only the invitation taken when idle changes the state, to 2. Refusals leave it as it was
    // here, because the engine that would act on them merely records the call.
    int callStateAfter = -1;         // -1: unchanged
    // Wider than the word itself, so that -1 can mean "not given" while 0 stays usable: a refusal
    // carries its reason here, and reason 0 is a real one. A row that sets it must also spell out
    // callStateAfter, hence the pairs such as -1, 0.
    int64_t word4 = -1;              // word 4 as given instead of the sender's id
};

// Joins name and arguments with single spaces, so a lock event with the argument true becomes
// "event_lock true". An argument that contains spaces is not marked off, which is enough for
// comparing against a fixed expectation.
std::string flat(const RecordedEvent &e)
{
    std::string s = e.name;
    for (const auto &a : e.args)
        s += " " + a;
    return s;
}

// The participant table, the call state and the conference record are reached through free
// functions and outlive a test, so SetUp and TearDown both bring them to a known state. The engine
// and the session are fresh for each test.
class Dispatch : public ::testing::Test
{
protected:
    // The table is emptied before the members are entered, because the slot numbers are part of
    // the expectations: "slot 1", "datagram 1" and link_peer[1] all mean Bob. The asserts stop a
    // test at once if the slots come out differently.
    void SetUp() override
    {
        installTestKey();
        clr_numlist(kOwn.c_str());
        ASSERT_EQ(set_cname(kBob.c_str()), 1);
        ASSERT_EQ(set_cname(kCarol.c_str()), 2);
        // Clearing has to come before membersJoined, or it would wipe the backing and the join
        // time just noted.
        conference::clear();
        membersJoined();
        callstate::set(0, "");
        callstate::setSipPending(false);
        // The direct link of these cases is Bob's.
        BaseTCP::setLinkId(&directLink, idOf(kBob));
    }
    // Does not touch link_peer. A test that enters a link there must take it out itself, since the
    // pointer refers to an object that dies with the test.
    void TearDown() override
    {
        clr_numlist(kOwn.c_str());
        conference::clear();
        callstate::set(0, "");
        callstate::setSipPending(false);
    }

    // Bob and Carol entered just now, by this client's own call and its
    // partner's list.
    void membersJoined()
    {
        // Starts the join window, within which a moderator notice is accepted. Calling this again
        // later reopens it.
        seen::noteMemberJoined(clock.nowMs());
        // Backing is recorded per slot together with the id, so a different name that later takes
        // the slot does not inherit it.
        seen::setBacked(1, idOf(kBob));
        seen::setBacked(2, idOf(kCarol));
    }

    // Member means Bob in every row; tests that need Carol pass her id to message directly.
    uint32_t idFor(Who who) const
    {
        return who == Member ? idOf(kBob) : who == Stranger ? idOf(kEve) : idOf(kOwn);
    }

    // Runs the message through the same entry point for both ways; only the link argument differs.
    // The vector's own size is the message length, independent of any length announced in word 8.
    void deliver(const std::vector<unsigned char> &m, Via via = Server)
    {
        session.demux_data(via == Direct ? &directLink : nullptr, m.data(), int(m.size()));
    }

    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto &e : engine.events())
            out.push_back(flat(e));
        return out;
    }

    // Forgets what was recorded, not what was done: members, call state, moderator notices and the
    // clock stay. Call it after the preparing messages, so that only the message under test is
    // compared.
    void reset()
    {
        engine.clearEvents();
        engine.calls.clear();
        session.handed.clear();
    }

    // Members are built in this order and destroyed in reverse, so the services and the clock are
    // there before the engine and the session and outlast them. The session keeps to the engine
    // passed here, which must therefore stand before it.
    testsupport::ScopedServices services;
    testsupport::TestClock clock;
    TestEngine engine{kOwn.c_str()};
    TestSession session{&engine};
    // Zeroed, so it is not in the connected state, and no slot of link_peer points to it. Bob
    // therefore counts as having no direct link until a test sets the state and enters the
    // pointer, although messages over this link are already known to be his.
    ENetPeer directLink{};
};

TEST_F(Dispatch, ControlMessagesByTypeSenderAndWord)
{
    // Bob's name as a payload. Invitation and acceptance rows use it under a stranger's id, since
    // those messages name their sender in the payload and not by membership.
    const std::string bobName = named(kBob);
    const uint32_t L = uint32_t(bobName.size());
    // The text names Mallory, whom neither the table nor word 4 knows. Sent under Bob's id the
    // event must show Bob, so the name comes from the table; sent under Eve's id the message must
    // be dropped, because the name does not match the id.
    const std::string chat = named("Mallory/m@example.org") + "hello" + std::string(1, '\0');
    const std::string status = named(kEve);
    // Name and id agree here, so a non-member's chat is taken. The same id with the Mallory
    // payload is refused.
    const std::string eveChat = named(kEve) + "hi" + std::string(1, '\0');
    const std::string ownChat = named(kOwn) + "hi" + std::string(1, '\0');
    // Indexed by the refusal reason in word 4, and expected word for word in call_failed. Reasons
    // 4 and 7 have no text and end as member_remove of the partner instead.
    const std::string refused[4] = {"The call was rejected by the remote party.",
                                    "Remote party has reached maximum number of participants.",
                                    "Remote party transacts a call.\nTry again in a minute.",
                                    "Remote party locked the conference."};
    // Values are mapped, not passed through: a hand value of 0, 1, 2 or 3 gives event code 2, 0, 5
    // or 3, and 4 gives nothing. Type 25 has two meanings: under a member's id it reports that
    // member's state, under the own id it is an order to this client. A datagram's top byte is
    // passed on, so 0x07000000 gives 7. Handed lengths include the 12-byte header, so four payload
    // bytes show as len 16.
    const std::vector<Case> cases = {
        {"lock from member", 5, Member, 1, "", Server, 0, {"event_lock true"}, {}, {}},
        {"lock from stranger", 5, Stranger, 1, "", Server, 0, {}, {}, {}},
        {"lock from own id", 5, Own, 1, "", Server, 0, {}, {}, {}},
        {"quality", 6, Member, 3, "", Direct, 0, {"event_conn_quality 1 3"}, {}, {}},
        {"recording", 7, Member, 0, "", Server, 0, {"event_record " + kBob + " 0"}, {}, {}},
        {"moderator", 8, Member, 1, "", Server, 0, {"event_moderator " + kBob + " 1"}, {}, {}},
        {"moderator from stranger", 8, Stranger, 1, "", Server, 0, {}, {}, {}},
        {"datagram", 22, Member, 0x07000000, "abc", Server, 0, {}, {"datagram 1 abc 7"}, {}},
        {"datagram from stranger", 22, Stranger, 0, "abc", Server, 0, {}, {}, {}},
        {"hand 0", 24, Member, 0, "", Server, 0, {"event_handraise " + kBob + " 2"}, {}, {}},
        {"hand 1", 24, Member, 1, "", Server, 0, {"event_handraise " + kBob + " 0"}, {}, {}},
        {"hand 2", 24, Member, 2, "", Server, 0, {"event_handraise " + kBob + " 5"}, {}, {}},
        {"hand 3", 24, Member, 3, "", Server, 0, {"event_handraise " + kBob + " 3"}, {}, {}},
        {"hand 4", 24, Member, 4, "", Server, 0, {}, {}, {}},
        {"av state 0", 25, Member, 0, "", Server, 0, {"event_handraise " + kBob + " 1"}, {}, {}},
        {"av state 2", 25, Member, 2, "", Server, 0, {"event_handraise " + kBob + " 4"}, {}, {}},
        {"av state 7", 25, Member, 7, "", Server, 0, {}, {}, {}},
        {"av order stop video without a moderator", 25, Own, 1, "", Server, 0, {}, {}, {}},
        {"av order allowing audio in a small conference", 25, Own, 2, "", Server, 0, {"event_AV 3"}, {}, {}},
        {"av order 7", 25, Own, 7, "", Server, 0, {}, {}, {}},
        {"av from stranger", 25, Stranger, 0, "", Server, 0, {}, {}, {}},
        {"contact list refresh", 50, Stranger, 0, "", Server, 0, {"event_contact_list_update"}, {}, {}},
        {"database refresh", 51, Stranger, 0, "", Server, 0, {"event_database_update"}, {}, {}},
        {"chat to all, table name", 128, Member, uint32_t(chat.size()), chat, Server, 0,
         {"event_new_chat_message " + kBob + " <null> hello false"}, {}, {}},
        {"private chat", 128, Member, 0xFFFFF000u | uint32_t(chat.size()), chat, Direct, 0,
         {"event_new_chat_message " + kBob + " " + kOwn + " hello true"}, {}, {}},
        {"chat from a stranger in another's name", 128, Stranger, uint32_t(chat.size()), chat, Server, 0, {}, {}, {}},
        {"chat from a non-member under its own name", 128, Stranger, uint32_t(eveChat.size()), eveChat, Server, 0,
         {"event_new_chat_message " + kEve + " <null> hi false"}, {}, {}},
        {"private chat from a non-member", 128, Stranger, 0xFFFFF000u | uint32_t(eveChat.size()), eveChat, Server, 0,
         {"event_new_chat_message " + kEve + " " + kOwn + " hi true"}, {}, {}},
        {"chat in the own name", 128, Own, uint32_t(ownChat.size()), ownChat, Server, 0, {}, {}, {}},
        {"contact status", 129, Stranger, 0xA0000000u | uint32_t(status.size()), status, Server, 0,
         {"event_contact_status_changed " + kEve + " true false true false"}, {}, {}},
        {"contact status without length", 129, Stranger, 0x80000000u, status, Server, 0, {}, {}, {}},
        {"call request", 4, Stranger, 9, named("sip:12@x"), Server, 0, {"event_callto sip:12@x"}, {}, {}},
        {"call request on a direct link", 4, Member, 9, named("sip:12@x"), Direct, 0, {}, {}, {}},
        {"server removal", 46, Member, 0, "", Server, 0, {}, {"member_remove " + kBob}, {}},
        {"server removal on a direct link", 46, Member, 0, "", Direct, 0, {}, {}, {}},
        {"server removal of a stranger", 46, Stranger, 0, "", Server, 0, {}, {}, {}},
        {"removal order without moderator", 17, Member, 0, "", Server, 0, {}, {}, {}},
        {"leave names word 4, not payload", 15, Member, uint32_t(named(kCarol).size()), named(kCarol),
         Server, 0, {}, {"member_remove " + kBob}, {}},
        {"leave from stranger", 15, Stranger, uint32_t(named(kEve).size()), named(kEve), Server, 0, {}, {}, {}},
        {"invitation when idle", 2, Stranger, L, bobName, Server, 0, {"get_invitation_acception " + kBob},
         {}, {}, 2},
        {"invitation while calling", 2, Stranger, L, bobName, Server, 1, {}, {}, {}},
        {"invitation while called", 2, Stranger, L, bobName, Server, 2, {}, {}, {}},
        {"acceptance of my invitation", 13, Stranger, L, bobName, Server, 1, {}, {"member_add " + kBob + " 1"}, {}},
        {"acceptance by someone else", 13, Stranger, uint32_t(named(kEve).size()), named(kEve), Server, 1, {}, {}, {}},
        {"acceptance with no call", 13, Stranger, L, bobName, Server, 0, {}, {}, {}},
        {"acceptance while called", 13, Stranger, L, bobName, Server, 2, {}, {}, {}},
        {"refusal with no call", 14, Stranger, 0, "", Server, 0, {}, {}, {}, -1, 0},
        {"refusal carrying a payload", 14, Stranger, 1, "x", Server, 1, {}, {}, {}, -1, 0},
        {"refusal reason 0", 14, Stranger, 0, "", Server, 1, {}, {"call_failed " + kBob + " 0 " + refused[0]}, {}, -1, 0},
        {"refusal reason 1", 14, Stranger, 0, "", Server, 1, {}, {"call_failed " + kBob + " 1 " + refused[1]}, {}, -1, 1},
        {"refusal reason 2", 14, Stranger, 0, "", Server, 1, {}, {"call_failed " + kBob + " 2 " + refused[2]}, {}, -1, 2},
        {"refusal reason 3", 14, Stranger, 0, "", Server, 1, {}, {"call_failed " + kBob + " 3 " + refused[3]}, {}, -1, 3},
        {"refusal reason 4 (cancelled)", 14, Stranger, 0, "", Server, 2, {}, {"member_remove " + kBob}, {}, -1, 4},
        {"refusal reason 7", 14, Stranger, 0, "", Server, 1, {}, {"member_remove " + kBob}, {}, -1, 7},
        {"login reply", 16, Stranger, 1, "", Server, 0, {"event_server_connection 1"}, {}, {}},
        {"login reply on a direct link", 16, Stranger, 1, "", Direct, 0, {}, {}, {}},
        {"SIP call", 37, Stranger, 0, named("sip:a@b"), Server, 0, {}, {}, {"sip 37"}},
        {"SIP call on a direct link", 37, Stranger, 0, named("sip:a@b"), Direct, 0, {}, {}, {}},
        {"SIP failure with no SIP call", 38, Stranger, 486, "", Server, 0, {}, {}, {}},
        {"SIP member with no SIP call", 39, Stranger, 0, "", Server, 0, {}, {}, {}},
        {"NAT order", 29, Stranger, 0, "x", Server, 0, {}, {}, {"link 29"}},
        {"NAT order on a direct link", 29, Stranger, 0, "x", Direct, 0, {}, {}, {}},
        {"call-link hello on a bound link", 31, Member, 0, "", Direct, 0, {}, {}, {}},
        {"speech", 18, Member, 4, "abcd", Server, 0, {}, {}, {"media 18 slot 1 len 16"}},
        {"video level 2", 48, Member, 4, "abcd", Server, 0, {}, {}, {"media 48 slot 1 len 16"}},
        {"G.722 under a SIP member's id", 41, Member, 4, "abcd", Server, 0, {}, {}, {"media 41 slot 1 len 16"}},
        {"G.722 under a stranger's id", 41, Stranger, 4, "abcd", Server, 0, {}, {}, {}},
        {"key-picture request", 42, Member, 0, "", Server, 0, {}, {}, {"media 42 slot 1 len 12"}},
        {"key-picture request from a non-member", 42, Stranger, 0, "", Server, 0, {}, {}, {"media 42 slot -1 len 12"}},
        {"rate request from a non-member", 54, Stranger, 12, std::string(12, 'r'), Server, 0, {}, {},
         {"media 54 slot -1 len 24"}},
        {"rate request too short", 54, Stranger, 4, "abcd", Server, 0, {}, {}, {}},
        {"DTMF is server-bound", 45, Member, 0, "", Server, 0, {}, {}, {}},
        {"video in RTP mode", 130, Member, 4, "abcd", Server, 0, {}, {}, {"media 130 slot 1 len 16"}},
        {"video without payload", 40, Member, 0, "", Server, 0, {}, {}, {}},
        {"unknown type 99", 99, Member, 0, "", Server, 0, {}, {}, {}},
    };
    // Each row starts from the same call state, membership and empty recorders, so rows can be
    // added or moved without changing the others.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        callstate::set(c.callState, c.callState ? kBob.c_str() : "");
        conference::clear();
        membersJoined();
        reset();
        // The join was noted just before, so the message arrives 1000 ms into the join window. The
        // moderator row still expects its event, so this step must stay shorter than
        // seen::kJoinWindowMs.
        clock.advance(1000);
        // A given word 4, including 0, wins over the sender's id; -1 falls back to idFor.
        deliver(message(c.type, c.word4 >= 0 ? uint32_t(c.word4) : idFor(c.who), c.w8, c.payload), c.via);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(engine.calls.entries(), c.calls);
        EXPECT_EQ(session.handed.entries(), c.handed);
        EXPECT_EQ(callstate::state(), c.callStateAfter < 0 ? c.callState : c.callStateAfter);
        // The partner stays Bob through any call. From idle it becomes Bob only when the row ends
        // in state 2, where the invitation named him; otherwise it stays empty.
        EXPECT_EQ(callstate::partner(), c.callState ? kBob : (c.callStateAfter == 2 ? kBob : ""));
    }
}

// Tells apart who a link belongs to and whom word 4 names. A bound link may speak for its own
// member, or address an order to this client, but a message about another member is dropped. A
// link that names nobody yet may carry just the two hello types.
TEST_F(Dispatch, DirectLinkCarriesOnlyWhatItsMemberSends)
{
    struct LinkCase {
        const char *what;
        uint8_t type;
        uint32_t word4;
        uint32_t w8;
        // An unbound link is made by giving it id 0, so even word 4 naming Bob earns it nothing
        // for ordinary messages.
        bool bound; // the link is Bob's; else it names nobody yet
        std::vector<std::string> events;
        std::vector<std::string> handed;
    };
    const uint32_t bob = idOf(kBob), carol = idOf(kCarol), own = idOf(kOwn);
    // Type 23 appears twice: with Carol's id it would be a grant to somebody else and does
    // nothing, with Bob's id it is his own sharing state and reaches the media handler.
    const std::vector<LinkCase> cases = {
        {"lock naming Bob", 5, bob, 1, true, {"event_lock true"}, {}},
        {"lock naming Carol", 5, carol, 1, true, {}, {}},
        {"speech naming Carol", 18, carol, 0, true, {}, {}},
        {"rate request naming Carol", 54, carol, 0, true, {}, {}},
        {"peer-link offer naming Carol", 35, carol, 0, true, {}, {}},
        {"state of Bob", 25, bob, 1, true, {"event_handraise " + kBob + " 0"}, {}},
        {"state of Carol", 25, carol, 1, true, {}, {}},
        {"allowing order to this client", 25, own, 0, true, {"event_AV 1"}, {}},
        {"grant addressed to Carol", 23, carol, 0, true, {}, {}},
        {"Bob's sharing state", 23, bob, 2, true, {}, {"media 23 slot 1 len 12"}},
        {"unbound: quality naming Bob", 6, bob, 3, false, {}, {}},
        {"unbound: sharing stream", 10, 0, 0, false, {}, {}},
        {"unbound: peer-link hello", 36, bob, 0, false, {}, {"link 36"}},
        {"unbound: call-link hello", 31, bob, 0, false, {}, {"link 31"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every row, because the link object is shared and the previous row may have left
        // it unbound.
        BaseTCP::setLinkId(&directLink, c.bound ? bob : 0);
        reset();
        // The join is not renewed in this loop, so by the fourteenth row it lies 14 seconds back.
        // A row that depends on the join window would have to call membersJoined first.
        clock.advance(1000);
        deliver(message(c.type, c.word4, c.w8), Direct);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(session.handed.entries(), c.handed);
        EXPECT_TRUE(engine.calls.entries().empty());
    }
}

// Once Bob's link is bound, every message in his name is taken from it
// alone: for each type of the table whose word 4 names its sender, the
// relayed copy does nothing at all, whatever else its row allows.
TEST_F(Dispatch, ALinkedMembersMessagesComeOnlyOverItsLink)
{
    // The same payload and its true length go out with every type, so each type is tried with a
    // well-formed name whether or not it wants one.
    const std::string payload = named(kBob);
    // Returns the types that left a trace in any of the three recorders. A type that merely
    // changes hidden state does not show up, so this measures visible effects.
    const auto deliverAll = [&](Via via) {
        std::vector<int> acted;
        for (int t = 0; t < 256; ++t) {
            const msg::Rule &r = msg::rule(uint8_t(t));
            // Skips types whose word 4 does not name the sender, and types that the table does not
            // accept from the relay at all; neither could show a difference between the two ways.
            if (r.wordFour == msg::WordFour::Other || !(r.origins & msg::kFromRelay))
                continue;
            conference::clear();
            membersJoined();
            // Moderator and sharer rights are given anew each time, because clear drops them and
            // some types act only for a member that holds them. Without this they would be silent
            // both ways and prove nothing.
            seen::setModerator(1, idOf(kBob), true);
            seen::setSharer(1, idOf(kBob), true);
            reset();
            clock.advance(1000);
            deliver(message(uint8_t(t), idOf(kBob), uint32_t(payload.size()), payload), via);
            if (!events().empty() || !engine.calls.entries().empty() || !session.handed.entries().empty())
                acted.push_back(t);
        }
        return acted;
    };
    // The lower bound keeps the test from passing emptily: if nothing acted before the link
    // existed, the empty result expected afterwards would mean nothing.
    const std::vector<int> unlinked = deliverAll(Server);
    EXPECT_GE(unlinked.size(), 20u) << "relayed while Bob has no link";
    // Both halves are needed for Bob to count as linked: the connected state and the entry in slot
    // 1. The table is changed inside the critical section that guards it.
    directLink.state = ENET_PEER_STATE_CONNECTED;
    enterCriticalSection();
    link_peer[1] = &directLink;
    leaveCriticalSection();
    EXPECT_EQ(deliverAll(Server), std::vector<int>{});
    EXPECT_GE(deliverAll(Direct).size(), 20u) << "over the link";
    // directLink goes away with the fixture while link_peer remains, so the entry must be removed
    // before the test ends.
    enterCriticalSection();
    link_peer[1] = nullptr;
    leaveCriticalSection();
}

// An order to leave ends in hangup only if its sender announced itself as moderator, inside the
// join window, from a backed slot. Each refusal below leaves out one of these conditions.
TEST_F(Dispatch, RemovalOrderObeyedOnlyFromAnnouncedModerator)
{
    // A moderator announces itself when a member joins, not at any time.
    clock.advance(seen::kJoinWindowMs + 1);
    // One millisecond past the window the notice is dropped without an event, and the removal
    // order that follows finds no moderator.
    deliver(message(8, idOf(kBob), 1));
    deliver(message(17, idOf(kBob), 0));
    EXPECT_TRUE(engine.calls.entries().empty());
    EXPECT_TRUE(engine.eventsNamed("event_moderator").empty());
    membersJoined();

    // Carol tries before and after Bob's notice and is refused both times: a moderator in the
    // conference gives no rights to the other members.
    deliver(message(17, idOf(kCarol), 0));
    deliver(message(8, idOf(kBob), 1));
    deliver(message(17, idOf(kCarol), 0));
    EXPECT_TRUE(engine.calls.entries().empty());
    deliver(message(17, idOf(kBob), 0));
    EXPECT_EQ(engine.calls.entries(), std::vector<std::string>{"hangup"});
    // A moderator notice from a slot is forgotten when another name takes it;
    // a member that entered by a relayed announcement (which may be its
    // own) never counts as a moderator.
    ASSERT_EQ(rel_cname(kBob.c_str()), 1);
    // Eve lands in the very slot Bob held. Her removal order must fail although slot 1 had a
    // moderator, which shows that the notice belongs to the name and not to the slot number.
    ASSERT_EQ(set_cname(kEve.c_str()), 1);
    engine.calls.clear();
    deliver(message(17, idOf(kEve), 0));
    EXPECT_TRUE(engine.calls.entries().empty());
    // The window is open again, but setBacked is left out for Eve on purpose, so the lack of
    // backing is the one reason for refusing her notice.
    seen::noteMemberJoined(clock.nowMs());
    // Bob's accepted notice is still among the recorded events, so the check compares the count
    // before and after instead of expecting none.
    const size_t notices = engine.eventsNamed("event_moderator").size();
    deliver(message(8, idOf(kEve), 1));
    deliver(message(17, idOf(kEve), 0));
    EXPECT_TRUE(engine.calls.entries().empty());
    EXPECT_EQ(engine.eventsNamed("event_moderator").size(), notices);
}

// A member entry names no sender. Kind 3 (a member listed to this client)
// is taken only from the partner of this client's own call, soon after it was
// answered; kind 0 (a member announcing a newcomer) only in a conference,
// where a relayed announcer cannot be told apart; the other kinds never.
TEST_F(Dispatch, MemberEntriesNeedTheClientsOwnBacking)
{
    const std::string eve = named(kEve);
    const uint32_t L = uint32_t(eve.size());
    const std::string added = "member_add " + kEve;
    struct EntryCase {
        const char *what;
        // Travels in word 4, where most other messages carry the sender's id.
        uint32_t kind;
        // A pointer so that null can say there was no own call; the targets are constants of this
        // file and outlive the table.
        const std::string *joinedBy; // the partner of an answered call, or none
        uint32_t sinceMs;            // since that call
        Via via;
        bool alone;                  // no members in the table
        std::vector<std::string> calls;
    };
    // Rows come in pairs that differ in one condition. With Bob as the partner, 100 ms after the
    // call, an entry of kind 3 is taken relayed and on his link; with Carol as the partner the
    // same entry on Bob's link is refused, and one millisecond past the window it is refused as
    // well.
    const std::vector<EntryCase> cases = {
        {"listed without an own call", 3, nullptr, 0, Server, false, {}},
        {"listed after the own call", 3, &kBob, 100, Server, false, {added + " 3"}},
        {"listed on the partner's link", 3, &kBob, 100, Direct, false, {added + " 3"}},
        {"listed on another member's link", 3, &kCarol, 100, Direct, false, {}},
        {"listed too late", 3, &kBob, seen::kJoinWindowMs + 1, Server, false, {}},
        {"listed after the partner spoke", 3, &kCarol, 100, Server, false, {}},
        {"announced in a conference", 0, nullptr, 0, Server, false, {added + " 0"}},
        {"announced to a client alone", 0, nullptr, 0, Server, true, {}},
        {"kind 1 from the network", 1, &kBob, 100, Server, false, {}},
        {"kind 2 from the network", 2, &kBob, 100, Server, false, {}},
        {"announced on a member's link", 0, nullptr, 0, Direct, false, {added + " 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the answered call of the previous row, and the members' backing with it. Kind 0 is
        // still accepted, so being listed in the table is enough for a conference to exist.
        conference::clear();
        if (c.alone)
            clr_numlist(kOwn.c_str());
        if (c.joinedBy)
            seen::noteJoinedByCall(idOf(*c.joinedBy), clock.nowMs());
        // Moves on after the call was noted, so sinceMs is exactly the age the dispatcher sees.
        clock.advance(c.sinceMs);
        // The partner's own control messages follow its list on the same channel.
        if (std::string(c.what) == "listed after the partner spoke")
            deliver(message(6, idOf(kCarol), 3));
        reset();
        deliver(message(3, c.kind, L, eve), c.via);
        EXPECT_EQ(engine.calls.entries(), c.calls);
        // The rows after this one need a conference again, with Bob and Carol back in the same
        // slots.
        if (c.alone) {
            ASSERT_EQ(set_cname(kBob.c_str()), 1);
            ASSERT_EQ(set_cname(kCarol.c_str()), 2);
        }
    }
}

// An announcement names no announcer: while every member has a direct link
// it can only be one of theirs over that link, and never of the one it names.
TEST_F(Dispatch, AnnouncementsComeTheWayMembersSendThem)
{
    // Bob is linked from the start and Carol only later, so the relay is judged first with one
    // unlinked member and then with none.
    directLink.state = ENET_PEER_STATE_CONNECTED;
    ENetPeer carolsLink{};
    carolsLink.state = ENET_PEER_STATE_CONNECTED;
    BaseTCP::setLinkId(&carolsLink, idOf(kCarol));
    enterCriticalSection();
    link_peer[1] = &directLink;
    leaveCriticalSection();
    // Sends one announcement, kind 0, naming the given person and returns the membership calls it
    // caused. It resets first, so each result stands alone.
    const auto announce = [&](const std::string &who, Via via) {
        reset();
        deliver(message(3, 0, uint32_t(named(who).size()), named(who)), via);
        return engine.calls.entries();
    };
    const std::vector<std::string> eveAdded{"member_add " + kEve + " 0"};
    EXPECT_EQ(announce(kEve, Server), eveAdded) << "Carol has no link and sends relayed";
    enterCriticalSection();
    link_peer[2] = &carolsLink;
    leaveCriticalSection();
    EXPECT_TRUE(announce(kEve, Server).empty()) << "every member linked";
    EXPECT_EQ(announce(kEve, Direct), eveAdded);
    // The link and the payload both name Bob, and a member does not announce its own entry.
    EXPECT_TRUE(announce(kBob, Direct).empty()) << "naming the link's own member";
    // carolsLink is a local object, so its pointer must leave the table before the function
    // returns. The checks above are EXPECT and not ASSERT for that reason: a failing ASSERT would
    // return early and leave the entry behind.
    enterCriticalSection();
    link_peer[1] = link_peer[2] = nullptr;
    leaveCriticalSection();
}

// Orders name only the member ordered, never who orders: stopping needs a
// moderator among the members, allowing a moderator or a conference small
// enough that every member grants a raised hand by itself; each must have
// come the way one of them sends (its link when it has one).
TEST_F(Dispatch, OrdersToThisClientNeedAModerator)
{
    struct OrderCase {
        const char *what;
        uint32_t w8;
        bool moderator; // Carol announced moderator rights
        // Four members in place of two, which is enough to end the rule that any member may allow.
        bool large;     // two more members
        std::vector<std::string> events;
    };
    const std::vector<OrderCase> cases = {
        {"stop video, no moderator", 1, false, false, {}},
        {"stop audio, moderator", 3, true, false, {"event_AV 2"}},
        {"allow video, small conference", 0, false, false, {"event_AV 1"}},
        {"allow video, large conference", 0, false, true, {}},
        {"allow audio, large conference, moderator", 2, true, true, {"event_AV 3"}},
    };
    const std::string dan = "Dan/dan@example.org", fay = "Fay/fay@example.org";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        conference::clear();
        // Results are ignored, since on the first row there is nobody to release.
        rel_cname(dan.c_str());
        rel_cname(fay.c_str());
        if (c.large) {
            ASSERT_GE(set_cname(dan.c_str()), 1);
            ASSERT_GE(set_cname(fay.c_str()), 1);
        }
        // Has to follow clear and precede Carol's notice, which is accepted only from a backed
        // member inside the join window.
        membersJoined();
        if (c.moderator)
            deliver(message(8, idOf(kCarol), 1));
        // Carol's notice raises an event of its own, which must not be counted among those of the
        // order.
        reset();
        deliver(message(25, idOf(kOwn), c.w8));
        EXPECT_EQ(events(), c.events);
    }
    // The last row left the large conference in place. The linked rows need the small one, or
    // allowing over Bob's link would be refused.
    rel_cname(dan.c_str());
    rel_cname(fay.c_str());

    // Carol the moderator on her link, Bob on his: relayed, an order is
    // nobody's; over Carol's link it is hers; over Bob's link it stops
    // nothing, and allows only in the small conference.
    ENetPeer carolsLink{};
    carolsLink.state = directLink.state = ENET_PEER_STATE_CONNECTED;
    BaseTCP::setLinkId(&carolsLink, idOf(kCarol));
    enterCriticalSection();
    link_peer[1] = &directLink;
    link_peer[2] = &carolsLink;
    leaveCriticalSection();
    conference::clear();
    membersJoined();
    // Carol already has a link, so her notice must come over it; relayed it would be dropped and
    // no moderator would exist. The message has no payload, hence the length 12, and the temporary
    // lives until the call returns.
    session.demux_data(&carolsLink, message(8, idOf(kCarol), 1).data(), 12);
    struct LinkedCase {
        const char *what;
        ENetPeer *link;
        uint32_t w8;
        std::vector<std::string> events;
    };
    // Each order carries the own id in word 4, so the link is all that tells who sent it. With
    // both members linked, no link means no possible sender.
    const std::vector<LinkedCase> linked = {
        {"stop relayed", nullptr, 3, {}},
        {"allow relayed", nullptr, 2, {}},
        {"stop on the moderator's link", &carolsLink, 3, {"event_AV 2"}},
        {"stop on another member's link", &directLink, 3, {}},
        {"allow on another member's link", &directLink, 2, {"event_AV 3"}},
    };
    for (const auto &c : linked) {
        SCOPED_TRACE(c.what);
        reset();
        const auto m = message(25, idOf(kOwn), c.w8);
        session.demux_data(c.link, m.data(), int(m.size()));
        EXPECT_EQ(events(), c.events);
    }
    // Taken out before carolsLink goes out of scope.
    enterCriticalSection();
    link_peer[1] = link_peer[2] = nullptr;
    leaveCriticalSection();
}

// A moderator with a direct link to this client sends its removal over it: a
// relayed one in its name is refused.
TEST_F(Dispatch, RemovalByALinkedModeratorOnlyOverItsLink)
{
    directLink.state = ENET_PEER_STATE_CONNECTED;
    enterCriticalSection();
    link_peer[1] = &directLink;
    leaveCriticalSection();
    deliver(message(8, idOf(kBob), 1), Direct);
    deliver(message(17, idOf(kBob), 0));
    EXPECT_TRUE(engine.calls.entries().empty());
    deliver(message(17, idOf(kBob), 0), Direct);
    EXPECT_EQ(engine.calls.entries(), std::vector<std::string>{"hangup"});
    // Leaves no pointer to the fixture's link behind for later tests.
    enterCriticalSection();
    link_peer[1] = nullptr;
    leaveCriticalSection();
}

// Twenty refresh notices in a burst reach the front once at once and once
// more when the interval has passed, whoever sent them.
TEST_F(Dispatch, RefreshNoticesArePacedWhoeverSendsThem)
{
    for (uint8_t type : {uint8_t(50), uint8_t(51)}) {
        const char *event = type == 50 ? "event_contact_list_update" : "event_database_update";
        SCOPED_TRACE(event);
        // Lets any earlier interval run out, so that the burst starts with a notice that may pass
        // immediately.
        clock.advance(kRefreshIntervalMs);
        reset();
        // Senders alternate between a member and a non-member; a limit kept per sender would let
        // two through at once.
        for (int i = 0; i < 20; ++i)
            deliver(message(type, idOf(i % 2 ? kEve : kBob), 0));
        session.afterServiceStep();
        EXPECT_EQ(engine.eventsNamed(event).size(), 1u);
        clock.advance(kRefreshIntervalMs - 1);
        session.afterServiceStep();
        EXPECT_EQ(engine.eventsNamed(event).size(), 1u);
        clock.advance(1);
        session.afterServiceStep();
        // The repeated step shows that the waiting notice is used up and not sent on every step.
        session.afterServiceStep();
        EXPECT_EQ(engine.eventsNamed(event).size(), 2u);
    }
}

// Eve's invitation sets state 2. Carol's arrives in that state and must neither replace the
// partner nor ask the user a second time.
TEST_F(Dispatch, SecondInvitationIsRefusedAndKeepsThePendingOne)
{
    deliver(message(2, 0, uint32_t(named(kEve).size()), named(kEve)));
    deliver(message(2, 0, uint32_t(named(kCarol).size()), named(kCarol)));
    EXPECT_EQ(callstate::state(), 2);
    EXPECT_EQ(callstate::partner(), kEve);
    EXPECT_EQ(engine.eventsNamed("get_invitation_acception").size(), 1u);
}

// The same two types do nothing in the large table, where no SIP call is pending. With the flag
// set they are handed on, but the copy on a direct link is still dropped, so two entries remain of
// three messages.
TEST_F(Dispatch, SipAnswersTakenOnlyWhileASipCallIsPending)
{
    callstate::setSipPending(true);
    deliver(message(38, 0, 486));
    deliver(message(39, 0, 0));
    deliver(message(39, 0, 0), Direct);
    EXPECT_EQ(session.handed.entries(), (std::vector<std::string>{"sip 38", "sip 39"}));
}

// Members are paced one by one and all non-members together. The first part checks the member rule
// at its edge, the second the shared one.
TEST_F(Dispatch, RequestsArePacedPerSender)
{
    for (uint8_t type : {uint8_t(42), uint8_t(54)}) {
        SCOPED_TRACE(int(type));
        session.handed.clear();
        // Long enough for the spacing of the previous type to be over.
        clock.advance(10000);
        const auto fromBob = message(type, idOf(kBob), 12, std::string(12, 'r'));
        const auto fromCarol = message(type, idOf(kCarol), 12, std::string(12, 'r'));
        deliver(fromBob);
        deliver(fromBob); // too soon
        deliver(fromCarol);
        // Bob's try one millisecond early is refused and must not restart his spacing: the next
        // one, a millisecond later, is taken, counted from his first request.
        clock.advance(kRequestSpacingMs - 1);
        deliver(fromBob);
        clock.advance(1);
        deliver(fromBob);
        const std::string t = std::to_string(type);
        EXPECT_EQ(session.handed.entries(),
                  (std::vector<std::string>{"media " + t + " slot 1 len 24", "media " + t + " slot 2 len 24",
                                            "media " + t + " slot 1 len 24"}));
        // Senders that are no members (a member whose entry has not come
        // yet) are taken too, all of them within one spacing: their word 4
        // could be anybody's.
        session.handed.clear();
        // No time has passed since Bob's last request, so non-members have an allowance apart from
        // the members'. Eve uses it up, Dan is refused in the same spacing and taken after it,
        // which leaves two entries with slot -1.
        deliver(message(type, idOf(kEve), 12, std::string(12, 'r')));
        deliver(message(type, idOf("Dan/dan@example.org"), 12, std::string(12, 'r')));
        clock.advance(kRequestSpacingMs);
        deliver(message(type, idOf("Dan/dan@example.org"), 12, std::string(12, 'r')));
        EXPECT_EQ(session.handed.entries(),
                  (std::vector<std::string>{"media " + t + " slot -1 len 24", "media " + t + " slot -1 len 24"}));
    }
}

// Word 4 carries the public address with its first byte lowest, and word 8 the status. An address
// of 0 means none was given, and the local address stands in its place.
TEST_F(Dispatch, LoginReplySetsPublicAddressAndStatus)
{
    deliver(message(16, 0x0100007F, 7)); // 127.0.0.1
    EXPECT_EQ(session.publicAddress().toStdString(), "127.0.0.1");
    EXPECT_EQ(session.lastStatus(), 7u);
    // The status is stored as an unsigned word, but the event must print it signed, as "-2".
    deliver(message(16, 0, uint32_t(-2)));
    EXPECT_EQ(session.publicAddress(), session.localAddress());
    EXPECT_EQ(session.lastStatus(), uint32_t(-2));
    EXPECT_EQ(engine.eventsNamed("event_server_connection").back().args[0], "-2");
}

// Malformed messages of every type, from a member, over both links and in
// every call state: none may touch the participant table, the call state or
// the membership, and none may read past the message (ASan watches the
// exact-size copies).
TEST_F(Dispatch, MalformedMessagesChangeNothing)
{
    // Copies every slot's name, so an added, removed or moved member changes the result.
    auto tableSnapshot = [] {
        std::vector<std::string> names;
        for (int s = 0; s < kMaxChannels; ++s)
            names.push_back(cname_copy_of_num(s));
        return names;
    };
    const auto before = tableSnapshot();
    for (int state : {0, 1, 2}) {
        for (int type = 0; type < 256; ++type) {
            // Payloads that are cut, unterminated, or whose length field lies.
            std::vector<std::pair<std::string, uint32_t>> shapes = {
                {"", 20},                                   // announced, absent
                {"Bob/bob@exa", 11},                        // no terminating zero
                {std::string(300, 'x'), 300},               // over-long, no zero
                {named(kEve), uint32_t(named(kEve).size()) + 5}, // wrong length
                {named(kEve), 0},                           // length field empty
            };
            // Each pair holds the payload first and then the length announced for it in word 8.
            for (const auto &shape : shapes) {
                for (Via via : {Server, Direct}) {
                    // The partner is Carol while the messages name Eve or a broken name, so none
                    // of them can pass as the partner's answer. Set anew each time, so a failure
                    // does not spread to the next shape.
                    callstate::set(state, state ? kCarol.c_str() : "");
                    engine.calls.clear();
                    std::vector<unsigned char> m = message(uint8_t(type), idOf(kEve), shape.second, shape.first);
                    std::vector<unsigned char> exact(m); // heap copy of the exact size
                    session.demux_data(via == Direct ? &directLink : nullptr, exact.data(), int(exact.size()));
                    // Also every truncation of the header.
                    for (int cut = 0; cut < msg::kHeaderBytes; ++cut) {
                        std::vector<unsigned char> shorter(m.begin(), m.begin() + cut);
                        session.demux_data(nullptr, shorter.data(), cut);
                    }
                    SCOPED_TRACE(testing::Message() << "type " << type << " state " << state);
                    // Only membership calls, the call state and the partner are checked here.
                    // Events to the front and messages handed on are left open, because a type
                    // that needs no payload may still act.
                    EXPECT_TRUE(engine.calls.entries().empty());
                    EXPECT_EQ(callstate::state(), state);
                    EXPECT_EQ(callstate::partner(), state ? kCarol : "");
                }
            }
        }
    }
    EXPECT_EQ(tableSnapshot(), before);
}

} // namespace
