// One connection: outgoing numbering and queues, the throttle, and the
// receive-side ordering and delivery of packets.

#include <arpa/inet.h>
#include <cstring>

#include "engine/enet/internal.h"

// Serves as a marker shared by all peers: callers compare its address, and must not free it or
// read a result from it.
ENetIncomingCommand enet_discarded_command;

namespace {

// Drops one reference and destroys the packet with the last one. A packet split into three
// fragments holds three references, so it lives until the third is released. The sent flag is set
// before the destruction so that the packet's free callback can see it.
void releasePacket(ENetPacket* packet, bool sent)
{
    if (!packet)
        return;
    --packet->referenceCount;
    if (packet->referenceCount == 0) {
        if (sent)
            packet->flags |= ENET_PACKET_FLAG_SENT;
        enet_packet_destroy(packet);
    }
}

// Used when a connection ends: the commands are dropped undelivered, so their packets are released
// without the sent flag.
void resetOutgoingCommands(ENetList* queue)
{
    while (!enet_list_empty(queue)) {
        ENetOutgoingCommand* oc = static_cast<ENetOutgoingCommand*>(enet_list_remove(enet_list_begin(queue)));
        releasePacket(oc->packet, false);
        enet_free(oc);
    }
}

// Every path that frees a received command gives its bytes back to the
// peer's waiting data, delivered or not, so long calls never clog up.
void freeIncomingCommand(ENetPeer* peer, ENetIncomingCommand* ic)
{
    if (peer->totalWaitingCommands > 0)
        --peer->totalWaitingCommands;
    if (ic->packet) {
        // Read before the release below, which may destroy the packet.
        size_t length = ic->packet->dataLength;
        // Takes off at most what is there, so the unsigned total stops at 0 instead of wrapping to
        // a huge value that would block further packets. With 1000 bytes waiting, a packet of 1200
        // takes off 1000.
        peer->totalWaitingData -= length < peer->totalWaitingData ? length : peer->totalWaitingData;
        releasePacket(ic->packet, false);
    }
    if (ic->fragments)
        enet_free(ic->fragments);
    enet_free(ic);
}

// Frees the range from first up to but not including last. The step to the next node comes before
// the free, because the link is stored in the record being freed.
void removeIncomingCommands(ENetPeer* peer, ENetListIterator first, ENetListIterator last)
{
    while (first != last) {
        ENetIncomingCommand* ic = reinterpret_cast<ENetIncomingCommand*>(first);
        first = enet_list_next(first);
        enet_list_remove(&ic->incomingCommandList);
        freeIncomingCommand(peer, ic);
    }
}

void resetIncomingCommands(ENetPeer* peer, ENetList* queue)
{
    removeIncomingCommands(peer, enet_list_begin(queue), enet_list_end(queue));
}

// Appends the run, both ends included, to the packets ready for enet_peer_receive, so it must hold
// at least one command. The bytes still count as waiting until they are received. The flag keeps
// the peer from being linked into the host's dispatch queue twice, which would break that ring.
void deliverRun(ENetPeer* peer, ENetListIterator first, ENetListIterator last)
{
    enet_list_move(enet_list_end(&peer->dispatchedCommands), first, last);
    if (!peer->needsDispatch) {
        enet_list_insert(enet_list_end(&peer->host->dispatchQueue), &peer->dispatchList);
        peer->needsDispatch = true;
    }
}

} // namespace

// The channel array comes uninitialised from enet_malloc, so the lists must be made valid here
// before anything walks them. Both directions start at 0 and numbers are raised before use, so the
// first reliable command is number 1.
void enet_peer_init_channels(ENetChannel* channels, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        ENetChannel* c = &channels[i];
        c->outgoingReliableSequenceNumber = 0;
        c->outgoingUnreliableSequenceNumber = 0;
        c->usedReliableWindows = 0;
        std::memset(c->reliableWindows, 0, sizeof(c->reliableWindows));
        c->incomingReliableSequenceNumber = 0;
        c->incomingUnreliableSequenceNumber = 0;
        enet_list_clear(&c->incomingReliableCommands);
        enet_list_clear(&c->incomingUnreliableCommands);
    }
}

