// The dispatcher of received conference messages. Every field is read
// against the received length; senders are checked where a message could
// otherwise be forged by a member or a direct peer.

#include "BaseTCP.h"

#include "Helper.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/enet/enet.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstring>

namespace {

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

// The name payload of a message that changes the call state or the
// membership: its length field exact and the name terminated. Anything else
// is dropped whole rather than read as far as it goes.
bool namePayload(const unsigned char *m, int end, uint32_t word8, char out[256])
{
    const int payload = end - msg::kHeaderBytes;
    out[0] = 0;
    if (payload <= 0 || int(word8 & 0xFFF) != payload)
        return false;
    // A name over 255 bytes is refused, not cut: cut, it would name somebody else.
    const void *nul = std::memchr(m + msg::kHeaderBytes, 0, size_t(payload));
    if (!nul || static_cast<const unsigned char *>(nul) - (m + msg::kHeaderBytes) > 255)
        return false;
    readString(m, msg::kHeaderBytes, end, out);
    return out[0] != 0;
}

bool hasMembers()
{
    return get_free_chan() < kMaxChannels - 1;
}

} // namespace

bool BaseTCP::fromServer(ENetPeer *link) const
{
    if (!link)
        return true; // the fallback stream only ever comes from the server
    enterCriticalSection();
    const bool server = link == usl_peer;
    leaveCriticalSection();
    return server;
}

bool BaseTCP::admitRequest(int kind, int slot)
{
    const uint32_t now = timeGetTime();
    if (m_requestSeen[kind][slot] && now - m_lastRequest[kind][slot] < kRequestSpacingMs)
        return false;
    m_requestSeen[kind][slot] = true;
    m_lastRequest[kind][slot] = now;
    return true;
}

