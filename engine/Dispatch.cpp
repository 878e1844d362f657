// The dispatcher of received conference messages. Each message first passes
// its row of the message table (engine/Messages.h): origin, word 4, member,
// length and sender rule; then the handler of its row acts. Every field is
// read against the received length.

#include "Dispatcher.h"

#include "Helper.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/ConferenceRecord.h"
#include "engine/MemberActivity.h"
#include "engine/Operations.h"
#include "engine/SenderRules.h"
#include "engine/enet/enet.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// Holds the critical section for one scope, so every way out leaves it again. Copying is deleted
// because a copy's destructor would leave it a second time.
struct NetLock {
    NetLock() { enterCriticalSection(); }
    ~NetLock() { leaveCriticalSection(); }
    NetLock(const NetLock &) = delete;
    NetLock &operator=(const NetLock &) = delete;
};

// Reads a NUL-terminated string that starts at `at`, never past `end`; cut
// to 255 characters. Returns the offset after its NUL (or `end`).
int readString(const unsigned char *m, int at, int end, char out[256])
{
    int n = 0;
    int i = at;
    // The scan goes on past 255 characters without storing them, so the returned offset lies
    // behind the whole string: 300 characters starting at offset 12 store 255 and return 313. When
    // no NUL comes before end, the result is end, and a further read from there gives an empty
    // string.
    for (; i < end && m[i] != 0; ++i)
        if (n < 255)
            out[n++] = char(m[i]);
    out[n] = 0;
    return i < end ? i + 1 : end;
}

const char *translated(const char *text)
{
    // One buffer per thread keeps the bytes alive after the return. The pointer holds only until
    // the same thread calls this again.
    static thread_local QByteArray held;
    held = QCoreApplication::translate("BaseTCP", text).toUtf8();
    return held.constData();
}

// Participant state codes of message 24 (hand) and 25 (audio/video state).
int handCode(uint32_t w8)
{
    static const int codes[4] = {2, 0, 5, 3};
    // -1 for a word 8 above 3; handleControl then raises no event.
    return w8 < 4 ? codes[w8] : -1;
}

int avStateCode(uint32_t w8)
{
    // States and orders number the same word 8 differently: 2 means 4 as a state here, but 3 as an
    // order in avOrderCode.
    static const int codes[4] = {1, 0, 4, 3};
    return w8 < 4 ? codes[w8] : -1;
}

int avOrderCode(uint32_t w8)
{
    static const int codes[4] = {1, 0, 3, 2};
    return w8 < 4 ? codes[w8] : -1;
}

} // namespace

Dispatcher::Dispatcher(Ckorvan *engine, DispatchSession *session) : m_engine(engine), m_session(session) {}

Dispatcher::~Dispatcher() = default;

// Fills in the origin, the bound id and the member slot, which the later rules and the handlers
// read, then applies the row's rules one after another. The row's own check comes after the
// general ones, so a message refused earlier never reaches the request pacing.
bool Dispatcher::admitted(Received &in)
{
    const msg::Rule &r = *in.rule;
    const uint32_t own = crc_of_num(0);
    // Origin: the server link (which also carries what any client sends
    // through the relay) or a direct link, bound to a member or not yet.
    if (in.link) {
        // Both questions about the link are answered under one hold of the lock, so the answers
        // belong to the same moment.
        NetLock lock;
        in.serverLink = in.link == BaseTCP::usl_peer;
        in.boundId = in.serverLink ? 0 : BaseTCP::linkId(in.link);
    }
    if (in.serverLink) {
        // Server messages and relayed ones share this link and cannot be told apart here, so a row
        // open to either origin passes.
        if (!(r.origins & (msg::kFromServer | msg::kFromRelay)))
            return false;
    } else if (in.boundId == 0) {
        if (!(r.origins & msg::kFromNewLink))
            return false;
    } else {
        if (!(r.origins & msg::kFromDirect))
            return false;
        // A bound link carries only what its member says of itself.
        if (r.wordFour == msg::WordFour::Sender && in.h.word4 != in.boundId)
            return false;
        // These rows may also carry this client's own id; the message is then addressed to it
        // instead of speaking about the sender.
        if (r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 != in.boundId && in.h.word4 != own)
            return false;
    }
    // Member check on word 4 (the own slot 0 never counts).
    in.slot = num_of_crc(in.h.word4);
    // And a member with a bound link says everything over it: whatever else
    // comes in its name, of any type, is somebody else's.
    const bool namesSender = r.wordFour == msg::WordFour::Sender
                             || (r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 != own);
    // If the member in slot 7 has a direct link, a message in its name arriving over the server
    // link is dropped; without such a link it goes on to the next rule.
    if (in.serverLink && namesSender && in.slot >= 1 && BaseTCP::memberLink(in.slot, in.h.word4))
        return false;
    const bool addressedToMe = r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 == own;
    // The slot is -1 for an id the table does not list. The own id is never found either, because
    // the search covers 1..99 only, so a message addressed to this client has to be exempted here.
    if (r.member && !addressedToMe && in.slot < 1)
        return false;
    // Judged on the payload alone, without the header. The handlers build on this: the datagram
    // case turns the payload length into a size_t, which a negative value would make huge.
    if (!msg::lengthAccepted(r, in.m, in.length - msg::kHeaderBytes, in.h.word8))
        return false;
    if (!passesCheck(in))
        return false;
    // Noted only once every rule has passed, so a refused message never counts as a sign of life
    // from its member. Rows whose word 4 may be the own id count for neither this note nor the
    // next.
    if (r.member && r.wordFour == msg::WordFour::Sender && r.channel == msg::kChannelControl && in.slot >= 1)
        seen::memberSpoke(in.h.word4);
    if (r.member && r.wordFour == msg::WordFour::Sender && in.slot >= 1)
        activity::heard(in.slot, in.h.word4);
    return true;
}

