/*
 * Encodes and decodes the message format shared by both transports, without keeping any state. A
 * relay frame is a run of little-endian 32-bit ids closed by a zero id, then a header, then an
 * optional ciphered payload. On a byte stream, nextFallbackFrame first finds where a frame ends,
 * deriving the payload size from the header's type and word8; parseRelayFrame splits a frame whose
 * size is already known. The type predicates are fixed tables that have to stay consistent with
 * each other.
 */
#include "wire.h"

#include <cstring>

namespace confserver {

uint32_t readLe32(const uint8_t *p)
{
    // Each byte is widened before shifting, since a high byte shifted by 24 as a plain int could
    // reach the sign bit. Reading bytewise also works at unaligned offsets and on any host byte
    // order.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

Header readHeader(const uint8_t *p)
{
    Header h;
    h.type = p[0];
    std::memcpy(h.typeBytes, p + 1, 3);
    h.word4 = readLe32(p + 4);
    h.word8 = readLe32(p + 8);
    return h;
}

void writeHeader(uint8_t *p, const Header &h)
{
    p[0] = h.type;
    std::memcpy(p + 1, h.typeBytes, 3);
    writeLe32(p + 4, h.word4);
    writeLe32(p + 8, h.word8);
}

// Bitwise reflected CRC-32 without the usual final inversion: "123456789" gives 0x340BC6D9, not
// 0xCBF43926. An empty name yields 0xFFFFFFFF.
uint32_t participantId(std::string_view name)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : name) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

bool fallbackReadsPayload(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 4: case 10: case 13: case 15: case 18: case 19: case 22:
    case 26: case 27: case 32: case 33: case 35: case 37: case 39: case 40: case 41:
    case 47: case 48: case 54:
        return true;
    default:
        return type >= 128;
    }
}

// Type 16 is the one difference from fallbackReadsPayload: its length counts only in frames going
// to the server.
bool lengthInWord8(uint8_t type)
{
    return type == 16 || fallbackReadsPayload(type);
}

size_t fallbackPayloadSize(uint8_t type, uint32_t word8, bool toServer)
{
    bool carries = toServer ? lengthInWord8(type) : fallbackReadsPayload(type);
    if (!carries || (word8 & 0xFFF) == 0)
        return 0;
    // The readers' own rule; it wraps to a single byte above 4080 plain bytes,
    // which no valid frame reaches.
    return ((word8 + 15) & 0xFF0) | 1;
}

// Rounds up to whole 16-byte blocks plus one byte, so 16 gives 17 and 20 gives 33. For 1 to 4080
// bytes this must match fallbackPayloadSize, or stream framing loses its place.
size_t cipheredSize(size_t n)
{
    return n == 0 ? 0 : (n + 15) / 16 * 16 + 1;
}

// Channel 0 takes exactly the types listed in serverControlType and serverOnlyType; a type added
// there belongs here too.
uint8_t channelForType(uint8_t type)
{
    switch (type) {
    case 16: case 27: case 28: case 37: case 38: case 39: case 43: case 44: case 45:
    case 52: case 4: case 29: case 46:
        return 0;
    case 18: case 41:
        return 1;
    case 19: case 40: case 47: case 48: case 130:
        return 2;
    case 10: case 32: case 33: case 34:
        return 3;
    default:
        return 4;
    }
}

bool serverControlType(uint8_t type)
{
    switch (type) {
    case 16: case 27: case 28: case 37: case 43: case 44: case 45: case 52:
        return true;
    default:
        return false;
    }
}

// Type 37 is also in serverControlType, so the two sets are not exclusive; neither overlaps
// relayType.
bool serverOnlyType(uint8_t type)
{
    switch (type) {
    case 4: case 29: case 37: case 38: case 39: case 46:
        return true;
    default:
        return false;
    }
}

bool relayType(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 5: case 6: case 7: case 8: case 10: case 11: case 13: case 14:
    case 15: case 17: case 18: case 19: case 21: case 22: case 23: case 24: case 25:
    case 31: case 32: case 33: case 34: case 35: case 36: case 40: case 41: case 42:
    case 47: case 48: case 50: case 51: case 54: case 128: case 129: case 130:
        return true;
    default:
        return false;
    }
}

bool word4IsSender(uint8_t type)
{
    switch (type) {
    case 5: case 6: case 7: case 8: case 15: case 17: case 18: case 19: case 21:
    case 22: case 24: case 31: case 32: case 33: case 34: case 35: case 36: case 40:
    case 41: case 42: case 47: case 48: case 54: case 128: case 129: case 130:
        return true;
    default:
        return false;
    }
}

// Types 2 and 13 name the sender only here, while 15, 128 and 129 are in word4IsSender as well.
bool payloadNamesSender(uint8_t type)
{
    return type == 2 || type == 13 || type == 15 || type == 128 || type == 129;
}

// Bytes after the first NUL are ignored, and out keeps its old value on failure.
bool firstString(const uint8_t *p, size_t n, std::string &out)
{
    if (n == 0)  // an empty payload may come with a null pointer
        return false;
    const void *nul = std::memchr(p, 0, n);
    if (!nul)
        return false;
    out.assign(reinterpret_cast<const char *>(p), static_cast<const uint8_t *>(nul) - p);
    return true;
}

const char *frameErrorText(FrameError e)
{
    switch (e) {
    case FrameError::None: return "none";
    case FrameError::Short: return "short frame";
    case FrameError::NoListEnd: return "destination list without end";
    case FrameError::EmptyList: return "empty destination list";
    }
    return "?";
}

// The pointers stored in out borrow from data, so that buffer must outlive them. On an error only
// the destinations have been touched.
FrameError parseRelayFrame(const uint8_t *data, size_t n, RelayFrame &out)
{
    out.destinations.clear();
    size_t pos = 0;
    for (;;) {
        if (pos + 4 > n)
            return pos == 0 ? FrameError::Short : FrameError::NoListEnd;
        uint32_t id = readLe32(data + pos);
        pos += 4;
        if (id == 0)
            break;
        // Checked after the terminator test, so a list of exactly kMaxDestinations ids still
        // passes.
        if (out.destinations.size() == kMaxDestinations)
            return FrameError::NoListEnd;
        out.destinations.push_back(id);
    }
    if (n - pos < kHeaderSize)
        return FrameError::Short;
    if (out.destinations.empty())
        return FrameError::EmptyList;
    out.header = readHeader(data + pos);
    out.message = data + pos;
    out.messageSize = n - pos;
    out.ciphered = data + pos + kHeaderSize;
    out.cipheredSize = n - pos - kHeaderSize;
    return FrameError::None;
}

StreamResult nextFallbackFrame(const uint8_t *data, size_t n, size_t &frameSize)
{
    size_t pos = 0;
    for (size_t count = 0;; ++count) {
        // Tested before asking for more bytes, so an endless list is refused instead of buffered
        // forever.
        if (count > kMaxDestinations)
            return StreamResult::Broken;
        if (pos + 4 > n)
            return StreamResult::NeedMore;
        uint32_t id = readLe32(data + pos);
        pos += 4;
        if (id == 0)
            break;
    }
    if (n - pos < kHeaderSize)
        return StreamResult::NeedMore;
    Header h = readHeader(data + pos);
    // With one id, type 18 and word8 of 20, this is 8 + kHeaderSize + 33 bytes.
    size_t need = pos + kHeaderSize + fallbackPayloadSize(h.type, h.word8, true);
    if (n < need)
        return StreamResult::NeedMore;
    frameSize = need;
    return StreamResult::Frame;
}

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

} // namespace confserver
