#include "h264rtp.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

enum NalType : uint8_t {
    kNalSliceNonIdr = 1,
    kNalSliceIdr = 5,
    kNalSps = 7,
    kNalPps = 8,
    kNalPrefix = 14,
    kStapA = 24,
    kStapB = 25,
    kMtap16 = 26,
    kMtap24 = 27,
    kFuA = 28,
    kFuB = 29,
};

constexpr uint32_t kHeaderRoom = 12;  // the conference message header in front of each payload

struct Nalu
{
    const uint8_t* data;  // NAL header byte on
    uint32_t size;
    int type;
};

// Walks the NAL units of an Annex B access unit, skipping empty ones (an
// empty entry would end the size list early).
class NaluWalker
{
public:
    NaluWalker(const uint8_t* au, int len) : p(au), rest(len > 0 ? len : 0) {}

    bool next(Nalu* out)
    {
        while (rest > 0) {
            int type = 0, sc = 0, last = 0;
            const int n = h264_get_next_nalu(p, rest, &type, &sc, &last);
            if (n <= 0)
                return false;
            const uint8_t* nal = p + sc;
            const uint32_t size = uint32_t(n - sc);
            p += n;
            rest -= n;
            if (size == 0)
                continue;
            *out = {nal, size, type};
            return true;
        }
        return false;
    }

private:
    const uint8_t* p;
    int rest;
};

// Size list being written, at most kH264RtpMaxPayloads entries and an end 0.
struct SizeList
{
    uint32_t* sizes;
    int count = 0;

    bool add(uint32_t n)
    {
        if (count >= kH264RtpMaxPayloads)
            return false;
        sizes[count++] = n;
        sizes[count] = 0;
        return true;
    }
};

bool append(SMBuffer* b, const void* src, uint32_t n)
{
    return SMBuffer_CopyMemBlock(b, static_cast<const uint8_t*>(src), n) == 0;
}

bool appendByte(SMBuffer* b, uint8_t v)
{
    return append(b, &v, 1);
}

// FU-A fragments of one NAL unit: the header byte is rebuilt from the FU
// indicator and header; the first fragment and all but the last carry
// limit - 4 bytes, the last the rest (at most limit - 2).
bool packetizeFuA(const Nalu& nal, uint32_t limit, SMBuffer* buf, SizeList* list)
{
    // F and NRI of the unit, so the receiver rebuilds its header exactly.
    const uint8_t indicator = uint8_t((nal.data[0] & 0xE0) | kFuA);
    const uint8_t type = uint8_t(nal.data[0] & 0x1F);
    const uint8_t* p = nal.data + 1;
    uint32_t rest = nal.size - 1;
    bool first = true;
    while (rest > 0) {
        uint32_t take = limit - 4;
        const bool last = !first && rest <= limit - 2;
        if (last || take > rest)
            take = rest;
        const bool end = take == rest;
        const uint8_t header = uint8_t(type | (first ? 0x80 : 0) | (end ? 0x40 : 0));
        if (!appendByte(buf, indicator) || !appendByte(buf, header) || !append(buf, p, take) || !list->add(take + 2))
            return false;
        p += take;
        rest -= take;
        first = false;
    }
    return true;
}

bool packetizeSingleOrFuA(const Nalu& nal, uint32_t limit, SMBuffer* buf, SizeList* list)
{
    if (nal.size <= limit)
        return append(buf, nal.data, nal.size) && list->add(nal.size);
    return packetizeFuA(nal, limit, buf, list);
}

// ---- receiving ----

// Drops the open fragmented NAL unit, start code and all: a part of it was
// lost, and a NAL unit with a hole is worth less than none.
void dropPartial(H264RTP_Context* ctx)
{
    if (!ctx->nalComplete) {
        ctx->receiveBuffer.fill = ctx->fragmentStart;
        ctx->nalComplete = 1;
    }
}

enum AppendResult { kAppended, kOverflow, kNoMemory };

