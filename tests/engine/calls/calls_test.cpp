// Calls with the engine's real code: the invitation thread, the answers, the
// refusals by reason, the SIP calls and the call-state transitions they make,
// read back as the messages leave and as the dispatcher takes the replies.

#include "CallsFixture.h"

using namespace callstest;

namespace {

const std::string kBob = "Bob/bob@example.org";
const std::string kEve = "Eve/eve@example.org";

class Calls : public CallsFixture
{
protected:
    // Places a call to `callee` and waits for its thread to send.
    std::vector<Sent> placeCall(const std::string &callee)
    {
        CallTCP call(5704, kOwn, &engine);
        EXPECT_EQ(call.call("127.0.0.1", callee.c_str()), 0);
        EXPECT_TRUE(call.wait(5000));
        return sent();
    }
    void invitedBy(const std::string &caller)
    {
        deliver(message(msg::kInvitation, 0, uint32_t(caller.size() + 1), named(caller)));
    }
};

TEST_F(Calls, InvitationAcceptanceAndMembership)
{
    const auto out = placeCall(kBob);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kBob)});
    EXPECT_EQ(out[0].type, msg::kInvitation);
    EXPECT_EQ(out[0].w4, 0u); // not yet in a conference
    EXPECT_EQ(out[0].payload, named(kOwn));
    EXPECT_EQ(callstate::state(), 1);
    EXPECT_EQ(callstate::partner(), kBob);

    deliver(message(msg::kAcceptance, idOf(kOwn), uint32_t(kBob.size() + 1), named(kBob)));
    EXPECT_EQ(num_of_cname(kBob.c_str()), 1);
    EXPECT_EQ(callstate::state(), 0);
    EXPECT_EQ(events(), std::vector<std::string>{"event_new_participant " + kBob + " 1 1 true"});

    // In a conference the invitation says so.
    const auto next = placeCall(kEve);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].w4, 1u);
}

TEST_F(Calls, AcceptingAndRefusingAnIncomingCall)
{
    invitedBy(kBob);
    EXPECT_EQ(callstate::state(), 2);
    acceptCall(&engine, kOwn);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kBob)});
    EXPECT_EQ(out[0].type, msg::kAcceptance);
    EXPECT_EQ(out[0].w4, idOf(kBob));
    EXPECT_EQ(out[0].payload, named(kOwn));
    EXPECT_EQ(events(), (std::vector<std::string>{"get_invitation_acception " + kBob,
                                                  "event_new_participant " + kBob + " 2 1 true"}));
    EXPECT_EQ(callstate::state(), 0);

    // Answers without a pending call send nothing.
    acceptCall(&engine, kOwn);
    EXPECT_EQ(rejectCall(0), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(get_free_chan(), 98);

    for (int reason : {0, 1, 3}) {
        invitedBy(kEve);
        EXPECT_GE(rejectCall(reason), 0);
        out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kEve)});
        EXPECT_EQ(out[0].type, msg::kRefusal);
        EXPECT_EQ(out[0].w4, uint32_t(reason));
        EXPECT_EQ(out[0].w8, 0u);
        EXPECT_EQ(callstate::state(), 0);
    }
}

TEST_F(Calls, RefusalReasonsAsTheCallerReportsThem)
{
    struct Case {
        uint32_t reason;
        std::vector<std::string> events;
    } cases[] = {
        {0, {"event_call_failed " + kBob + " 0 The call was rejected by the remote party."}},
        {1, {"event_call_failed " + kBob + " 1 Remote party has reached maximum number of participants."}},
        {2, {"event_call_failed " + kBob + " 2 Remote party transacts a call.\nTry again in a minute."}},
        {3, {"event_call_failed " + kBob + " 3 Remote party locked the conference."}},
        {4, {"event_leave_conference " + kBob + " -1"}},
        {7, {"event_leave_conference " + kBob + " -1"}},
    };
    engine.member_add(kEve.c_str(), 1); // a running conference survives the failure
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        placeCall(kBob);
        engine.clearEvents();
        deliver(message(msg::kRefusal, c.reason, 0));
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(callstate::state(), 0);
        EXPECT_EQ(get_free_chan(), 98);
    }
    // A refusal or acceptance for a call never placed changes nothing.
    engine.clearEvents();
    deliver(message(msg::kRefusal, 0, 0));
    deliver(message(msg::kAcceptance, idOf(kOwn), uint32_t(kBob.size() + 1), named(kBob)));
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(get_free_chan(), 98);
}