// Adjusts the share of unreliable traffic by comparing a new round trip with the last measured
// one, and returns 1 for better, -1 for worse and 0 otherwise. With a last time of 100 and a
// variance of 10, a round trip of 90 raises the throttle, 110 leaves it alone and 121 lowers it.
int enet_peer_throttle(ENetPeer* peer, uint32_t rtt)
{
    // When the variance is as large as the time itself a comparison would say little, so the
    // throttle opens to its limit.
    if (peer->lastRoundTripTime <= peer->lastRoundTripTimeVariance) {
        peer->packetThrottle = peer->packetThrottleLimit;
    } else if (rtt < peer->lastRoundTripTime) {
        peer->packetThrottle += peer->packetThrottleAcceleration;
        if (peer->packetThrottle > peer->packetThrottleLimit)
            peer->packetThrottle = peer->packetThrottleLimit;
        return 1;
    } else if (rtt > peer->lastRoundTripTime + 2 * peer->lastRoundTripTimeVariance) {
        if (peer->packetThrottle > peer->packetThrottleDeceleration)
            peer->packetThrottle -= peer->packetThrottleDeceleration;
        else
            peer->packetThrottle = 0;
        return -1;
    }
    return 0;
}

// Numbers the command and appends it to a send queue, so the order of calls fixes the order of
// delivery. Unreliable numbers count within the last reliable one: on a new channel, unreliable,
// unreliable, reliable, unreliable become (0,1), (0,2), (1,0), (1,1).
void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* oc)
{
    uint8_t channelID = oc->command.header.channelID;
    // Control commands use a counter in the peer and do not touch the channels.
    // enet_peer_disconnect depends on this, since it frees the channels before it queues its
    // command.
    if (channelID == ENET_PROTOCOL_CONTROL_CHANNEL) {
        ++peer->outgoingReliableSequenceNumber;
        oc->reliableSequenceNumber = peer->outgoingReliableSequenceNumber;
        oc->unreliableSequenceNumber = 0;
    } else {
        ENetChannel* channel = &peer->channels[channelID];
        if (oc->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
            ++channel->outgoingReliableSequenceNumber;
            // The receiver restarts its count in the same way in
            // enet_peer_dispatch_incoming_reliable_commands; the two must stay in step.
            channel->outgoingUnreliableSequenceNumber = 0;
            oc->reliableSequenceNumber = channel->outgoingReliableSequenceNumber;
            oc->unreliableSequenceNumber = 0;
        } else if (oc->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED) {
            ++peer->outgoingUnsequencedGroup;
            oc->reliableSequenceNumber = 0;
            oc->unreliableSequenceNumber = 0;
        } else {
            // The later fragments of an unreliable packet share the number of the first. A whole
            // packet has offset 0 and so gets a new number.
            if (oc->fragmentOffset == 0)
                ++channel->outgoingUnreliableSequenceNumber;
            oc->reliableSequenceNumber = channel->outgoingReliableSequenceNumber;
            oc->unreliableSequenceNumber = channel->outgoingUnreliableSequenceNumber;
        }
    }
    oc->sendAttempts = 0;
    oc->sentTime = 0;
    oc->roundTripTimeout = 0;
    oc->roundTripTimeoutLimit = 0;
    oc->command.header.reliableSequenceNumber = htons(oc->reliableSequenceNumber);

    // Fragments need nothing here, because enet_peer_send has already written their start number.
    switch (commandNumber(oc->command)) {
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        oc->command.sendUnreliable.unreliableSequenceNumber = htons(oc->unreliableSequenceNumber);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        oc->command.sendUnsequenced.unsequencedGroup = htons(peer->outgoingUnsequencedGroup);
        break;
    default:
        break;
    }

    if (oc->command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)
        enet_list_insert(enet_list_end(&peer->outgoingReliableCommands), oc);
    else
        enet_list_insert(enet_list_end(&peer->outgoingUnreliableCommands), oc);
}

// Copies the command, so the caller may build it on the stack, and takes one reference on the
// packet. On null no reference was taken and no number used up.
ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, uint32_t offset, uint16_t length)
{
    ENetOutgoingCommand* oc = static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
    if (!oc)
        return nullptr;
    oc->command = *command;
    oc->fragmentOffset = offset;
    oc->fragmentLength = length;
    oc->packet = packet;
    if (packet)
        ++packet->referenceCount;
    enet_peer_setup_outgoing_command(peer, oc);
    return oc;
}

