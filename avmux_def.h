#pragma once
// The 12-byte header in front of every conference message. All integers on
// the wire are little-endian; the payload, if any, starts at byte 12.

#include <cstdint>
#include <cstring>

struct ExtraDataType {
    uint8_t type = 0;
    uint8_t typeBytes[3] = {0, 0, 0}; // zero except where a message type defines them
    uint32_t word4 = 0;               // as a rule the sender's participant id
    uint32_t word8 = 0;               // parameter; low 12 bits = payload length when one follows
};

constexpr int kExtraDataSize = 12;

inline void putLe32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t getLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes the header into the first 12 bytes of `out`.
inline void writeExtraData(const ExtraDataType &h, uint8_t *out)
{
    out[0] = h.type;
    std::memcpy(out + 1, h.typeBytes, 3);
    putLe32(out + 4, h.word4);
    putLe32(out + 8, h.word8);
}

// Reads the header of a message of `length` bytes; false when it is shorter
// than a header.
inline bool readExtraData(const uint8_t *in, int length, ExtraDataType *h)
{
    if (!in || !h || length < kExtraDataSize)
        return false;
    h->type = in[0];
    std::memcpy(h->typeBytes, in + 1, 3);
    h->word4 = getLe32(in + 4);
    h->word8 = getLe32(in + 8);
    return true;
}
