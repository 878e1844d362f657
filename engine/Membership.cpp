// Membership and hang-up: entering and removing members, ending the
// conference, and the member-wide status messages. Every client keeps its own
// table; these messages keep the tables of all members in step.

#include "Helper.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/ConferenceRecord.h"
#include "engine/Operations.h"
#include "engine/MemberActivity.h"
#include "engine/PeerLink.h"
#include "engine/SenderRules.h"
#include "engine/enet/enet.h"
#include "engine/services/ServiceFactory.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr int kMaxStatusContacts = 299;
constexpr int kEncoderStopWaitMs = 100;
constexpr int kDecoderRetireWaitMs = 200;
constexpr int kLinkDrainMs = 2000;
constexpr int kLinkDrainStepMs = 10;

uint32_t ownId()
{
    return crc_of_num(0);
}

// A member name as the table can hold it: not empty, at most 255 bytes.
bool acceptableName(const char *name)
{
    if (!name || !*name)
        return false;
    return ::strnlen(name, kMaxNameBytes + 1) <= size_t(kMaxNameBytes);
}

// Header plus the name with its NUL; word 8 counts the NUL as every name
// payload does. Returns the message length.
int nameMessage(unsigned char *m, uint8_t type, uint32_t word4, const char *name)
{
    const int n = int(::strnlen(name, kMaxNameBytes));
    msg::writeHeader(m, type, word4, uint32_t(n + 1));
    std::memcpy(m + msg::kHeaderBytes, name, size_t(n));
    m[msg::kHeaderBytes + n] = 0;
    return msg::kHeaderBytes + n + 1;
}

// This client's own call brought the member in: its callee accepted, or it
// accepted the caller.
bool byOwnCall(int kind)
{
    return kind == msg::kCalleeAccepted || kind == msg::kCallerAccepted;
}

// An entry this client can back: its own call or the partner's list, not a
// relayed announcement, which may be the newcomer's own word.
bool backedEntry(int kind)
{
    return byOwnCall(kind) || kind == msg::kListedByPartner;
}

void sendToAllViaServer(uint8_t type, uint32_t word4, uint32_t word8)
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, type, word4, word8);
    send_data(m, sizeof m, false, true);
}

// Takes the slot's direct link out of the table and closes it.
void dropMemberLink(int slot)
{
    ENetPeer *link = nullptr;
    enterCriticalSection();
    link = link_peer[slot];
    link_peer[slot] = nullptr;
    leaveCriticalSection();
    if (link)
        BaseTCP::disconnect(link);
}

// Whether a member's direct link still holds reliable data not yet
// acknowledged (a file's last pieces); under the network mutex.
bool linksHoldData()
{
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        ENetPeer *link = link_peer[slot];
        if (link && link->state == ENET_PEER_STATE_CONNECTED &&
            (!enet_list_empty(&link->outgoingReliableCommands) || !enet_list_empty(&link->sentReliableCommands)))
            return true;
    }
    return false;
}

// Closing a direct link discards what it still holds, so the hang-up first
// lets the links deliver it, for a while. Not on the network thread, which
// is the one that takes the acknowledgements in.
void drainMemberLinks()
{
    if (IServerSession *session = m_pListenSession)
        if (session->onSessionThread())
            return;
    for (int waited = 0; waited < kLinkDrainMs; waited += kLinkDrainStepMs) {
        enterCriticalSection();
        const bool pending = linksHoldData();
        leaveCriticalSection();
        if (!pending)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLinkDrainStepMs));
    }
}

void postToEncoders(int32_t code)
{
    for (auto &ref : m_pVideoEncSession)
        if (std::shared_ptr<IEncoderSession> s = ref.get())
            s->messaging().sendMessage(ThreadMessage::make(code));
}

void askSharingForKeyPicture()
{
    if (ISharing *sharing = win)
        sharing->SendIntra();
}

bool isSharing()
{
    IFront *front = m_korvan;
    return front && front->isShare();
}

} // namespace

bool Ckorvan::inConnection()
{
    return conference::hasMembers();
}

void Ckorvan::createReceivers(int slot)
{
    const ServiceFactory &f = serviceFactory();
    if (!SoundOut.get(slot) && f.createAudioReceiver)
        SoundOut.set(slot, f.createAudioReceiver(this, slot));
}

