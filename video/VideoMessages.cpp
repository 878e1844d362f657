/*
 * Builds the 12-byte control records and sends video messages either through the installed senders
 * or, where an entry is empty, through the engine's own functions. The two entries fall back
 * independently, so one may be replaced without the other.
 */
#include "VideoMessages.h"

#include "engine/BaseTCP.h"

#include <mutex>

namespace video {

namespace {
std::mutex g_sendersMutex;  // guards g_senders
VideoSenders g_senders;

VideoSenders current()
{
    // Returns a copy, so the senders run without the mutex held and a slow one does not block
    // setVideoSenders(), which may even be called from inside a sender.
    std::lock_guard<std::mutex> lock(g_sendersMutex);
    return g_senders;
}
} // namespace

void buildStreamClosed(uint8_t out[kExtraDataSize], uint32_t ownId, int stream)
{
    ExtraDataType h;
    h.type = msg::kVideoClosed;
    h.word4 = ownId;
    h.word8 = uint32_t(stream);
    writeExtraData(h, out);
}

void buildKeyRequest(uint8_t out[kExtraDataSize], uint32_t ownId, uint32_t senderId)
{
    ExtraDataType h;
    h.type = msg::kKeyPictureRequest;
    h.word4 = ownId;
    h.word8 = senderId;
    writeExtraData(h, out);
}

VideoSenders setVideoSenders(VideoSenders senders)
{
    std::lock_guard<std::mutex> lock(g_sendersMutex);
    std::swap(senders, g_senders);
    return senders;
}

int sendToAll(const uint8_t *message, int length, bool wait, msg::Occasion occasion)
{
    VideoSenders s = current();
    if (s.toAll) {
        // The first byte is the message type; a null or empty message has none and gets channel
        // -1.
        const int channel = message && length > 0 ? msg::channelOf(message[0], occasion) : -1;
        return s.toAll(message, length, channel, wait);
    }
    // Not only through the server: direct links carry it where they exist.
    return send_data(message, length, wait, false, occasion);
}

int sendToSlot(const uint8_t *message, int length, int slot, bool wait)
{
    VideoSenders s = current();
    if (s.toSlot)
        return s.toSlot(message, length, slot, message && length > 0 ? msg::channelOf(message[0]) : -1, wait);
    return send_data_num(message, length, slot, wait);
}

} // namespace video
