// Calls: the invitation thread, the SIP call request, the answers to a
// pending call and the dispatcher's handler of the server's SIP messages.
// Each reads or changes the call state (CallState.h) in one step of its own
// and sends after it.

#include "CallTCP.h"

#include "Helper.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/Dispatcher.h"
#include "engine/SenderRules.h"
#include "engine/enet/enet.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

QByteArray callText(const char *text)
{
    return QCoreApplication::translate("CallTCP", text).toUtf8();
}

uint32_t idOf(const char *name)
{
    return calc_crc(name, int(std::strlen(name)));
}

uint32_t ownIdOf(const char *ownName)
{
    return idOf(ownName);
}

bool usableName(const char *name)
{
    return name && *name && ::strnlen(name, kMaxNameBytes + 1) <= size_t(kMaxNameBytes);
}

// Header plus a text with its NUL, word 8 counting the NUL.
int textMessage(unsigned char *m, uint8_t type, uint32_t word4, const char *text)
{
    const int n = int(::strnlen(text, kMaxNameBytes));
    msg::writeHeader(m, type, word4, uint32_t(n + 1));
    std::memcpy(m + msg::kHeaderBytes, text, size_t(n));
    m[msg::kHeaderBytes + n] = 0;
    return msg::kHeaderBytes + n + 1;
}

} // namespace

