/*
 * Computes the transport's datagram checksum from a table built on first use. Both entry points
 * run the same loop, feed(), from an all-ones register and complement the result.
 */
#include "checksum.h"

#include <arpa/inet.h>

namespace confserver {
namespace {

struct Table {
    uint32_t t[256];
    Table()
    {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t c = b << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            // The effect of top byte b after eight shifts; t[1] is the polynomial itself.
            t[b] = c;
        }
    }
};

const Table &table()
{
    static const Table instance;
    return instance;
}

uint32_t feed(uint32_t crc, const uint8_t *p, size_t n)
{
    const uint32_t *t = table().t;
    for (size_t i = 0; i < n; ++i)
        crc = ((crc << 8) | p[i]) ^ t[crc >> 24];
    return crc;
}

} // namespace

uint32_t transportCrc(const uint8_t *data, size_t n)
{
    return ~feed(0xFFFFFFFFu, data, n);
}

} // namespace confserver

extern "C" enet_uint32 confserver_transport_checksum(const ENetBuffer *buffers, size_t bufferCount)
{
    uint32_t crc = 0xFFFFFFFFu;
    // The register carries over between buffers, so how a datagram is split does not change its
    // checksum.
    for (size_t i = 0; i < bufferCount; ++i)
        crc = confserver::feed(crc, static_cast<const uint8_t *>(buffers[i].data), buffers[i].dataLength);
    return htonl(~crc);
}
