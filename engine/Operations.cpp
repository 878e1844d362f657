// The conference operations the front calls when the user acts: DTMF,
// removing a member, files, chat, own audio and the video streams.

#include "engine/Operations.h"

#include "Helper.h"
#include "engine/BaseTCP.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/ConferenceRecord.h"
#include "engine/Ckorvan.h"
#include "engine/Messages.h"
#include "engine/enet/enet.h"
#include "engine/enet/list.h"
#include "engine/services/ServiceFactory.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ops {

int chatPieceLength(const char *text, int remaining, int limit)
{
    if (!text || remaining <= 0 || limit <= 0)
        return 0;
    if (remaining <= limit)
        return remaining;
    // The byte after the cut must start a character: step back over the
    // continuation bytes (10xxxxxx) of the character the limit falls into.
    int n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 && limit - n < 3)
        --n;
    if (n == 0 || (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        return limit; // no character boundary in reach: not UTF-8, cut anyway
    return n;
}

int requestedRate(uint32_t payloadKbps, bool directLink, bool sipCall)
{
    const uint32_t kbps = std::min(std::max(payloadKbps, kMinRequestKbps), kMaxRequestKbps);
    return int(directLink || sipCall ? kbps : kbps * 3);
}

void grantRemoteControl(uint32_t memberId)
{
    // The holder's slot, so that its leave ends the grant.
    const int slot = num_of_crc(memberId);
    conference::with([&](conference::Record &r) {
        r.controlHolder = memberId;
        r.controlHolderSlot = slot;
    });
}

void withdrawRemoteControl(uint32_t memberId)
{
    conference::with([&](conference::Record &r) {
        if (r.controlHolder == memberId) {
            r.controlHolder = 0;
            r.controlHolderSlot = -1;
        }
    });
}

void clearRemoteControl()
{
    conference::with([](conference::Record &r) {
        r.controlHolder = 0;
        r.controlHolderSlot = -1;
    });
}

uint32_t remoteControlHolder()
{
    return conference::with([](conference::Record &r) { return r.controlHolder; });
}

LinkState conferenceLinkState()
{
    LinkState state;
    enterCriticalSection();
    ENetPeer *link = nullptr;
    if (conference::atMostOneOther() && BaseTCP::p2p_peer && BaseTCP::linkConnected(BaseTCP::p2p_peer)
        && BaseTCP::linkId(BaseTCP::p2p_peer) != 0)
        link = BaseTCP::p2p_peer;
    else if (BaseTCP::usl_peer && BaseTCP::linkConnected(BaseTCP::usl_peer))
        link = BaseTCP::usl_peer;
    if (link) {
        state.unacknowledged = int(enet_list_size(&link->sentReliableCommands));
        state.varianceMs = int(link->highestRoundTripTimeVariance);
        state.measured = true;
    }
    leaveCriticalSection();
    return state;
}

bool isSipMemberName(const char *name)
{
    if (!name)
        return false;
    const char *slash = std::strrchr(name, '/');
    const char *address = slash ? slash + 1 : name;
    return std::strncmp(address, "sip:", 4) == 0;
}

} // namespace ops

namespace {

uint32_t ownId()
{
    return crc_of_num(0);
}

bool hasReceiver(const char *receiver)
{
    return receiver && receiver[0] != 0;
}

// Largest plain message the file operations send: the relay rule with one
// destination, and a length field the 12 bits of word 8 can hold.
constexpr int kMaxFileMessage = msg::kRelayFrameLimit - 8;

// Sends one file message by name or to all members on the file channel,
// waiting for room in the reliable queue.
int sendFileMessage(const char *receiver, const std::vector<unsigned char> &m)
{
    if (int(m.size()) > kMaxFileMessage)
        return Ckorvan::OP_SEND_FAILED;
    const int r = hasReceiver(receiver)
                      ? send_data_name(m.data(), int(m.size()), receiver, true)
                      : send_data(m.data(), int(m.size()), true, false);
    return r == 0 ? Ckorvan::OP_DONE : Ckorvan::OP_SEND_FAILED;
}

bool validStream(int stream)
{
    return stream == 0 || stream == 1;
}

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

constexpr int kSessionSettleMs = 100;

} // namespace

