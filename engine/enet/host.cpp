// The host: socket, connection records, connect, flush and the service loop
// with its locking points.

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "engine/enet/internal.h"

// Tries the sources from best to last resort and returns at the first that yields four whole
// bytes, so a failed or short read is never used as an id.
uint32_t enet_random_connect_id()
{
    // Connect ids come from the kernel's random source: a guessable id would
    // let a third party hijack or spoof a handshake.
    uint32_t value = 0;
    if (getrandom(&value, sizeof(value), 0) == static_cast<ssize_t>(sizeof(value)))
        return value;
    // Reached when getrandom fails, for example on a kernel without that call. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile by another thread.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, &value, sizeof(value));
        close(fd);
        if (n == static_cast<ssize_t>(sizeof(value)))
            return value;
    }
    // No random source at all: still differ between processes and calls.
    static uint32_t counter = 0;
    // The multiplication spreads small clock differences over the whole word, the process id lands
    // in the upper half, and the counter separates two calls within one clock tick. With clock 1,
    // pid 2 and counter 1 this is 0x9E3779B1 ^ 0x00020000 ^ 1 = 0x9E3579B0.
    return (enet_time_get() * 2654435761u) ^ (static_cast<uint32_t>(getpid()) << 16) ^ ++counter;
}

// Builds a host in one pass, undoing the earlier steps on failure, so null means nothing is left
// allocated. A null address skips the bind, which suits a host that just connects outwards.
ENetHost* enet_host_create(const ENetAddress* address, size_t peerCount, size_t channelLimit,
                           uint32_t incomingBandwidth, uint32_t outgoingBandwidth)
{
    if (peerCount > ENET_PROTOCOL_MAXIMUM_PEERS)
        return nullptr;
    ENetHost* host = static_cast<ENetHost*>(enet_malloc(sizeof(ENetHost)));
    if (!host)
        return nullptr;
    std::memset(host, 0, sizeof(ENetHost));
    // A host with no peers still gets room for one record, so a null result here can only mean
    // that memory ran out.
    host->peers = static_cast<ENetPeer*>(enet_malloc((peerCount ? peerCount : 1) * sizeof(ENetPeer)));
    if (!host->peers) {
        enet_free(host);
        return nullptr;
    }
    std::memset(host->peers, 0, (peerCount ? peerCount : 1) * sizeof(ENetPeer));

    host->socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    // Has to come before the bind, because the system refuses to change this option on a bound
    // socket. Turned off, one IPv6 socket also carries IPv4 traffic.
    if (host->socket != ENET_SOCKET_NULL)
        enet_socket_set_option(host->socket, ENET_SOCKOPT_IPV6_V6ONLY, 0);
    if (host->socket == ENET_SOCKET_NULL || (address && enet_socket_bind(host->socket, address) < 0)) {
        enet_socket_destroy(host->socket);
        enet_free(host->peers);
        enet_free(host);
        return nullptr;
    }
    // The service steps use the socket while holding the network mutex, so a blocking call there
    // would stall the other threads too.
    enet_socket_set_option(host->socket, ENET_SOCKOPT_NONBLOCK, 1);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_BROADCAST, 1);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, ENET_HOST_RECEIVE_BUFFER_SIZE);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, ENET_HOST_SEND_BUFFER_SIZE);
    // A bind to port 0 lets the system pick the port, so the real address is read back. The
    // requested one is the fallback if that fails.
    if (address && enet_socket_get_address(host->socket, &host->address) < 0)
        host->address = *address;

    // Zero means no limit of the caller's own, and becomes the protocol maximum just like a value
    // that is too large.
    if (!channelLimit || channelLimit > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT)
        channelLimit = ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT;
    host->randomSeed = 0;
    host->channelLimit = channelLimit;
    host->incomingBandwidth = incomingBandwidth;
    host->outgoingBandwidth = outgoingBandwidth;
    host->mtu = ENET_HOST_DEFAULT_MTU;
    host->peerCount = peerCount;
    host->checksum = enet_crc32;
    host->serviceTime = enet_time_get();
    host->connectedPeers = 0;
    host->bandwidthLimitedPeers = 0;
    host->duplicatePeers = ENET_PROTOCOL_MAXIMUM_PEERS;
    host->handshakesPerAddress = ENET_HOST_DEFAULT_HANDSHAKES_PER_ADDRESS;
    host->reservedPeers = 0;
    host->connectFilter = nullptr;
    host->connectFilterContext = nullptr;
    host->maximumPacketSize = ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE;
    host->maximumWaitingData = ENET_HOST_DEFAULT_MAXIMUM_WAITING_DATA;
    host->maximumWaitingCommands = ENET_HOST_DEFAULT_MAXIMUM_WAITING_COMMANDS;
    enet_list_clear(&host->dispatchQueue);

    // These fields survive enet_peer_reset, so they are set once here. The index serves as the
    // peer's id on the wire. The lists must be valid rings before the reset, which walks them, and
    // host->mtu must be set already, because the reset copies it.
    for (size_t i = 0; i < peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        peer->host = host;
        peer->incomingPeerID = static_cast<uint16_t>(i);
        peer->outgoingSessionID = peer->incomingSessionID = 0xFF;
        peer->data = nullptr;
        enet_list_clear(&peer->acknowledgements);
        enet_list_clear(&peer->sentReliableCommands);
        enet_list_clear(&peer->sentUnreliableCommands);
        enet_list_clear(&peer->outgoingReliableCommands);
        enet_list_clear(&peer->outgoingUnreliableCommands);
        enet_list_clear(&peer->dispatchedCommands);
        enet_peer_reset(peer);
    }
    return host;
}

