#pragma once
// The reliable-UDP transport: hosts, peers and packets over dual-stack IPv6
// UDP sockets (IPv4 peers as ::ffff:a.b.c.d). Plain records and free
// functions. Everything that touches a host, a peer or a packet runs under the
// network mutex (enterCriticalSection/leaveCriticalSection), except
// enet_host_create, which runs before the host is shared, and
// enet_host_service, which takes the mutex itself around each step and
// releases it while it waits on the socket.

#include <cstddef>
#include <cstdint>

#include "engine/enet/list.h"
#include "engine/enet/protocol.h"

// ---- network mutex and statistics hook ------------------------------------

// The one process-wide, non-recursive network mutex.
void enterCriticalSection();
void leaveCriticalSection();

// Called once per connection and 10-second loss period from inside the
// service loop, under the network mutex, with the smoothed round-trip time
// and the fraction of reliable commands that had to be resent. The hook may
// only record or post; it must never call back into the transport. Setting
// it needs no lock.
typedef void (*ENetStatistikUpdateHook)(int rtt_ms, float loss);
void enet_set_statistik_update(ENetStatistikUpdateHook hook);

// ---- basic types ------------------------------------------------------------

typedef int ENetSocket;
constexpr ENetSocket ENET_SOCKET_NULL = -1;

enum ENetSocketType { ENET_SOCKET_TYPE_STREAM = 1, ENET_SOCKET_TYPE_DATAGRAM = 2 };

enum ENetSocketWait : uint32_t {
    ENET_SOCKET_WAIT_NONE = 0,
    ENET_SOCKET_WAIT_SEND = 1,
    ENET_SOCKET_WAIT_RECEIVE = 2,
    ENET_SOCKET_WAIT_INTERRUPT = 4,
};

enum ENetSocketOption {
    ENET_SOCKOPT_NONBLOCK = 1,
    ENET_SOCKOPT_BROADCAST = 2,
    ENET_SOCKOPT_RCVBUF = 3,
    ENET_SOCKOPT_SNDBUF = 4,
    ENET_SOCKOPT_REUSEADDR = 5,
    ENET_SOCKOPT_RCVTIMEO = 6,
    ENET_SOCKOPT_SNDTIMEO = 7,
    ENET_SOCKOPT_NODELAY = 9,
    ENET_SOCKOPT_IPV6_V6ONLY = 10,
};

// 16-byte IPv6 address in network order, port in host order.
struct ENetAddress {
    uint8_t host[16];
    uint16_t port;
};

// Laid out like struct iovec so a list of them is a gather list.
struct ENetBuffer {
    void* data;
    size_t dataLength;
};

// ---- packets ----------------------------------------------------------------

enum ENetPacketFlag : uint32_t {
    ENET_PACKET_FLAG_RELIABLE = 1 << 0,
    ENET_PACKET_FLAG_UNSEQUENCED = 1 << 1,
    ENET_PACKET_FLAG_NO_ALLOCATE = 1 << 2,
    ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT = 1 << 3,
    ENET_PACKET_FLAG_SENT = 1 << 8,
};

struct ENetPacket;
typedef void (*ENetPacketFreeCallback)(ENetPacket*);

struct ENetPacket {
    size_t referenceCount;
    uint32_t flags;
    uint8_t* data;
    size_t dataLength;
    ENetPacketFreeCallback freeCallback;
    void* userData;
};

// ---- peers ------------------------------------------------------------------

enum ENetPeerState {
    ENET_PEER_STATE_DISCONNECTED = 0,
    ENET_PEER_STATE_CONNECTING = 1,
    ENET_PEER_STATE_ACKNOWLEDGING_CONNECT = 2,
    ENET_PEER_STATE_CONNECTION_PENDING = 3,
    ENET_PEER_STATE_CONNECTION_SUCCEEDED = 4,
    ENET_PEER_STATE_CONNECTED = 5,
    ENET_PEER_STATE_DISCONNECT_LATER = 6,  // never entered here
    ENET_PEER_STATE_DISCONNECTING = 7,
    ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT = 8,
    ENET_PEER_STATE_ZOMBIE = 9,
};

