/*
 * Sends conference messages to members and to the server. The public senders turn slots or names
 * into participant ids. send_data_ids then splits those ids between send_p2p for members with a
 * direct link and a single send_udp for the rest. Server-bound messages go over ENet when usl_peer
 * is connected, otherwise into a byte queue that is emptied through takeFallbackOutput. The
 * network mutex is taken anew for each short step and released between them, so a peer seen in one
 * step is checked again in the next.
 */
#include "BaseTCP.h"

#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/enet/enet.h"

#include <chrono>
#include <cstring>
#include <thread>

ENetHost *BaseTCP::host = nullptr;
ENetPeer *BaseTCP::usl_peer = nullptr;
ENetPeer *BaseTCP::p2p_peer = nullptr;
QTcpSocket *BaseTCP::tcpSocket = nullptr;

namespace {

// The fallback output queue; guarded by the network mutex like every other
// piece of transport state.
bool g_fallbackUp = false;
// Whole frames back to back with no separators; the stream order is the order in which senders
// queued them.
std::vector<unsigned char> g_fallbackOut;
constexpr size_t kFallbackQueueLimit = 1 << 20;

// Ten pauses of 30 ms hold a waiting sender for about 300 ms at most.
constexpr int kCongestionPauses = 10;
constexpr int kCongestionPauseMs = 30;

// Holds the network mutex for a scope, so early returns release it too. Copying is deleted because
// a second destructor would leave the section twice.
struct NetLock {
    NetLock() { enterCriticalSection(); }
    ~NetLock() { leaveCriticalSection(); }
    NetLock(const NetLock &) = delete;
    NetLock &operator=(const NetLock &) = delete;
};

// The caller must hold the network mutex, because peer->state changes as the host is serviced.
bool connectedLocked(const ENetPeer *peer)
{
    return peer && peer->state == ENET_PEER_STATE_CONNECTED;
}

// Congested means more than 3 reliable commands still waiting to go out, or 16 or more sent but
// not yet acknowledged. With 3 waiting and 15 unacknowledged the peer still counts as free. A
// missing or unconnected peer is never congested.
bool congestedLocked(ENetPeer *peer)
{
    return connectedLocked(peer)
           && (enet_list_size(&peer->outgoingReliableCommands) > 3
               || enet_list_size(&peer->sentReliableCommands) >= 16);
}

// Queues a built frame on `peer` and flushes the host, each step under the
// network mutex. `expected` is re-checked under the lock: the link may have
// dropped (or been replaced) since the caller looked.
int queueOn(ENetPeer **where, ENetPeer *expected, int channel, const unsigned char *frame,
            int length, bool reliable)
{
    ENetPacket *packet = nullptr;
    {
        NetLock lock;
        // ENet copies the data here, so the frame may live on the caller's stack.
        packet = enet_packet_create(frame, size_t(length), reliable ? uint32_t(ENET_PACKET_FLAG_RELIABLE) : 0u);
    }
    if (!packet)
        return -1;
    int result = -1;
    {
        NetLock lock;
        // With `where` null there is no variable to compare against, and only the connected state
        // is checked again.
        ENetPeer *peer = where ? *where : expected;
        if (peer == expected && connectedLocked(peer))
            result = enet_peer_send(peer, uint8_t(channel), packet);
        // ENet takes over the packet only when enet_peer_send succeeds; after a refusal, or when
        // no send was tried, it still belongs to this function.
        if (result < 0)
            enet_packet_destroy(packet);
    }
    if (result >= 0) {
        NetLock lock;
        if (BaseTCP::host)
            enet_host_flush(BaseTCP::host);
    }
    return result;
}

// The message table's channel for a message; -1 when its row gives none.
int tableChannel(const unsigned char *message, int length, msg::Occasion occasion)
{
    // The type is the first byte, but a message shorter than a full header is refused before it is
    // read.
    if (!message || length < msg::kHeaderBytes)
        return -1;
    const int channel = msg::channelOf(message[0], occasion);
    return channel < msg::kChannelCount ? channel : -1;
}

// Server-bound frame over UDP or the fallback. `count` ids; `limit` the size rule.
int sendToServer(const uint32_t *ids, int count, const unsigned char *message, int length,
                 msg::Occasion occasion, bool wait, bool alwaysReliable, int limit)
{
    const int channel = tableChannel(message, length, occasion);
    if (channel < 0)
        return -1;
    ENetPeer *server = nullptr;
    uint32_t rtt = 0;
    bool fallback = false;
    {
        // One snapshot decides the route: the fallback counts only when the server link is not
        // connected. The round trip time is copied now because it feeds the reliability choice
        // after the lock is gone.
        NetLock lock;
        if (connectedLocked(BaseTCP::usl_peer)) {
            server = BaseTCP::usl_peer;
            rtt = server->roundTripTime;
        } else {
            fallback = g_fallbackUp;
        }
    }
    const bool dropLevel2 = message[0] == msg::kVideoLevel2;
    if (!server) {
        if (!fallback)
            return -1;
        // Checked before the frame is built, so the caller can tell a withheld picture (-2) from a
        // failure (-1).
        if (dropLevel2)
            return -2;
        int sendLength = 0;
        // The stream has no resynchronisation: a length field that does not
        // match the payload would put the far reader out of step for good.
        if (!msg::fallbackSendable(message, length, &sendLength))
            return -1;
        if (4 * count + length + 4 > limit)
            return -1;
        unsigned char frame[msg::kFrameBuffer];
        const int n = msg::buildServerFrame(frame, ids, count, message, sendLength, limit);
        if (n < 0)
            return -1;
        // The fallback path ignores `wait` and the reliability choice; a full queue fails at once
        // instead of pausing.
        return BaseTCP::queueFallbackFrame(frame, n) ? 0 : -1;
    }

    const bool reliable = alwaysReliable || msg::reliableOn(channel, rtt);
    if (wait) {
        bool congested = false;
        for (int pauses = 0;; ++pauses) {
            {
                NetLock lock;
                // The pointers are compared before the peer is examined. If the link was replaced
                // meanwhile, the wait ends here and queueOn then refuses the frame.
                congested = server == BaseTCP::usl_peer && congestedLocked(server);
            }
            // The check comes before the pause, so a free link costs no delay and a busy one is
            // looked at 11 times around 10 pauses. The mutex is not held during the sleep, which
            // lets the network thread drain the queues.
            if (!congested || pauses == kCongestionPauses)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kCongestionPauseMs));
        }
        // The highest temporal level is the one picture stream a decoder can
        // lose without harm.
        if (congested && dropLevel2)
            return -1;
    }
    unsigned char frame[msg::kFrameBuffer];
    const int n = msg::buildServerFrame(frame, ids, count, message, length, limit);
    if (n < 0)
        return -1;
    return queueOn(&BaseTCP::usl_peer, server, channel, frame, n, reliable);
}

} // namespace