// On 0 the queued commands hold the packet, which is destroyed with the last of them. On -1
// nothing was queued and the caller still owns it. Reliable wins where flags conflict, and an
// empty packet goes out as a single command.
int enet_peer_send(ENetPeer* peer, uint8_t channelID, ENetPacket* packet)
{
    if (peer->state != ENET_PEER_STATE_CONNECTED || channelID >= peer->channelCount ||
        packet->dataLength > peer->host->maximumPacketSize)
        return -1;

    ENetChannel* channel = &peer->channels[channelID];
    // The room left in one datagram after the largest headers and the checksum. It decides both
    // whether a packet is split and how large the pieces are.
    size_t fragmentLength = peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment) -
                            ENET_PROTOCOL_CHECKSUM_SIZE;

    if (packet->dataLength > fragmentLength) {
        // Rounds up: with 1000 bytes per fragment, a packet of 2500 needs (2500 + 999) / 1000 = 3,
        // holding 1000, 1000 and 500 bytes.
        size_t fragmentCount = (packet->dataLength + fragmentLength - 1) / fragmentLength;
        if (fragmentCount > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT)
            return -1;

        uint8_t commandByte;
        uint16_t startSequenceNumber;
        // Once the unreliable counter reaches 0xFFFF the packet is sent reliably instead. That
        // resets the counter to 0, so unreliable numbers do not wrap under one reliable number.
        if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT)) ==
                ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT &&
            channel->outgoingUnreliableSequenceNumber < 0xFFFF) {
            commandByte = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
            // Predicts the number that enet_peer_setup_outgoing_command will give the first
            // fragment. This holds because nothing else is queued on the channel before the loop
            // at the end of this branch.
            startSequenceNumber = htons(static_cast<uint16_t>(channel->outgoingUnreliableSequenceNumber + 1));
        } else {
            commandByte = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
            startSequenceNumber = htons(static_cast<uint16_t>(channel->outgoingReliableSequenceNumber + 1));
        }

        // All fragments are allocated before any is queued, so a failed
        // allocation leaves the peer untouched and the packet the caller's.
        ENetList fragments;
        enet_list_clear(&fragments);
        for (size_t number = 0, offset = 0; offset < packet->dataLength; ++number, offset += fragmentLength) {
            size_t length = packet->dataLength - offset < fragmentLength ? packet->dataLength - offset : fragmentLength;
            ENetOutgoingCommand* f = static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
            if (!f) {
                // Frees just the records: the packet's count has not been raised yet.
                while (!enet_list_empty(&fragments))
                    enet_free(enet_list_remove(enet_list_begin(&fragments)));
                return -1;
            }
            f->fragmentOffset = static_cast<uint32_t>(offset);
            f->fragmentLength = static_cast<uint16_t>(length);
            f->packet = packet;
            std::memset(&f->command, 0, sizeof(f->command));
            f->command.header.command = commandByte;
            f->command.header.channelID = channelID;
            f->command.sendFragment.startSequenceNumber = startSequenceNumber;
            f->command.sendFragment.dataLength = htons(static_cast<uint16_t>(length));
            f->command.sendFragment.fragmentCount = htonl(static_cast<uint32_t>(fragmentCount));
            f->command.sendFragment.fragmentNumber = htonl(static_cast<uint32_t>(number));
            f->command.sendFragment.totalLength = htonl(static_cast<uint32_t>(packet->dataLength));
            f->command.sendFragment.fragmentOffset = htonl(static_cast<uint32_t>(offset));
            enet_list_insert(enet_list_end(&fragments), f);
        }
        // One reference per fragment, matching the one that is released when each fragment's
        // record is freed.
        packet->referenceCount += fragmentCount;
        while (!enet_list_empty(&fragments)) {
            // The record must leave the local list first, because setup links it into the peer's
            // queue through the same node.
            ENetOutgoingCommand* f = static_cast<ENetOutgoingCommand*>(enet_list_remove(enet_list_begin(&fragments)));
            enet_peer_setup_outgoing_command(peer, f);
        }
        return 0;
    }

    ENetProtocol command;
    std::memset(&command, 0, sizeof(command));
    command.header.channelID = channelID;
    if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED)) == ENET_PACKET_FLAG_UNSEQUENCED) {
        command.header.command = ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
        command.sendUnsequenced.dataLength = htons(static_cast<uint16_t>(packet->dataLength));
    } else if ((packet->flags & ENET_PACKET_FLAG_RELIABLE) || channel->outgoingUnreliableSequenceNumber >= 0xFFFF) {
        command.header.command = ENET_PROTOCOL_COMMAND_SEND_RELIABLE | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        command.sendReliable.dataLength = htons(static_cast<uint16_t>(packet->dataLength));
    } else {
        command.header.command = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE;
        command.sendUnreliable.dataLength = htons(static_cast<uint16_t>(packet->dataLength));
    }
    if (!enet_peer_queue_outgoing_command(peer, &command, packet, 0, static_cast<uint16_t>(packet->dataLength)))
        return -1;
    return 0;
}