enum : uint32_t {
    ENET_HOST_RECEIVE_BUFFER_SIZE = 256 * 1024,
    ENET_HOST_SEND_BUFFER_SIZE = 256 * 1024,
    ENET_HOST_DEFAULT_MTU = 1400,
    ENET_HOST_DATAGRAM_LIMIT = 4096,  // longer received datagrams are lost
    ENET_HOST_RECEIVE_BATCH = 256,    // datagrams per receive step
    ENET_PROTOCOL_MAXIMUM_PEERS = 4095,
    // What one remote peer can make this host hold. The largest conference
    // frame is 2,048 bytes; a packet may be 32 of those and the undelivered
    // data of one peer 512. Anything beyond is dropped and left to the
    // sender's retransmission.
    ENET_HOST_DEFAULT_MAXIMUM_PACKET_SIZE = 64 * 1024,
    ENET_HOST_DEFAULT_MAXIMUM_WAITING_DATA = 1024 * 1024,
    // Empty packets hold memory too: at most this many undelivered received
    // commands per peer.
    ENET_HOST_DEFAULT_MAXIMUM_WAITING_COMMANDS = 8192,
    // Connects need no proof of their source address and a spoofed one never
    // completes: one address may hold only this many records in the
    // handshake at a time.
    ENET_HOST_DEFAULT_HANDSHAKES_PER_ADDRESS = 4,

    ENET_PEER_DEFAULT_ROUND_TRIP_TIME = 100,
    ENET_PEER_DEFAULT_PACKET_THROTTLE = 32,
    ENET_PEER_PACKET_THROTTLE_SCALE = 32,
    ENET_PEER_PACKET_THROTTLE_ACCELERATION = 2,
    ENET_PEER_PACKET_THROTTLE_DECELERATION = 2,
    ENET_PEER_PACKET_THROTTLE_INTERVAL = 5000,
    ENET_PEER_PACKET_LOSS_SCALE = 1 << 16,
    ENET_PEER_PACKET_LOSS_INTERVAL = 10000,
    ENET_PEER_WINDOW_SIZE_SCALE = 64 * 1024,
    ENET_PEER_TIMEOUT_LIMIT = 128,
    ENET_PEER_TIMEOUT_MINIMUM = 30000,
    ENET_PEER_TIMEOUT_MAXIMUM = 60000,
    ENET_PEER_PING_INTERVAL = 500,
    ENET_PEER_UNSEQUENCED_WINDOWS = 64,
    ENET_PEER_UNSEQUENCED_WINDOW_SIZE = 1024,
    ENET_PEER_FREE_UNSEQUENCED_WINDOWS = 32,
    ENET_PEER_RELIABLE_WINDOWS = 16,
    ENET_PEER_RELIABLE_WINDOW_SIZE = 0x1000,
    ENET_PEER_FREE_RELIABLE_WINDOWS = 8,
};

struct ENetChannel {
    uint16_t outgoingReliableSequenceNumber;
    uint16_t outgoingUnreliableSequenceNumber;
    uint16_t usedReliableWindows;
    uint16_t reliableWindows[ENET_PEER_RELIABLE_WINDOWS];
    uint16_t incomingReliableSequenceNumber;
    uint16_t incomingUnreliableSequenceNumber;
    ENetList incomingReliableCommands;
    ENetList incomingUnreliableCommands;
};

struct ENetHost;

struct ENetPeer {
    ENetListNode dispatchList;
    ENetHost* host;
    uint16_t outgoingPeerID;
    uint16_t incomingPeerID;
    uint32_t connectID;
    uint8_t outgoingSessionID;
    uint8_t incomingSessionID;
    ENetAddress address;
    void* data;  // the application's word; never touched by the transport
    ENetPeerState state;
    ENetChannel* channels;
    size_t channelCount;
    uint32_t incomingBandwidth;
    uint32_t outgoingBandwidth;
    uint32_t incomingDataTotal;  // received bytes, for statistics only
    uint32_t outgoingDataTotal;
    uint32_t lastSendTime;
    uint32_t lastReceiveTime;
    uint32_t nextTimeout;
    uint32_t earliestTimeout;
    uint32_t packetLossEpoch;
    uint32_t packetsSent;
    uint32_t packetsLost;
    uint32_t packetThrottle;
    uint32_t packetThrottleLimit;
    uint32_t packetThrottleEpoch;
    uint32_t packetThrottleAcceleration;
    uint32_t packetThrottleDeceleration;
    uint32_t packetThrottleInterval;
    uint32_t pingInterval;
    uint32_t timeoutLimit;
    uint32_t timeoutMinimum;
    uint32_t timeoutMaximum;
    uint32_t lastRoundTripTime;
    uint32_t lowestRoundTripTime;
    uint32_t lastRoundTripTimeVariance;
    uint32_t highestRoundTripTimeVariance;
    uint32_t roundTripTime;
    uint32_t roundTripTimeVariance;
    uint32_t mtu;
    uint32_t windowSize;
    uint32_t reliableDataInTransit;
    uint16_t outgoingReliableSequenceNumber;
    ENetList acknowledgements;
    ENetList sentReliableCommands;
    ENetList sentUnreliableCommands;
    ENetList outgoingReliableCommands;
    ENetList outgoingUnreliableCommands;
    ENetList dispatchedCommands;
    bool needsDispatch;
    uint16_t incomingUnsequencedGroup;
    uint16_t outgoingUnsequencedGroup;
    uint32_t unsequencedWindow[ENET_PEER_UNSEQUENCED_WINDOW_SIZE / 32];
    uint32_t eventData;
    uint32_t handshakeTime;  // when an incoming connect took this record
    size_t totalWaitingData;
    size_t totalWaitingCommands;  // received commands not yet taken by the application
};