BaseTCP::BaseTCP(uint16_t basePort, const char *ownName, Ckorvan *engine)
    : m_basePort(basePort), m_engine(engine)
{
    // Copies at most 1023 bytes; the zero-initialised array supplies the final NUL.
    if (ownName)
        std::strncpy(m_ownName, ownName, sizeof m_ownName - 1);
}

BaseTCP::~BaseTCP() = default;

bool BaseTCP::fromServer(const ENetPeer *link)
{
    if (!link)
        return true;
    NetLock lock;
    return link == usl_peer;
}

// The id is stored in the peer's user data pointer itself, not in memory it points to, so there is
// nothing to allocate or free.
uint32_t BaseTCP::linkId(const ENetPeer *link)
{
    return link ? uint32_t(reinterpret_cast<uintptr_t>(link->data)) : 0;
}

void BaseTCP::setLinkId(ENetPeer *link, uint32_t id)
{
    if (link)
        link->data = reinterpret_cast<void *>(uintptr_t(id));
}

// Takes no lock itself, unlike fallbackConnected; the caller must already hold the network mutex.
bool BaseTCP::linkConnected(const ENetPeer *link)
{
    return connectedLocked(link);
}

bool BaseTCP::fallbackConnected()
{
    NetLock lock;
    return g_fallbackUp;
}

void BaseTCP::setFallbackConnected(bool up)
{
    NetLock lock;
    g_fallbackUp = up;
    // Frames left from a dropped connection would otherwise be the first bytes written to the next
    // one.
    if (!up)
        g_fallbackOut.clear();
}

bool BaseTCP::queueFallbackFrame(const unsigned char *frame, int length)
{
    NetLock lock;
    // The limit is 1,048,576 bytes: with 1,048,000 queued, a frame of 576 bytes still fits and one
    // of 577 is refused whole.
    if (!g_fallbackUp || g_fallbackOut.size() + size_t(length) > kFallbackQueueLimit)
        return false;
    g_fallbackOut.insert(g_fallbackOut.end(), frame, frame + length);
    return true;
}

std::vector<unsigned char> BaseTCP::takeFallbackOutput()
{
    std::vector<unsigned char> out;
    NetLock lock;
    // The swap empties the queue in constant time under the lock. The caller now holds the only
    // copy and must write all of it, or the stream breaks inside a frame.
    out.swap(g_fallbackOut);
    return out;
}