// Hands the oldest ready packet to the caller, or null if there is none. The caller then owns the
// packet and has to destroy it.
ENetPacket* enet_peer_receive(ENetPeer* peer, uint8_t* channelID)
{
    if (enet_list_empty(&peer->dispatchedCommands))
        return nullptr;
    ENetIncomingCommand* ic =
        static_cast<ENetIncomingCommand*>(enet_list_remove(enet_list_begin(&peer->dispatchedCommands)));
    if (channelID)
        *channelID = ic->command.header.channelID;
    ENetPacket* packet = ic->packet;
    // Lowers the count directly, because releasePacket would destroy the packet that is about to
    // be returned.
    --packet->referenceCount;
    if (ic->fragments)
        enet_free(ic->fragments);
    enet_free(ic);
    // Gives the bytes back to the peer's limit, as freeIncomingCommand does for packets that are
    // dropped. Without this the peer would in time refuse new data.
    peer->totalWaitingData -= packet->dataLength < peer->totalWaitingData ? packet->dataLength : peer->totalWaitingData;
    if (peer->totalWaitingCommands > 0)
        --peer->totalWaitingCommands;
    return packet;
}

// Call this before the state is set to connected; afterwards the test fails and the peer is not
// counted. Moving between connected and disconnect-later does not count it twice.
void enet_peer_on_connect(ENetPeer* peer)
{
    if (peer->state != ENET_PEER_STATE_CONNECTED && peer->state != ENET_PEER_STATE_DISCONNECT_LATER) {
        if (peer->incomingBandwidth != 0)
            ++peer->host->bandwidthLimitedPeers;
        ++peer->host->connectedPeers;
    }
}

// The counterpart of enet_peer_on_connect. It must run while the old state and incomingBandwidth
// are still in place, or the host's counters keep a peer that is gone.
void enet_peer_on_disconnect(ENetPeer* peer)
{
    if (peer->state == ENET_PEER_STATE_CONNECTED || peer->state == ENET_PEER_STATE_DISCONNECT_LATER) {
        if (peer->incomingBandwidth != 0)
            --peer->host->bandwidthLimitedPeers;
        --peer->host->connectedPeers;
    }
}

// Drops everything queued in both directions, including packets that were ready but not yet
// received, and frees the channels. A second call finds empty lists and null channels and does
// nothing.
void enet_peer_reset_queues(ENetPeer* peer)
{
    // Takes the peer off the host's dispatch queue, since its ready packets are about to be freed.
    // The flag tells whether the node is linked at all.
    if (peer->needsDispatch) {
        enet_list_remove(&peer->dispatchList);
        peer->needsDispatch = false;
    }
    while (!enet_list_empty(&peer->acknowledgements))
        enet_free(enet_list_remove(enet_list_begin(&peer->acknowledgements)));
    resetOutgoingCommands(&peer->sentReliableCommands);
    resetOutgoingCommands(&peer->sentUnreliableCommands);
    resetOutgoingCommands(&peer->outgoingReliableCommands);
    resetOutgoingCommands(&peer->outgoingUnreliableCommands);
    resetIncomingCommands(peer, &peer->dispatchedCommands);
    if (peer->channels) {
        for (size_t i = 0; i < peer->channelCount; ++i) {
            resetIncomingCommands(peer, &peer->channels[i].incomingReliableCommands);
            resetIncomingCommands(peer, &peer->channels[i].incomingUnreliableCommands);
        }
        enet_free(peer->channels);
    }
    peer->channels = nullptr;
    // With a count of 0, enet_peer_send refuses every channel, so the null array is not indexed
    // there.
    peer->channelCount = 0;
}