// ---- host -------------------------------------------------------------------

typedef uint32_t (*ENetChecksumCallback)(const ENetBuffer* buffers, size_t bufferCount);
// Whether an incoming connect from `source` is answered at all; called under
// the network mutex before any record is taken for it.
typedef bool (*ENetConnectFilter)(const ENetAddress& source, void* context);

enum : uint32_t { ENET_BUFFER_MAXIMUM = 1 + 2 * ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS };

struct ENetHost {
    ENetSocket socket;
    ENetAddress address;
    uint32_t incomingBandwidth;
    uint32_t outgoingBandwidth;
    uint32_t mtu;
    uint32_t randomSeed;  // the last connect id drawn
    ENetPeer* peers;
    size_t peerCount;
    size_t channelLimit;
    uint32_t serviceTime;
    ENetList dispatchQueue;
    bool continueSending;
    size_t packetSize;
    uint16_t headerFlags;
    ENetProtocol commands[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    size_t commandCount;
    ENetBuffer buffers[ENET_BUFFER_MAXIMUM];
    size_t bufferCount;
    ENetChecksumCallback checksum;
    uint8_t packetData[ENET_HOST_DATAGRAM_LIMIT];
    ENetAddress receivedAddress;
    uint8_t* receivedData;
    size_t receivedDataLength;
    uint32_t totalSentData;
    uint32_t totalSentPackets;
    uint32_t totalReceivedData;
    uint32_t totalReceivedPackets;
    size_t connectedPeers;
    size_t bandwidthLimitedPeers;
    size_t duplicatePeers;
    // Incoming connects: at most this many records in the handshake per
    // source address, and never the last `reservedPeers` free records, which
    // stay for this host's own connects (its server link). When only the
    // reserve is left, the oldest incoming handshake gives way.
    size_t handshakesPerAddress;
    size_t reservedPeers;
    // Null answers every connect; otherwise a connect the filter refuses is
    // dropped unanswered, as if it never came.
    ENetConnectFilter connectFilter;
    void* connectFilterContext;
    size_t maximumPacketSize;
    size_t maximumWaitingData;
    size_t maximumWaitingCommands;
};

// ---- events -----------------------------------------------------------------

enum ENetEventType {
    ENET_EVENT_TYPE_NONE = 0,
    ENET_EVENT_TYPE_CONNECT = 1,
    ENET_EVENT_TYPE_DISCONNECT = 2,
    ENET_EVENT_TYPE_RECEIVE = 3,
};

struct ENetEvent {
    ENetEventType type;
    ENetPeer* peer;
    uint8_t channelID;
    uint32_t data;
    ENetPacket* packet;
};

// ---- incoming and outgoing commands (internal records, exposed for tests) --

struct ENetAcknowledgement {
    ENetListNode acknowledgementList;
    uint32_t sentTime;
    ENetProtocol command;
};

struct ENetOutgoingCommand {
    ENetListNode outgoingCommandList;
    uint16_t reliableSequenceNumber;
    uint16_t unreliableSequenceNumber;
    uint32_t sentTime;
    uint32_t roundTripTimeout;
    uint32_t roundTripTimeoutLimit;
    uint32_t fragmentOffset;
    uint16_t fragmentLength;
    uint16_t sendAttempts;
    ENetProtocol command;
    ENetPacket* packet;
};

struct ENetIncomingCommand {
    ENetListNode incomingCommandList;
    uint16_t reliableSequenceNumber;
    uint16_t unreliableSequenceNumber;
    ENetProtocol command;
    uint32_t fragmentCount;
    uint32_t fragmentsRemaining;
    uint32_t* fragments;
    ENetPacket* packet;
};

// ---- operations -------------------------------------------------------------

int enet_initialize();
void enet_deinitialize();

// Monotonic milliseconds, truncated to 32 bits; every transport time uses it.
uint32_t enet_time_get();
// Wrap-aware comparisons of service times.
inline bool enet_time_less(uint32_t a, uint32_t b) { return a - b >= 86400000u; }
inline bool enet_time_greater_equal(uint32_t a, uint32_t b) { return !enet_time_less(a, b); }
inline uint32_t enet_time_difference(uint32_t a, uint32_t b) { return a - b >= 86400000u ? b - a : a - b; }

// The protocol's checksum (MSB-first CRC-32, polynomial 0x04C11DB7). The
// result holds the four checksum bytes in wire order, as a value to memcpy.
uint32_t enet_crc32(const ENetBuffer* buffers, size_t bufferCount);
// The same as a plain number (the big-endian reading of those four bytes).
uint32_t enet_crc32_value(const void* data, size_t length);

void* enet_malloc(size_t size);  // nullptr when memory cannot be had
void enet_free(void* memory);

ENetPacket* enet_packet_create(const void* data, size_t dataLength, uint32_t flags);
void enet_packet_destroy(ENetPacket* packet);

ENetHost* enet_host_create(const ENetAddress* address, size_t peerCount, size_t channelLimit,
                           uint32_t incomingBandwidth, uint32_t outgoingBandwidth);
void enet_host_destroy(ENetHost* host);
ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress* address, size_t channelCount, uint32_t data);
int enet_host_service(ENetHost* host, ENetEvent* event, uint32_t timeout);
void enet_host_flush(ENetHost* host);
uint32_t enet_host_random_seed();