// Appends a then b, both or neither.
AppendResult appendBounded(H264RTP_Context* ctx, const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn)
{
    SMBuffer* rb = &ctx->receiveBuffer;
    if (uint64_t(rb->fill) + an + bn > kH264RtpMaxAccessUnit)
        return kOverflow;
    const uint32_t before = rb->fill;
    if (!append(rb, a, an) || (bn && !append(rb, b, bn))) {
        rb->fill = before;
        return kNoMemory;
    }
    return kAppended;
}

// Appends start code + unit; a unit past the access unit's bound is left
// out. -1 when memory is short.
int appendUnit(H264RTP_Context* ctx, const uint8_t* unit, uint32_t n)
{
    return appendBounded(ctx, kStartCode, 4, unit, n) == kNoMemory ? -1 : 0;
}

// The units of a STAP (16-bit big-endian size, then the unit), checked as a
// whole first so a packet with a size running past its end adds nothing.
int appendAggregated(H264RTP_Context* ctx, const uint8_t* p, uint32_t n)
{
    for (uint32_t pos = 0; pos < n;) {
        if (n - pos < 2)
            return 0;
        const uint32_t size = uint32_t(p[pos]) << 8 | p[pos + 1];
        if (size == 0 || size > n - pos - 2)
            return 0;
        pos += 2 + size;
    }
    for (uint32_t pos = 0; pos < n;) {
        const uint32_t size = uint32_t(p[pos]) << 8 | p[pos + 1];
        if (appendUnit(ctx, p + pos + 2, size) != 0)
            return -1;
        pos += 2 + size;
    }
    return 0;
}

int takeFragment(H264RTP_Context* ctx, const uint8_t* p, uint32_t n, bool withDon)
{
    if (n < 2) {
        // Too short to tell what it carried: the open unit may miss it.
        dropPartial(ctx);
        return 0;
    }
    const uint8_t fuHeader = p[1];
    const bool start = fuHeader & 0x80;
    const bool end = fuHeader & 0x40;
    uint32_t skip = 2;
    if (start) {
        if (withDon)
            skip += 2;  // decoding order number, not used in non-interleaved delivery
        dropPartial(ctx);  // the open unit lost its end
        if (n < skip)
            return 0;
        const uint8_t nalHeader = uint8_t((p[0] & 0xE0) | (fuHeader & 0x1F));
        const AppendResult r = appendBounded(ctx, kStartCode, 4, &nalHeader, 1);
        if (r != kAppended)
            return r == kNoMemory ? -1 : 0;
        ctx->fragmentStart = ctx->receiveBuffer.fill - 5;
        ctx->nalComplete = 0;
    } else if (ctx->nalComplete) {
        // A continuation whose start was lost: it belongs to no unit here
        // (appended, it would extend the unit before it).
        return 0;
    }
    switch (appendBounded(ctx, p + skip, n - skip, nullptr, 0)) {
    case kOverflow: dropPartial(ctx); return 0;
    case kNoMemory: dropPartial(ctx); return -1;
    default: break;
    }
    // Start and end in one packet is a whole unit.
    if (end)
        ctx->nalComplete = 1;
    return 0;
}

int takeMode1(H264RTP_Context* ctx, const uint8_t* p, uint32_t n)
{
    switch (p[0] & 0x1F) {
    case kStapA:
        dropPartial(ctx);
        return appendAggregated(ctx, p + 1, n - 1);
    case kStapB:
        // Its units would land inside an open unit: that one is dropped first.
        dropPartial(ctx);
        return n < 3 ? 0 : appendAggregated(ctx, p + 3, n - 3);
    case kMtap16:
    case kMtap24:
        return 0;  // interleaved-mode packets: nothing to take
    case kFuA: return takeFragment(ctx, p, n, false);
    case kFuB: return takeFragment(ctx, p, n, true);
    default:
        dropPartial(ctx);
        return appendUnit(ctx, p, n);
    }
}

} // namespace