// Ends the connection at once without telling the remote side or raising an event, and restores
// the defaults for the next use of the record. The user's data pointer, the peer id and the
// session ids are kept.
void enet_peer_reset(ENetPeer* peer)
{
    // Comes first because it reads the state and the bandwidth that are cleared below.
    enet_peer_on_disconnect(peer);
    peer->outgoingPeerID = ENET_PROTOCOL_MAXIMUM_PEER_ID;
    peer->connectID = 0;
    peer->state = ENET_PEER_STATE_DISCONNECTED;
    peer->incomingBandwidth = 0;
    peer->outgoingBandwidth = 0;
    peer->incomingDataTotal = 0;
    peer->outgoingDataTotal = 0;
    peer->lastSendTime = 0;
    peer->lastReceiveTime = 0;
    peer->nextTimeout = 0;
    peer->earliestTimeout = 0;
    peer->packetLossEpoch = 0;
    peer->packetsSent = 0;
    peer->packetsLost = 0;
    peer->packetThrottle = ENET_PEER_DEFAULT_PACKET_THROTTLE;
    peer->packetThrottleLimit = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleEpoch = 0;
    peer->packetThrottleAcceleration = ENET_PEER_PACKET_THROTTLE_ACCELERATION;
    peer->packetThrottleDeceleration = ENET_PEER_PACKET_THROTTLE_DECELERATION;
    peer->packetThrottleInterval = ENET_PEER_PACKET_THROTTLE_INTERVAL;
    peer->pingInterval = ENET_PEER_PING_INTERVAL;
    peer->timeoutLimit = ENET_PEER_TIMEOUT_LIMIT;
    peer->timeoutMinimum = ENET_PEER_TIMEOUT_MINIMUM;
    peer->timeoutMaximum = ENET_PEER_TIMEOUT_MAXIMUM;
    peer->lastRoundTripTime = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
    peer->lowestRoundTripTime = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
    peer->lastRoundTripTimeVariance = 0;
    peer->highestRoundTripTimeVariance = 0;
    peer->roundTripTime = ENET_PEER_DEFAULT_ROUND_TRIP_TIME;
    peer->roundTripTimeVariance = 0;
    peer->mtu = peer->host->mtu;
    peer->reliableDataInTransit = 0;
    peer->outgoingReliableSequenceNumber = 0;
    peer->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    peer->incomingUnsequencedGroup = 0;
    peer->outgoingUnsequencedGroup = 0;
    peer->eventData = 0;
    std::memset(peer->unsequencedWindow, 0, sizeof(peer->unsequencedWindow));
    enet_peer_reset_queues(peer);
    // Cleared after the queues, whose commands subtract from these totals while they are freed.
    peer->totalWaitingData = 0;
    peer->totalWaitingCommands = 0;
}

// Does nothing unless connected. The command asks for an acknowledgement, so it is resent like
// other reliable commands; if its record cannot be allocated, this ping is skipped.
void enet_peer_ping(ENetPeer* peer)
{
    if (peer->state != ENET_PEER_STATE_CONNECTED)
        return;
    ENetProtocol command;
    std::memset(&command, 0, sizeof(command));
    command.header.command = ENET_PROTOCOL_COMMAND_PING | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    command.header.channelID = ENET_PROTOCOL_CONTROL_CHANNEL;
    enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0);
}

// A connected peer queues a reliable disconnect and stays in the disconnecting state; from any
// earlier state a single unacknowledged notice is sent and the record is reset at once. Data still
// queued is lost either way.
void enet_peer_disconnect(ENetPeer* peer, uint32_t data)
{
    // The connection is already ending or gone, so a repeated call changes nothing and its data
    // value is ignored.
    if (peer->state == ENET_PEER_STATE_DISCONNECTING || peer->state == ENET_PEER_STATE_DISCONNECTED ||
        peer->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT || peer->state == ENET_PEER_STATE_ZOMBIE)
        return;

    // Must come before the disconnect is queued, or it would be thrown away with the rest.
    enet_peer_reset_queues(peer);

    ENetProtocol command;
    std::memset(&command, 0, sizeof(command));
    command.header.command = ENET_PROTOCOL_COMMAND_DISCONNECT;
    command.header.channelID = ENET_PROTOCOL_CONTROL_CHANNEL;
    command.disconnect.data = htonl(data);
    bool connected = peer->state == ENET_PEER_STATE_CONNECTED || peer->state == ENET_PEER_STATE_DISCONNECT_LATER;
    command.header.command |= connected ? ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE : ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
    bool queued = enet_peer_queue_outgoing_command(peer, &command, nullptr, 0, 0) != nullptr;

    if (connected && !queued) {
        // Out of memory: no acknowledgement can come, so end it here and let
        // the dispatch step report the disconnect.
        peer->eventData = 0;
        enet_protocol_dispatch_state(peer->host, peer, ENET_PEER_STATE_ZOMBIE);
    } else if (connected) {
        // Updates the host's counters while the state still says connected.
        enet_peer_on_disconnect(peer);
        peer->state = ENET_PEER_STATE_DISCONNECTING;
    } else {
        // The reset below empties the queues, so the notice has to leave now.
        enet_host_flush(peer->host);
        enet_peer_reset(peer);
    }
}

