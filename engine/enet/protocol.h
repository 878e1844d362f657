/*
 * Lays out each datagram header and command as packed structs that can be laid directly over raw
 * bytes. Every command begins with the same four-byte header, and the number in its command byte
 * tells which member of the union applies. The static_asserts stop the build when an edit shifts a
 * size, since both ends of a link must agree on each offset. Nothing here swaps bytes, so the code
 * that fills or reads a field has to.
 */
#pragma once
// Wire format of the reliable-UDP transport: every constant of the datagram
// layout is named here once. Multi-byte fields are big-endian on the wire,
// except the connect id, which is an opaque 4-byte value copied unchanged.

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    ENET_PROTOCOL_MINIMUM_MTU = 576,
    ENET_PROTOCOL_MAXIMUM_MTU = 4096,
    ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS = 32,
    ENET_PROTOCOL_MINIMUM_WINDOW_SIZE = 4096,
    ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE = 65536,
    ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT = 1,
    ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT = 255,
    // Twelve bits, so an id fits below the session bits (12 and 13) and the flag bits (14 and 15)
    // of the same 16-bit field.
    ENET_PROTOCOL_MAXIMUM_PEER_ID = 0xFFF,
    ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT = 1024 * 1024,
    // Largest data length any command may announce.
    ENET_PROTOCOL_MAXIMUM_DATA_LENGTH = 32 * 1024 * 1024,
};

enum ENetProtocolCommand : uint8_t {
    ENET_PROTOCOL_COMMAND_NONE = 0,
    ENET_PROTOCOL_COMMAND_ACKNOWLEDGE = 1,
    ENET_PROTOCOL_COMMAND_CONNECT = 2,
    ENET_PROTOCOL_COMMAND_VERIFY_CONNECT = 3,
    ENET_PROTOCOL_COMMAND_DISCONNECT = 4,
    ENET_PROTOCOL_COMMAND_PING = 5,
    ENET_PROTOCOL_COMMAND_SEND_RELIABLE = 6,
    ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE = 7,
    ENET_PROTOCOL_COMMAND_SEND_FRAGMENT = 8,
    ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED = 9,
    ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT = 10,
    ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE = 11,
    ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT = 12,
    ENET_PROTOCOL_COMMAND_COUNT = 13,
    // Four bits also let 13 to 15 through, which are no commands, so a masked value still needs a
    // check against the count before it indexes a table.
    ENET_PROTOCOL_COMMAND_MASK = 0x0F,
};

// These share the command byte with the number: 0x86 is command 6, send reliable, with the
// acknowledge bit set.
enum : uint8_t {
    ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED = 1 << 6,
    ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE = 1 << 7,
};

// Bits carried above the peer id in the header's first field. For example 0x9005 has the sent-time
// flag, session (0x9005 & 0x3000) >> 12 = 1 and peer id 5.
enum : uint16_t {
    ENET_PROTOCOL_HEADER_FLAG_COMPRESSED = 1 << 14,
    ENET_PROTOCOL_HEADER_FLAG_SENT_TIME = 1 << 15,
    ENET_PROTOCOL_HEADER_FLAG_MASK = ENET_PROTOCOL_HEADER_FLAG_COMPRESSED | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME,
    ENET_PROTOCOL_HEADER_SESSION_MASK = 3 << 12,
    ENET_PROTOCOL_HEADER_SESSION_SHIFT = 12,
};

// The connection's own channel: connect, verify connect, disconnect, ping.
constexpr uint8_t ENET_PROTOCOL_CONTROL_CHANNEL = 0xFF;
constexpr size_t ENET_PROTOCOL_CHECKSUM_SIZE = 4;

#pragma pack(push, 1)

// sentTime is on the wire only when the sent-time flag is set in peerID; without it the header is
// two bytes long, not sizeof.
struct ENetProtocolHeader {
    uint16_t peerID;
    uint16_t sentTime;
};

struct ENetProtocolCommandHeader {
    uint8_t command;
    uint8_t channelID;
    uint16_t reliableSequenceNumber;
};

// Echoes the sequence number and the sent time of the acknowledged command, from which its sender
// finds the command and measures the round trip.
struct ENetProtocolAcknowledge {
    ENetProtocolCommandHeader header;
    uint16_t receivedReliableSequenceNumber;
    uint16_t receivedSentTime;
};