CallTCP *Ckorvan::invite_participant(const char *address, uint16_t port, const char *callee)
{
    if (get_free_chan() == 0) {
        event_call_failed(callee ? callee : "", REJECT_REASON_FAILED,
                          QCoreApplication::translate("Ckorvan", "The conference is full.").toUtf8().constData());
        return nullptr;
    }
    auto *call = new CallTCP(port, m_ownName, this);
    call->call(address, callee);
    return call;
}

CallTCP *Ckorvan::invite_sip_participant(const char *sipAddress, const char *name)
{
    if (get_free_chan() == 0) {
        event_call_failed(name ? name : "", REJECT_REASON_FAILED,
                          QCoreApplication::translate("Ckorvan", "The conference is full.").toUtf8().constData());
        return nullptr;
    }
    auto *call = new CallTCP(CallTCP::kSipPort, m_ownName, this);
    call->call_sip(sipAddress, name);
    return call;
}

void Ckorvan::send_dtmf_digit(int code)
{
    if (code < 0 || code > 0xFFFF)
        return; // the key travels in the upper half of word 8
    unsigned char m[msg::kHeaderBytes];
    const uint32_t own = ownId();
    msg::writeHeader(m, msg::kDtmf, own, uint32_t(code) << 16);
    BaseTCP::send_enet(own, m, sizeof m);
    if (code <= 11)
        MyPlaySound(code);
}

int Ckorvan::kick_off_participant(const char *name)
{
    if (!name)
        return OP_NO_SUCH_PARTICIPANT;
    if (ops::isSipMemberName(name)) {
        // The gateway holds the SIP leg; the server drops it and announces the removal.
        unsigned char m[msg::kHeaderBytes];
        const uint32_t own = ownId();
        msg::writeHeader(m, msg::kSipLegRemoval, own, 0);
        BaseTCP::send_enet(own, m, sizeof m);
        return OP_DONE;
    }
    const int slot = num_of_cname(name);
    if (slot < 1)
        return OP_NO_SUCH_PARTICIPANT;
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kRemovalOrder, ownId(), 0);
    if (send_data_num(m, sizeof m, slot, false) != 0)
        return OP_SEND_FAILED;
    // The member leaves by itself; its pictures stop here at once.
    for (int stream = 0; stream < 2; ++stream) {
        retireVideo(stream, slot);
        event_close_video_window(name, stream);
    }
    return OP_DONE;
}

int Ckorvan::send_file_start(const char *receiver, const char *fileName, int64_t fileSize)
{
    // The size travels as 32 bits and receivers read it as a signed length.
    if (!fileName || fileSize < 0 || fileSize > INT32_MAX)
        return OP_SEND_FAILED;
    const size_t nameBytes = std::strlen(fileName);
    if (nameBytes + 5 > size_t(kMaxFileMessage))
        return OP_SEND_FAILED;
    std::vector<unsigned char> m(msg::kHeaderBytes + 4 + nameBytes + 1);
    msg::writeHeader(m.data(), msg::kFileStart, ownId(), uint32_t(nameBytes + 5));
    msg::writeU32(m.data() + msg::kHeaderBytes, uint32_t(fileSize));
    std::memcpy(m.data() + msg::kHeaderBytes + 4, fileName, nameBytes + 1);
    return sendFileMessage(receiver, m);
}

int Ckorvan::send_file(const char *receiver, const unsigned char *data, int length)
{
    if (length == 0)
        return OP_DONE;
    if (!data || length < 0 || length > 0xFFF)
        return OP_SEND_FAILED;
    std::vector<unsigned char> m(msg::kHeaderBytes + size_t(length));
    msg::writeHeader(m.data(), msg::kFileData, ownId(), uint32_t(length));
    std::memcpy(m.data() + msg::kHeaderBytes, data, size_t(length));
    return sendFileMessage(receiver, m);
}

