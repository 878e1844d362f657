// The dispatcher of received conference messages. Each message first passes
// its row of the message table (engine/Messages.h): origin, word 4, member,
// length and sender rule; then the handler of its row acts. Every field is
// read against the received length.

#include "BaseTCP.h"

#include "Helper.h"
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
    for (; i < end && m[i] != 0; ++i)
        if (n < 255)
            out[n++] = char(m[i]);
    out[n] = 0;
    return i < end ? i + 1 : end;
}

const char *translated(const char *text)
{
    static thread_local QByteArray held;
    held = QCoreApplication::translate("BaseTCP", text).toUtf8();
    return held.constData();
}

// Participant state codes of message 24 (hand) and 25 (audio/video state).
int handCode(uint32_t w8)
{
    static const int codes[4] = {2, 0, 5, 3};
    return w8 < 4 ? codes[w8] : -1;
}

int avStateCode(uint32_t w8)
{
    static const int codes[4] = {1, 0, 4, 3};
    return w8 < 4 ? codes[w8] : -1;
}

int avOrderCode(uint32_t w8)
{
    static const int codes[4] = {1, 0, 3, 2};
    return w8 < 4 ? codes[w8] : -1;
}

// Whether a message of member `id` came the way it comes: over its own
// direct link when it has one (its senders use it), relayed otherwise.
bool onMembersWay(const ENetPeer *arrivedOn, bool serverLink, uint32_t id)
{
    const int slot = num_of_crc(id);
    if (slot < 1)
        return false;
    const ENetPeer *own = BaseTCP::memberLink(slot, id);
    return own ? (!serverLink && arrivedOn == own) : serverLink;
}

// A message that names no sender may be from any of `ids`: it passes when it
// came on the direct link of one of them, or relayed while one of them has
// no direct link (and so sends relayed).
bool fromOneOf(const ENetPeer *arrivedOn, bool serverLink, uint32_t boundId, const uint32_t *ids, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!serverLink && boundId == ids[i])
            return true;
        if (serverLink && onMembersWay(arrivedOn, true, ids[i]))
            return true;
    }
    return false;
}

// The participant id of the name that the payload begins with; 0 for none.
uint32_t payloadNameId(const unsigned char *m, int length)
{
    char name[256];
    readString(m, msg::kHeaderBytes, length, name);
    return name[0] ? calc_crc(name, int(std::strlen(name))) : 0;
}

// The members' ids; returns how many.
int memberIds(uint32_t out[kMaxChannels])
{
    int n = 0;
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (const uint32_t id = crc_of_num(slot))
            out[n++] = id;
    return n;
}

} // namespace

bool BaseTCP::fromServer(ENetPeer *link) const
{
    if (!link)
        return true; // the fallback stream only ever comes from the server
    NetLock lock;
    return link == usl_peer;
}

bool BaseTCP::admitted(Received &in)
{
    const msg::Rule &r = *in.rule;
    const uint32_t own = crc_of_num(0);
    // Origin: the server link (which also carries what any client sends
    // through the relay) or a direct link, bound to a member or not yet.
    if (in.link) {
        NetLock lock;
        in.serverLink = in.link == usl_peer;
        in.boundId = in.serverLink ? 0 : linkId(in.link);
    }
    if (in.serverLink) {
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
        if (r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 != in.boundId && in.h.word4 != own)
            return false;
    }
    // Member check on word 4 (the own slot 0 never counts).
    in.slot = num_of_crc(in.h.word4);
    // And a member with a bound link says everything over it: whatever else
    // comes in its name, of any type, is somebody else's.
    const bool namesSender = r.wordFour == msg::WordFour::Sender
                             || (r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 != own);
    if (in.serverLink && namesSender && in.slot >= 1 && BaseTCP::memberLink(in.slot, in.h.word4))
        return false;
    const bool addressedToMe = r.wordFour == msg::WordFour::SenderOrOwn && in.h.word4 == own;
    if (r.member && !addressedToMe && in.slot < 1)
        return false;
    if (!msg::lengthAccepted(r, in.m, in.length - msg::kHeaderBytes, in.h.word8))
        return false;
    if (!passesCheck(in))
        return false;
    if (r.member && r.wordFour == msg::WordFour::Sender && r.channel == msg::kChannelControl && in.slot >= 1)
        seen::memberSpoke(in.h.word4);
    if (r.member && r.wordFour == msg::WordFour::Sender && in.slot >= 1)
        activity::heard(in.slot, in.h.word4);
    return true;
}