// Records that a received command is to be acknowledged. Null means either that it was refused or
// that memory ran out. The sequence number in the header must already be in host byte order.
ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command, uint16_t sentTime)
{
    // Commands on the control channel have no channel record and skip the window test.
    if (command->header.channelID < peer->channelCount) {
        ENetChannel* channel = &peer->channels[command->header.channelID];
        uint32_t window = enet_incoming_window(command->header.reliableSequenceNumber,
                                               channel->incomingReliableSequenceNumber);
        uint32_t current = enet_reliable_window(channel->incomingReliableSequenceNumber);
        // Refuses commands just beyond the accepted windows, which are not queued either, so the
        // sender tries them again. Old duplicates still pass: with 5 delivered, number 3 counts as
        // ENET_PEER_RELIABLE_WINDOWS further on, beyond this band. They need a new acknowledgement
        // because the first may have been lost.
        if (window >= current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1 && window <= current + ENET_PEER_FREE_RELIABLE_WINDOWS)
            return nullptr;
    }
    ENetAcknowledgement* ack = static_cast<ENetAcknowledgement*>(enet_malloc(sizeof(ENetAcknowledgement)));
    if (!ack)
        return nullptr;
    // Counted when queued, not when sent.
    peer->outgoingDataTotal += sizeof(ENetProtocolAcknowledge);
    ack->sentTime = sentTime;
    ack->command = *command;
    enet_list_insert(enet_list_end(&peer->acknowledgements), ack);
    return ack;
}

// Delivers from the front of the sorted queue as long as the numbers follow on without a gap and
// the packets are complete.
void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel)
{
    ENetListIterator it = enet_list_begin(&channel->incomingReliableCommands);
    for (; it != enet_list_end(&channel->incomingReliableCommands); it = enet_list_next(it)) {
        ENetIncomingCommand* ic = reinterpret_cast<ENetIncomingCommand*>(it);
        // The cast makes the comparison wrap, so 0 follows 65535; without it the sum would be
        // 65536 and the channel would stop there.
        if (ic->fragmentsRemaining > 0 ||
            ic->reliableSequenceNumber != static_cast<uint16_t>(channel->incomingReliableSequenceNumber + 1))
            break;
        channel->incomingReliableSequenceNumber = ic->reliableSequenceNumber;
        // Each fragment of a reliable packet used a number of its own. A packet that starts at 5
        // with 3 fragments moves the channel to 5 + 2 = 7, so 8 is expected next.
        if (ic->fragmentCount > 0)
            channel->incomingReliableSequenceNumber += ic->fragmentCount - 1;
    }
    if (it == enet_list_begin(&channel->incomingReliableCommands))
        return;
    channel->incomingUnreliableSequenceNumber = 0;
    deliverRun(peer, enet_list_begin(&channel->incomingReliableCommands), enet_list_previous(it));
    // Unreliable packets sent after this reliable one may have been waiting for it.
    if (!enet_list_empty(&channel->incomingUnreliableCommands))
        enet_peer_dispatch_incoming_unreliable_commands(peer, channel);
}

// Delivers unreliable packets in order but does not wait for lost ones. With reliable 4 delivered
// and (4,1) complete, (4,2) lacking fragments and (4,3) complete, 1 and 3 are delivered and 2 is
// freed. Had 3 not arrived, 2 would stay and keep waiting.
void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel)
{
    ENetList* queue = &channel->incomingUnreliableCommands;
    // The commands from runStart up to the current one are ready but not yet moved; they go over
    // in one piece when something interrupts the run.
    ENetListIterator runStart = enet_list_begin(queue);
    // Everything still queued in front of this node is freed at the end.
    ENetListIterator freeUpTo = enet_list_begin(queue);
    ENetListIterator it = enet_list_begin(queue);

    while (it != enet_list_end(queue)) {
        ENetIncomingCommand* ic = reinterpret_cast<ENetIncomingCommand*>(it);
        // Has no place in the order, so it joins whatever run it stands in.
        if (commandNumber(ic->command) == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
            it = enet_list_next(it);
            continue;
        }
        if (ic->reliableSequenceNumber == channel->incomingReliableSequenceNumber) {
            if (ic->fragmentsRemaining == 0) {
                channel->incomingUnreliableSequenceNumber = ic->unreliableSequenceNumber;
                it = enet_list_next(it);
                continue;
            }
            // Waits for its fragments; what came before goes now.
            if (runStart != it) {
                deliverRun(peer, runStart, enet_list_previous(it));
                // Has to follow the move: the old node may now be in dispatchedCommands, and the
                // removal at the end would then never meet it.
                freeUpTo = it;
            }
            it = enet_list_next(it);
            runStart = it;
            continue;
        }
        // With 4 delivered, a command sent after reliable 6 lies in the current window and waits.
        // One sent after 3 is below 4, counts as a full turn ahead and is freed.
        uint32_t window = enet_incoming_window(ic->reliableSequenceNumber, channel->incomingReliableSequenceNumber);
        uint32_t current = enet_reliable_window(channel->incomingReliableSequenceNumber);
        if (window >= current && window < current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1)
            break; // waits for its reliable command, and so does all behind it
        // Older, or too far ahead: never deliverable in order.
        if (runStart != it)
            deliverRun(peer, runStart, enet_list_previous(it));
        it = enet_list_next(it);
        freeUpTo = it;
        runStart = it;
    }
    // After a break the current command is the one that waits; it and those behind it stay queued.
    if (runStart != it) {
        deliverRun(peer, runStart, enet_list_previous(it));
        freeUpTo = it;
    }
    // What is left in front of this point was passed over by a later delivery or is out of range.
    // If nothing was moved or dropped, the range is empty.
    removeIncomingCommands(peer, enet_list_begin(queue), freeUpTo);
}