int Ckorvan::send_file_stop(const char *receiver)
{
    std::vector<unsigned char> m(msg::kHeaderBytes);
    msg::writeHeader(m.data(), msg::kFileEnd, ownId(), 0);
    return sendFileMessage(receiver, m);
}

int Ckorvan::send_chat_message(const char *receiver, const char *text)
{
    const bool isPrivate = hasReceiver(receiver);
    // The name the table holds for slot 0: the id the server checks is its CRC.
    const std::string sender = cname_copy_of_num(0);
    const char *t = text ? text : "";
    const int total = int(std::strlen(t));
    std::vector<unsigned char> m;
    for (int at = 0; at < total;) {
        const int n = ops::chatPieceLength(t + at, total - at);
        const int payload = int(sender.size()) + 1 + n + 1;
        m.assign(msg::kHeaderBytes + size_t(payload), 0);
        const uint32_t w8 = (uint32_t(payload) & 0xFFF) | (isPrivate ? 0xFFFFF000u : 0u);
        msg::writeHeader(m.data(), msg::kChat, ownId(), w8);
        std::memcpy(m.data() + msg::kHeaderBytes, sender.data(), sender.size());
        std::memcpy(m.data() + msg::kHeaderBytes + sender.size() + 1, t + at, size_t(n));
        // A failed piece does not hold back the ones after it.
        if (isPrivate)
            send_data_name(m.data(), int(m.size()), receiver, false);
        else
            send_data(m.data(), int(m.size()), false, false);
        at += n;
    }
    event_new_chat_message(m_ownName, isPrivate ? receiver : nullptr, t, isPrivate);
    return OP_DONE;
}

int Ckorvan::start_own_audio()
{
    if (moderator.load() < 0)
        return OP_NOT_ALLOWED;
    if (g_audioIO)
        g_audioIO->setSendingFlag(true);
    return OP_DONE;
}

int Ckorvan::stop_own_audio()
{
    if (g_audioIO)
        g_audioIO->setSendingFlag(false);
    return OP_DONE;
}

int Ckorvan::start_preview_video(int width, int height, const QString &device, int stream)
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    if (moderator.load() < 0)
        return OP_DONE;
    if (!validStream(stream))
        return OP_ENCODER_FAILED;
    std::shared_ptr<IEncoderSession> session = m_pVideoEncSession[stream].get();
    if (!session) {
        const ServiceFactory &f = serviceFactory();
        int error = 1;
        if (f.createEncoderSession)
            session = f.createEncoderSession(stream, width, height, m_videoRate.load(), m_frameRate.load(),
                                             device, &error);
        if (!session || error != 0)
            return OP_ENCODER_FAILED; // the failed session goes with `session`
        // The band shows the display name: the conference name before its last "/".
        const QString own = QString::fromUtf8(m_ownName);
        const int slash = own.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0)
            session->setOverlayText(own.left(slash));
        session->setOverlayEnabled(true);
        m_pVideoEncSession[stream].set(session);
        session->start();
        pause(kSessionSettleMs);
    }
    if (m_sending[stream])
        session->messaging().sendMessage(TM_START_SENDING);
    return OP_DONE;
}

int Ckorvan::stop_preview_video(int stream)
{
    if (!validStream(stream))
        return OP_DONE;
    std::shared_ptr<IEncoderSession> old;
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        old = m_pVideoEncSession[stream].take();
    }
    // Released outside the mutex: the destructor waits for the session's thread.
    old.reset();
    return OP_DONE;
}

int Ckorvan::start_sending_video(int stream)
{
    if (!validStream(stream))
        return OP_DONE;
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_sending[stream] = true;
    if (std::shared_ptr<IEncoderSession> s = m_pVideoEncSession[stream].get())
        s->messaging().sendMessage(TM_START_SENDING);
    return OP_DONE;
}

int Ckorvan::stop_sending_video(int stream)
{
    if (!validStream(stream))
        return OP_DONE;
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        if (std::shared_ptr<IEncoderSession> s = m_pVideoEncSession[stream].get())
            s->messaging().sendMessage(TM_STOP_SENDING);
        m_sending[stream] = false;
    }
    pause(kSessionSettleMs);
    return OP_DONE;
}