TEST_F(Calls, CancelledCallAddsNobodyOnEitherSide)
{
    // The caller withdraws; a late acceptance adds nobody.
    placeCall(kBob);
    EXPECT_GE(rejectCall(Ckorvan::REJECT_REASON_CALL_CANCELED), 0);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, msg::kRefusal);
    EXPECT_EQ(out[0].w4, 4u);
    deliver(message(msg::kAcceptance, idOf(kOwn), uint32_t(kBob.size() + 1), named(kBob)));
    EXPECT_FALSE(Ckorvan::inConnection());

    // The callee hears of the withdrawal: no report, and accepting now
    // sends nothing and adds nobody.
    invitedBy(kEve);
    deliver(message(msg::kRefusal, 4, 0));
    EXPECT_EQ(callstate::state(), 0);
    acceptCall(&engine, kOwn);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(Ckorvan::inConnection());
    EXPECT_EQ(events(), (std::vector<std::string>{"get_invitation_acception " + kEve,
                                                  "event_leave_conference " + kEve + " -1"}));
}

TEST_F(Calls, InvitationWhileCallingIsRefusedAsBusy)
{
    placeCall(kBob);
    invitedBy(kEve);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kEve)});
    EXPECT_EQ(out[0].type, msg::kRefusal);
    EXPECT_EQ(out[0].w4, 2u);
    EXPECT_EQ(callstate::state(), 1);
    EXPECT_EQ(callstate::partner(), kBob);
    EXPECT_TRUE(events().empty());
}

TEST_F(Calls, MembersComingAndGoingLeaveACallBeingSetUpAlone)
{
    const std::string fay = "Fay/fay@example.org";
    engine.member_add(kEve.c_str(), 1);
    engine.member_add(fay.c_str(), 1);
    placeCall(kBob);
    // Another member is announced, and one leaves, while Bob's answer is on its way.
    deliver(message(msg::kMemberEntry, 0, 21, named("Gus/gus@example.org")));
    deliver(message(msg::kLeave, idOf(fay), uint32_t(fay.size() + 1), named(fay)));
    EXPECT_EQ(callstate::state(), 1);
    deliver(message(msg::kAcceptance, idOf(kOwn), uint32_t(kBob.size() + 1), named(kBob)));
    EXPECT_GE(num_of_cname(kBob.c_str()), 1);
    EXPECT_EQ(callstate::state(), 0);
}

// A first call that fails hangs up on the network thread; a call the user
// places meanwhile must survive that hang-up.
TEST_F(Calls, CallPlacedDuringAHangUpStaysPending)
{
    class Engine : public testsupport::RecordingFront
    {
    public:
        using RecordingFront::RecordingFront;
        void event_videofile_ended() override
        {
            if (callAgain.exchange(false))
                callstate::set(1, "Bob/bob@example.org");
        }
        std::atomic<bool> callAgain{true};
    } caller(kOwn);
    caller.call_failed(kEve.c_str(), 0, "refused");
    EXPECT_EQ(callstate::state(), 1);
    EXPECT_EQ(callstate::partner(), kBob);
    caller.hangup(); // no call began during this one
    EXPECT_EQ(callstate::state(), 0);
}

TEST_F(Calls, FailedSendsDoNotLeaveTheCallPending)
{
    BaseTCP::setFallbackConnected(false); // no link to the server at all
    {
        CallTCP call(5704, kOwn, &engine);
        call.call("127.0.0.1", kBob.c_str());
        ASSERT_TRUE(call.wait(5000));
    }
    EXPECT_EQ(callstate::state(), 0);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events()[0], "event_call_failed " + kBob + " 6 The call could not be placed.");
    // The next caller is offered, not refused as busy.
    engine.clearEvents();
    invitedBy(kEve);
    EXPECT_EQ(events(), std::vector<std::string>{"get_invitation_acception " + kEve});
    // An acceptance that cannot be sent removes the caller at once.
    acceptCall(&engine, kOwn);
    EXPECT_FALSE(Ckorvan::inConnection());
    EXPECT_EQ(events().back(), "event_leave_conference " + kEve + " -1");
}

