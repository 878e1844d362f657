#pragma once
// The datagram checksum of the conference transport: CRC-32 with the
// polynomial 0x04C11DB7, not reflected, each new byte shifted in at the
// bottom, table indexed by the old top byte, final complement. It is not
// zlib's CRC-32; libenet only calls it through its checksum hook.

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>

namespace confserver {

// The complemented register over the given bytes, as a number.
uint32_t transportCrc(const uint8_t *data, size_t n);

} // namespace confserver

// libenet checksum callback; libenet stores the returned word as it is, so
// it comes back in network byte order (most significant byte first on the
// wire). Named apart from libenet's own enet_crc32.
extern "C" enet_uint32 confserver_transport_checksum(const ENetBuffer *buffers, size_t bufferCount);