// Searches from the back, where a new command most often belongs. If the search runs through,
// insertAfter is the sentinel, which puts the command at the front.
ENetIncomingCommand* enet_find_reliable_slot(ENetChannel* channel, uint16_t reliableSequenceNumber,
                                             ENetListIterator* insertAfter)
{
    ENetListIterator current;
    for (current = enet_list_previous(enet_list_end(&channel->incomingReliableCommands));
         current != enet_list_end(&channel->incomingReliableCommands); current = enet_list_previous(current)) {
        ENetIncomingCommand* ic = reinterpret_cast<ENetIncomingCommand*>(current);
        // Numbers below the last delivered one have wrapped and sort after the others. With 65530
        // delivered and 65532 and 2 queued, 65534 passes over 2 and goes after 65532; number 1
        // also passes over 2 and stops at 65532.
        if (reliableSequenceNumber >= channel->incomingReliableSequenceNumber) {
            if (ic->reliableSequenceNumber < channel->incomingReliableSequenceNumber)
                continue;
        } else if (ic->reliableSequenceNumber >= channel->incomingReliableSequenceNumber) {
            break;
        }
        if (ic->reliableSequenceNumber <= reliableSequenceNumber) {
            if (ic->reliableSequenceNumber < reliableSequenceNumber)
                break;
            return ic;
        }
    }
    *insertAfter = current;
    return nullptr;
}

// Sorts by reliable number first, with the same treatment of wrapped numbers, and then by
// unreliable number. With (4,1), (4,3) and (5,1) queued, (4,2) passes over the last two and goes
// after (4,1).
ENetIncomingCommand* enet_find_unreliable_slot(ENetChannel* channel, uint16_t reliableSequenceNumber,
                                               uint16_t unreliableSequenceNumber, ENetListIterator* insertAfter)
{
    ENetListIterator current;
    for (current = enet_list_previous(enet_list_end(&channel->incomingUnreliableCommands));
         current != enet_list_end(&channel->incomingUnreliableCommands); current = enet_list_previous(current)) {
        ENetIncomingCommand* ic = reinterpret_cast<ENetIncomingCommand*>(current);
        // Unsequenced commands share this queue but carry no numbers to compare.
        if (commandNumber(ic->command) == ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED)
            continue;
        if (reliableSequenceNumber >= channel->incomingReliableSequenceNumber) {
            if (ic->reliableSequenceNumber < channel->incomingReliableSequenceNumber)
                continue;
        } else if (ic->reliableSequenceNumber >= channel->incomingReliableSequenceNumber) {
            break;
        }
        if (ic->reliableSequenceNumber < reliableSequenceNumber)
            break;
        if (ic->reliableSequenceNumber > reliableSequenceNumber)
            continue;
        if (ic->unreliableSequenceNumber <= unreliableSequenceNumber) {
            if (ic->unreliableSequenceNumber < unreliableSequenceNumber)
                break;
            return ic;
        }
    }
    *insertAfter = current;
    return nullptr;
}

