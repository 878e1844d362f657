#pragma once
// Helpers shared by the transport's own files; not part of its interface.

#include "engine/enet/enet.h"

// Returned by enet_peer_queue_incoming_command for a command that is
// discarded as a duplicate or out of window: success, but nothing queued.
extern ENetIncomingCommand enet_discarded_command;

void enet_statistik_update_call(int rtt_ms, float loss);
void enet_peer_init_channels(ENetChannel* channels, size_t count);
void enet_protocol_change_state(ENetPeer* peer, ENetPeerState state);
void enet_protocol_dispatch_state(ENetHost* host, ENetPeer* peer, ENetPeerState state);
uint32_t enet_random_connect_id();

// Walks a channel's queue of reliable commands backwards to where a command
// with this number belongs: the queued command with the same number, or null
// with *insertAfter set to the entry the new command goes after.
ENetIncomingCommand* enet_find_reliable_slot(ENetChannel* channel, uint16_t reliableSequenceNumber,
                                             ENetListIterator* insertAfter);
// The same for the queue of unreliable commands to where a command
// with these numbers belongs. Returns the queued command with the same numbers,
// or null with *insertAfter set to the entry the new command goes after.
ENetIncomingCommand* enet_find_unreliable_slot(ENetChannel* channel, uint16_t reliableSequenceNumber,
                                               uint16_t unreliableSequenceNumber, ENetListIterator* insertAfter);

inline uint8_t commandNumber(const ENetProtocol& command)
{
    return command.header.command & ENET_PROTOCOL_COMMAND_MASK;
}

inline uint32_t enet_clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint16_t enet_reliable_window(uint16_t sequenceNumber)
{
    return sequenceNumber / ENET_PEER_RELIABLE_WINDOW_SIZE;
}

// Window of a received sequence number relative to the channel's last
// delivered one: always current .. current + 15.
inline uint32_t enet_incoming_window(uint16_t sequenceNumber, uint16_t delivered)
{
    uint32_t w = enet_reliable_window(sequenceNumber);
    if (sequenceNumber < delivered)
        w += ENET_PEER_RELIABLE_WINDOWS;
    return w;
}

// Window size (bytes in flight at full throttle) for the two bandwidths.
inline uint32_t enet_window_for_bandwidths(uint32_t a, uint32_t b)
{
    uint32_t w;
    if (a == 0 && b == 0)
        return ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    if (a == 0 || b == 0)
        w = (a > b ? a : b) / ENET_PEER_WINDOW_SIZE_SCALE * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    else
        w = (a < b ? a : b) / ENET_PEER_WINDOW_SIZE_SCALE * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
    return enet_clamp(w, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE, ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}