std::shared_ptr<IDecoderSession> Ckorvan::videoReceiver(int stream, int slot, uint32_t id)
{
    if (stream < 0 || stream > 1 || slot < 1 || slot >= kMaxChannels || id == 0)
        return nullptr;
    std::shared_ptr<IDecoderSession> session = decoder[stream].get(slot);
    if (!session) {
        const ServiceFactory &f = serviceFactory();
        if (!f.createDecoderSession)
            return nullptr;
        // Checked and entered under one lock that the member's removal also
        // takes, so a session never outlives its member in the table.
        std::lock_guard<std::mutex> lock(m_receiverMutex);
        if (crc_of_num(slot) != id)
            return nullptr;
        session = decoder[stream].get(slot);
        if (!session) {
            int error = 0;
            session = f.createDecoderSession(this, stream, slot, &error);
            if (!session)
                return nullptr;
            session->start();
            decoder[stream].set(slot, session);
        }
    }
    activity::videoArrived(slot, stream, timeGetTime());
    return session;
}

void Ckorvan::retireVideo(int stream, int slot)
{
    std::shared_ptr<IDecoderSession> old;
    {
        std::lock_guard<std::mutex> lock(m_receiverMutex);
        old = decoder[stream].take(slot);
    }
    activity::videoEnded(slot, stream);
}

void Ckorvan::member_add(const char *name, int kind)
{
    std::unique_lock<std::mutex> lock(m_engineMutex);
    if (!name || std::strcmp(name, m_ownName) == 0)
        return;
    // Names come from the network too; the table holds at most 255 bytes, and
    // a cut name would enter a member nobody has.
    if (!acceptableName(name)) {
        std::printf("WARNING: member name refused (empty or over %d bytes)\n", kMaxNameBytes);
        std::fflush(stdout);
        callstate::endWith(name);
        return;
    }
    unsigned char m[msg::kFrameBuffer];
    const bool wasMember = num_of_cname(name) >= 1;
    // The partner of an answered call lists its other members next.
    if (byOwnCall(kind))
        seen::noteJoinedByCall(calc_crc(name, int(std::strlen(name))), timeGetTime());
    if (backedEntry(kind) && !wasMember)
        send_data(m, nameMessage(m, msg::kMemberEntry, msg::kAnnounced, name), false, true);

    const int slot = set_cname(name);
    // Moderators announce themselves as they add a member. Only an entry
    // this client can back (its own call, the partner's list) opens that
    // window: a relayed announcement may be the newcomer's own.
    if (slot >= 1 && !wasMember) {
        if (backedEntry(kind))
            seen::noteMemberJoined(timeGetTime());
        // Partners of an own call have spoken; others are entered on a
        // member's word.
        activity::entered(slot, crc_of_num(slot), byOwnCall(kind), timeGetTime());
    }
    if (slot >= 1 && backedEntry(kind))
        seen::setBacked(slot, calc_crc(name, int(std::strlen(name))));
    if (slot >= 1) {
        // A link left in the slot belongs to an earlier member; a member
        // announced again keeps its own.
        if (!wasMember)
            dropMemberLink(slot);
        if (byOwnCall(kind)) {
            for (int other = 1; other < kMaxChannels; ++other) {
                if (other == slot || crc_of_num(other) == 0)
                    continue;
                const std::string member = cname_copy_of_num(other);
                if (member == m_ownName)
                    continue;
                const int n = nameMessage(m, msg::kMemberEntry, msg::kListedByPartner, member.c_str());
                send_data_num(m, n, slot, false);
            }
        }
        createReceivers(slot);
        callstate::endWith(name);

        const std::string stored = cname_copy_of_num(slot);
        lock.unlock();
        event_new_participant(stored.c_str(), kind, slot, !wasMember);
        lock.lock();

        if (moderator.load() >= 4)
            sendToAllViaServer(msg::kModeratorNotice, ownId(), 1);
        if (isSharing())
            sendToAllViaServer(msg::kSharingState, ownId(), 2);
        // One side of each new pair offers the link: the callee to its
        // caller, a newcomer to each member its partner lists.
        if (kind == msg::kCallerAccepted || kind == msg::kListedByPartner)
            offer_peer_link(slot);
    }
    callstate::endWith(name);
    postToEncoders(TM_REINIT);
    lock.unlock();
    askSharingForKeyPicture();
}

void Ckorvan::member_add_sip(const char *sipAddress)
{
    std::unique_lock<std::mutex> lock(m_engineMutex);
    callstate::setSipPending(false);
    if (acceptableName(sipAddress) && std::strcmp(sipAddress, m_ownName) != 0) {
        unsigned char m[msg::kFrameBuffer];
        if (num_of_cname(sipAddress) < 1)
            send_data(m, nameMessage(m, msg::kMemberEntry, msg::kAnnounced, sipAddress), false, true);
        const int slot = set_cname(sipAddress);
        if (slot >= 1) {
            activity::entered(slot, crc_of_num(slot), true, timeGetTime());
            createReceivers(slot);
            callstate::set(callstate::kIdle, nullptr);
            event_new_sip_participant(sipAddress, slot);
            if (IServerSession *session = m_pListenSession)
                session->intra();
        }
    }
    callstate::set(callstate::kIdle, nullptr);
    postToEncoders(TM_REINIT);
    lock.unlock();
    askSharingForKeyPicture();
}