// The sender rules of the table, from what this client knows itself.
bool BaseTCP::passesCheck(const Received &in)
{
    const uint32_t own = crc_of_num(0);
    const ExtraDataType &h = in.h;
    switch (in.rule->check) {
    case msg::Check::None:
        return true;
    case msg::Check::BackedEntry: {
        if (!conference::hasMembers() && callState() == 0)
            return false;
        if (h.word4 == 0) {
            // An announcement of a newcomer, by a member: over that member's
            // link (never naming the member itself), or relayed while some
            // member has no link, whose announcements cannot be told apart.
            if (!conference::hasMembers())
                return false;
            if (in.boundId != 0 && payloadNameId(in.m, in.length) == in.boundId)
                return false;
            uint32_t ids[kMaxChannels];
            return fromOneOf(in.link, in.serverLink, in.boundId, ids, memberIds(ids));
        }
        if (h.word4 == 3) {
            // A member listed to this client: only by the partner of its own
            // call, soon after that call was answered.
            const uint32_t partner = seen::joinPartner(timeGetTime());
            if (partner == 0)
                return false;
            return in.serverLink || in.boundId == partner;
        }
        return false; // kinds 1 and 2 are this client's own, never another's
    }
    case msg::Check::ModeratorNotice:
        // Rights come from the directory and travel as the member's own
        // word; at least the notice must come when a moderator sends it, from
        // a member that did not enter by an announcement that may be its own.
        return seen::isBacked(in.slot, h.word4) && seen::memberJoinedRecently(timeGetTime());
    case msg::Check::Moderator:
        // The remover announced moderator rights and, when it has a direct
        // link to this client, sent over it as its removals go.
        return seen::isModerator(in.slot, h.word4) && onMembersWay(in.link, in.serverLink, h.word4);
    case msg::Check::ModeratorOrder: {
        if (h.word4 != own)
            return true; // a member's own state
        if (!conference::hasMembers())
            return false;
        // The order names no sender: it must have come the way one of the
        // moderators sends, or, allowing (which answers a raised hand, granted
        // by every member of a small conference), the way any member sends.
        uint32_t ids[kMaxChannels];
        if (fromOneOf(in.link, in.serverLink, in.boundId, ids, seen::moderators(ids, kMaxChannels)))
            return true;
        const bool allowing = h.word8 == 0 || h.word8 == 2;
        return allowing && conference::smallConference()
               && fromOneOf(in.link, in.serverLink, in.boundId, ids, memberIds(ids));
    }
    case msg::Check::SharerStream: {
        if (!conference::hasMembers())
            return false;
        uint32_t ids[kMaxChannels];
        const int n = seen::sharers(ids, kMaxChannels);
        return fromOneOf(in.link, in.serverLink, in.boundId, ids, n);
    }
    case msg::Check::ControlRecord: {
        if (!conference::hasMembers())
            return false;
        const int kind = int(h.word8 & 0xFF);
        if (kind == 11) {
            // The sharer's pointer, for a viewer of a member's share.
            uint32_t ids[kMaxChannels];
            const int n = seen::sharers(ids, kMaxChannels);
            return fromOneOf(in.link, in.serverLink, in.boundId, ids, n);
        }
        const bool input = (kind >= 1 && kind <= 9) || kind == 15;
        if (!input || !m_korvan || !m_korvan->isShare())
            return false;
        // Input for this client's share: from the member it granted control,
        // over that member's link, the one way it cannot be anybody's.
        const uint32_t holder = ops::remoteControlHolder();
        return holder != 0 && !in.serverLink && in.boundId == holder;
    }
    case msg::Check::SharingGrant:
        if (!conference::hasMembers())
            return false;
        // A grant concerns a member's share and comes from it; a withdrawal
        // is always taken.
        if (h.word4 == own && h.word8 == 0) {
            uint32_t ids[kMaxChannels];
            return fromOneOf(in.link, in.serverLink, in.boundId, ids, seen::sharers(ids, kMaxChannels));
        }
        return true;
    case msg::Check::PacedPerSender:
        // Word 4 of a non-member is anybody's: all of them share slot 0.
        return seen::admitRequest(h.type == msg::kRateRequest ? seen::RequestKind::Rate : seen::RequestKind::KeyPicture,
                                  in.slot >= 1 ? in.slot : 0, timeGetTime());
    case msg::Check::NamedSender: {
        if (in.slot >= 1)
            return true;
        return h.word4 != own && h.word4 != 0 && payloadNameId(in.m, in.length) == h.word4;
    }
    case msg::Check::PacedRefresh: {
        const int which = h.type == msg::kDatabaseRefresh ? 1 : 0;
        const uint32_t now = timeGetTime();
        if (m_refreshSeen[which] && now - m_refreshAt[which] < kRefreshIntervalMs) {
            m_refreshHeld[which] = true; // one goes out when the interval ends
            return false;
        }
        m_refreshSeen[which] = true;
        m_refreshAt[which] = now;
        m_refreshHeld[which] = false;
        return true;
    }
    case msg::Check::OwnCall: {
        std::lock_guard<std::mutex> lock(callStateMutex());
        if (h.type == msg::kAcceptance) {
            // Only the callee of this client's outstanding invitation accepts.
            char name[256];
            readString(in.m, msg::kHeaderBytes, in.length, name);
            return m_InCall == 1 && std::strcmp(name, pendingPartnerUnlocked()) == 0;
        }
        return m_InCall != 0 && pendingPartnerUnlocked()[0] != 0 && h.word8 == 0;
    }
    case msg::Check::SipPending:
        return sipCallPending();
    }
    return false;
}

