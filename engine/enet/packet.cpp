/*
 * Creates and destroys packets whose references are counted by their users: a new packet starts at
 * 0, and destroying one ignores the count.
 */
#include <cstring>

#include "engine/enet/enet.h"

ENetPacket* enet_packet_create(const void* data, size_t dataLength, uint32_t flags)
{
    ENetPacket* packet = static_cast<ENetPacket*>(enet_malloc(sizeof(ENetPacket)));
    if (!packet)
        return nullptr;
    // The packet borrows this buffer, which must outlive it; destroy leaves it alone because of
    // the same flag.
    if (flags & ENET_PACKET_FLAG_NO_ALLOCATE) {
        packet->data = static_cast<uint8_t*>(const_cast<void*>(data));
    } else if (dataLength == 0) {
        packet->data = nullptr;
    } else {
        packet->data = static_cast<uint8_t*>(enet_malloc(dataLength));
        if (!packet->data) {
            enet_free(packet);
            return nullptr;
        }
        // Without data the buffer stays uninitialised for the caller to fill.
        if (data)
            std::memcpy(packet->data, data, dataLength);
    }
    packet->referenceCount = 0;
    packet->flags = flags;
    packet->dataLength = dataLength;
    packet->freeCallback = nullptr;
    packet->userData = nullptr;
    return packet;
}

void enet_packet_destroy(ENetPacket* packet)
{
    if (!packet)
        return;
    // Runs first, while the data can still be read.
    if (packet->freeCallback)
        packet->freeCallback(packet);
    if (!(packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE) && packet->data)
        enet_free(packet->data);
    enet_free(packet);
}