// Remote sides are not told; call enet_peer_disconnect and service the host first if they should
// be. The peers are reset before the memory goes, since that frees their queues and channels and
// still updates counters in the host.
void enet_host_destroy(ENetHost* host)
{
    if (!host)
        return;
    enet_socket_destroy(host->socket);
    for (size_t i = 0; i < host->peerCount; ++i)
        enet_peer_reset(&host->peers[i]);
    enet_free(host->peers);
    enet_free(host);
}

// Claims the first disconnected record and queues a connect command on it. Nothing is sent yet:
// the handshake goes out with the next flush or service call. Null means that no record was free
// or memory ran out.
ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress* address, size_t channelCount, uint32_t data)
{
    if (channelCount < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT)
        channelCount = ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT;
    else if (channelCount > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT)
        channelCount = ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT;

    ENetPeer* peer = nullptr;
    for (size_t i = 0; i < host->peerCount; ++i) {
        if (host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) {
            peer = &host->peers[i];
            break;
        }
    }
    if (!peer)
        return nullptr;
    // Allocated before the record is changed, so a failure leaves the slot disconnected and free
    // for the next attempt.
    peer->channels = static_cast<ENetChannel*>(enet_malloc(channelCount * sizeof(ENetChannel)));
    if (!peer->channels)
        return nullptr;
    peer->channelCount = channelCount;
    enet_peer_init_channels(peer->channels, channelCount);
    peer->state = ENET_PEER_STATE_CONNECTING;
    peer->address = *address;
    host->randomSeed = enet_random_connect_id();
    peer->connectID = host->randomSeed;
    // The division drops fractions: a bandwidth of two and a half scale units gives two minimum
    // windows, and one below a single unit gives 0, which the clamp lifts to one minimum window.
    // Zero bandwidth stands for unlimited.
    if (host->outgoingBandwidth == 0)
        peer->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    else
        peer->windowSize = enet_clamp(host->outgoingBandwidth / ENET_PEER_WINDOW_SIZE_SCALE *
                                          ENET_PROTOCOL_MINIMUM_WINDOW_SIZE,
                                      ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);

    ENetProtocol command;
    std::memset(&command, 0, sizeof(command));
    ENetProtocolConnect& c = command.connect;
    c.header.command = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    c.header.channelID = ENET_PROTOCOL_CONTROL_CHANNEL;
    c.outgoingPeerID = htons(peer->incomingPeerID);
    c.incomingSessionID = peer->incomingSessionID;
    c.outgoingSessionID = peer->outgoingSessionID;
    c.mtu = htonl(peer->mtu);
    c.windowSize = htonl(peer->windowSize);
    c.channelCount = htonl(static_cast<uint32_t>(channelCount));
    c.incomingBandwidth = htonl(host->incomingBandwidth);
    c.outgoingBandwidth = htonl(host->outgoingBandwidth);
    c.packetThrottleInterval = htonl(peer->packetThrottleInterval);
    c.packetThrottleAcceleration = htonl(peer->packetThrottleAcceleration);
    c.packetThrottleDeceleration = htonl(peer->packetThrottleDeceleration);
    // Copied without htonl, unlike the numbers around it, so its bytes travel in this machine's
    // order.
    c.connectID = peer->connectID;
    c.data = htonl(data);
    // The reset frees the channels and returns the record to the disconnected state, so the slot
    // is not lost.
    if (!enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0)) {
        enet_peer_reset(peer);
        return nullptr;
    }
    return peer;
}

