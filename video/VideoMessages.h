#pragma once
// The video messages of the conference protocol: the 12-byte header of the
// NAL-unit messages with its bit-field word, the stream-closed record and the
// key-picture and rate requests. Sessions send through replaceable senders
// so that a test can take the messages in process.

#include "avmux_def.h"
#include "engine/Messages.h"

#include <cstdint>
#include <functional>

namespace video {

constexpr int kMaxPayload = 4095;  // the length field's 12 bits

// Word 8 of a NAL-unit message (VideoPacketHeader; RtpMode1VideoHeader for 130).
struct VideoPacketHeader {
    uint8_t type = msg::kVideoLevel0;
    uint8_t byte1 = 0;     // type 130: packet index << 4 | temporal level
    uint8_t byte2 = 0;     // type 130: bit 0 set
    uint32_t senderId = 0;
    int length = 0;        // payload bytes, 0..4095
    int counter = 0;       // base-layer packet counter, 0..15
    bool last = false;     // last packet of the access unit
    int clock = 0;         // sender's millisecond clock modulo 16384
    bool flag31 = false;   // SPS (types 19, 40, 47, 48) or STAP-A (130)

    uint32_t word8() const
    {
        return uint32_t(length & 0xFFF) | uint32_t(counter & 0xF) << 12 | uint32_t(last) << 16 |
               uint32_t(clock & 0x3FFF) << 17 | uint32_t(flag31) << 31;
    }
    void write(uint8_t *out) const
    {
        out[0] = type;
        out[1] = byte1;
        out[2] = byte2;
        out[3] = 0;
        putLe32(out + 4, senderId);
        putLe32(out + 8, word8());
    }
    // False for a message shorter than a header.
    static bool read(const uint8_t *in, int length, VideoPacketHeader *h)
    {
        if (!in || length < kExtraDataSize)
            return false;
        h->type = in[0];
        h->byte1 = in[1];
        h->byte2 = in[2];
        h->senderId = getLe32(in + 4);
        const uint32_t w = getLe32(in + 8);
        h->length = int(w & 0xFFF);
        h->counter = int((w >> 12) & 0xF);
        h->last = (w >> 16) & 1;
        h->clock = int((w >> 17) & 0x3FFF);
        h->flag31 = (w >> 31) & 1;
        return true;
    }
};

// 12 bytes: byte 0 = 21, word 4 the own id, word 8 the stream.
void buildStreamClosed(uint8_t out[kExtraDataSize], uint32_t ownId, int stream);
// 12 bytes: byte 0 = 42, word 4 the own id, word 8 the sender's id.
void buildKeyRequest(uint8_t out[kExtraDataSize], uint32_t ownId, uint32_t senderId);

// Where video messages go. The defaults are the engine's senders.
struct VideoSenders {
    // To every member (the channel the message table gives, waiting allowed).
    std::function<int(const uint8_t *message, int length, int channel, bool wait)> toAll;
    // To the member in `slot`.
    std::function<int(const uint8_t *message, int length, int slot, int channel, bool wait)> toSlot;
};
// Installs senders (empty entries restore the engine's) and returns the previous ones.
VideoSenders setVideoSenders(VideoSenders senders);
// The channel comes from the message table's row of the message's type.
int sendToAll(const uint8_t *message, int length, bool wait, msg::Occasion occasion = msg::Occasion::Usual);
int sendToSlot(const uint8_t *message, int length, int slot, bool wait);

} // namespace video
