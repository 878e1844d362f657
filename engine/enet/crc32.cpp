// The protocol's checksum: CRC-32 with polynomial 0x04C11DB7, most significant
// bit first, no reflection. The byte enters at the bottom of the register and
// the table is indexed by the old top byte, which makes it differ from every
// common CRC-32 variant; peers compute exactly this form.

#include <arpa/inet.h>

#include "engine/enet/enet.h"

namespace {
struct CrcTable {
    uint32_t t[256];
    CrcTable()
    {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b << 24;
            for (int i = 0; i < 8; ++i)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[b] = c;
        }
    }
};

const CrcTable& table()
{
    static const CrcTable instance; // built once, thread-safe
    return instance;
}

uint32_t crcUpdate(uint32_t crc, const uint8_t* data, size_t length)
{
    const uint32_t* t = table().t;
    for (size_t i = 0; i < length; ++i)
        crc = ((crc << 8) | data[i]) ^ t[crc >> 24];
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