int enet_peer_send(ENetPeer* peer, uint8_t channelID, ENetPacket* packet);
ENetPacket* enet_peer_receive(ENetPeer* peer, uint8_t* channelID);
void enet_peer_ping(ENetPeer* peer);
void enet_peer_disconnect(ENetPeer* peer, uint32_t data);
void enet_peer_reset(ENetPeer* peer);
void enet_peer_reset_queues(ENetPeer* peer);
int enet_peer_throttle(ENetPeer* peer, uint32_t rtt);
void enet_peer_on_connect(ENetPeer* peer);
void enet_peer_on_disconnect(ENetPeer* peer);
void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* outgoingCommand);
ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, uint32_t offset, uint16_t length);
ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command,
                                                     uint16_t sentTime);
ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, size_t dataLength, uint32_t flags,
                                                      uint32_t fragmentCount);
void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel);
void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel);

int enet_address_set_host(ENetAddress* address, const char* hostName);
// Numeric text of the address (IPv4-mapped ones as a.b.c.d); 0 or -1.
int enet_address_get_host_ip(const ENetAddress* address, char* hostName, size_t nameLength);
// Builds ::ffff:a.b.c.d from four IPv4 bytes.
void enet_address_set_ipv4(ENetAddress* address, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);

ENetSocket enet_socket_create(ENetSocketType type);
int enet_socket_bind(ENetSocket socket, const ENetAddress* address);
int enet_socket_get_address(ENetSocket socket, ENetAddress* address);
int enet_socket_set_option(ENetSocket socket, ENetSocketOption option, int value);
void enet_socket_destroy(ENetSocket socket);
int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers, size_t bufferCount);
int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffers, size_t bufferCount);
int enet_socket_wait(ENetSocket socket, uint32_t* condition, uint32_t timeout);

// Internal steps of the service loop (protocol.cpp), callable under the mutex.
int enet_protocol_dispatch_incoming(ENetHost* host, ENetEvent* event);
int enet_protocol_send_outgoing(ENetHost* host, ENetEvent* event, bool checkForTimeouts);
int enet_protocol_receive_incoming(ENetHost* host, ENetEvent* event);
// Processes the datagram in host->receivedData / receivedDataLength from
// host->receivedAddress: 1 event, 0 none, -1 error.
int enet_protocol_handle_incoming(ENetHost* host, ENetEvent* event);