void Ckorvan::member_remove(const char *name)
{
    std::unique_lock<std::mutex> lock(m_engineMutex);
    if (!name) {
        event_leave_conference(nullptr, -1);
        return;
    }
    const uint32_t id = calc_crc(name, int(std::strlen(name)));
    const int slot = rel_cname(name);
    // Taken out under the lock, released after it: a receiver goes when the
    // last thread that delivers to it lets go of its reference.
    std::shared_ptr<IAudioReceiver> audio;
    std::shared_ptr<IDecoderSession> video[2];
    if (slot >= 1) {
        dropMemberLink(slot);
        // Every fact kept about the member goes with it.
        conference::forget(slot);
        audio = SoundOut.take(slot);
        std::lock_guard<std::mutex> receivers(m_receiverMutex);
        video[0] = decoder[0].take(slot);
        video[1] = decoder[1].take(slot);
    }
    const uint32_t callSerial = callstate::serial();
    event_leave_conference(name, slot >= 1 ? slot : -1);
    if (slot >= 1 && limitOwner() == id)
        end_bandwidth_limit();
    callstate::endWith(name);
    lock.unlock();
    audio.reset();
    video[0].reset();
    video[1].reset();
    if (slot >= 1 && !inConnection())
        hangupCallsUpTo(callSerial);
}

void Ckorvan::hangup()
{
    hangupCallsUpTo(callstate::serial());
}

void Ckorvan::hangupCallsUpTo(uint32_t callSerial)
{
    // A call placed while this runs (a failed first call hangs up on the
    // network thread while the user may already call again) stays pending.
    if (moderator.load() > 0 && isSharing()) {
        unsigned char off[msg::kHeaderBytes];
        msg::writeHeader(off, msg::kSharingState, ownId(), 3);
        send_data(off, sizeof off, false, false);
    }
    event_videofile_ended();
    // The share takes no more input from now on; the record forgets the rest
    // once the table is cleared.
    ops::clearRemoteControl();
    for (int stream = 0; stream < 2; ++stream) {
        bool posted = false;
        {
            std::lock_guard<std::mutex> lock(m_engineMutex);
            if (std::shared_ptr<IEncoderSession> s = m_pVideoEncSession[stream].get()) {
                s->messaging().sendMessage(ThreadMessage::make(TM_STOP_SENDING));
                posted = true;
            }
            setSending(stream, false);
        }
        if (posted)
            std::this_thread::sleep_for(std::chrono::milliseconds(kEncoderStopWaitMs));
    }
    if (IAudioHub *hub = g_audioIO)
        hub->setSendingFlag(false);
    // The leave goes over each member's link first, behind the file data
    // still on it (on the control channel it would overtake that data under
    // loss, each channel keeping its own order), and the drain lets it
    // arrive before the links close.
    unsigned char m[msg::kFrameBuffer];
    const int leave = nameMessage(m, msg::kLeave, ownId(), m_ownName);
    uint32_t linked[kMaxChannels];
    int linkedCount = 0;
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (const uint32_t id = crc_of_num(slot))
            if (BaseTCP::memberLink(slot, id))
                linked[linkedCount++] = id;
    send_data(m, leave, false, true, msg::Occasion::HangUp);
    drainMemberLinks();

    std::unique_lock<std::mutex> lock(m_engineMutex);
    if (ISharing *sharing = win)
        sharing->UnshareAll();
    std::vector<std::shared_ptr<IDecoderSession>> retired;
    std::vector<std::shared_ptr<IAudioReceiver>> audio;
    for (int slot = 1; slot < kMaxChannels; ++slot) {
        audio.push_back(SoundOut.take(slot));
        dropMemberLink(slot);
    }
    // Once more through the server to the members that had a link: one that
    // saw its link close takes it from there, one whose link is still up
    // drops the copy.
    if (linkedCount > 0)
        BaseTCP::send_udp(linked, linkedCount, m, leave, false, msg::Occasion::HangUp);
    clr_numlist(m_ownName);
    conference::clear();
    audio.clear();
    {
        // After the table is cleared: no member's video makes a session now.
        std::lock_guard<std::mutex> receivers(m_receiverMutex);
        for (int slot = 1; slot < kMaxChannels; ++slot) {
            retired.push_back(decoder[0].take(slot));
            retired.push_back(decoder[1].take(slot));
        }
    }
    // Deliveries already under way finish first (they hold their own
    // reference anyway); with no sessions there is nothing to wait for.
    bool anySession = false;
    for (const auto &session : retired)
        anySession = anySession || bool(session);
    if (anySession)
        std::this_thread::sleep_for(std::chrono::milliseconds(kDecoderRetireWaitMs));
    // Slot by slot, stream 0 before stream 1 (the order they were collected).
    retired.clear();

    ENetPeer *callLink = nullptr;
    enterCriticalSection();
    callLink = BaseTCP::p2p_peer;
    BaseTCP::p2p_peer = nullptr;
    leaveCriticalSection();
    if (callLink)
        BaseTCP::disconnect(callLink);
    clr_videolist();
    end_bandwidth_limit();
    if (callstate::serial() == callSerial)
        callstate::setSipPending(false);
    callstate::endUnlessNewSince(callSerial);
    lock.unlock();
    event_hangup();
}