TEST_F(Calls, CalleeNamesThatCannotBeCalled)
{
    for (const std::string &name : {std::string(), std::string(256, 'b'), std::string(kOwn)}) {
        engine.clearEvents();
        CallTCP call(5704, kOwn, &engine);
        EXPECT_EQ(call.call("127.0.0.1", name.c_str()), 0);
        EXPECT_FALSE(call.isRunning());
        EXPECT_TRUE(sent().empty());
        EXPECT_EQ(callstate::state(), 0);
        ASSERT_FALSE(events().empty());
        EXPECT_EQ(events()[0].rfind("event_call_failed", 0), 0u);
    }
}

TEST_F(Calls, SipFailureCodesAndTexts)
{
    const std::string sip = "sip:12@gw.example.org";
    struct Case {
        uint32_t code;
        int reason;
        std::string text;
    } cases[] = {
        {403, 0, "This SIP call failed.\nRemote says: Forbidden"},
        {404, 5, "This SIP call failed.\nParticipant not found."},
        {408, 4, "This SIP call failed.\nTimeout. Participant didn't answer."},
        {486, 3, "This SIP call failed.\nParticipant is busy."},
        {503, 5, "This SIP call failed.\nRemote says: Service unavailable"},
        {600, 5, "This SIP call failed."},
        {0, 5, "This SIP call failed."},
    };
    engine.member_add(kBob.c_str(), 1); // so a failure does not end the conference each time
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        CallTCP call(CallTCP::kSipPort, kOwn, &engine);
        call.call_sip(sip.c_str(), "Twelve");
        const auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kOwn)});
        EXPECT_EQ(out[0].type, msg::kSipCall);
        EXPECT_EQ(out[0].payload, named(sip));
        EXPECT_EQ(callstate::state(), 1);
        engine.clearEvents();
        deliver(message(msg::kSipFailure, c.code, 0));
        EXPECT_EQ(events(), std::vector<std::string>{"event_call_failed Twelve " + std::to_string(c.reason) + " " + c.text});
        EXPECT_EQ(callstate::state(), 0);
        // Once answered, later gateway messages are not taken.
        engine.clearEvents();
        deliver(message(msg::kSipFailure, c.code, 0));
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(Calls, SipMemberIncomingSipCallsAndTheLegRemoval)
{
    const std::string sip = "12/sip:12@gw.example.org";
    {
        CallTCP call(CallTCP::kSipPort, kOwn, &engine);
        call.call_sip("sip:12@gw.example.org", sip.c_str());
    }
    sent();
    // Without a name the gateway's member is the pending partner.
    deliver(message(msg::kSipMember, 0, 0));
    EXPECT_EQ(events(), std::vector<std::string>{"event_new_sip_participant " + sip + " 1"});
    EXPECT_EQ(callstate::state(), 0);

    // An incoming SIP call while an own call is being set up is refused on
    // channel 4 and leaves the own call alone.
    placeCall(kBob);
    engine.clearEvents();
    deliver(message(msg::kSipCall, 0, 5, named("Anna")));
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, msg::kSipRefusal);
    EXPECT_EQ(out[0].dst, std::vector<uint32_t>{idOf(kOwn)});
    EXPECT_EQ(out[0].w4, idOf(kOwn));
    EXPECT_EQ(callstate::state(), 1);
    EXPECT_EQ(callstate::partner(), kBob);
    EXPECT_TRUE(events().empty());

    // Idle, it is offered; accepting sends 43 and the member follows.
    rejectCall(4);
    sent();
    deliver(message(msg::kSipCall, 0, 5, named("Anna")));
    EXPECT_EQ(events(), std::vector<std::string>{"get_sip_invitation_acception Anna"});
    EXPECT_GE(acceptSipCall(kOwn), 0);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, msg::kSipAcceptance);
    EXPECT_EQ(out[0].w4, idOf(kOwn));
    deliver(message(msg::kSipMember, 0, 5, named("Anna")));
    EXPECT_EQ(num_of_cname("Anna"), 2);
    out = sent();
    ASSERT_EQ(out.size(), 1u); // announced to the other member
    EXPECT_EQ(out[0].type, msg::kMemberEntry);

    // Refusing one: 44 and idle.
    deliver(message(msg::kSipCall, 0, 5, named("Olle")));
    EXPECT_GE(rejectSipCall(kOwn), 0);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, msg::kSipRefusal);
    EXPECT_EQ(callstate::state(), 0);
    // The gateway's member message is not taken after a refusal.
    deliver(message(msg::kSipMember, 0, 5, named("Olle")));
    EXPECT_EQ(num_of_cname("Olle"), -1);
}

} // namespace