int BaseTCP::send_udp(const uint32_t *ids, int count, const unsigned char *message, int length, bool wait,
                      msg::Occasion occasion)
{
    if (count < 0 || (count > 0 && !ids))
        return -1;
    return sendToServer(ids, count, message, length, occasion, wait, false, msg::kRelayFrameLimit);
}

// Never pauses for congestion and is always reliable, whatever the channel and round trip time
// say.
int BaseTCP::send_enet(uint32_t destination, const unsigned char *message, int length, msg::Occasion occasion)
{
    // L + 4 <= 2028 is the relay rule with one destination.
    return sendToServer(&destination, 1, message, length, occasion, false, true, msg::kRelayFrameLimit);
}

// The wait flag is unused: a direct link gets no congestion pause. Reliability follows the channel
// and this link's own round trip time.
int BaseTCP::send_p2p(ENetPeer *link, const unsigned char *message, int length, bool, msg::Occasion occasion)
{
    const int channel = tableChannel(message, length, occasion);
    if (!link || channel < 0 || length + 4 >= msg::kPeerFrameLimit)
        return -1;
    uint32_t rtt = 0;
    {
        NetLock lock;
        if (!connectedLocked(link))
            return -1;
        rtt = link->roundTripTime;
    }
    unsigned char frame[msg::kFrameBuffer];
    const int n = msg::buildPeerFrame(frame, message, length);
    if (n < 0)
        return -1;
    return queueOn(nullptr, link, channel, frame, n, msg::reliableOn(channel, rtt));
}

void BaseTCP::disconnect(ENetPeer *link)
{
    if (!link)
        return;
    NetLock lock;
    // The order matters: the disconnect command is only queued here, the flush puts it on the
    // wire, and the reset would discard it if it came first.
    enet_peer_disconnect(link, 2);
    if (host)
        enet_host_flush(host);
    enet_peer_reset(link);
    // The record is reused for the next connection: it must name nobody.
    setLinkId(link, 0);
}

// ---- public senders ---------------------------------------------------------

ENetPeer *BaseTCP::memberLink(int slot, uint32_t id)
{
    // An unbound link carries id 0, so a search for id 0 would match a link that belongs to
    // nobody.
    if (slot < 1 || slot >= kMaxChannels || id == 0)
        return nullptr;
    NetLock lock;
    // The slot's own peer link is preferred to the call link. The result is used after the lock is
    // released, which is why send_p2p checks the connection again.
    for (ENetPeer *p : {link_peer[slot], p2p_peer})
        if (connectedLocked(p) && linkId(p) == id)
            return p;
    return nullptr;
}

// For ids A, B and C where only B has a direct link, B gets a peer frame and one server frame
// carries A and C. Results of the single sends are dropped, and a failed direct send is not
// repeated through the server.
int send_data_ids(const uint32_t *ids, int count, const unsigned char *message, int length, bool wait,
                  msg::Occasion occasion)
{
    if (count <= 0 || !ids)
        return 0;
    std::vector<uint32_t> relayed;
    relayed.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // An id outside the channel table gives -1 and goes through the server.
        const int slot = num_of_crc(ids[i]);
        if (ENetPeer *link = slot >= 1 ? BaseTCP::memberLink(slot, ids[i]) : nullptr)
            BaseTCP::send_p2p(link, message, length, wait, occasion);
        else
            relayed.push_back(ids[i]);
    }
    if (!relayed.empty())
        BaseTCP::send_udp(relayed.data(), int(relayed.size()), message, length, wait, occasion);
    return 0;
}

int send_data(const unsigned char *message, int length, bool wait, bool, msg::Occasion occasion)
{
    uint32_t ids[kMaxChannels];
    int count = 0;
    // Starts at 1 because slot 0 is the own name. Free slots give id 0 and are skipped; with no
    // members the count stays 0 and nothing is sent.
    for (int slot = 1; slot < kMaxChannels; ++slot)
        if (const uint32_t id = crc_of_num(slot))
            ids[count++] = id;
    return send_data_ids(ids, count, message, length, wait, occasion);
}

int send_data_num(const unsigned char *message, int length, int slot, bool wait)
{
    // Out-of-range slots also give id 0, so they fail like empty ones; slot 0 has an id and needs
    // its own test.
    const uint32_t id = crc_of_num(slot);
    if (slot < 1 || id == 0)
        return -1;
    return send_data_ids(&id, 1, message, length, wait);
}

int send_data_name(const unsigned char *message, int length, const char *name, bool wait)
{
    if (!name)
        return 0;
    // The id is computed from the name, so the name need not be in the channel table.
    const uint32_t id = calc_crc(name, int(std::strlen(name)));
    return send_data_ids(&id, 1, message, length, wait);
}