// Sends queued commands now instead of at the next service call, with no event to fill in. Unlike
// the service steps it does not take the network mutex itself.
void enet_host_flush(ENetHost* host)
{
    host->serviceTime = enet_time_get();
    enet_protocol_send_outgoing(host, nullptr, false);
}

namespace {
// Runs one step of the service loop under the network mutex. The service
// time is read again inside the lock, so it never lags behind a flush made
// by another thread in between (which would make fresh acknowledgements look
// as if they came from the future).
template <typename Step>
int locked(ENetHost* host, Step step, bool readClock = true)
{
    enterCriticalSection();
    if (readClock)
        host->serviceTime = enet_time_get();
    // The mutex is released by a plain call after the step, so a step has to return normally and
    // must not throw.
    int result = step();
    leaveCriticalSection();
    return result;
}
} // namespace

// Returns a step's nonzero result as it is, 0 when the time runs out and -1 when the wait fails.
// Events left from earlier calls are handed out first, before any network work. Without an event
// nothing is dispatched.
int enet_host_service(ENetHost* host, ENetEvent* event, uint32_t timeout)
{
    int r;
    if (event) {
        event->type = ENET_EVENT_TYPE_NONE;
        event->peer = nullptr;
        event->packet = nullptr;
        event->channelID = 0;
        event->data = 0;
        r = locked(host, [&] { return enet_protocol_dispatch_incoming(host, event); }, false);
        if (r != 0)
            return r;
    }
    uint32_t now = enet_time_get();
    // The sum may wrap: 0xFFFFFFF0 plus 32 gives 0x10. That is why the deadline is compared
    // through the enet_time helpers and not with a plain less-than.
    uint32_t deadline = now + timeout;
    uint32_t waitCondition;
    do {
        r = locked(host, [&] { return enet_protocol_send_outgoing(host, event, true); });
        if (r != 0)
            return r;
        r = locked(host, [&] { return enet_protocol_receive_incoming(host, event); });
        if (r != 0)
            return r;
        // Sends a second time so that replies queued while receiving leave now and not after the
        // wait.
        r = locked(host, [&] { return enet_protocol_send_outgoing(host, event, true); });
        if (r != 0)
            return r;
        if (event) {
            r = locked(host, [&] { return enet_protocol_dispatch_incoming(host, event); }, false);
            if (r != 0)
                return r;
        }
        // With a timeout of 0 the deadline has been reached here, so the call makes exactly one
        // send, receive, send pass and does not wait.
        now = enet_time_get();
        if (enet_time_greater_equal(now, deadline))
            return 0;
        do {
            now = enet_time_get();
            if (enet_time_greater_equal(now, deadline))
                return 0;
            // The wait writes its outcome into the same variable, so the request is set up again
            // for each round. An interrupted wait repeats with the time that remains; if neither
            // flag comes back, both loops end and the result is 0.
            waitCondition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
            // Never under the mutex: other threads send while we wait.
            if (enet_socket_wait(host->socket, &waitCondition, enet_time_difference(deadline, now)) != 0)
                return -1;
        } while (waitCondition & ENET_SOCKET_WAIT_INTERRUPT);
    } while (waitCondition & ENET_SOCKET_WAIT_RECEIVE);
    return 0;
}