SipFailure sipFailureFor(uint32_t code)
{
    switch (code) {
    case 403: return {Ckorvan::REJECT_REASON_CALL_REJECTED, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.\nRemote says: Forbidden")};
    case 404: return {Ckorvan::REJECT_REASON_NOT_FOUND, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.\nParticipant not found.")};
    case 408: return {Ckorvan::REJECT_REASON_CALL_CANCELED, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.\nTimeout. Participant didn't answer.")};
    case 486: return {Ckorvan::REJECT_REASON_CONF_LOCKED, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.\nParticipant is busy.")};
    case 503: return {Ckorvan::REJECT_REASON_NOT_FOUND, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.\nRemote says: Service unavailable")};
    default: return {Ckorvan::REJECT_REASON_NOT_FOUND, QT_TRANSLATE_NOOP("CallTCP", "This SIP call failed.")};
    }
}

// ---- the call thread --------------------------------------------------------

CallTCP::CallTCP(uint16_t basePort, const char *ownName, Ckorvan *engine) : BaseTCP(basePort, ownName, engine)
{
}

CallTCP::~CallTCP()
{
    wait(); // the thread only sends one message
    enterCriticalSection();
    if (p2p_peer) {
        enet_peer_disconnect(p2p_peer, 1);
        if (host)
            enet_host_flush(host);
        enet_peer_reset(p2p_peer);
        p2p_peer = nullptr;
    }
    leaveCriticalSection();
}

int CallTCP::call(const char *address, const char *callee)
{
    m_address = QString::fromUtf8(address ? address : "");
    std::memset(m_callee, 0, sizeof m_callee);
    if (callee)
        std::strncpy(m_callee, callee, sizeof m_callee - 1);
    if (!usableName(m_callee) || std::strcmp(m_callee, m_ownName) == 0) {
        // No member can have such a name: nothing is sent and the call ends here.
        if (m_engine)
            m_engine->call_failed(m_callee, Ckorvan::REJECT_REASON_FAILED, callText("The call could not be placed.").constData());
        return 0;
    }
    // The partner is known before the thread runs, so a cancel that comes
    // first withdraws this call and not an earlier one.
    callstate::set(callstate::kCalling, m_callee);
    start(QThread::InheritPriority);
    return 0;
}

void CallTCP::run()
{
    // Withdrawn (or answered) before the thread ran: nothing to send.
    if (callstate::partnerWhile(callstate::kCalling) != m_callee)
        return;
    unsigned char m[msg::kFrameBuffer];
    const int length = textMessage(m, msg::kInvitation, Ckorvan::inConnection() ? 1 : 0, m_ownName);
    if (send_enet(idOf(m_callee), m, length) >= 0)
        return;
    // Left "calling", every later invitation would be refused as busy.
    if (m_engine && callstate::partnerWhile(callstate::kCalling) == m_callee)
        m_engine->call_failed(m_callee, Ckorvan::REJECT_REASON_FAILED, callText("The call could not be placed.").constData());
}

int CallTCP::call_sip(const char *sipAddress, const char *name)
{
    std::memset(m_callee, 0, sizeof m_callee);
    if (name)
        std::strncpy(m_callee, name, sizeof m_callee - 1);
    if (!usableName(sipAddress) || !usableName(m_callee)) {
        if (m_engine)
            m_engine->call_failed(m_callee, Ckorvan::REJECT_REASON_FAILED, callText("This SIP call failed.").constData());
        return 0;
    }
    callstate::set(callstate::kCalling, m_callee);
    callstate::setSipPending(true);
    unsigned char m[msg::kFrameBuffer];
    const uint32_t own = ownIdOf(m_ownName);
    const int length = textMessage(m, msg::kSipCall, 0, sipAddress);
    if (send_enet(own, m, length) < 0 && m_engine)
        m_engine->call_failed(m_callee, Ckorvan::REJECT_REASON_FAILED, callText("This SIP call failed.").constData());
    return 0;
}

// ---- answers ---------------------------------------------------------------

void acceptCall(Ckorvan *engine, const char *ownName)
{
    // Only a pending invitation can be accepted: after the caller withdrew
    // it, accepting would add a member the caller never takes.
    const std::string partner = callstate::partnerWhile(callstate::kCalled);
    if (partner.empty() || !engine)
        return;
    unsigned char m[msg::kFrameBuffer];
    const int length = textMessage(m, msg::kAcceptance, idOf(partner.c_str()), ownName);
    // The caller lists its members as soon as it has the acceptance.
    seen::noteJoinedByCall(idOf(partner.c_str()), timeGetTime());
    if (BaseTCP::send_enet(idOf(partner.c_str()), m, length) < 0)
        engine->member_remove(partner.c_str());
    else
        engine->member_add(partner.c_str(), msg::kCallerAccepted);
}

int rejectCall(int reason)
{
    // A refusal names no call: sent outside a pending one it would end
    // whatever call the old partner is setting up now.
    const std::string partner = callstate::end();
    if (partner.empty())
        return 0;
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kRefusal, uint32_t(reason), 0);
    return BaseTCP::send_enet(idOf(partner.c_str()), m, sizeof m);
}

int acceptSipCall(const char *ownName)
{
    if (callstate::partnerWhile(callstate::kCalled).empty())
        return 0;
    callstate::setSipPending(true);
    unsigned char m[msg::kHeaderBytes];
    const uint32_t own = ownIdOf(ownName);
    msg::writeHeader(m, msg::kSipAcceptance, own, 0);
    return BaseTCP::send_enet(own, m, sizeof m);
}

int rejectSipCall(const char *ownName)
{
    const std::string partner = callstate::partnerWhile(callstate::kCalled);
    callstate::set(callstate::kIdle, nullptr);
    callstate::setSipPending(false);
    if (partner.empty())
        return 0;
    unsigned char m[msg::kHeaderBytes];
    const uint32_t own = ownIdOf(ownName);
    msg::writeHeader(m, msg::kSipRefusal, own, 0);
    return BaseTCP::send_enet(own, m, sizeof m);
}

// ---- the server's SIP messages (network thread) ----------------------------

void Dispatcher::demux_sip(const unsigned char *m, int length)
{
    ExtraDataType h;
    Ckorvan *engine = this->engine();
    if (!m || !engine || !readExtraData(m, length, &h))
        return;
    const int payload = length - msg::kHeaderBytes;
    char name[kMaxNameBytes + 1] = {};
    auto readName = [&] {
        int n = 0;
        for (int i = 0; i < payload && m[msg::kHeaderBytes + i] != 0 && n < kMaxNameBytes; ++i)
            name[n++] = char(m[msg::kHeaderBytes + i]);
        name[n] = 0;
    };
    switch (h.type) {
    case msg::kSipCall: {
        readName();
        if (!name[0])
            return;
        if (callstate::takeInvitation(name)) {
            engine->get_sip_invitation_acception(name);
        } else {
            unsigned char refusal[msg::kHeaderBytes];
            const uint32_t own = ownIdOf(engine->ownName());
            msg::writeHeader(refusal, msg::kSipRefusal, own, 0);
            BaseTCP::send_enet(own, refusal, sizeof refusal, msg::Occasion::Busy);
        }
        return;
    }
    case msg::kSipFailure: {
        const SipFailure f = sipFailureFor(h.word4);
        const std::string partner = callstate::partner();
        engine->call_failed(partner.c_str(), f.reason, callText(f.text).constData());
        return;
    }
    case msg::kSipMember:
        if (h.word8 != 0)
            readName();
        else
            std::strncpy(name, callstate::partner().c_str(), kMaxNameBytes);
        if (name[0])
            engine->member_add_sip(name);
        return;
    default:
        return;
    }
}
