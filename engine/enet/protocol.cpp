// Datagram processing and packing: the receive handlers of every command, the
// acknowledgement and retransmission rules, and the per-connection send step.

#include <arpa/inet.h>
#include <cstring>

#include "engine/enet/internal.h"

namespace {

// Indexed by command number, so the order of the entries has to follow the numbering of the
// command constants. Slot 0 holds 0, which the receive loop treats as a malformed command. The
// last slot repeats the fragment struct because reliable and unreliable fragments share one
// layout.
const size_t kCommandSizes[ENET_PROTOCOL_COMMAND_COUNT] = {
    0,
    sizeof(ENetProtocolAcknowledge),
    sizeof(ENetProtocolConnect),
    sizeof(ENetProtocolVerifyConnect),
    sizeof(ENetProtocolDisconnect),
    sizeof(ENetProtocolPing),
    sizeof(ENetProtocolSendReliable),
    sizeof(ENetProtocolSendUnreliable),
    sizeof(ENetProtocolSendFragment),
    sizeof(ENetProtocolSendUnsequenced),
    sizeof(ENetProtocolBandwidthLimit),
    sizeof(ENetProtocolThrottleConfigure),
    sizeof(ENetProtocolSendFragment),
};

// DISCONNECT_LATER counts as connected, so data, pings and configuration commands are still
// accepted while the peer is in that state. Handlers that depend on this test answer -1 otherwise,
// which ends the datagram.
bool isConnected(const ENetPeer* peer)
{
    return peer->state == ENET_PEER_STATE_CONNECTED || peer->state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// With an event at hand the peer becomes CONNECTED at once and the caller gets the event directly.
// Without one the peer goes into the dispatch queue in an intermediate state, and
// enet_protocol_dispatch_incoming later makes it CONNECTED and fills the event. The intermediate
// state tells which side opened the connection: CONNECTING leads to SUCCEEDED, anything else to
// PENDING.
void notifyConnect(ENetHost* host, ENetPeer* peer, ENetEvent* event)
{
    if (event) {
        enet_protocol_change_state(peer, ENET_PEER_STATE_CONNECTED);
        event->type = ENET_EVENT_TYPE_CONNECT;
        event->peer = peer;
        event->data = peer->eventData;
    } else {
        enet_protocol_dispatch_state(host, peer,
                                     peer->state == ENET_PEER_STATE_CONNECTING ? ENET_PEER_STATE_CONNECTION_SUCCEEDED
                                                                              : ENET_PEER_STATE_CONNECTION_PENDING);
    }
}

// Used both when a disconnect is acknowledged and when checkTimeouts gives up, so the reported
// data is 0 in either case. A peer that cannot be reported right now stays behind as a ZOMBIE
// until the dispatch queue delivers its event and resets it.
void notifyDisconnect(ENetHost* host, ENetPeer* peer, ENetEvent* event)
{
    // The comparison relies on the numeric order of the state enum: states below
    // CONNECTION_SUCCEEDED are taken as not yet reported. CONNECTING is excepted, so a failed
    // outgoing attempt still produces a disconnect event. Inserting a new state into the enum can
    // change which peers vanish silently.
    if (peer->state != ENET_PEER_STATE_CONNECTING && peer->state < ENET_PEER_STATE_CONNECTION_SUCCEEDED) {
        // The application never learnt of this connection.
        enet_peer_reset(peer);
    } else if (event) {
        event->type = ENET_EVENT_TYPE_DISCONNECT;
        event->peer = peer;
        event->data = 0;
        // The reset comes after the event is filled; the event keeps a pointer to the peer record,
        // which stays in the host's array.
        enet_peer_reset(peer);
    } else {
        peer->eventData = 0;
        enet_protocol_dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
    }
}

// Runs after the datagram was handed to the socket, because until then the send buffers point
// straight into the packets held by this list. Several commands may share one packet, as fragments
// do, so the packet goes only with its last reference.
void removeSentUnreliableCommands(ENetPeer* peer)
{
    while (!enet_list_empty(&peer->sentUnreliableCommands)) {
        ENetOutgoingCommand* oc =
            static_cast<ENetOutgoingCommand*>(enet_list_remove(enet_list_begin(&peer->sentUnreliableCommands)));
        if (oc->packet) {
            --oc->packet->referenceCount;
            if (oc->packet->referenceCount == 0) {
                // The flag has to be set before the destroy call, since the packet cannot be
                // touched afterwards.
                oc->packet->flags |= ENET_PACKET_FLAG_SENT;
                enet_packet_destroy(oc->packet);
            }
        }
        enet_free(oc);
    }
}

// Drops the command that an acknowledgement names and returns its command number, or
// ENET_PROTOCOL_COMMAND_NONE when nothing matches. handleAcknowledge uses that number to check
// that a handshake or disconnect was answered by the right acknowledgement. Sequence numbers are
// counted per channel, so both values must match.
uint8_t removeSentReliableCommand(ENetPeer* peer, uint16_t reliableSequenceNumber, uint8_t channelID)
{
    ENetOutgoingCommand* found = nullptr;
    bool wasSent = true;
    for (ENetListIterator it = enet_list_begin(&peer->sentReliableCommands);
         it != enet_list_end(&peer->sentReliableCommands); it = enet_list_next(it)) {
        ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(it);
        if (oc->reliableSequenceNumber == reliableSequenceNumber && oc->command.header.channelID == channelID) {
            found = oc;
            break;
        }
    }
    if (!found) {
        // Timed out and waiting for its resend.
        for (ENetListIterator it = enet_list_begin(&peer->outgoingReliableCommands);
             it != enet_list_end(&peer->outgoingReliableCommands); it = enet_list_next(it)) {
            ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(it);
            // checkTimeouts puts resends at the front of this list, ahead of commands that were
            // never sent. The first entry without a send attempt therefore ends the search: an
            // acknowledgement cannot refer to something that has not left yet.
            if (oc->sendAttempts < 1)
                return ENET_PROTOCOL_COMMAND_NONE;
            if (oc->reliableSequenceNumber == reliableSequenceNumber && oc->command.header.channelID == channelID) {
                found = oc;
                wasSent = false;
                break;
            }
        }
        if (!found)
            return ENET_PROTOCOL_COMMAND_NONE;
    }

    // Commands whose channel ID lies outside the channel array, such as those on the control
    // channel, take no part in the window accounting. For the others this undoes the count made at
    // the first send, and the window's bit is cleared when its last command is gone.
    // sendReliableOutgoingCommands waits for these bits before it reuses a window.
    if (channelID < peer->channelCount) {
        ENetChannel* channel = &peer->channels[channelID];
        uint16_t window = enet_reliable_window(reliableSequenceNumber);
        if (channel->reliableWindows[window] > 0) {
            --channel->reliableWindows[window];
            if (channel->reliableWindows[window] == 0)
                channel->usedReliableWindows &= ~(1u << window);
        }
    }

    uint8_t number = commandNumber(found->command);
    enet_list_remove(&found->outgoingCommandList);
    if (found->packet) {
        // A command found in the resend list was already subtracted by checkTimeouts when it timed
        // out. Subtracting it again here would make the unsigned amount in transit too small or
        // wrap it.
        if (wasSent)
            peer->reliableDataInTransit -= found->fragmentLength;
        --found->packet->referenceCount;
        if (found->packet->referenceCount == 0) {
            found->packet->flags |= ENET_PACKET_FLAG_SENT;
            enet_packet_destroy(found->packet);
        }
    }
    enet_free(found);

    // The removed command may have been the oldest one, so the next timeout check is moved to the
    // command now at the front. An empty list needs no update: the send step tests the list before
    // it reads nextTimeout, and the next reliable send sets it again.
    if (!enet_list_empty(&peer->sentReliableCommands)) {
        ENetOutgoingCommand* oldest = static_cast<ENetOutgoingCommand*>(enet_list_front(&peer->sentReliableCommands));
        peer->nextTimeout = oldest->sentTime + oldest->roundTripTimeout;
    }
    return number;
}

// Answers a connect request by claiming a peer record, storing the remote settings and queueing a
// VERIFY_CONNECT. Returns null on refusal, which makes the receive loop drop the rest of the
// datagram without a reply. The peer stays in ACKNOWLEDGING_CONNECT until handleAcknowledge sees
// the acknowledgement of that VERIFY_CONNECT.
ENetPeer* handleConnect(ENetHost* host, const ENetProtocol* command)
{
    if (host->connectFilter && !host->connectFilter(host->receivedAddress, host->connectFilterContext))
        return nullptr;
    const ENetProtocolConnect& c = command->connect;
    uint32_t channelCount = ntohl(c.channelCount);
    if (channelCount < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channelCount > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT)
        return nullptr;

    // One pass over the peers finds the first free record, the oldest unfinished handshake and the
    // counts for the per-address limits. The limits can only be judged after the whole pass,
    // because a later record may still turn out to be the same connect repeated.
    ENetPeer* peer = nullptr;
    ENetPeer* oldestHandshake = nullptr;
    size_t freePeers = 0;
    size_t duplicatePeers = 0;
    size_t handshakesFromAddress = 0;
    for (size_t i = 0; i < host->peerCount; ++i) {
        ENetPeer* p = &host->peers[i];
        if (p->state == ENET_PEER_STATE_DISCONNECTED) {
            ++freePeers;
            if (!peer)
                peer = p;
            continue;
        }
        if (p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT &&
            (!oldestHandshake || enet_time_less(p->handshakeTime, oldestHandshake->handshakeTime)))
            oldestHandshake = p;
        // Peers in CONNECTING are connections this host opened itself, so they do not count
        // against the remote address. The port is left out of the counting and matters only for
        // recognising a repeated connect, so many connections from one address share the same
        // limits.
        if (p->state != ENET_PEER_STATE_CONNECTING &&
            std::memcmp(p->address.host, host->receivedAddress.host, 16) == 0) {
            if (p->address.port == host->receivedAddress.port && p->connectID == c.connectID)
                return nullptr; // a repeated connect
            ++duplicatePeers;
            handshakesFromAddress += p->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
        }
    }
    // The counts cover existing records, so a duplicatePeers limit of 3 admits a third connection
    // from an address, when two are counted, and refuses the fourth.
    if (duplicatePeers >= host->duplicatePeers || handshakesFromAddress >= host->handshakesPerAddress)
        return nullptr;
    // Reserved records are not given out to newcomers. With reservedPeers at 10 and 10 records
    // free, a new connect can only take the place of an unfinished handshake, even though the scan
    // found a free record. At 11 free it simply takes the first free one.
    if (freePeers <= host->reservedPeers) {
        // Under pressure a handshake that has not completed yet is given up
        // early for the newer one; it never produced an event.
        if (!oldestHandshake)
            return nullptr;
        enet_peer_reset(oldestHandshake);
        peer = oldestHandshake;
    }

    if (channelCount > host->channelLimit)
        channelCount = static_cast<uint32_t>(host->channelLimit);
    // Allocated before any other field is written, so a failed allocation leaves the record in its
    // disconnected state with nothing to undo.
    peer->channels = static_cast<ENetChannel*>(enet_malloc(channelCount * sizeof(ENetChannel)));
    if (!peer->channels)
        return nullptr;
    peer->channelCount = channelCount;
    enet_peer_init_channels(peer->channels, channelCount);
    peer->state = ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    peer->handshakeTime = host->serviceTime;
    // The connect ID is stored exactly as it came, without byte order conversion, and is copied
    // back the same way. It is compared and used as checksum seed only, so its numeric value does
    // not matter as long as both ends keep the same bytes.
    peer->connectID = c.connectID;
    peer->address = host->receivedAddress;
    peer->outgoingPeerID = ntohs(c.outgoingPeerID);
    peer->incomingBandwidth = ntohl(c.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(c.outgoingBandwidth);
    peer->packetThrottleInterval = ntohl(c.packetThrottleInterval);
    peer->packetThrottleAcceleration = ntohl(c.packetThrottleAcceleration);
    peer->packetThrottleDeceleration = ntohl(c.packetThrottleDeceleration);
    peer->eventData = ntohl(c.data);

    // Fresh session ids, different from the last ones this record used, so
    // stray datagrams of an earlier connection are not taken for this one.
    uint8_t incomingSessionID = c.incomingSessionID == 0xFF ? peer->outgoingSessionID : c.incomingSessionID;
    incomingSessionID = (incomingSessionID + 1) & 3;
    if (incomingSessionID == peer->outgoingSessionID)
        incomingSessionID = (incomingSessionID + 1) & 3;
    peer->outgoingSessionID = incomingSessionID;
    uint8_t outgoingSessionID = c.outgoingSessionID == 0xFF ? peer->incomingSessionID : c.outgoingSessionID;
    outgoingSessionID = (outgoingSessionID + 1) & 3;
    if (outgoingSessionID == peer->incomingSessionID)
        outgoingSessionID = (outgoingSessionID + 1) & 3;
    peer->incomingSessionID = outgoingSessionID;

    // The remote value is clamped since it comes off the wire and later decides how much goes into
    // a datagram. The value after clamping is also what the VERIFY_CONNECT reports back.
    peer->mtu = enet_clamp(ntohl(c.mtu), ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
    peer->windowSize = enet_window_for_bandwidths(host->outgoingBandwidth, peer->incomingBandwidth);

    // This is the window granted to the remote side, while peer->windowSize above limits our own
    // sending. The division comes first, so an incoming bandwidth below the scale gives 0 and the
    // clamp lifts it to the minimum window. The result also may not exceed what the remote side
    // asked for, apart from that minimum.
    uint32_t windowSize = host->incomingBandwidth == 0
                              ? ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE
                              : host->incomingBandwidth / ENET_PEER_WINDOW_SIZE_SCALE * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    if (windowSize > ntohl(c.windowSize))
        windowSize = ntohl(c.windowSize);
    windowSize = enet_clamp(windowSize, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);

    ENetProtocol verify;
    std::memset(&verify, 0, sizeof(verify));
    ENetProtocolVerifyConnect& v = verify.verifyConnect;
    v.header.command = ENET_PROTOCOL_COMMAND_VERIFY_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    v.header.channelID = ENET_PROTOCOL_CONTROL_CHANNEL;
    v.outgoingPeerID = htons(peer->incomingPeerID);
    v.incomingSessionID = incomingSessionID;
    v.outgoingSessionID = outgoingSessionID;
    v.mtu = htonl(peer->mtu);
    v.windowSize = htonl(windowSize);
    v.channelCount = htonl(channelCount);
    v.incomingBandwidth = htonl(host->incomingBandwidth);
    v.outgoingBandwidth = htonl(host->outgoingBandwidth);
    v.packetThrottleInterval = htonl(peer->packetThrottleInterval);
    v.packetThrottleAcceleration = htonl(peer->packetThrottleAcceleration);
    v.packetThrottleDeceleration = htonl(peer->packetThrottleDeceleration);
    v.connectID = peer->connectID;
    // Without a queued VERIFY_CONNECT the handshake could not be completed, so the record is
    // released again together with its channels.
    if (!enet_peer_queue_outgoing_command(peer, &verify, nullptr, 0, 0)) {
        enet_peer_reset(peer);
        return nullptr;
    }
    return peer;
}

// Completes a connection that this host opened. A reply in any other state is ignored with 0
// rather than refused, so a repeated VERIFY_CONNECT still reaches the acknowledgement step of the
// receive loop and the remote side can stop resending it.
int handleVerifyConnect(ENetHost* host, ENetEvent* event, ENetPeer* peer, const ENetProtocol* command)
{
    if (peer->state != ENET_PEER_STATE_CONNECTING)
        return 0;
    const ENetProtocolVerifyConnect& v = command->verifyConnect;
    uint32_t channelCount = ntohl(v.channelCount);
    // The reply has to echo the throttle settings and the connect ID that were sent. A mismatch
    // ends the attempt as a ZOMBIE, so the application still receives a disconnect event for the
    // connection it asked for.
    if (channelCount < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT || channelCount > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT ||
        ntohl(v.packetThrottleInterval) != peer->packetThrottleInterval ||
        ntohl(v.packetThrottleAcceleration) != peer->packetThrottleAcceleration ||
        ntohl(v.packetThrottleDeceleration) != peer->packetThrottleDeceleration || v.connectID != peer->connectID) {
        peer->eventData = 0;
        enet_protocol_dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
        return -1;
    }
    // The reply stands in for an acknowledgement of the CONNECT, which was the first reliable
    // command on the control channel and so has sequence number 1. Left in the list, it would time
    // out and be sent again.
    removeSentReliableCommand(peer, 1, ENET_PROTOCOL_CONTROL_CHANNEL);
    // Channel count, MTU and window size are only ever lowered to the remote value. For the
    // channel count this matters for memory as well: the channel array was allocated for the count
    // requested, so raising it would index past the end.
    if (channelCount < peer->channelCount)
        peer->channelCount = channelCount;
    peer->outgoingPeerID = ntohs(v.outgoingPeerID);
    peer->incomingSessionID = v.incomingSessionID;
    peer->outgoingSessionID = v.outgoingSessionID;
    uint32_t mtu = enet_clamp(ntohl(v.mtu), ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
    if (mtu < peer->mtu)
        peer->mtu = mtu;
    uint32_t windowSize =
        enet_clamp(ntohl(v.windowSize), ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
    if (windowSize < peer->windowSize)
        peer->windowSize = windowSize;
    peer->incomingBandwidth = ntohl(v.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(v.outgoingBandwidth);
    notifyConnect(host, peer, event);
    return 0;
}

// Ends the connection at the remote side's request. A connected peer whose disconnect wants an
// acknowledgement first goes to ACKNOWLEDGING_DISCONNECT; the receive loop queues the
// acknowledgement, sendAcknowledgements turns the peer into a ZOMBIE as it packs it, and the
// dispatch queue then reports the event. The other paths either report through the ZOMBIE state
// directly or reset the peer without an event.
int handleDisconnect(ENetHost* host, ENetPeer* peer, const ENetProtocol* command)
{
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
        peer->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT)
        return 0;
    // Queued traffic is dropped before the state changes, so the acknowledgement queued afterwards
    // by the receive loop is not thrown away with it.
    enet_peer_reset_queues(peer);
    if (peer->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED || peer->state == ENET_PEER_STATE_DISCONNECTING ||
        peer->state == ENET_PEER_STATE_CONNECTING) {
        enet_protocol_dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
    } else if (!isConnected(peer)) {
        enet_peer_reset(peer);
    } else if (command->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
        enet_protocol_change_state(peer, ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT);
    } else {
        enet_protocol_dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);
    }
    // The data is kept for the disconnect event that the dispatch queue will deliver. A peer that
    // was just reset has no event coming, so its cleared record is left alone.
    if (peer->state != ENET_PEER_STATE_DISCONNECTED)
        peer->eventData = ntohl(command->disconnect.data);
    return 0;
}

// Updates the round trip estimate from the echoed send time, then removes the acknowledged
// command, and finally advances a pending handshake or disconnect. In those two states an
// acknowledgement for anything but the expected command returns -1 and ends the datagram.
int handleAcknowledge(ENetHost* host, ENetEvent* event, ENetPeer* peer, const ENetProtocol* command)
{
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
        return 0;

    uint32_t receivedSentTime = ntohs(command->acknowledge.receivedSentTime);
    // Only the low 16 bits of the send time travel, so the upper half is taken from the current
    // time and corrected when the low half has wrapped since. At service time 0x20005 an echoed
    // 0xFFF0 first becomes 0x2FFF0; its bit 15 is set while the clock's is not, so 0x10000 is
    // taken off, giving 0x1FFF0 and a round trip of 21.
    receivedSentTime |= host->serviceTime & 0xFFFF0000u;
    if ((receivedSentTime & 0x8000) > (host->serviceTime & 0x8000))
        receivedSentTime -= 0x10000;
    // A send time that still lies in the future cannot give a round trip, so the acknowledgement
    // is ignored before it touches any statistics or removes a command.
    if (enet_time_less(host->serviceTime, receivedSentTime))
        return 0;

    uint32_t roundTripTime = enet_time_difference(host->serviceTime, receivedSentTime);
    peer->lastReceiveTime = host->serviceTime;
    // A valid acknowledgement ends the current run of timeouts, so checkTimeouts measures its
    // give-up limits afresh from the next command that times out.
    peer->earliestTimeout = 0;

    enet_peer_throttle(peer, roundTripTime);
    // The variance loses a quarter and then gains a quarter of the distance between the sample and
    // the already updated mean, so the order of the two lines in each branch matters. With mean
    // 100, variance 40 and sample 180 the variance drops to 30, the mean rises to 110, and the
    // variance then gains 70 / 4 = 17 to reach 47. The branches keep the unsigned subtraction from
    // going below zero.
    peer->roundTripTimeVariance -= peer->roundTripTimeVariance / 4;
    if (roundTripTime >= peer->roundTripTime) {
        peer->roundTripTime += (roundTripTime - peer->roundTripTime) / 8;
        peer->roundTripTimeVariance += (roundTripTime - peer->roundTripTime) / 4;
    } else {
        peer->roundTripTime -= (peer->roundTripTime - roundTripTime) / 8;
        peer->roundTripTimeVariance += (peer->roundTripTime - roundTripTime) / 4;
    }
    if (peer->roundTripTime < peer->lowestRoundTripTime)
        peer->lowestRoundTripTime = peer->roundTripTime;
    if (peer->roundTripTimeVariance > peer->highestRoundTripTimeVariance)
        peer->highestRoundTripTimeVariance = peer->roundTripTimeVariance;
    // Once per throttle interval the lowest round trip and the highest variance seen are stored as
    // the last values, and the search for extremes restarts from the current estimates. An epoch
    // of 0 means that no interval has started yet.
    if (peer->packetThrottleEpoch == 0 ||
        enet_time_difference(host->serviceTime, peer->packetThrottleEpoch) >= peer->packetThrottleInterval) {
        peer->lastRoundTripTime = peer->lowestRoundTripTime;
        peer->lastRoundTripTimeVariance = peer->highestRoundTripTimeVariance;
        peer->lowestRoundTripTime = peer->roundTripTime;
        peer->highestRoundTripTimeVariance = peer->roundTripTimeVariance;
        peer->packetThrottleEpoch = host->serviceTime;
    }

    uint8_t removed = removeSentReliableCommand(peer, ntohs(command->acknowledge.receivedReliableSequenceNumber),
                                                command->header.channelID);
    switch (peer->state) {
    case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
        if (removed != ENET_PROTOCOL_COMMAND_VERIFY_CONNECT)
            return -1;
        notifyConnect(host, peer, event);
        break;
    case ENET_PEER_STATE_DISCONNECTING:
        if (removed != ENET_PROTOCOL_COMMAND_DISCONNECT)
            return -1;
        notifyDisconnect(host, peer, event);
        break;
    default:
        break;
    }
    return 0;
}

// Nothing has to be done for a ping itself. Its use lies in the acknowledgement that the receive
// loop queues when the command carries the flag, which in turn refreshes the sender's timing.
int handlePing(ENetPeer* peer) { return isConnected(peer) ? 0 : -1; }

int handleBandwidthLimit(ENetHost* host, ENetPeer* peer, const ENetProtocol* command)
{
    if (!isConnected(peer))
        return -1;
    // The old contribution to the host's count is taken out before the new one is added, so the
    // count stays right for every change: from 0 to a limit adds one, from a limit to 0 removes
    // one, and from one limit to another leaves it as it was.
    if (peer->incomingBandwidth != 0)
        --host->bandwidthLimitedPeers;
    peer->incomingBandwidth = ntohl(command->bandwidthLimit.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(command->bandwidthLimit.outgoingBandwidth);
    if (peer->incomingBandwidth != 0)
        ++host->bandwidthLimitedPeers;
    peer->windowSize = enet_window_for_bandwidths(peer->incomingBandwidth, host->outgoingBandwidth);
    return 0;
}

int handleThrottleConfigure(ENetPeer* peer, const ENetProtocol* command)
{
    if (!isConnected(peer))
        return -1;
    peer->packetThrottleInterval = ntohl(command->throttleConfigure.packetThrottleInterval);
    peer->packetThrottleAcceleration = ntohl(command->throttleConfigure.packetThrottleAcceleration);
    peer->packetThrottleDeceleration = ntohl(command->throttleConfigure.packetThrottleDeceleration);
    return 0;
}

// Takes dataLength bytes after the fixed fields; -1 when they run past the
// datagram or the packet bound.
int takeData(ENetHost* host, const uint8_t** current, const uint8_t* end, size_t dataLength, const uint8_t** data)
{
    // Comparing against the bytes left, rather than adding the length to the pointer, avoids
    // forming a pointer past the buffer. On failure neither output is changed.
    if (dataLength > host->maximumPacketSize || dataLength > static_cast<size_t>(end - *current))
        return -1;
    *data = *current;
    *current += dataLength;
    return 0;
}

// The channel ID comes off the wire and is used as an index into peer->channels, so the data
// handlers have to pass this test before they touch a channel.
bool dataAllowed(const ENetPeer* peer, const ENetProtocol* command)
{
    return command->header.channelID < peer->channelCount && isConnected(peer);
}

// The queue function decides on order and duplicates; a null result means failure and ends the
// datagram with -1. The payload is still inside the receive buffer at this point, which the next
// datagram overwrites.
int handleSendReliable(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, const uint8_t** current,
                       const uint8_t* end)
{
    const uint8_t* data;
    if (!dataAllowed(peer, command) ||
        takeData(host, current, end, ntohs(command->sendReliable.dataLength), &data) < 0)
        return -1;
    size_t length = ntohs(command->sendReliable.dataLength);
    return enet_peer_queue_incoming_command(peer, command, data, length, ENET_PACKET_FLAG_RELIABLE, 0) ? 0 : -1;
}

int handleSendUnreliable(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, const uint8_t** current,
                         const uint8_t* end)
{
    const uint8_t* data;
    size_t length = ntohs(command->sendUnreliable.dataLength);
    if (!dataAllowed(peer, command) || takeData(host, current, end, length, &data) < 0)
        return -1;
    return enet_peer_queue_incoming_command(peer, command, data, length, 0, 0) ? 0 : -1;
}

// Unsequenced packets are delivered in any order, but each group number at most once. The peer
// holds the base of the current group window and one bit per group in it. Groups already seen or
// too far ahead are dropped with 0, after takeData has stepped over their payload, so the commands
// behind them are still handled.
int handleSendUnsequenced(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, const uint8_t** current,
                          const uint8_t* end)
{
    const uint8_t* data;
    size_t length = ntohs(command->sendUnsequenced.dataLength);
    if (!dataAllowed(peer, command) || takeData(host, current, end, length, &data) < 0)
        return -1;

    uint32_t group = ntohs(command->sendUnsequenced.unsequencedGroup);
    uint32_t index = group % ENET_PEER_UNSEQUENCED_WINDOW_SIZE;
    // A number below the base is read as one that has wrapped past 65535. With windows of 1024
    // groups, 32 of them free and the base at 64512, group 5 becomes 65541, a distance of 1029,
    // and is accepted. With the base at 2048, group 1000 becomes 66536, which is 64488 ahead and
    // beyond the allowed 32768, so it is dropped as old.
    if (group < peer->incomingUnsequencedGroup)
        group += 0x10000;
    if (group >= static_cast<uint32_t>(peer->incomingUnsequencedGroup) +
                     ENET_PEER_FREE_UNSEQUENCED_WINDOWS * ENET_PEER_UNSEQUENCED_WINDOW_SIZE)
        return 0;
    group &= 0xFFFF;
    // group - index is the start of the window that holds this group. When it differs from the
    // current base the window moves forward and the bits are cleared, as they described the groups
    // of the old window. Within the same window a set bit marks a duplicate.
    if (group - index != peer->incomingUnsequencedGroup) {
        peer->incomingUnsequencedGroup = static_cast<uint16_t>(group - index);
        std::memset(peer->unsequencedWindow, 0, sizeof(peer->unsequencedWindow));
    } else if (peer->unsequencedWindow[index / 32] & (1u << (index % 32))) {
        return 0;
    }
    if (!enet_peer_queue_incoming_command(peer, command, data, length, ENET_PACKET_FLAG_UNSEQUENCED, 0))
        return -1;
    // Marked only after the packet was queued, so a failed queueing does not make a later copy
    // look like a duplicate.
    peer->unsequencedWindow[index / 32] |= 1u << (index % 32);
    return 0;
}

// Shared checks of both fragment kinds; -1 ends the datagram.
int checkFragment(ENetHost* host, const ENetProtocolSendFragment& f, size_t fragmentLength)
{
    uint32_t fragmentCount = ntohl(f.fragmentCount);
    uint32_t fragmentNumber = ntohl(f.fragmentNumber);
    uint32_t totalLength = ntohl(f.totalLength);
    uint32_t fragmentOffset = ntohl(f.fragmentOffset);
    // fillFragment depends on these bounds: the number must be below the count to index the
    // bitmap, and the offset and length must fit into the total. The last test subtracts instead
    // of adding, since offset plus length could overflow; it is valid because the test before it
    // has shown the offset to be smaller than the total. A total below the count would mean empty
    // fragments.
    if (fragmentLength == 0 || fragmentCount == 0 || fragmentCount > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT ||
        fragmentNumber >= fragmentCount || totalLength > host->maximumPacketSize || totalLength < fragmentCount ||
        fragmentOffset >= totalLength || fragmentLength > totalLength - fragmentOffset)
        return -1;
    return 0;
}

// Copies one fragment into its packet; true when the packet is complete.
bool fillFragment(ENetIncomingCommand* ic, const ENetProtocolSendFragment& f, const uint8_t* data, size_t length)
{
    uint32_t fragmentNumber = ntohl(f.fragmentNumber);
    uint32_t fragmentOffset = ntohl(f.fragmentOffset);
    // One bit per fragment, 32 to a word: fragment 37 is bit 5 of word 1. A repeated fragment must
    // not lower fragmentsRemaining again, or the packet would count as complete with a gap in it.
    // It also returns false so that completion triggers a single dispatch.
    if (ic->fragments[fragmentNumber / 32] & (1u << (fragmentNumber % 32)))
        return false; // already here
    --ic->fragmentsRemaining;
    ic->fragments[fragmentNumber / 32] |= 1u << (fragmentNumber % 32);
    if (fragmentOffset + length > ic->packet->dataLength)
        length = ic->packet->dataLength - fragmentOffset;
    std::memcpy(ic->packet->data + fragmentOffset, data, length);
    return ic->fragmentsRemaining == 0;
}

// Collects the pieces of a reliable packet. All fragments share a start sequence number, and the
// first to arrive, whichever it is, creates the queue entry with a packet of the full length; the
// others find that entry and fill their part. The packet is offered for delivery when the last gap
// closes.
int handleSendFragment(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, const uint8_t** current,
                       const uint8_t* end)
{
    const ENetProtocolSendFragment& f = command->sendFragment;
    const uint8_t* data;
    size_t fragmentLength = ntohs(f.dataLength);
    if (!dataAllowed(peer, command) || takeData(host, current, end, fragmentLength, &data) < 0)
        return -1;

    ENetChannel* channel = &peer->channels[command->header.channelID];
    uint16_t startSequenceNumber = ntohs(f.startSequenceNumber);
    uint32_t startWindow = enet_incoming_window(startSequenceNumber, channel->incomingReliableSequenceNumber);
    uint32_t currentWindow = enet_reliable_window(channel->incomingReliableSequenceNumber);
    // Fragments of a window already passed or too far ahead are skipped with 0. The command still
    // reaches the acknowledgement step of the receive loop, whereas -1 would also lose the rest of
    // the datagram.
    if (startWindow < currentWindow || startWindow >= currentWindow + ENET_PEER_FREE_RELIABLE_WINDOWS - 1)
        return 0;
    if (checkFragment(host, f, fragmentLength) < 0)
        return -1;
    uint32_t fragmentCount = ntohl(f.fragmentCount);
    uint32_t totalLength = ntohl(f.totalLength);

    ENetListIterator insertAfter;
    ENetIncomingCommand* startCommand = enet_find_reliable_slot(channel, startSequenceNumber, &insertAfter);
    // Later fragments must agree with the entry on kind, total length and count. Otherwise the
    // offset and number checked against this command's own fields could fall outside the packet
    // and bitmap that were allocated for the first one.
    if (startCommand && (commandNumber(startCommand->command) != ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
                         totalLength != startCommand->packet->dataLength ||
                         fragmentCount != startCommand->fragmentCount))
        return -1;
    if (!startCommand) {
        ENetProtocol hostCommand = *command;
        // The entry is filed under the start number, not under the number of the fragment that
        // happened to arrive first, so that the search above finds it for each of the others. The
        // start number is already in host order, like the header field it replaces.
        hostCommand.header.reliableSequenceNumber = startSequenceNumber;
        startCommand = enet_peer_queue_incoming_command(peer, &hostCommand, nullptr, totalLength,
                                                        ENET_PACKET_FLAG_RELIABLE, fragmentCount);
        if (!startCommand)
            return -1;
        // This shared object marks a command that was accepted but deliberately dropped. It
        // belongs to no packet, so nothing may be copied into it, and the fragment counts as
        // handled.
        if (startCommand == &enet_discarded_command)
            return 0;
    }
    if (fillFragment(startCommand, f, data, fragmentLength))
        enet_peer_dispatch_incoming_reliable_commands(peer, channel);
    return 0;
}

// Works like the reliable variant, but an entry is identified by two numbers: the reliable
// sequence number the packet follows and its own unreliable start number. The command can be
// queued unchanged, because the reliable number in its header is already the right one.
int handleSendUnreliableFragment(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                                 const uint8_t** current, const uint8_t* end)
{
    const ENetProtocolSendFragment& f = command->sendFragment;
    const uint8_t* data;
    size_t fragmentLength = ntohs(f.dataLength);
    if (!dataAllowed(peer, command) || takeData(host, current, end, fragmentLength, &data) < 0)
        return -1;

    ENetChannel* channel = &peer->channels[command->header.channelID];
    uint16_t reliableSequenceNumber = command->header.reliableSequenceNumber;
    uint16_t startSequenceNumber = ntohs(f.startSequenceNumber);
    uint32_t window = enet_incoming_window(reliableSequenceNumber, channel->incomingReliableSequenceNumber);
    uint32_t currentWindow = enet_reliable_window(channel->incomingReliableSequenceNumber);
    if (window < currentWindow || window >= currentWindow + ENET_PEER_FREE_RELIABLE_WINDOWS - 1)
        return 0;
    // Within the same reliable number, a start at or below the last unreliable number means the
    // channel has moved past this packet, so late fragments are not collected any more.
    if (reliableSequenceNumber == channel->incomingReliableSequenceNumber &&
        startSequenceNumber <= channel->incomingUnreliableSequenceNumber)
        return 0;
    if (checkFragment(host, f, fragmentLength) < 0)
        return -1;
    uint32_t fragmentCount = ntohl(f.fragmentCount);
    uint32_t totalLength = ntohl(f.totalLength);

    ENetListIterator insertAfter;
    ENetIncomingCommand* startCommand =
        enet_find_unreliable_slot(channel, reliableSequenceNumber, startSequenceNumber, &insertAfter);
    if (startCommand && (commandNumber(startCommand->command) != ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT ||
                         totalLength != startCommand->packet->dataLength ||
                         fragmentCount != startCommand->fragmentCount))
        return -1;
    if (!startCommand) {
        startCommand = enet_peer_queue_incoming_command(peer, command, nullptr, totalLength,
                                                        ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT, fragmentCount);
        if (!startCommand)
            return -1;
        if (startCommand == &enet_discarded_command)
            return 0;
    }
    if (fillFragment(startCommand, f, data, fragmentLength))
        enet_peer_dispatch_incoming_unreliable_commands(peer, channel);
    return 0;
}

// ---- sending ----------------------------------------------------------------

void sendAcknowledgements(ENetHost* host, ENetPeer* peer)
{
    ENetListIterator it = enet_list_begin(&peer->acknowledgements);
    while (it != enet_list_end(&peer->acknowledgements)) {
        if (host->commandCount >= ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS ||
            host->bufferCount >= ENET_BUFFER_MAXIMUM ||
            peer->mtu - host->packetSize < sizeof(ENetProtocolAcknowledge)) {
            host->continueSending = true;
            break;
        }
        ENetAcknowledgement* ack = reinterpret_cast<ENetAcknowledgement*>(it);
        // The iterator moves on before the entry is unlinked and freed below.
        it = enet_list_next(it);

        ENetProtocol* command = &host->commands[host->commandCount];
        ENetBuffer* buffer = &host->buffers[host->bufferCount];
        buffer->data = command;
        buffer->dataLength = sizeof(ENetProtocolAcknowledge);
        host->packetSize += sizeof(ENetProtocolAcknowledge);

        // The receive loop converted the stored sequence number to host order, so it is converted
        // back here. The send time goes back as the remote side sent it, which lets
        // handleAcknowledge over there compute the round trip on its own clock.
        uint16_t sequence = htons(ack->command.header.reliableSequenceNumber);
        command->header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
        command->header.channelID = ack->command.header.channelID;
        command->header.reliableSequenceNumber = sequence;
        command->acknowledge.receivedReliableSequenceNumber = sequence;
        command->acknowledge.receivedSentTime = htons(static_cast<uint16_t>(ack->sentTime));

        // Acknowledging the disconnect is the last thing this connection has to do. The peer
        // becomes a ZOMBIE here, yet the datagram being built is still sent, since the send step
        // tests the state only before it starts on a peer.
        if (commandNumber(ack->command) == ENET_PROTOCOL_COMMAND_DISCONNECT)
            enet_protocol_dispatch_state(host, peer, ENET_PEER_STATE_ZOMBIE);

        enet_list_remove(&ack->acknowledgementList);
        enet_free(ack);
        ++host->commandCount;
        ++host->bufferCount;
    }
}

// 1 when the connection was given up.
int checkTimeouts(ENetHost* host, ENetPeer* peer, ENetEvent* event)
{
    ENetListIterator it = enet_list_begin(&peer->sentReliableCommands);
    // Fixed before the loop at the first waiting command. Each resend is inserted in front of it,
    // so resends keep their order among themselves and come before commands that were never sent,
    // which removeSentReliableCommand relies on.
    ENetListIterator insertPosition = enet_list_begin(&peer->outgoingReliableCommands);
    while (it != enet_list_end(&peer->sentReliableCommands)) {
        ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(it);
        it = enet_list_next(it);
        if (enet_time_difference(host->serviceTime, oc->sentTime) < oc->roundTripTimeout)
            continue;
        // earliestTimeout holds the send time of the oldest command that timed out since the last
        // valid acknowledgement; 0 means there is none.
        if (peer->earliestTimeout == 0 || enet_time_less(oc->sentTime, peer->earliestTimeout))
            peer->earliestTimeout = oc->sentTime;
        uint32_t sinceEarliest = enet_time_difference(host->serviceTime, peer->earliestTimeout);
        // The peer is given up after timeoutMaximum without a valid acknowledgement, or already
        // after timeoutMinimum once a command's own timeout has grown to its limit. With a first
        // timeout of 500 and a timeoutLimit of 32 the limit is 16000, which takes five doublings
        // to reach.
        if (peer->earliestTimeout != 0 &&
            (sinceEarliest >= peer->timeoutMaximum ||
             (oc->roundTripTimeout >= oc->roundTripTimeoutLimit && sinceEarliest >= peer->timeoutMinimum))) {
            notifyDisconnect(host, peer, event);
            return 1;
        }
        // The data no longer counts as in transit until it is sent again, which makes room in the
        // send window for the resend.
        if (oc->packet)
            peer->reliableDataInTransit -= oc->fragmentLength;
        ++peer->packetsLost;
        oc->roundTripTimeout *= 2;
        enet_list_insert(insertPosition, enet_list_remove(&oc->outgoingCommandList));
        // True when the command just moved was the first of the list, so its successor now decides
        // when the next check is due.
        if (it == enet_list_begin(&peer->sentReliableCommands) && !enet_list_empty(&peer->sentReliableCommands)) {
            ENetOutgoingCommand* next = reinterpret_cast<ENetOutgoingCommand*>(it);
            peer->nextTimeout = next->sentTime + next->roundTripTimeout;
        }
    }
    return 0;
}

// Tells whether the command and its payload still fit. One buffer more than the current count is
// demanded because a command with a packet takes two, one for the command and one for the payload.
// The payload is not split here, so a command goes in whole or waits for the next datagram.
bool datagramFull(ENetHost* host, ENetPeer* peer, size_t commandSize, const ENetOutgoingCommand* oc)
{
    size_t remaining = peer->mtu - host->packetSize;
    return host->commandCount >= ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS ||
           host->bufferCount + 1 >= ENET_BUFFER_MAXIMUM || remaining < commandSize ||
           (oc->packet && remaining < commandSize + oc->fragmentLength);
}

// Returns true when at least one reliable command went into the datagram.
bool sendReliableOutgoingCommands(ENetHost* host, ENetPeer* peer)
{
    bool windowExceeded = false;
    bool windowWrap = false;
    bool sentAny = false;
    ENetListIterator it = enet_list_begin(&peer->outgoingReliableCommands);
    while (it != enet_list_end(&peer->outgoingReliableCommands)) {
        ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(it);
        ENetChannel* channel =
            oc->command.header.channelID < peer->channelCount ? &peer->channels[oc->command.header.channelID] : nullptr;
        uint16_t window = enet_reliable_window(oc->reliableSequenceNumber);
        if (channel) {
            // Checked only when a new command opens a window, that is when its number is a
            // multiple of the window size. It waits while the previous window is full of
            // unacknowledged commands or while any window in the range ahead is still in use.
            if (!windowWrap && oc->sendAttempts < 1 && oc->reliableSequenceNumber % ENET_PEER_RELIABLE_WINDOW_SIZE == 0) {
                // The mask selects the window and those following it, and the second half brings
                // the bits pushed out at the top back in at the bottom. With 16 windows, 8 of them
                // free, window 12 gives 0xF000 from the left shift and 0x000F from the right
                // shift, so windows 12 to 15 and 0 to 3 have to be unused.
                uint32_t mask = ((((1u << ENET_PEER_FREE_RELIABLE_WINDOWS) - 1) << window) |
                                 (((1u << ENET_PEER_FREE_RELIABLE_WINDOWS) - 1) >> (ENET_PEER_RELIABLE_WINDOWS - window))) &
                                0xFFFFu;
                if (channel->reliableWindows[(window + ENET_PEER_RELIABLE_WINDOWS - 1) % ENET_PEER_RELIABLE_WINDOWS] >=
                        ENET_PEER_RELIABLE_WINDOW_SIZE ||
                    (channel->usedReliableWindows & mask))
                    windowWrap = true;
            }
            // Once set, the flag holds for the rest of the walk, so later commands of the same
            // channel do not overtake the one that was stopped. Commands outside the channel array
            // pass.
            if (windowWrap) {
                it = enet_list_next(it);
                continue;
            }
        }
        if (oc->packet) {
            if (!windowExceeded) {
                // The throttle scales the window: half the throttle scale with a window of 65536
                // allows 32768 bytes in transit. The limit does not fall below one MTU, or a
                // throttle near zero could stop reliable data altogether. Commands without a
                // packet are not subject to it.
                uint32_t windowSize = (peer->packetThrottle * peer->windowSize) / ENET_PEER_PACKET_THROTTLE_SCALE;
                uint32_t limit = windowSize > peer->mtu ? windowSize : peer->mtu;
                if (peer->reliableDataInTransit + oc->fragmentLength > limit)
                    windowExceeded = true;
            }
            if (windowExceeded) {
                it = enet_list_next(it);
                continue;
            }
        }
        size_t commandSize = enet_protocol_command_size(oc->command.header.command);
        if (datagramFull(host, peer, commandSize, oc)) {
            host->continueSending = true;
            break;
        }
        it = enet_list_next(it);

        // Counted at the first send only. A resend still holds its place in the window, and
        // removeSentReliableCommand takes it out just once.
        if (channel && oc->sendAttempts < 1) {
            channel->usedReliableWindows |= 1u << window;
            ++channel->reliableWindows[window];
        }
        ++oc->sendAttempts;
        // Set only while it is still 0, so the doubled timeout of a resend is kept. A round trip
        // of 100 with a variance of 20 gives a first timeout of 180.
        if (oc->roundTripTimeout == 0) {
            oc->roundTripTimeout = peer->roundTripTime + 4 * peer->roundTripTimeVariance;
            oc->roundTripTimeoutLimit = peer->timeoutLimit * oc->roundTripTimeout;
        }
        // Tested before the insertion below: only the front command determines nextTimeout, and
        // this one becomes the front only if the list is empty.
        if (enet_list_empty(&peer->sentReliableCommands))
            peer->nextTimeout = host->serviceTime + oc->roundTripTimeout;
        enet_list_insert(enet_list_end(&peer->sentReliableCommands), enet_list_remove(&oc->outgoingCommandList));
        oc->sentTime = host->serviceTime;
        // The receiver refuses to acknowledge commands from a datagram without a send time, so any
        // datagram with a reliable command must carry one.
        host->headerFlags |= ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;

        ENetProtocol* command = &host->commands[host->commandCount];
        ENetBuffer* buffer = &host->buffers[host->bufferCount];
        *command = oc->command;
        buffer->data = command;
        buffer->dataLength = commandSize;
        host->packetSize += commandSize;
        if (oc->packet) {
            ++buffer;
            // The payload is not copied. The packet stays alive through the reference of the
            // command now in sentReliableCommands, which is released on acknowledgement.
            buffer->data = oc->packet->data + oc->fragmentOffset;
            buffer->dataLength = oc->fragmentLength;
            host->packetSize += oc->fragmentLength;
            peer->reliableDataInTransit += oc->fragmentLength;
            ++host->bufferCount;
        }
        ++peer->packetsSent;
        ++host->commandCount;
        ++host->bufferCount;
        sentAny = true;
    }
    return sentAny;
}

// Unlike the reliable variant there is no window or resend: a command is sent once. Commands with
// a packet move to sentUnreliableCommands, because the send buffer points into the packet until
// the socket call is done.
void sendUnreliableOutgoingCommands(ENetHost* host, ENetPeer* peer)
{
    ENetListIterator it = enet_list_begin(&peer->outgoingUnreliableCommands);
    while (it != enet_list_end(&peer->outgoingUnreliableCommands)) {
        ENetOutgoingCommand* oc = reinterpret_cast<ENetOutgoingCommand*>(it);
        size_t commandSize = enet_protocol_command_size(oc->command.header.command);
        if (datagramFull(host, peer, commandSize, oc)) {
            host->continueSending = true;
            break;
        }
        it = enet_list_next(it);

        ENetProtocol* command = &host->commands[host->commandCount];
        ENetBuffer* buffer = &host->buffers[host->bufferCount];
        *command = oc->command;
        buffer->data = command;
        buffer->dataLength = commandSize;
        host->packetSize += commandSize;
        enet_list_remove(&oc->outgoingCommandList);
        if (oc->packet) {
            ++buffer;
            buffer->data = oc->packet->data + oc->fragmentOffset;
            buffer->dataLength = oc->fragmentLength;
            host->packetSize += oc->fragmentLength;
            ++host->bufferCount;
            enet_list_insert(enet_list_end(&peer->sentUnreliableCommands), oc);
        } else {
            // Can be freed right away, as the buffer refers to the copy in host->commands and
            // there is no packet to keep.
            enet_free(oc);
        }
        ++host->commandCount;
        ++host->bufferCount;
    }
}

// Reports round trip time and loss about once per loss interval, then starts counting anew. It is
// called only when a datagram is about to go out, so a silent connection reports nothing.
// packetsSent counts reliable commands including resends, not datagrams.
void reportLoss(ENetHost* host, ENetPeer* peer)
{
    if (peer->packetLossEpoch == 0) {
        peer->packetLossEpoch = host->serviceTime;
        return;
    }
    // With nothing sent there is no ratio and the division would be by zero. The epoch is left as
    // it is, so the report follows as soon as something has been counted.
    if (enet_time_difference(host->serviceTime, peer->packetLossEpoch) < ENET_PEER_PACKET_LOSS_INTERVAL ||
        peer->packetsSent == 0)
        return;
    // A fixed-point ratio, computed in 64 bits because the scaled product could overflow 32. With
    // a scale of 65536, 3 lost out of 60 give 3276, which is passed on as roughly 0.05.
    uint64_t sample = static_cast<uint64_t>(peer->packetsLost) * ENET_PEER_PACKET_LOSS_SCALE / peer->packetsSent;
    enet_statistik_update_call(static_cast<int>(peer->roundTripTime),
                               static_cast<float>(sample) / ENET_PEER_PACKET_LOSS_SCALE);
    peer->packetLossEpoch = host->serviceTime;
    peer->packetsSent = 0;
    peer->packetsLost = 0;
}

} // namespace

// Accepts the raw command byte, since the flag bits are masked off first. Numbers beyond the table
// give 0.
size_t enet_protocol_command_size(uint8_t commandNumber)
{
    uint8_t n = commandNumber & ENET_PROTOCOL_COMMAND_MASK;
    return n < ENET_PROTOCOL_COMMAND_COUNT ? kCommandSizes[n] : 0;
}

// The hooks run before the new state is stored, so they still see the old state in the peer.
// Changes of state should pass through here or through the dispatch variant, or the connect and
// disconnect hooks miss them.
void enet_protocol_change_state(ENetPeer* peer, ENetPeerState state)
{
    if (state == ENET_PEER_STATE_CONNECTED || state == ENET_PEER_STATE_DISCONNECT_LATER)
        enet_peer_on_connect(peer);
    else
        enet_peer_on_disconnect(peer);
    peer->state = state;
}

void enet_protocol_dispatch_state(ENetHost* host, ENetPeer* peer, ENetPeerState state)
{
    enet_protocol_change_state(peer, state);
    // The peer is linked through a node of its own, so inserting it twice would corrupt the queue.
    // A peer already waiting keeps its place, and the dispatcher acts on the state it finds when
    // the peer's turn comes.
    if (!peer->needsDispatch) {
        enet_list_insert(enet_list_end(&host->dispatchQueue), &peer->dispatchList);
        peer->needsDispatch = true;
    }
}

// Turns queued peers into events, one per call, and returns 0 once the queue yields none. The
// event must not be null. What is reported depends on the peer's state at this moment, not on the
// state it was queued with.
int enet_protocol_dispatch_incoming(ENetHost* host, ENetEvent* event)
{
    while (!enet_list_empty(&host->dispatchQueue)) {
        ENetPeer* peer = reinterpret_cast<ENetPeer*>(enet_list_remove(enet_list_begin(&host->dispatchQueue)));
        // Cleared as soon as the peer is unlinked, so that the calls below may queue it again.
        peer->needsDispatch = false;
        switch (peer->state) {
        case ENET_PEER_STATE_CONNECTION_PENDING:
        case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
            enet_protocol_change_state(peer, ENET_PEER_STATE_CONNECTED);
            event->type = ENET_EVENT_TYPE_CONNECT;
            event->peer = peer;
            event->data = peer->eventData;
            return 1;
        case ENET_PEER_STATE_ZOMBIE:
            event->type = ENET_EVENT_TYPE_DISCONNECT;
            event->peer = peer;
            event->data = peer->eventData;
            // Only now can the record be reused for another connection; until its disconnect event
            // is taken, a ZOMBIE keeps it occupied.
            enet_peer_reset(peer);
            return 1;
        case ENET_PEER_STATE_CONNECTED:
            if (enet_list_empty(&peer->dispatchedCommands))
                continue;
            event->packet = enet_peer_receive(peer, &event->channelID);
            if (!event->packet)
                continue;
            event->type = ENET_EVENT_TYPE_RECEIVE;
            event->peer = peer;
            // A peer with more packets goes to the end of the queue, so peers take turns instead
            // of one busy peer being emptied first.
            if (!enet_list_empty(&peer->dispatchedCommands)) {
                peer->needsDispatch = true;
                enet_list_insert(enet_list_end(&host->dispatchQueue), &peer->dispatchList);
            }
            return 1;
        default:
            break;
        }
    }
    return 0;
}

// Checks the header, the sender and the checksum, then runs the commands one after another. A
// malformed or refused command stops the loop, but the effects of those before it remain. Returns
// 1 when a handler filled the event, otherwise 0, also for a datagram that was dropped.
int enet_protocol_handle_incoming(ENetHost* host, ENetEvent* event)
{
    uint8_t* datagram = host->receivedData;
    size_t length = host->receivedDataLength;
    if (length < 2)
        return 0;

    // One word carries flags, session ID and peer ID. If the flags take the top two bits and the
    // session the next two, 0x9005 splits into flag 0x8000, session 1 and peer 5.
    uint16_t peerWord = static_cast<uint16_t>((datagram[0] << 8) | datagram[1]);
    uint8_t sessionID = (peerWord & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
    uint16_t flags = peerWord & ENET_PROTOCOL_HEADER_FLAG_MASK;
    uint16_t peerID = peerWord & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    size_t headerSize = (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME ? 4 : 2) + ENET_PROTOCOL_CHECKSUM_SIZE;
    if (length < headerSize)
        return 0;

    ENetPeer* peer = nullptr;
    if (peerID != ENET_PROTOCOL_MAXIMUM_PEER_ID) {
        if (peerID >= host->peerCount)
            return 0;
        peer = &host->peers[peerID];
        // The sender must match the address, port and session of the peer it names. The session is
        // not compared while outgoingPeerID is still the maximum, because the IDs are settled only
        // by the VERIFY_CONNECT, which has to get through this test itself.
        if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE ||
            std::memcmp(peer->address.host, host->receivedAddress.host, 16) != 0 ||
            peer->address.port != host->receivedAddress.port ||
            (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID && sessionID != peer->incomingSessionID))
            return 0;
    }
    if (flags & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED)
        return 0;

    // The sender computed the checksum with the connect ID in the checksum field, so the same
    // value is put there before computing it again. The received checksum has to be saved first. A
    // datagram without a known peer uses 0, as the sender of a connect does.
    uint8_t* checksumField = datagram + headerSize - ENET_PROTOCOL_CHECKSUM_SIZE;
    uint32_t desired;
    std::memcpy(&desired, checksumField, 4);
    uint32_t seed = peer ? peer->connectID : 0;
    std::memcpy(checksumField, &seed, 4);
    ENetBuffer whole = {datagram, length};
    if (host->checksum(&whole, 1) != desired)
        return 0;

    uint16_t sentTime = 0;
    if (flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME)
        sentTime = static_cast<uint16_t>((datagram[2] << 8) | datagram[3]);
    if (peer)
        peer->incomingDataTotal += static_cast<uint32_t>(length);

    const uint8_t* current = datagram + headerSize;
    const uint8_t* end = datagram + length;
    while (current < end) {
        if (static_cast<size_t>(end - current) < sizeof(ENetProtocolCommandHeader))
            break;
        uint8_t number = current[0] & ENET_PROTOCOL_COMMAND_MASK;
        if (number >= ENET_PROTOCOL_COMMAND_COUNT)
            break;
        size_t commandSize = kCommandSizes[number];
        if (commandSize == 0 || static_cast<size_t>(end - current) < commandSize)
            break;
        // A private, aligned copy in host order for the sequence number.
        ENetProtocol command;
        std::memcpy(&command, current, commandSize);
        // The handlers expect only this field in host order and convert the others themselves. For
        // the data commands, current is moved past the payload by the handler, not here.
        command.header.reliableSequenceNumber = ntohs(command.header.reliableSequenceNumber);
        current += commandSize;

        // The handlers below use the peer without a null test. A datagram without a peer may
        // therefore only begin with a connect, which sets the peer for the commands after it.
        if (!peer && number != ENET_PROTOCOL_COMMAND_CONNECT)
            break;

        int result = 0;
        switch (number) {
        case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
            result = handleAcknowledge(host, event, peer, &command);
            break;
        case ENET_PROTOCOL_COMMAND_CONNECT:
            if (peer) {
                result = -1;
                break;
            }
            peer = handleConnect(host, &command);
            result = peer ? 0 : -1;
            break;
        case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
            result = handleVerifyConnect(host, event, peer, &command);
            break;
        case ENET_PROTOCOL_COMMAND_DISCONNECT:
            result = handleDisconnect(host, peer, &command);
            break;
        case ENET_PROTOCOL_COMMAND_PING:
            result = handlePing(peer);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            result = handleSendReliable(host, peer, &command, &current, end);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
            result = handleSendUnreliable(host, peer, &command, &current, end);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
            result = handleSendUnsequenced(host, peer, &command, &current, end);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
            result = handleSendFragment(host, peer, &command, &current, end);
            break;
        case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
            result = handleBandwidthLimit(host, peer, &command);
            break;
        case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
            result = handleThrottleConfigure(peer, &command);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            result = handleSendUnreliableFragment(host, peer, &command, &current, end);
            break;
        default:
            result = -1;
            break;
        }
        if (result < 0)
            break;

        // Runs after the handler, so it sees the state the command has led to. A new peer in
        // ACKNOWLEDGING_CONNECT gets no acknowledgement for its connect, since the VERIFY_CONNECT
        // takes that role. While a disconnect is being acknowledged, nothing else is acknowledged
        // any more.
        if (peer && (command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) {
            if (!(flags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME))
                break;
            switch (peer->state) {
            case ENET_PEER_STATE_DISCONNECTING:
            case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
            case ENET_PEER_STATE_DISCONNECTED:
            case ENET_PEER_STATE_ZOMBIE:
                break;
            case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
                if (number == ENET_PROTOCOL_COMMAND_DISCONNECT)
                    enet_peer_queue_acknowledgement(peer, &command, sentTime);
                break;
            default:
                enet_peer_queue_acknowledgement(peer, &command, sentTime);
                break;
            }
        }
    }
    return event && event->type != ENET_EVENT_TYPE_NONE ? 1 : 0;
}

int enet_protocol_receive_incoming(ENetHost* host, ENetEvent* event)
{
    // The batch size bounds the work of one call, so a steady stream of datagrams cannot keep the
    // caller in this loop. It returns early with 1 as soon as a datagram produced an event,
    // leaving the others in the socket for the next call.
    for (unsigned packets = 0; packets < ENET_HOST_RECEIVE_BATCH; ++packets) {
        ENetBuffer buffer = {host->packetData, sizeof(host->packetData)};
        int receivedLength = enet_socket_receive(host->socket, &host->receivedAddress, &buffer, 1);
        if (receivedLength < 0)
            return -1;
        if (receivedLength == 0)
            return 0;
        host->receivedData = host->packetData;
        host->receivedDataLength = static_cast<size_t>(receivedLength);
        host->totalReceivedData += static_cast<uint32_t>(receivedLength);
        ++host->totalReceivedPackets;
        switch (enet_protocol_handle_incoming(host, event)) {
        case 1:
            return 1;
        case -1:
            return -1;
        default:
            break;
        }
    }
    return -1;
}

// Builds at most one datagram per peer and round, in the order acknowledgements, reliable
// commands, unreliable commands. A step that ran out of room sets continueSending, which starts
// another round over the peers. Returns 1 when a timeout filled the event, -1 when a send failed
// and 0 otherwise.
int enet_protocol_send_outgoing(ENetHost* host, ENetEvent* event, bool checkForTimeouts)
{
    uint8_t headerData[sizeof(ENetProtocolHeader) + ENET_PROTOCOL_CHECKSUM_SIZE];
    host->continueSending = true;
    while (host->continueSending) {
        host->continueSending = false;
        for (size_t i = 0; i < host->peerCount; ++i) {
            ENetPeer* peer = &host->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
                continue;
            host->headerFlags = 0;
            host->commandCount = 0;
            // Buffer 0 is kept for the header, which can be written only at the end, when the
            // flags are known.
            host->bufferCount = 1;
            host->packetSize = sizeof(ENetProtocolHeader);

            if (!enet_list_empty(&peer->acknowledgements))
                sendAcknowledgements(host, peer);

            if (checkForTimeouts && !enet_list_empty(&peer->sentReliableCommands) &&
                enet_time_greater_equal(host->serviceTime, peer->nextTimeout) &&
                checkTimeouts(host, peer, event) == 1) {
                // Without a filled event the peer was either reset silently or queued for
                // dispatch, so the loop just goes on to the next peer.
                if (event && event->type != ENET_EVENT_TYPE_NONE)
                    return 1;
                continue;
            }

            bool sentReliable = !enet_list_empty(&peer->outgoingReliableCommands) &&
                                sendReliableOutgoingCommands(host, peer);
            // A ping is needed only when no reliable command is under way, as any of those would
            // bring an acknowledgement too. lastReceiveTime is refreshed by acknowledgements, so a
            // peer that only sends data is still pinged. The ping is just queued, hence the second
            // packing call.
            if (!sentReliable && enet_list_empty(&peer->sentReliableCommands) &&
                enet_time_difference(host->serviceTime, peer->lastReceiveTime) >= peer->pingInterval &&
                peer->mtu - host->packetSize >= sizeof(ENetProtocolPing)) {
                enet_peer_ping(peer);
                sendReliableOutgoingCommands(host, peer);
            }
            if (!enet_list_empty(&peer->outgoingUnreliableCommands))
                sendUnreliableOutgoingCommands(host, peer);

            if (host->commandCount == 0)
                continue;

            reportLoss(host, peer);

            host->buffers[0].data = headerData;
            size_t headerLength;
            if (host->headerFlags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) {
                uint16_t sentTime = htons(static_cast<uint16_t>(host->serviceTime & 0xFFFF));
                std::memcpy(headerData + 2, &sentTime, 2);
                headerLength = 4;
            } else {
                headerLength = 2;
            }
            // Until the remote peer ID is known the datagram carries the maximum ID, no session
            // and a checksum seed of 0, which is what the receiver assumes for a datagram without
            // a peer.
            if (peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID)
                host->headerFlags |= peer->outgoingSessionID << ENET_PROTOCOL_HEADER_SESSION_SHIFT;
            uint16_t peerWord = htons(static_cast<uint16_t>(peer->outgoingPeerID | host->headerFlags));
            std::memcpy(headerData, &peerWord, 2);
            uint32_t seed = peer->outgoingPeerID < ENET_PROTOCOL_MAXIMUM_PEER_ID ? peer->connectID : 0;
            // The seed takes the place of the checksum while it is computed over all buffers and
            // is then overwritten by the result. Receiving repeats the same steps, so both sides
            // have to change together.
            std::memcpy(headerData + headerLength, &seed, 4);
            host->buffers[0].dataLength = headerLength + ENET_PROTOCOL_CHECKSUM_SIZE;
            uint32_t checksum = host->checksum(host->buffers, host->bufferCount);
            std::memcpy(headerData + headerLength, &checksum, 4);

            peer->lastSendTime = host->serviceTime;
            int sentLength = enet_socket_send(host->socket, &peer->address, host->buffers, host->bufferCount);
            // Done before the result is tested, so unreliable packets are released even when the
            // send failed. Reliable ones remain in their list and are sent again after their
            // timeout.
            removeSentUnreliableCommands(peer);
            if (sentLength < 0)
                return -1;
            host->totalSentData += static_cast<uint32_t>(sentLength);
            ++host->totalSentPackets;
            peer->outgoingDataTotal += static_cast<uint32_t>(sentLength);
        }
    }
    return 0;
}