// ---- SMBuffer ----

int SMBuffer_Alloc(SMBuffer* buf, uint32_t size)
{
    if (!buf || buf->block)
        return -1;
    uint8_t* b = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
    if (!b)
        return kSMBufferNoBlock;
    buf->block = buf->data = b;
    buf->capacity = size;
    buf->fill = 0;
    return 0;
}

int SMBuffer_Free(SMBuffer* buf)
{
    if (!buf || !buf->block)
        return kSMBufferNoBlock;
    std::free(buf->block);
    *buf = SMBuffer{};
    return 0;
}

int SMBuffer_Clear(SMBuffer* buf)
{
    if (!buf || !buf->block)
        return kSMBufferNoBlock;
    std::memset(buf->block, 0, buf->capacity);
    buf->fill = 0;
    return 0;
}

int SMBuffer_SetToStart(SMBuffer* buf)
{
    if (!buf || !buf->block)
        return kSMBufferNoBlock;
    buf->fill = 0;
    return 0;
}

int SMBuffer_SetToPos(SMBuffer* buf, uint32_t pos)
{
    if (!buf || !buf->block)
        return kSMBufferNoBlock;
    if (pos >= buf->capacity)
        return -1;
    buf->fill = pos;
    return 0;
}

int SMBuffer_ReAlloc(SMBuffer* buf, uint32_t size)
{
    if (!buf)
        return kSMBufferNoBlock;
    if (!buf->block)
        return -1;
    uint64_t want = size;
    if (size < buf->fill)
        want = uint64_t(buf->fill) + 2 * uint64_t(size);
    if (want > UINT32_MAX)
        return -1;
    uint8_t* b = static_cast<uint8_t*>(std::calloc(want ? size_t(want) : 1, 1));
    if (!b)
        return -1;
    std::memcpy(b, buf->block, buf->fill);
    std::free(buf->block);
    buf->block = buf->data = b;
    buf->capacity = uint32_t(want);
    return 0;
}

int SMBuffer_CopyMemBlock(SMBuffer* buf, const uint8_t* src, uint32_t n)
{
    if (!buf || !buf->block)
        return kSMBufferNoBlock;
    if (n == 0)
        return 0;
    if (uint64_t(buf->fill) + n > buf->capacity) {
        const uint64_t grown = uint64_t(n) + 2 * uint64_t(buf->capacity);
        if (grown > UINT32_MAX || SMBuffer_ReAlloc(buf, uint32_t(grown)) != 0)
            return -1;
    }
    std::memcpy(buf->block + buf->fill, src, n);
    buf->fill += n;
    return 0;
}

// ---- NAL units ----

int h264_get_next_nalu(const uint8_t* buf, int len, int* type, int* startCodeLength, int* last)
{
    if (!buf || len < 4)
        return 0;
    int sc = 0;
    if (buf[0] == 0 && buf[1] == 0 && buf[2] == 1)
        sc = 3;
    else if (buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 1)
        sc = 4;
    if (sc == 0 || len <= sc)
        return 0;
    if (type)
        *type = buf[sc] & 0x1F;
    if (startCodeLength)
        *startCodeLength = sc;
    // A start code counts only with a NAL header byte behind it, so a short
    // last unit (end of sequence, 1 byte) is still found after a 3-byte one.
    for (int i = sc; i <= len - 4; ++i) {
        // Start codes begin with a zero byte: skip to the next one.
        const void* zero = std::memchr(buf + i, 0, size_t(len - 4 - i + 1));
        if (!zero)
            break;
        i = int(static_cast<const uint8_t*>(zero) - buf);
        if (buf[i + 1] != 0)
            continue;
        if (buf[i + 2] == 1 || (i <= len - 5 && buf[i + 2] == 0 && buf[i + 3] == 1)) {
            if (last)
                *last = 0;
            return i;
        }
    }
    if (last)
        *last = 1;
    return len;
}