void BaseTCP::demux_data(ENetPeer *link, const unsigned char *m, int length)
{
    ExtraDataType h;
    if (!m || !readExtraData(m, length, &h))
        return;
    Ckorvan *engine = m_engine;
    if (!engine || !acceptedOnLink(link, h))
        return;
    const int end = length;
    const int payload = length - msg::kHeaderBytes;
    // Member check: slot of word 4 among 1..99 (the own slot 0 never counts).
    const int slot = num_of_crc(h.word4);
    const bool member = slot >= 1;
    char a[256];
    char b[256];

    switch (h.type) {
    case msg::kInvitation: {
        if (!namePayload(m, end, h.word8, a))
            return;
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
            send_enet(calc_crc(a, int(std::strlen(a))), msg::kChannelControl, refusal, sizeof refusal);
        }
        return;
    }
    case msg::kMemberEntry:
        if (callState() == 0 && !hasMembers())
            return;
        if (namePayload(m, end, h.word8, a))
            engine->member_add(a, int(h.word4));
        return;
    case msg::kCallRequest:
        if (!fromServer(link))
            return;
        readString(m, msg::kHeaderBytes, end, a);
        engine->event_callto(a);
        return;
    case msg::kLockState:
        if (member)
            engine->event_lock(h.word8 != 0);
        return;
    case msg::kConnectionQuality:
        if (member)
            engine->event_conn_quality(slot, int(h.word8));
        return;
    case msg::kRecordingState:
        if (member)
            engine->event_record(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kModeratorNotice:
        if (!member)
            return;
        setModerator(slot, h.word4, h.word8 != 0);
        engine->event_moderator(cname_copy_of_num(slot).c_str(), int(h.word8));
        return;
    case msg::kAcceptance: {
        if (!namePayload(m, end, h.word8, a))
            return;
        // Only the callee of this client's outstanding invitation may accept.
        {
            std::lock_guard<std::mutex> lock(callStateMutex());
            if (m_InCall != 1 || std::strcmp(a, pendingPartnerUnlocked()) != 0)
                return;
        }
        engine->member_add(a, 1);
        return;
    }
    case msg::kRefusal: {
        // A refusal is a bare header; anything else is not one.
        if (payload != 0 || h.word8 != 0)
            return;
        std::string partner;
        {
            std::lock_guard<std::mutex> lock(callStateMutex());
            if (m_InCall == 0)
                return;
            partner = pendingPartnerUnlocked();
        }
        if (partner.empty())
            return;
        static const char *const texts[4] = {
            QT_TRANSLATE_NOOP("BaseTCP", "The call was rejected by the remote party."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party has reached maximum number of participants."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party transacts a call.\nTry again in a minute."),
            QT_TRANSLATE_NOOP("BaseTCP", "Remote party locked the conference."),
        };
        if (h.word4 < 4)
            engine->call_failed(partner.c_str(), int(h.word4), translated(texts[h.word4]));
        else
            engine->member_remove(partner.c_str());
        return;
    }
    case msg::kLeave:
        // The member named by word 4 leaves, whatever name the payload gives.
        if (member && namePayload(m, end, h.word8, a))
            engine->member_remove(cname_copy_of_num(slot).c_str());
        return;
    case msg::kLogin:
        if (fromServer(link))
            loginReply(h.word4, h.word8);
        return;
    case msg::kRemovalOrder:
        if (member && isModerator(slot, h.word4))
            engine->hangup();
        return;
    case msg::kDatagram: {
        if (!member)
            return;
        // The event takes no length: hand it a terminated copy.
        std::string copy(reinterpret_cast<const char *>(m + msg::kHeaderBytes), size_t(payload));
        engine->event_new_datagram(slot, reinterpret_cast<const unsigned char *>(copy.c_str()),
                                   int(m[11]));
        return;
    }
    case msg::kHand:
        if (member && handCode(h.word8) >= 0)
            engine->event_handraise(cname_copy_of_num(slot).c_str(), handCode(h.word8));
        return;
    case msg::kAudioVideoState:
        if (member && avStateCode(h.word8) >= 0)
            engine->event_handraise(cname_copy_of_num(slot).c_str(), avStateCode(h.word8));
        // An order to this client carries only the ordered id, so its sender
        // cannot be checked here.
        if (hasMembers() && h.word4 == crc_of_num(0) && avOrderCode(h.word8) >= 0)
            engine->event_AV(avOrderCode(h.word8));
        return;
    case msg::kLookUp:
        if (!fromServer(link))
            return;
        if (h.word8 != 0) {
            const int next = readString(m, msg::kHeaderBytes, end, a);
            readString(m, next, end, b);
            lookupReply(h.word4, h.word8, a, b);
        } else {
            lookupReply(0, 0, "", "");
        }
        return;
    case msg::kServerRemoval:
        if (fromServer(link) && member)
            engine->member_remove(cname_copy_of_num(slot).c_str());
        return;
    case msg::kContactListRefresh:
        engine->event_contact_list_update();
        return;
    case msg::kDatabaseRefresh:
        engine->event_database_update();
        return;
    case msg::kChat: {
        // Taken from members only, under the name the table holds for them.
        if (!member)
            return;
        const int next = readString(m, msg::kHeaderBytes, end, a);
        std::string text;
        for (int i = next; i < end && m[i] != 0; ++i)
            text.push_back(char(m[i]));
        const bool isPrivate = (h.word8 & (1u << 24)) != 0;
        engine->event_new_chat_message(cname_copy_of_num(slot).c_str(),
                                       isPrivate ? engine->ownName() : nullptr, text.c_str(),
                                       isPrivate);
        return;
    }
    case msg::kContactStatus:
        // The length field counts the name with its NUL, as for every name
        // payload; one that does not match is no status message.
        if (!namePayload(m, end, h.word8, a))
            return;
        engine->event_contact_status_changed(a, (h.word8 >> 31) & 1, (h.word8 >> 30) & 1,
                                             (h.word8 >> 29) & 1, (h.word8 >> 28) & 1);
        return;

    // ---- handed on to the SIP, direct-link and media code
    case msg::kSipCall:
        if (fromServer(link))
            demux_sip(m, length);
        return;
    case msg::kSipFailure:
    case msg::kSipMember:
        if (fromServer(link) && sipCallPending())
            demux_sip(m, length);
        return;
    case msg::kNatOpening:
        if (fromServer(link))
            demux_link(link, m, length);
        return;
    case msg::kCallLinkHello:
    case msg::kPeerLinkOffer:
    case msg::kPeerLinkHello:
        demux_link(link, m, length);
        return;
    case msg::kKeyPictureRequest:
    case msg::kRateRequest:
        if (member && admitRequest(h.type == msg::kRateRequest ? 1 : 0, slot))
            demux_media(link, slot, m, length);
        return;
    case msg::kSharingStream:
    case msg::kRemoteControl:
    case msg::kSpeex:
    case msg::kVideoStream1:
    case msg::kVideoClosed:
    case msg::kSharingState:
    case msg::kFileStart:
    case msg::kFileData:
    case msg::kFileEnd:
    case msg::kVideoLevel0:
    case msg::kVideoLevel1:
    case msg::kVideoLevel2:
    case msg::kVideoRtp:
        demux_media(link, slot, m, length);
        return;
    case msg::kG722:
        // SIP participants' sound comes from the gateway, whose id is no member.
        demux_media(link, slot, m, length);
        return;
    default:
        // 28, 43, 44, 45, 52 go to the server only; the rest are unknown.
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