// The table's sender rules (SenderRules.h), with what the session knows itself.
bool Dispatcher::passesCheck(const Received &in)
{
    using seen::RequestKind;
    switch (in.rule->check) {
    case msg::Check::None:
        return true;
    case msg::Check::BackedEntry:
        return rules::backedEntry(in, callstate::state() != callstate::kIdle, timeGetTime());
    case msg::Check::ModeratorNotice:
        return rules::moderatorNotice(in, timeGetTime());
    case msg::Check::Moderator:
        return rules::fromModerator(in);
    case msg::Check::ModeratorOrder:
        return rules::moderatorOrder(in);
    case msg::Check::SharerStream:
        return rules::fromSharer(in);
    case msg::Check::ControlRecord:
        // Without a front nothing counts as shared.
        return rules::controlRecord(in, m_korvan && m_korvan->isShare());
    case msg::Check::SharingGrant:
        return rules::sharingGrant(in);
    case msg::Check::PacedKeyPicture:
        return rules::pacedRequest(RequestKind::KeyPicture, in, timeGetTime());
    case msg::Check::PacedRate:
        return rules::pacedRequest(RequestKind::Rate, in, timeGetTime());
    case msg::Check::NamedSender:
        return rules::namedSender(in);
    case msg::Check::PacedContactList:
        // A refresh that is not admitted raises no event now; afterServiceStep asks the same
        // pacing object for refreshes that have come due.
        return m_refreshPacing.admit(rules::RefreshPacing::ContactList, timeGetTime());
    case msg::Check::PacedDatabase:
        return m_refreshPacing.admit(rules::RefreshPacing::Database, timeGetTime());
    case msg::Check::OwnInvitationAccepted: {
        // State and partner are taken in one call, since two separate reads could pair the state
        // of one call with the partner of the next.
        const callstate::Pending call = callstate::pending();
        return rules::acceptsOwnInvitation(in, call.state, call.partner);
    }
    case msg::Check::OwnCallRefused: {
        const callstate::Pending call = callstate::pending();
        return rules::refusesOwnCall(in, call.state, call.partner);
    }
    case msg::Check::SipPending:
        return callstate::sipPending();
    }
    // Reached only by a check value without a case above: such a message is refused.
    return false;
}

// Raises the refresh events that the pacing used in passesCheck reports as due. takeDue is asked
// before the engine pointer is tested, so it runs even without an engine, and one clock reading
// serves both kinds.
void Dispatcher::afterServiceStep()
{
    Ckorvan *engine = m_engine;
    const uint32_t now = timeGetTime();
    if (m_refreshPacing.takeDue(rules::RefreshPacing::ContactList, now) && engine)
        engine->event_contact_list_update();
    if (m_refreshPacing.takeDue(rules::RefreshPacing::Database, now) && engine)
        engine->event_database_update();
}

// Takes one received message through header, table row, admission and handler. Whatever fails on
// the way is dropped without an answer to the sender.
void Dispatcher::demux_data(ENetPeer *link, const unsigned char *m, int length)
{
    Received in;
    // The handlers use the engine pointer without testing it again, so a null one has to stop
    // here.
    if (!m || !readExtraData(m, length, &in.h) || !m_engine)
        return;
    in.link = link;
    in.m = m;
    in.length = length;
    in.rule = &msg::rule(in.h.type);
    // Rows without a handler are dropped before admitted runs, because admitted also records that
    // a member was heard.
    if (in.rule->handler == msg::Handler::None || !admitted(in))
        return;
    switch (in.rule->handler) {
    case msg::Handler::Control:
        handleControl(in);
        return;
    case msg::Handler::Server:
        handleServer(in);
        return;
    case msg::Handler::Media:
        // The slot is -1 here when word 4 names no listed member and the row does not demand one.
        demux_media(link, in.slot, m, length);
        return;
    case msg::Handler::Link:
        demux_link(link, m, length);
        return;
    case msg::Handler::Sip:
        demux_sip(m, length);
        return;
    case msg::Handler::None:
        return;
    }
}

