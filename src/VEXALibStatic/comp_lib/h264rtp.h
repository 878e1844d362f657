// H.264 RTP payload (RFC 6184): cuts Annex B access units into payloads that
// fit one conference message and rebuilds access units from received
// payloads. Packetization mode 0 (single NAL units) and mode 1 (single NAL
// units, STAP-A and FU-A on sending; STAP-B and FU-B are also read).
// No RTP header is written: the caller sends a 12-byte message header in
// front of every payload and supplies the time stamp and end-of-AU flag.
// Plain records, no threads or shared state; one context per stream and
// direction, used by one thread at a time.
#pragma once

#include <cstdint>

extern "C" {

// Growable byte buffer; data == block.
struct SMBuffer
{
    uint8_t* data;
    uint8_t* block;  // owned; null = no allocation
    uint32_t capacity;
    uint32_t fill;  // bytes in use, where the next append goes
};

enum {
    kSMBufferNoBlock = -10,  // null record or no block
    kH264RtpMaxPayloads = 3999,
    kH264RtpDefaultMtu = 1500,
    kH264RtpMinMtu = 17,  // FU-A fragments carry mtu - 16 bytes
    kH264RtpReceiveBufferSize = 921600,
    // An access unit being rebuilt never grows past the decoder's stream
    // buffer; a sender that never ends one cannot grow our memory.
    kH264RtpMaxAccessUnit = 2764800,
};

int SMBuffer_Alloc(SMBuffer* buf, uint32_t size);
int SMBuffer_Free(SMBuffer* buf);
int SMBuffer_Clear(SMBuffer* buf);
int SMBuffer_SetToStart(SMBuffer* buf);
int SMBuffer_SetToPos(SMBuffer* buf, uint32_t pos);
int SMBuffer_ReAlloc(SMBuffer* buf, uint32_t size);
int SMBuffer_CopyMemBlock(SMBuffer* buf, const uint8_t* src, uint32_t n);

struct H264RTP_Context
{
    SMBuffer sendBuffer;  // payloads of the last packetized AU, back to back
    uint32_t packetSizes[kH264RtpMaxPayloads + 1];  // ends with an entry 0
    uint32_t mtu;  // payload limit is mtu - 12
    uint32_t mode;
    SMBuffer receiveBuffer;  // the access unit being rebuilt
    uint64_t lastTimestamp;  // 0 = none yet
    int32_t packetCount;  // packets since the last finished AU
    int32_t nalComplete;  // 0 while a fragmented NAL unit is open
    uint32_t fragmentStart;  // fill where the open fragmented unit begins
    int32_t packetize;  // 1 sending, 0 receiving
};

// packetize != 0: sending context (mode 0 or 1; mtu 0 means 1500; an mtu
// below 17 gives null). packetize == 0: receiving context, any mode
// accepted (only 0 and 1 depacketize). Null when memory is short.
H264RTP_Context* H264RTP_Open(uint32_t mtu, int packetize, uint32_t mode);

// Frees the context and its buffer; -1 only for a null context.
int H264RTP_Close(H264RTP_Context* ctx);

// Packetizes one Annex B access unit. On success *packets is the first
// payload and *sizes the size list (ended by 0), both valid until the next
// call on the context; on failure (-1) both are null.
int H264RTP_PacketizeAU(H264RTP_Context* ctx, const uint8_t* au, int len, uint8_t** packets, uint32_t** sizes);

// Takes one payload. With endOfAu set, a finished access unit (Annex B,
// 4-byte start codes) is handed out in *au / *auLen, valid until the next
// call. In mode 1 a fragmented NAL unit that lost a part (its start, its
// end, or a fragment too short to read) is left out and the rest of the
// access unit is handed out; a malformed aggregation packet adds nothing.
// Returns 0, or -1 for a context that cannot depacketize or memory short.
int H264RTP_Depacketize(H264RTP_Context* ctx, const uint8_t* payload, int len, uint64_t timestamp, int endOfAu,
                        uint8_t** au, uint32_t* auLen);

// Temporal level 0..7 of a NAL unit (or payload) of len bytes, 0 when the
// stream has fewer than 2 levels, -1 for other types or too short input.
int H264RTP_GetTemporalLevel(const uint8_t* nal, int len, int levels);

int RTPPacketize_Mode0(const uint8_t* au, int len, uint32_t limit, SMBuffer* buffer, uint32_t* sizes);
int RTPPacketize_Mode1(const uint8_t* au, int len, uint32_t limit, SMBuffer* buffer, uint32_t* sizes);

// Length of the first NAL unit of buf with its start code (0 when buf does
// not begin with one or holds fewer than 4 bytes); sets its type, the start
// code length and last = 1 when no further start code follows.
int h264_get_next_nalu(const uint8_t* buf, int len, int* type, int* startCodeLength, int* last);
int h264_get_nalu_type(const uint8_t* buf, int len);

} // extern "C"