struct ENetProtocolConnect {
    ENetProtocolCommandHeader header;
    uint16_t outgoingPeerID;
    uint8_t incomingSessionID;
    uint8_t outgoingSessionID;
    uint32_t mtu;
    uint32_t windowSize;
    uint32_t channelCount;
    uint32_t incomingBandwidth;
    uint32_t outgoingBandwidth;
    uint32_t packetThrottleInterval;
    uint32_t packetThrottleAcceleration;
    uint32_t packetThrottleDeceleration;
    uint32_t connectID;  // opaque: never byte-swapped
    uint32_t data;
};

// Has the fields of ENetProtocolConnect in the same order without the trailing data, hence 44
// bytes instead of 48.
struct ENetProtocolVerifyConnect {
    ENetProtocolCommandHeader header;
    uint16_t outgoingPeerID;
    uint8_t incomingSessionID;
    uint8_t outgoingSessionID;
    uint32_t mtu;
    uint32_t windowSize;
    uint32_t channelCount;
    uint32_t incomingBandwidth;
    uint32_t outgoingBandwidth;
    uint32_t packetThrottleInterval;
    uint32_t packetThrottleAcceleration;
    uint32_t packetThrottleDeceleration;
    uint32_t connectID;
};

struct ENetProtocolBandwidthLimit {
    ENetProtocolCommandHeader header;
    uint32_t incomingBandwidth;
    uint32_t outgoingBandwidth;
};

struct ENetProtocolThrottleConfigure {
    ENetProtocolCommandHeader header;
    uint32_t packetThrottleInterval;
    uint32_t packetThrottleAcceleration;
    uint32_t packetThrottleDeceleration;
};

struct ENetProtocolDisconnect {
    ENetProtocolCommandHeader header;
    uint32_t data;
};

struct ENetProtocolPing {
    ENetProtocolCommandHeader header;
};

// The payload follows the struct and is not part of it; dataLength counts the payload alone.
struct ENetProtocolSendReliable {
    ENetProtocolCommandHeader header;
    uint16_t dataLength;
};

struct ENetProtocolSendUnreliable {
    ENetProtocolCommandHeader header;
    uint16_t unreliableSequenceNumber;
    uint16_t dataLength;
};

struct ENetProtocolSendUnsequenced {
    ENetProtocolCommandHeader header;
    uint16_t unsequencedGroup;
    uint16_t dataLength;
};

// Serves both fragment commands, 8 and 12. fragmentOffset is the place of this piece within the
// whole message of totalLength bytes.
struct ENetProtocolSendFragment {
    ENetProtocolCommandHeader header;
    uint16_t startSequenceNumber;
    uint16_t dataLength;
    uint32_t fragmentCount;
    uint32_t fragmentNumber;
    uint32_t totalLength;
    uint32_t fragmentOffset;
};

// One command image, at most 48 bytes.
union ENetProtocol {
    // Overlays the first four bytes of every other member, so the command byte can be read before
    // the kind is known.
    ENetProtocolCommandHeader header;
    ENetProtocolAcknowledge acknowledge;
    ENetProtocolConnect connect;
    ENetProtocolVerifyConnect verifyConnect;
    ENetProtocolDisconnect disconnect;
    ENetProtocolPing ping;
    ENetProtocolSendReliable sendReliable;
    ENetProtocolSendUnreliable sendUnreliable;
    ENetProtocolSendUnsequenced sendUnsequenced;
    ENetProtocolSendFragment sendFragment;
    ENetProtocolBandwidthLimit bandwidthLimit;
    ENetProtocolThrottleConfigure throttleConfigure;
};

#pragma pack(pop)

// 4 header bytes, 2 for the peer id, 2 for the sessions and ten 4-byte fields make 48, the largest
// command and so the size of the union.
static_assert(sizeof(ENetProtocolConnect) == 48, "connect image");
static_assert(sizeof(ENetProtocolVerifyConnect) == 44, "verify connect image");
static_assert(sizeof(ENetProtocolSendFragment) == 24, "fragment image");
static_assert(sizeof(ENetProtocol) == 48, "command image");

// Size of the command header plus fixed fields for a command byte (only its
// low four bits count); 0 for numbers that do not exist.
size_t enet_protocol_command_size(uint8_t commandNumber);