int h264_get_nalu_type(const uint8_t* buf, int len)
{
    if (!buf || len < 4)
        return 0;
    if (buf[0] == 0 && buf[1] == 0 && buf[2] == 1)
        return buf[3] & 0x1F;
    if (len >= 5 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0 && buf[3] == 1)
        return buf[4] & 0x1F;
    return 0;
}

// ---- packetizers ----

int RTPPacketize_Mode0(const uint8_t* au, int len, uint32_t limit, SMBuffer* buffer, uint32_t* sizes)
{
    SizeList list{sizes};
    sizes[0] = 0;
    NaluWalker walker(au, len);
    Nalu nal;
    while (walker.next(&nal)) {
        if (nal.size > limit || !append(buffer, nal.data, nal.size) || !list.add(nal.size))
            return -1;
    }
    return 0;
}

int RTPPacketize_Mode1(const uint8_t* au, int len, uint32_t limit, SMBuffer* buffer, uint32_t* sizes)
{
    SizeList list{sizes};
    sizes[0] = 0;
    if (limit < 5)
        return -1;

    // Parameter sets of an access unit that begins with an SPS travel
    // together in one STAP-A with a single header whose NRI (and F bit) is
    // the largest of the aggregated units. Should they not fit one payload,
    // they go as ordinary units below.
    bool aggregated = false, beginsWithSps = false;
    {
        NaluWalker walker(au, len);
        Nalu nal;
        beginsWithSps = walker.next(&nal) && nal.type == kNalSps;
        if (beginsWithSps) {
            uint64_t total = 1;
            uint8_t header = 0;
            bool fits = true;
            NaluWalker all(au, len);
            while (all.next(&nal)) {
                if (nal.type != kNalSps && nal.type != kNalPps)
                    continue;
                if (nal.size > 0xFFFF)
                    fits = false;
                total += 2 + uint64_t(nal.size);
                if ((nal.data[0] & 0x60) > (header & 0x60))
                    header = uint8_t((header & 0x80) | (nal.data[0] & 0x60));
                header = uint8_t(header | (nal.data[0] & 0x80));
            }
            if (fits && total <= limit) {
                if (!appendByte(buffer, uint8_t(header | kStapA)))
                    return -1;
                NaluWalker again(au, len);
                while (again.next(&nal)) {
                    if (nal.type != kNalSps && nal.type != kNalPps)
                        continue;
                    const uint8_t size[2] = {uint8_t(nal.size >> 8), uint8_t(nal.size)};
                    if (!append(buffer, size, 2) || !append(buffer, nal.data, nal.size))
                        return -1;
                }
                if (!list.add(uint32_t(total)))
                    return -1;
                aggregated = true;
            }
        }
    }

    // Parameter sets go only with an access unit that begins with an SPS:
    // in its STAP-A, or as ordinary units when that would not fit.
    NaluWalker walker(au, len);
    Nalu nal;
    while (walker.next(&nal)) {
        if ((nal.type == kNalSps || nal.type == kNalPps) && (aggregated || !beginsWithSps))
            continue;
        if (!packetizeSingleOrFuA(nal, limit, buffer, &list))
            return -1;
    }
    return 0;
}

// ---- contexts ----

H264RTP_Context* H264RTP_Open(uint32_t mtu, int packetize, uint32_t mode)
{
    if (packetize) {
        if (mode > 1)
            return nullptr;
        if (mtu == 0)
            mtu = kH264RtpDefaultMtu;
        if (mtu < kH264RtpMinMtu || uint64_t(mtu) * 16 > UINT32_MAX)
            return nullptr;
    }
    H264RTP_Context* ctx = static_cast<H264RTP_Context*>(std::calloc(1, sizeof(H264RTP_Context)));
    if (!ctx)
        return nullptr;
    ctx->mode = mode;
    ctx->packetize = packetize ? 1 : 0;
    ctx->nalComplete = 1;
    int rc;
    if (packetize) {
        ctx->mtu = mtu;
        rc = SMBuffer_Alloc(&ctx->sendBuffer, 16 * mtu);
    } else {
        rc = SMBuffer_Alloc(&ctx->receiveBuffer, kH264RtpReceiveBufferSize);
    }
    if (rc != 0) {
        std::free(ctx);
        return nullptr;
    }
    return ctx;
}