void BaseTCP::afterServiceStep()
{
    expireUnidentifiedLinks();
    memberUpkeep();
    Ckorvan *engine = m_engine;
    const uint32_t now = timeGetTime();
    for (int which = 0; which < 2; ++which) {
        if (!m_refreshHeld[which] || now - m_refreshAt[which] < kRefreshIntervalMs)
            continue;
        m_refreshHeld[which] = false;
        m_refreshAt[which] = now;
        if (!engine)
            continue;
        if (which == 0)
            engine->event_contact_list_update();
        else
            engine->event_database_update();
    }
}

void BaseTCP::demux_data(ENetPeer *link, const unsigned char *m, int length)
{
    Received in;
    if (!m || !readExtraData(m, length, &in.h) || !m_engine)
        return;
    in.link = link;
    in.m = m;
    in.length = length;
    in.rule = &msg::rule(in.h.type);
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

void BaseTCP::handleServer(const Received &in)
{
    const ExtraDataType &h = in.h;
    if (h.type == msg::kLogin) {
        loginReply(h.word4, h.word8);
        return;
    }
    // The look-up reply.
    char a[256];
    char b[256];
    if (h.word8 != 0) {
        const int next = readString(in.m, msg::kHeaderBytes, in.length, a);
        readString(in.m, next, in.length, b);
        lookupReply(h.word4, h.word8, a, b);
    } else {
        lookupReply(0, 0, "", "");
    }
}

void BaseTCP::handleControl(const Received &in)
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
        bool offer = false;
        {
            std::lock_guard<std::mutex> lock(callStateMutex());
            if (m_InCall == 0) {
                m_InCall = 2;
                setPendingPartnerUnlocked(a);
                offer = true;
            }
        }
        if (offer) {
            engine->get_invitation_acception(a);
        } else {
            unsigned char refusal[msg::kHeaderBytes];
            msg::writeHeader(refusal, msg::kRefusal, Ckorvan::REJECT_REASON_CALL_IN_PROGRESS, 0);
            send_enet(calc_crc(a, int(std::strlen(a))), refusal, sizeof refusal);
        }
        return;
    }
    case msg::kMemberEntry:
        readString(m, msg::kHeaderBytes, end, a);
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
        engine->event_record(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kModeratorNotice:
        seen::setModerator(slot, h.word4, h.word8 != 0);
        engine->event_moderator(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kAcceptance:
        readString(m, msg::kHeaderBytes, end, a);
        engine->member_add(a, 1);
        return;
    case msg::kRefusal: {
        const std::string partner = pendingPartner();
        static const char *const texts[4] = {
            QT_TRANSLATE_NOOP("BaseTCP", "The call was rejected by the remote party."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party has reached maximum number of participants."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party transacts a call.\nTry again in a minute."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party locked the conference."),
        };
        if (partner.empty())
            return;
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
        engine->event_new_datagram(slot, reinterpret_cast<const unsigned char *>(copy.c_str()), int(m[11]));
        return;
    }
    case msg::kHand:
        if (handCode(h.word8) >= 0)
            engine->event_handraise(cname_copy_of_num(slot).c_str(), handCode(h.word8));
        return;
    case msg::kAudioVideoState:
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
        for (int i = next; i < end && m[i] != 0; ++i)
            text.push_back(char(m[i]));
        const bool isPrivate = (h.word8 & (1u << 24)) != 0;
        const std::string from = slot >= 1 ? cname_copy_of_num(slot) : std::string(a);
        engine->event_new_chat_message(from.c_str(), isPrivate ? engine->ownName() : nullptr, text.c_str(),
                                       isPrivate);
        return;
    }
    case msg::kContactStatus:
        readString(m, msg::kHeaderBytes, end, a);
        engine->event_contact_status_changed(a, (h.word8 >> 31) & 1, (h.word8 >> 30) & 1, (h.word8 >> 29) & 1,
                                             (h.word8 >> 28) & 1);
        return;
    default:
        return;
    }
}

void BaseTCP::loginReply(uint32_t word4, uint32_t word8)
{
    if (word4 != 0) {
        // Word 4 holds the address bytes in network order.
        unsigned char bytes[4];
        msg::writeU32(bytes, word4);
        setPublicAddress(QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]));
    } else {
        setPublicAddress(localAddress());
    }
    m_lastStatus = word8;
    if (m_engine)
        m_engine->event_server_connection(int(word8));
}

void BaseTCP::lookupReply(uint32_t, uint32_t, const char *, const char *)
{
    m_lookupSemaphore.release();
}
