#pragma once
// Conference message layouts as the server sees them: relay frames from
// clients, the TCP fallback framing, and the per-type rules the server
// applies (channel, who may send it, whether word 4 must be the sender).
// Shares no code with the client on purpose: the server checks it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace confserver {

constexpr size_t kHeaderSize = 12;
// Largest relay frame a client may send, counted with the plain payload.
constexpr size_t kMaxRelayFrame = 2032;
// Most destination ids that fit a relay frame with an empty message.
constexpr size_t kMaxDestinations = (kMaxRelayFrame - 4 - kHeaderSize) / 4;

struct Header {
    uint8_t type = 0;
    uint8_t typeBytes[3] = {0, 0, 0};
    uint32_t word4 = 0;
    uint32_t word8 = 0;
};

uint32_t readLe32(const uint8_t *p);
void writeLe32(uint8_t *p, uint32_t v);
Header readHeader(const uint8_t *p);
void writeHeader(uint8_t *p, const Header &h);

// Participant id of a conference name: reflected CRC-32 (0xEDB88320),
// start 0xFFFFFFFF, no final inversion.
uint32_t participantId(std::string_view name);

// Types whose payload the client's fallback reader takes (server to client).
bool fallbackReadsPayload(uint8_t type);
// Types whose low 12 bits of word 8 are the exact plain payload length; these
// are the fallback types plus the login, which only flows client to server.
bool lengthInWord8(uint8_t type);
// Enciphered payload bytes that follow a fallback header of `type` and
// `word8` when the reader is `toServer` (client to server) or not; 0 = none.
size_t fallbackPayloadSize(uint8_t type, uint32_t word8, bool toServer);
// Enciphered length of a plain payload of n bytes (0 for none).
size_t cipheredSize(size_t n);

// Channel a message of `type` travels on when the server has to choose.
uint8_t channelForType(uint8_t type);
// Messages for the server itself (sent to the sender's own id).
bool serverControlType(uint8_t type);
// Messages only the server originates; never relayed from a client.
bool serverOnlyType(uint8_t type);
// Types clients exchange through the server.
bool relayType(uint8_t type);
// Types whose word 4 is, by their layout, the sender's own id.
bool word4IsSender(uint8_t type);
// Types whose first payload string is the sender's conference name.
bool payloadNamesSender(uint8_t type);

// First NUL-terminated string of a payload; false when no NUL within it.
bool firstString(const uint8_t *p, size_t n, std::string &out);

enum class FrameError {
    None,
    Short,          // fewer bytes than a destination list end and a header
    NoListEnd,      // no zero word ends the destination list
    EmptyList,      // the zero word comes first
};
const char *frameErrorText(FrameError e);

// A relay frame split into its parts; pointers into the caller's buffer.
struct RelayFrame {
    std::vector<uint32_t> destinations;
    Header header;
    const uint8_t *message = nullptr;   // header and enciphered payload
    size_t messageSize = 0;
    const uint8_t *ciphered = nullptr;  // enciphered payload, may be empty
    size_t cipheredSize = 0;
};
FrameError parseRelayFrame(const uint8_t *data, size_t n, RelayFrame &out);

// Cuts client-to-server frames out of a TCP fallback byte stream.
enum class StreamResult { NeedMore, Frame, Broken };
// Looks at the start of `data`; on Frame sets `frameSize`. Broken when the
// destination list runs past kMaxDestinations without its end (the stream
// cannot be resynchronised).
StreamResult nextFallbackFrame(const uint8_t *data, size_t n, size_t &frameSize);

std::string hex(const uint8_t *p, size_t n);

} // namespace confserver