int H264RTP_Close(H264RTP_Context* ctx)
{
    if (!ctx)
        return -1;
    if (ctx->sendBuffer.block)
        SMBuffer_Free(&ctx->sendBuffer);
    if (ctx->receiveBuffer.block)
        SMBuffer_Free(&ctx->receiveBuffer);
    std::free(ctx);
    return 0;
}

int H264RTP_PacketizeAU(H264RTP_Context* ctx, const uint8_t* au, int len, uint8_t** packets, uint32_t** sizes)
{
    if (packets)
        *packets = nullptr;
    if (sizes)
        *sizes = nullptr;
    if (!ctx || !packets || !sizes || !ctx->packetize || SMBuffer_Clear(&ctx->sendBuffer) != 0)
        return -1;
    ctx->packetSizes[0] = 0;
    if (!au || len < 0)
        return -1;
    const uint32_t limit = ctx->mtu - kHeaderRoom;
    int rc;
    if (ctx->mode == 0)
        rc = RTPPacketize_Mode0(au, len, limit, &ctx->sendBuffer, ctx->packetSizes);
    else if (ctx->mode == 1)
        rc = RTPPacketize_Mode1(au, len, limit, &ctx->sendBuffer, ctx->packetSizes);
    else
        rc = -1;
    if (rc != 0) {
        ctx->packetSizes[0] = 0;
        return -1;
    }
    *packets = ctx->sendBuffer.data;
    *sizes = ctx->packetSizes;
    return 0;
}

int H264RTP_Depacketize(H264RTP_Context* ctx, const uint8_t* payload, int len, uint64_t timestamp, int endOfAu,
                        uint8_t** au, uint32_t* auLen)
{
    if (au)
        *au = nullptr;
    if (auLen)
        *auLen = 0;
    if (!ctx || ctx->packetize || ctx->mode > 1 || !ctx->receiveBuffer.block)
        return -1;

    if (ctx->packetCount == 0) {
        SMBuffer_SetToStart(&ctx->receiveBuffer);
        ctx->nalComplete = 1;
    }
    if (ctx->mode == 1 && timestamp != ctx->lastTimestamp && ctx->lastTimestamp != 0) {
        // A new time stamp: the unfinished access unit lost its end; drop it
        // and start the new one.
        SMBuffer_SetToStart(&ctx->receiveBuffer);
        ctx->nalComplete = 1;
    }

    // An empty payload carries no unit.
    if (payload && len > 0) {
        const int rc = ctx->mode == 0 ? appendUnit(ctx, payload, uint32_t(len)) : takeMode1(ctx, payload, uint32_t(len));
        if (rc != 0)
            return -1;
    }

    ctx->lastTimestamp = timestamp;
    if (!endOfAu) {
        ++ctx->packetCount;
        return 0;
    }
    ctx->packetCount = 0;
    dropPartial(ctx);  // the last fragment never came
    if (au)
        *au = ctx->receiveBuffer.data;
    if (auLen)
        *auLen = ctx->receiveBuffer.fill;
    return 0;
}

int H264RTP_GetTemporalLevel(const uint8_t* nal, int len, int levels)
{
    if (levels < 2)
        return 0;
    if (!nal || len < 1)
        return -1;
    const int type = nal[0] & 0x1F;
    const int nri = (nal[0] >> 5) & 3;
    if (type == kNalSliceNonIdr || type == kNalSliceIdr) {
        if (nri)
            return 3 - nri;
        return levels - 1 < 2 ? levels - 1 : 2;
    }
    if (type == kNalPrefix)
        return len >= 4 ? nal[3] >> 5 : -1;
    return -1;
}