// Everything but the login reply is treated as a look-up reply, so another message type given this
// handler needs its own branch before that part.
void Dispatcher::handleServer(const Received &in)
{
    const ExtraDataType &h = in.h;
    if (h.type == msg::kLogin) {
        // The session takes the reply before the event is raised, so whoever reacts to the event
        // finds the address and status already stored.
        if (m_session)
            m_session->loginReply(h.word4, h.word8);
        m_engine->event_server_connection(int(h.word8));
        return;
    }
    // The look-up reply.
    char a[256];
    char b[256];
    if (h.word8 != 0) {
        // Two strings follow each other: the first read returns the offset behind its NUL, where
        // the second starts.
        const int next = readString(in.m, msg::kHeaderBytes, in.length, a);
        readString(in.m, next, in.length, b);
        if (m_session)
            m_session->lookupReply(h.word4, h.word8, a, b);
    } else if (m_session) {
        // An unsuccessful look-up is passed on as well, because lookupReply releases the
        // semaphore; without that, a thread waiting for the answer would go on waiting.
        m_session->lookupReply(0, 0, "", "");
    }
}

// Turns an admitted control message into an engine call or event. For listed members the name is
// copied out of the table, since a slot's own text can change when the slot is reused; names are
// read from the payload where the message introduces somebody or the sender need not be listed.
void Dispatcher::handleControl(const Received &in)
{
    Ckorvan *engine = m_engine;
    const ExtraDataType &h = in.h;
    const unsigned char *m = in.m;
    const int end = in.length;
    const int payload = end - msg::kHeaderBytes;
    const int slot = in.slot;
    char a[256];

    switch (h.type) {
    case msg::kInvitation: {
        readString(m, msg::kHeaderBytes, end, a);
        if (callstate::takeInvitation(a)) {
            engine->get_invitation_acception(a);
        } else {
            unsigned char refusal[msg::kHeaderBytes];
            msg::writeHeader(refusal, msg::kRefusal, Ckorvan::REJECT_REASON_CALL_IN_PROGRESS, 0);
            // The inviter need not have a slot, so its id is computed from the name it sent. The
            // reason is 2, call in progress, for which the kRefusal case below picks the text
            // about trying again in a minute.
            BaseTCP::send_enet(calc_crc(a, int(std::strlen(a))), refusal, sizeof refusal);
        }
        return;
    }
    case msg::kMemberEntry:
        readString(m, msg::kHeaderBytes, end, a);
        // Word 4 is the kind of entry here and no participant id, so the slot looked up from it
        // has no meaning in this case.
        engine->member_add(a, int(h.word4));
        return;
    case msg::kCallRequest:
        readString(m, msg::kHeaderBytes, end, a);
        engine->event_callto(a);
        return;
    case msg::kLockState:
        engine->event_lock(h.word8 != 0);
        return;
    case msg::kConnectionQuality:
        engine->event_conn_quality(slot, int(h.word8));
        return;
    case msg::kRecordingState:
        // The temporary string lives until the end of this statement; an event that needs the name
        // later has to copy it.
        engine->event_record(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kModeratorNotice:
        // Recorded before the event, so the sender rules already know the change when the front
        // reacts. The id is stored with the slot, which ties the right to this member and not to
        // whoever uses the slot next.
        seen::setModerator(slot, h.word4, h.word8 != 0);
        engine->event_moderator(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kAcceptance:
        readString(m, msg::kHeaderBytes, end, a);
        engine->member_add(a, msg::kCalleeAccepted);
        return;
    case msg::kRefusal: {
        // The refused call is the one this client placed, so its partner is taken from the call
        // state and not from the message.
        const std::string partner = callstate::partner();
        // The macro only marks the texts for the translation tools; translated looks them up at
        // run time, and its context has to stay the same "BaseTCP". The order follows
        // REJECT_REASONS 0 to 3.
        static const char *const texts[4] = {
            QT_TRANSLATE_NOOP("BaseTCP", "The call was rejected by the remote party."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party has reached maximum number of participants."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party transacts a call.\nTry again in a minute."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party locked the conference."),
        };
        if (partner.empty())
            return;
        // Reasons 0 to 3 have a text and report a failed call. A higher one, such as 4 for a
        // canceled call, only removes the partner.
        if (h.word4 < 4)
            engine->call_failed(partner.c_str(), int(h.word4), translated(texts[h.word4]));
        else
            engine->member_remove(partner.c_str());
        return;
    }
    case msg::kLeave:
        // The member named by word 4 leaves, whatever name the payload gives.
        engine->member_remove(cname_copy_of_num(slot).c_str());
        return;
    case msg::kRemovalOrder:
        engine->hangup();
        return;
    case msg::kDatagram: {
        // The event takes no length: hand it a terminated copy.
        std::string copy(reinterpret_cast<const char *>(m + msg::kHeaderBytes), size_t(payload));
        // The copy keeps NUL bytes inside the payload and is gone when this case returns, so the
        // event must not hold on to the pointer.
        engine->event_new_datagram(slot, reinterpret_cast<const unsigned char *>(copy.c_str()), int(m[11]));
        return;
    }
    case msg::kHand:
        if (handCode(h.word8) >= 0)
            engine->event_handraise(cname_copy_of_num(slot).c_str(), handCode(h.word8));
        return;
    case msg::kAudioVideoState:
        // Any id but the own one makes this a member's report of its state; the own id makes it an
        // order to this client.
        if (h.word4 != crc_of_num(0)) {
            if (avStateCode(h.word8) >= 0)
                engine->event_handraise(cname_copy_of_num(slot).c_str(), avStateCode(h.word8));
        } else if (avOrderCode(h.word8) >= 0) {
            // An order carries only the ordered id, never its sender's.
            engine->event_AV(avOrderCode(h.word8));
        }
        return;
    case msg::kServerRemoval:
        engine->member_remove(cname_copy_of_num(slot).c_str());
        return;
    case msg::kContactListRefresh:
        engine->event_contact_list_update();
        return;
    case msg::kDatabaseRefresh:
        engine->event_database_update();
        return;
    case msg::kChat: {
        // A member's under the name the table holds for it; anybody else's
        // under the payload's, whose id word 4 is (the row's rule).
        const int next = readString(m, msg::kHeaderBytes, end, a);
        std::string text;
        // Unlike the name, the text is not cut to 255 characters; it ends at the first NUL or at
        // the end of the message.
        for (int i = next; i < end && m[i] != 0; ++i)
            text.push_back(char(m[i]));
        // Bit 24 of word 8 marks a private message. The event then gets the own name as receiver,
        // and null otherwise.
        const bool isPrivate = (h.word8 & (1u << 24)) != 0;
        const std::string from = slot >= 1 ? cname_copy_of_num(slot) : std::string(a);
        engine->event_new_chat_message(from.c_str(), isPrivate ? engine->ownName() : nullptr, text.c_str(),
                                       isPrivate);
        return;
    }
    case msg::kContactStatus:
        readString(m, msg::kHeaderBytes, end, a);
        // Four flags from bit 31 down to bit 28: a word 8 of 0xA0000000 passes 1, 0, 1, 0.
        engine->event_contact_status_changed(a, (h.word8 >> 31) & 1, (h.word8 >> 30) & 1, (h.word8 >> 29) & 1,
                                             (h.word8 >> 28) & 1);
        return;
    default:
        return;
    }
}

// ---- the session's side ------------------------------------------------------

DispatchSession::~DispatchSession() = default;

QString DispatchSession::publicAddress() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    // The returned copy is made before the lock is released, so a reader never meets a text that
    // is being replaced.
    return m_publicAddress;
}

QString DispatchSession::localAddress() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_localAddress;
}

void DispatchSession::setPublicAddress(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    // Longer texts are cut to kTextSize - 1 characters.
    m_publicAddress = text.left(kTextSize - 1);
}

void DispatchSession::setLocalAddress(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_localAddress = text.left(kTextSize - 1);
}

// Stores the public address the server reports, or the local one when word 4 is 0, and then the
// status.
void DispatchSession::loginReply(uint32_t word4, uint32_t word8)
{
    if (word4 != 0) {
        // Word 4 holds the address bytes in network order.
        unsigned char bytes[4];
        msg::writeU32(bytes, word4);
        setPublicAddress(QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]));
    } else {
        // localAddress has released the text mutex before setPublicAddress takes it. Holding it
        // around both would deadlock, since a std::mutex cannot be locked twice by one thread.
        setPublicAddress(localAddress());
    }
    m_lastStatus = word8;
}

// Discards the contents and only signals that a reply came, one release for each, whether or not
// the look-up succeeded.
void DispatchSession::lookupReply(uint32_t, uint32_t, const char *, const char *)
{
    m_lookupSemaphore.release();
}

// No look-up is done here: the answer is false for every offer.
bool DispatchSession::lookUpOfferer(int, const peerlink::Offer &)
{
    return false;
}