// Returns the queued command, the discard marker, or null when a limit is reached or memory runs
// out; callers must tell the three apart. The peer owns the returned command. The channel id must
// already have been checked against channelCount.
ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, size_t dataLength, uint32_t flags,
                                                      uint32_t fragmentCount)
{
    ENetChannel* channel = &peer->channels[command->header.channelID];
    uint16_t reliableSequenceNumber = 0;
    uint16_t unreliableSequenceNumber = 0;
    ENetListIterator current;
    uint8_t number = commandNumber(*command);

    if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER)
        return &enet_discarded_command;

    if (number != ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED) {
        // Expected in host byte order, unlike the unreliable number below, which is still
        // converted here.
        reliableSequenceNumber = command->header.reliableSequenceNumber;
        uint32_t window = enet_incoming_window(reliableSequenceNumber, channel->incomingReliableSequenceNumber);
        uint32_t currentWindow = enet_reliable_window(channel->incomingReliableSequenceNumber);
        // Keeps out numbers so far from the last delivered one that old and new could no longer be
        // told apart. With 5 delivered, a late 3 counts as a full turn ahead and is discarded.
        if (window < currentWindow || window >= currentWindow + ENET_PEER_FREE_RELIABLE_WINDOWS - 1)
            return &enet_discarded_command;
    }

    switch (number) {
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        // The last delivered number lies in the current window and passes the test above, so it
        // needs its own check.
        if (reliableSequenceNumber == channel->incomingReliableSequenceNumber)
            return &enet_discarded_command;
        if (enet_find_reliable_slot(channel, reliableSequenceNumber, &current))
            return &enet_discarded_command;
        break;

    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        // Both carry their unreliable (or start) number at the same offset.
        unreliableSequenceNumber = ntohs(command->sendUnreliable.unreliableSequenceNumber);
        // Already delivered, or overtaken by a later packet; delivering it now would break the
        // order.
        if (reliableSequenceNumber == channel->incomingReliableSequenceNumber &&
            unreliableSequenceNumber <= channel->incomingUnreliableSequenceNumber)
            return &enet_discarded_command;
        if (enet_find_unreliable_slot(channel, reliableSequenceNumber, unreliableSequenceNumber, &current))
            return &enet_discarded_command;
        break;

    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        // Goes to the end of the queue, with no check for duplicates here.
        current = enet_list_previous(enet_list_end(&channel->incomingUnreliableCommands));
        break;

    default:
        return &enet_discarded_command;
    }

    // Checked before anything is allocated, and shared by the peer's channels. With a limit of
    // 1000 and 600 waiting, 400 more bytes are accepted and 401 are not.
    if (peer->totalWaitingData + dataLength > peer->host->maximumWaitingData ||
        peer->totalWaitingCommands >= peer->host->maximumWaitingCommands)
        return nullptr;

    ENetPacket* packet = enet_packet_create(data, dataLength, flags);
    if (!packet)
        return nullptr;
    if (!data && dataLength > 0)
        std::memset(packet->data, 0, dataLength); // fragments may leave gaps
    ENetIncomingCommand* ic = static_cast<ENetIncomingCommand*>(enet_malloc(sizeof(ENetIncomingCommand)));
    if (!ic) {
        enet_packet_destroy(packet);
        return nullptr;
    }
    ic->reliableSequenceNumber = reliableSequenceNumber;
    ic->unreliableSequenceNumber = unreliableSequenceNumber;
    ic->command = *command;
    ic->fragmentCount = fragmentCount;
    ic->fragmentsRemaining = fragmentCount;
    ic->packet = packet;
    ic->fragments = nullptr;
    if (fragmentCount > 0) {
        // One bit per fragment, rounded up to whole words: 33 fragments need (33 + 31) / 32 = 2.
        size_t words = (fragmentCount + 31) / 32;
        ic->fragments = static_cast<uint32_t*>(enet_malloc(words * sizeof(uint32_t)));
        if (!ic->fragments) {
            enet_free(ic);
            enet_packet_destroy(packet);
            return nullptr;
        }
        std::memset(ic->fragments, 0, words * sizeof(uint32_t));
    }
    // Counted only once nothing can fail any more, which is why the failure paths above may
    // destroy the packet directly and leave the totals alone.
    ++packet->referenceCount;
    peer->totalWaitingData += packet->dataLength;
    ++peer->totalWaitingCommands;
    // The list inserts in front of a node, so the successor is passed to place the command after
    // current.
    enet_list_insert(enet_list_next(current), ic);

    // A fragmented packet starts incomplete and makes nothing deliverable;
    // its fragment handler dispatches once the last piece is in.
    if (fragmentCount > 0)
        return ic;
    switch (number) {
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        enet_peer_dispatch_incoming_reliable_commands(peer, channel);
        break;
    default:
        enet_peer_dispatch_incoming_unreliable_commands(peer, channel);
        break;
    }
    // By now the command may already have moved to dispatchedCommands.
    return ic;
}