void Ckorvan::call_failed(const char *name, int reason, const char *text)
{
    const uint32_t callSerial = callstate::serial();
    callstate::set(callstate::kIdle, nullptr);
    callstate::setSipPending(false);
    event_call_failed(name, reason, text);
    if (!inConnection())
        hangupCallsUpTo(callSerial);
}

// ---- member-wide status messages --------------------------------------------

void Ckorvan::send_status_update(const char *const *contacts, bool online, bool inConference, bool locked,
                                 bool idle)
{
    if (!m_pListenSession)
        return;
    uint32_t ids[kMaxStatusContacts];
    int count = 0;
    for (; contacts && contacts[count] && count < kMaxStatusContacts; ++count)
        ids[count] = calc_crc(contacts[count], int(std::strlen(contacts[count])));
    if (count == 0)
        return;
    unsigned char m[msg::kFrameBuffer];
    const int length = nameMessage(m, msg::kContactStatus, ownId(), m_ownName);
    uint32_t word8 = msg::readU32(m + 8) & 0xFFF;
    word8 |= uint32_t(online) << 31 | uint32_t(inConference) << 30 | uint32_t(locked) << 29
             | uint32_t(idle) << 28;
    msg::writeU32(m + 8, word8);
    send_data_ids(ids, count, m, length, true);
}

int Ckorvan::sendControl(const char *name, uint32_t word8)
{
    if (!name)
        return 4;
    const int slot = num_of_cname(name);
    if (slot < 1)
        return 4;
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kSharingState, crc_of_num(slot), word8);
    return send_data_num(m, sizeof m, slot, false) < 0 ? 2 : 0;
}

int Ckorvan::EnableControl(const char *name)
{
    if (!name)
        return 4;
    // Remote-control input is taken only from the member granted it, granted
    // before the member hears of it: its first input may follow at once.
    // Only over the member's direct link can it be told from anybody's.
    const uint32_t id = calc_crc(name, int(std::strlen(name)));
    const int slot = num_of_cname(name);
    if (slot < 1)
        return 4;
    if (!BaseTCP::memberLink(slot, id))
        return 5;
    const uint32_t previous = ops::remoteControlHolder();
    ops::grantRemoteControl(id);
    const int result = sendControl(name, 0);
    if (result != 0 && ops::remoteControlHolder() == id)
        ops::grantRemoteControl(previous);
    return result;
}

int Ckorvan::DisableControl(const char *name)
{
    if (name)
        ops::withdrawRemoteControl(calc_crc(name, int(std::strlen(name))));
    return sendControl(name, 1);
}

int Ckorvan::send_handraise(bool raise, bool video)
{
    const uint32_t word8 = (video ? 0u : 2u) + (raise ? 0u : 1u);
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kHand, ownId(), word8);
    return send_data(m, sizeof m, false, true);
}

int Ckorvan::send_AV(const char *name, bool on, bool video)
{
    uint32_t word4 = ownId();
    if (name) {
        const int slot = num_of_cname(name);
        if (slot < 1)
            return 4;
        word4 = crc_of_num(slot);
    }
    const uint32_t word8 = (video ? 0u : 2u) + (on ? 0u : 1u);
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kAudioVideoState, word4, word8);
    return send_data(m, sizeof m, false, true) < 0 ? 2 : 0;
}

void Ckorvan::record(bool on)
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kRecordingState, ownId(), on ? 1 : 0);
    send_data(m, sizeof m, false, false);
    if (!on) {
        std::shared_ptr<IRecorder> old = g_recording.take();
        if (!old)
            return;
        // The recorder finishes its file when the last reference goes; that
        // happens from the event loop, not inside this call.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [old]() mutable { old.reset(); }, Qt::QueuedConnection);
        return;
    }
    if (g_recording.get())
        return;
    const ServiceFactory &f = serviceFactory();
    if (!f.createRecorder)
        return;
    const QString name = conference::atMostOneOther() ? QString::fromStdString(cname_copy_of_num(1)) : QString();
    g_recording.set(f.createRecorder(name));
}
