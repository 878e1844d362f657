// The protocol's checksum: CRC-32 with polynomial 0x04C11DB7, most significant
// bit first, no reflection. The byte enters at the bottom of the register and
// the table is indexed by the old top byte, which makes it differ from every
// common CRC-32 variant; peers compute exactly this form.
//
// Speed: a byte entering at the bottom reaches the top only after four
// steps, so four steps are "the register's own 4-step evolution, then the
// four new bytes xor-ed in". That evolution is linear, hence table-driven per
// register byte (F); eight steps use the 8-step evolution (G) of the old
// register plus the 4-step evolution of the first four new bytes. Eight
// independent look-ups per 8 bytes instead of a chain of eight.

#include <arpa/inet.h>
#include <cstring>

#include "engine/enet/enet.h"

namespace {
struct CrcTables {
    uint32_t t[256];
    uint32_t f[4][256]; // f[k][v]: 4 zero-input steps from v << 8k
    uint32_t g[4][256]; // g[k][v]: 8 zero-input steps from v << 8k
    uint32_t step(uint32_t crc, uint8_t x) const { return ((crc << 8) | x) ^ t[crc >> 24]; }
    CrcTables()
    {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b << 24;
            for (int i = 0; i < 8; ++i)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[b] = c;
        }
        for (int k = 0; k < 4; ++k) {
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t c = v << (8 * k);
                for (int i = 0; i < 4; ++i)
                    c = step(c, 0);
                f[k][v] = c;
                for (int i = 0; i < 4; ++i)
                    c = step(c, 0);
                g[k][v] = c;
            }
        }
    }
};

const CrcTables& tables()
{
    static const CrcTables instance; // built once, thread-safe
    return instance;
}

inline uint32_t loadBig(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t crcUpdate(uint32_t crc, const uint8_t* data, size_t length)
{
    const CrcTables& k = tables();
    while (length >= 8) {
        uint32_t w0 = loadBig(data);
        uint32_t w1 = loadBig(data + 4);
        crc = k.g[3][crc >> 24] ^ k.g[2][(crc >> 16) & 0xFF] ^ k.g[1][(crc >> 8) & 0xFF] ^ k.g[0][crc & 0xFF] ^
              k.f[3][w0 >> 24] ^ k.f[2][(w0 >> 16) & 0xFF] ^ k.f[1][(w0 >> 8) & 0xFF] ^ k.f[0][w0 & 0xFF] ^ w1;
        data += 8;
        length -= 8;
    }
    for (size_t i = 0; i < length; ++i)
        crc = k.step(crc, data[i]);
    return crc;
}
} // namespace

uint32_t enet_crc32(const ENetBuffer* buffers, size_t bufferCount)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < bufferCount; ++i)
        crc = crcUpdate(crc, static_cast<const uint8_t*>(buffers[i].data), buffers[i].dataLength);
    return htonl(~crc);
}

uint32_t enet_crc32_value(const void* data, size_t length)
{
    return ~crcUpdate(0xFFFFFFFFu, static_cast<const uint8_t*>(data), length);
}
