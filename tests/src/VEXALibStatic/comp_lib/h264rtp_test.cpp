/*
 * Checks the H.264 payload module in memory, without sockets: opening and closing contexts,
 * finding NAL units, packetizing, depacketizing, temporal levels and the growing buffer
 * underneath. The helpers build artificial NAL units, join them into Annex B access units and copy
 * results out of the contexts into vectors, so that expectations can be written as plain byte
 * lists. Packetizer tests compare exact payloads, and receiver tests feed packets in order and
 * judge the result of the last one. A receiver context keeps state between calls, so the
 * table-driven receiver tests open a new one for each case.
 */
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Closes the context even when a failed ASSERT leaves the test early. unique_ptr does not call it
// for a null pointer.
struct CtxDeleter
{
    void operator()(H264RTP_Context* c) const { H264RTP_Close(c); }
};
using Ctx = std::unique_ptr<H264RTP_Context, CtxDeleter>;

// A NAL unit of n bytes: header byte, then a counting pattern free of
// start-code emulation.
Bytes nal(uint8_t header, size_t n, uint8_t seed = 0)
{
    // n must be at least 1, because the header byte is written unconditionally.
    Bytes b(n);
    b[0] = header;
    // The values run from 0x10 to 0xD7, so no zero occurs: nal(0x68, 5) is 68 11 12 13 14. Another
    // seed shifts the pattern, so that swapped units do not compare as equal.
    for (size_t i = 1; i < n; ++i)
        b[i] = uint8_t(0x10 + (i + seed) % 200);
    return b;
}

// Any startCode other than 4 gives the 3-byte form: one unit 41 becomes 0 0 1 41.
Bytes annexB(const std::vector<Bytes>& nals, int startCode = 4)
{
    Bytes out;
    for (const Bytes& n : nals) {
        if (startCode == 4)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Runs one access unit through the packetizer and copies the payloads out, so they outlive the
// next call on the same context. An empty result can mean failure or nothing to send; rc tells
// them apart.
std::vector<Bytes> packetize(H264RTP_Context* ctx, const Bytes& au, int* rc = nullptr)
{
    // Preset to a non-null value, so that the checks for null after a failure prove that the call
    // itself cleared them.
    uint8_t* packets = reinterpret_cast<uint8_t*>(1);
    uint32_t* sizes = reinterpret_cast<uint32_t*>(1);
    const int r = H264RTP_PacketizeAU(ctx, au.data(), int(au.size()), &packets, &sizes);
    if (rc)
        *rc = r;
    std::vector<Bytes> out;
    if (r != 0) {
        EXPECT_EQ(nullptr, packets);
        EXPECT_EQ(nullptr, sizes);
        return out;
    }
    // The payloads follow each other without gaps, and a size of 0 ends the list.
    for (uint32_t* s = sizes; *s; ++s) {
        out.emplace_back(packets, packets + *s);
        packets += *s;
    }
    return out;
}

struct Packet
{
    Bytes payload;
    uint64_t ts;
    bool end;
};

// handedOut is kept apart from au because an access unit can be handed out with a length of 0,
// which looks the same as none in the bytes alone.
struct Result
{
    int rc;
    Bytes au;
    bool handedOut;
};

Result depacketize(H264RTP_Context* ctx, const Packet& p)
{
    // Both outputs start with wrong values: a call that hands nothing out must set the pointer to
    // null and the length to 0.
    uint8_t* au = reinterpret_cast<uint8_t*>(1);
    uint32_t len = 99;
    const int rc = H264RTP_Depacketize(ctx, p.payload.data(), int(p.payload.size()), p.ts, p.end ? 1 : 0, &au, &len);
    Result r{rc, {}, au != nullptr};
    if (au)
        r.au.assign(au, au + len);
    else
        EXPECT_EQ(0u, len);
    return r;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a fragment. The indicator holds the F and NRI bits with type 28 or 29, the header holds
// start (0x80), end (0x40) and the unit's own type. The body leaves out the NAL header, as it can
// be rebuilt: 0x7C and 0x85 give 0x60 | 0x05 = 0x65.
Bytes fu(uint8_t indicator, uint8_t header, const Bytes& body)
{
    return cat({{indicator, header}, body});
}

// Types 7 and 8 with NRI 3. The bodies are counting bytes, not decodable parameter sets.
const Bytes kSps = nal(0x67, 12), kPps = nal(0x68, 5);

} // namespace

TEST(H264Rtp, OpenAndCloseValidateTheirArguments)
{
    Ctx send(H264RTP_Open(0, 1, 0));
    ASSERT_TRUE(send);
    // An MTU of 0 selects the default of 1500.
    EXPECT_EQ(1500u, send->mtu);
    EXPECT_EQ(16u * 1500, send->sendBuffer.capacity);  // a zero MTU never gives an empty buffer
    EXPECT_EQ(nullptr, H264RTP_Open(974, 1, 2));
    // A fragment carries MTU - 16 bytes of the unit unless it is the last one, so 16 would make no
    // progress and 17 is the smallest usable value.
    EXPECT_EQ(nullptr, H264RTP_Open(16, 1, 1));
    Ctx small(H264RTP_Open(17, 1, 1));
    EXPECT_TRUE(small);

    Ctx recv(H264RTP_Open(0, 0, 1));
    ASSERT_TRUE(recv);
    EXPECT_EQ(uint32_t(kH264RtpReceiveBufferSize), recv->receiveBuffer.capacity);
    // A receiver gets no send buffer at all.
    EXPECT_EQ(nullptr, recv->sendBuffer.block);

    // Each direction refuses the other's operation.
    const Bytes au = annexB({nal(0x65, 10)});
    uint8_t* packets;
    uint32_t* sizes;
    EXPECT_EQ(-1, H264RTP_PacketizeAU(recv.get(), au.data(), int(au.size()), &packets, &sizes));
    uint8_t* out;
    uint32_t outLen;
    EXPECT_EQ(-1, H264RTP_Depacketize(send.get(), au.data(), int(au.size()), 1, 1, &out, &outLen));
    // The mode of a receiver is not checked on opening; an unknown one is refused at the first
    // payload.
    Ctx odd(H264RTP_Open(0, 0, 5));
    ASSERT_TRUE(odd);
    EXPECT_EQ(-1, H264RTP_Depacketize(odd.get(), au.data(), int(au.size()), 1, 1, &out, &outLen));

    EXPECT_EQ(-1, H264RTP_Close(nullptr));
}

TEST(H264Rtp, FindsNalUnitsBehindBothStartCodes)
{
    // length counts the start code as well, so a caller adds it to its position to reach the next
    // unit. last is 1 when no further unit follows.
    struct Case { Bytes buf; int length, type, startCode, last; };
    // In the first case the unit takes 3 + 3 bytes and ends before the next start code, so 6 is
    // returned. A start code at the very end with no byte behind it does not open a unit and stays
    // with the one before, which gives 8 and last = 1.
    const Case cases[] = {
        {{0, 0, 1, 0x65, 1, 2, 0, 0, 1, 0x41, 9}, 6, 5, 3, 0},
        {{0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 7}, 8, 7, 4, 0},
        {{0, 0, 1, 0x41, 7, 7, 7}, 7, 1, 3, 1},
        // An extra zero before a 4-byte start code stays with the unit before.
        {{0, 0, 1, 0x41, 5, 0, 0, 0, 0, 1, 0x41, 3}, 6, 1, 3, 0},
        // A one-byte unit at the very end is still found behind either form.
        {{0, 0, 1, 0x41, 5, 0, 0, 1, 0x0A}, 5, 1, 3, 0},
        {{0, 0, 1, 0x41, 5, 0, 0, 0, 1, 0x0B}, 5, 1, 3, 0},
        {{0, 0, 1, 0x41, 5, 0, 0, 1}, 8, 1, 3, 1},
        {{0, 0, 2, 0x65, 1, 2}, 0, -1, -1, -1},
        {{0, 0, 1}, 0, -1, -1, -1},
        {{0, 0, 0, 1}, 0, -1, -1, -1},
    };
    for (const Case& c : cases) {
        int type = -1, sc = -1, last = -1;
        EXPECT_EQ(c.length, h264_get_next_nalu(c.buf.data(), int(c.buf.size()), &type, &sc, &last));
        // A length of 0 means that no unit was found; the other outputs are then not compared.
        if (c.length) {
            EXPECT_EQ(c.type, type);
            EXPECT_EQ(c.startCode, sc);
            EXPECT_EQ(c.last, last);
        }
    }
    const Bytes four{0, 0, 0, 1, 0x67}, three{0, 0, 1, 0x68}, none{1, 0, 1, 0x68, 0};
    EXPECT_EQ(7, h264_get_nalu_type(four.data(), 5));
    // With a length of 4 the header byte lies outside the buffer, so the type is 0 although the
    // byte exists in memory.
    EXPECT_EQ(0, h264_get_nalu_type(four.data(), 4));
    EXPECT_EQ(8, h264_get_nalu_type(three.data(), 4));
    EXPECT_EQ(0, h264_get_nalu_type(none.data(), 5));
}

TEST(H264Rtp, Mode0SendsEachNalUnitAloneUpToTheLimit)
{
    Ctx ctx(H264RTP_Open(974, 1, 0));
    // 962 is the largest payload at this MTU: 974 - 12.
    const Bytes a = nal(0x67, 9), b = nal(0x65, 962), c = nal(0x41, 1);
    // Mixed start codes and an empty unit between two start codes.
    Bytes au = cat({annexB({a}, 3), annexB({b}), {0, 0, 1}, annexB({c}, 3)});
    std::vector<Bytes> p = packetize(ctx.get(), au);
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ(a, p[0]);
    EXPECT_EQ(b, p[1]);
    EXPECT_EQ(c, p[2]);

    int rc = 0;
    // One unit a byte over the limit fails the whole access unit, even though the unit before it
    // would fit.
    EXPECT_TRUE(packetize(ctx.get(), annexB({a, nal(0x65, 963)}), &rc).empty());
    EXPECT_EQ(-1, rc);

    // Not beginning with a start code: nothing to send, not an error.
    const Bytes junk{1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(packetize(ctx.get(), junk, &rc).empty());
    EXPECT_EQ(0, rc);

    // The next call starts afresh after a failure.
    EXPECT_EQ(1u, packetize(ctx.get(), annexB({c})).size());
}

TEST(H264Rtp, PayloadCountLimit)
{
    for (int mode : {0, 1}) {
        Ctx ctx(H264RTP_Open(974, 1, uint32_t(mode)));
        std::vector<Bytes> nals(kH264RtpMaxPayloads, nal(0x41, 3));
        int rc = -1;
        EXPECT_EQ(size_t(kH264RtpMaxPayloads), packetize(ctx.get(), annexB(nals), &rc).size()) << mode;
        // The list of sizes needs one entry more than the highest payload count, for the zero that
        // ends it.
        EXPECT_EQ(0u, ctx->packetSizes[kH264RtpMaxPayloads]);
        nals.push_back(nal(0x41, 3));
        EXPECT_TRUE(packetize(ctx.get(), annexB(nals), &rc).empty());
        EXPECT_EQ(-1, rc) << mode;
    }
    // Mode 1 counts fragments too: one unit cut into more than 3999 pieces.
    Ctx tiny(H264RTP_Open(17, 1, 1));
    int rc = 0;
    // At an MTU of 17 a fragment carries 1 byte, but the last one may carry 3. The 5 bytes behind
    // the header go as 1 + 1 + 3.
    EXPECT_EQ(3u, packetize(tiny.get(), annexB({nal(0x65, 6)}), &rc).size());  // 1, 1, then 3 bytes
    // 4000 bytes behind the header: 3997 fragments of 1 byte and a last one of 3.
    EXPECT_EQ(3998u, packetize(tiny.get(), annexB({nal(0x65, 4001)}), &rc).size());
    // 4099 bytes would need 4096 + 1 = 4097 fragments, which is over the limit.
    EXPECT_TRUE(packetize(tiny.get(), annexB({nal(0x65, 4100)}), &rc).empty());
    EXPECT_EQ(-1, rc);
}

TEST(H264Rtp, Mode1AggregatesParameterSetsAndFragmentsLargeUnits)
{
    Ctx ctx(H264RTP_Open(974, 1, 1));
    const Bytes idr = nal(0x65, 2000);
    std::vector<Bytes> p = packetize(ctx.get(), annexB({kSps, kPps, idr}));
    ASSERT_EQ(4u, p.size());
    // 0x78 is NRI 3 with type 24, and each unit has a 2-byte big-endian size in front of it: 1 + 2
    // + 12 + 2 + 5 = 22 bytes.
    EXPECT_EQ(cat({{0x78, 0, 12}, kSps, {0, 5}, kPps}), p[0]);
    // The 1999 bytes behind the header are cut into 958 + 958 + 83, and each packet adds 2 bytes
    // of its own.
    const size_t sizes[] = {960, 960, 85};
    // Start bit, neither bit, end bit, each with type 5 in the low bits.
    const uint8_t headers[] = {0x85, 0x05, 0x45};
    Bytes body;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sizes[i], p[size_t(i) + 1].size());
        EXPECT_EQ(0x7C, p[size_t(i) + 1][0]);  // NRI 3 of the slice, type 28
        EXPECT_EQ(headers[i], p[size_t(i) + 1][1]);
        body.insert(body.end(), p[size_t(i) + 1].begin() + 2, p[size_t(i) + 1].end());
    }
    // The NAL header is not repeated in the fragments, so the joined bodies begin at its second
    // byte.
    EXPECT_EQ(Bytes(idr.begin() + 1, idr.end()), body);

    // At the limit a unit goes alone; one byte more gives 960 + 6.
    p = packetize(ctx.get(), annexB({nal(0x41, 962)}));
    ASSERT_EQ(1u, p.size());
    EXPECT_EQ(962u, p[0].size());
    p = packetize(ctx.get(), annexB({nal(0x41, 963)}));
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(960u, p[0].size());
    EXPECT_EQ(6u, p[1].size());
    // This is the end bit 0x40 with type 1, not a copy of the unit's NAL header, which happens to
    // have the same value.
    EXPECT_EQ(0x41, p[1][1]);
}

TEST(H264Rtp, Mode1StapAHasOneHeaderWithTheLargestNri)
{
    Ctx ctx(H264RTP_Open(974, 1, 1));
    // The NRI values are 1, 3 and 2. The shared header takes the 3: (3 << 5) | 24 = 0x78, while
    // the units inside keep their own header bytes.
    const Bytes sps0 = nal(0x27, 10), sps1 = nal(0x67, 11, 3), pps = nal(0x48, 4);
    std::vector<Bytes> p = packetize(ctx.get(), annexB({sps0, sps1, pps, nal(0x25, 20)}));
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(cat({{0x78, 0, 10}, sps0, {0, 11}, sps1, {0, 4}, pps}), p[0]);

    // Parameter sets after a first unit that is not an SPS are not sent.
    const Bytes aud = nal(0x09, 2), slice = nal(0x21, 30);
    p = packetize(ctx.get(), annexB({aud, kSps, kPps, slice, kPps}));
    ASSERT_EQ(2u, p.size());
    EXPECT_EQ(aud, p[0]);
    EXPECT_EQ(slice, p[1]);
    // Those of an access unit that begins with an SPS but are too large to
    // aggregate go as ordinary units.
    const Bytes bigSps = nal(0x67, 900), bigPps = nal(0x68, 300);
    p = packetize(ctx.get(), annexB({bigSps, bigPps, slice}));
    ASSERT_EQ(3u, p.size());
    EXPECT_EQ(bigSps, p[0]);
    EXPECT_EQ(bigPps, p[1]);
    EXPECT_EQ(slice, p[2]);
}

TEST(H264Rtp, PacketizedAccessUnitsRebuildExactly)
{
    const std::vector<std::vector<Bytes>> units = {
        {kSps, kPps, nal(0x06, 7), nal(0x65, 2000), nal(0x65, 963, 1), nal(0x65, 962, 2)},
        {nal(0x41, 5000), nal(0x41, 17)},
        {nal(0xC1, 3000)},  // the F bit survives fragmentation
        {nal(0x01, 1)},
    };
    for (uint32_t mode : {0u, 1u}) {
        // Mode 0 cannot fragment, so its MTU must hold the largest unit: 5100 - 12 = 5088 covers
        // the 5000 bytes. Mode 1 gets the small MTU, so that its fragments are exercised.
        Ctx send(H264RTP_Open(mode == 0 ? 5100 : 974, 1, mode)), recv(H264RTP_Open(0, 0, mode));
        uint64_t ts = 3000;
        for (const auto& au : units) {
            // Sent with 3-byte start codes but expected back with 4-byte ones, as the receiver
            // writes its own.
            std::vector<Bytes> p = packetize(send.get(), annexB(au, 3));
            ASSERT_FALSE(p.empty());
            Result r{};
            for (size_t i = 0; i < p.size(); ++i)
                r = depacketize(recv.get(), {p[i], ts, i + 1 == p.size()});
            EXPECT_EQ(0, r.rc);
            EXPECT_EQ(annexB(au), r.au) << "mode " << mode;
            // Each access unit needs its own time stamp, as a sender would give it.
            ts += 3000;
        }
    }
}

TEST(H264Rtp, Mode1ReceiverHandlesEveryPacketType)
{
    const Bytes a = nal(0x41, 6), b = nal(0x61, 4, 1), c = nal(0x65, 9, 2);
    // Type 25 has a 2-byte decoding order number, here 7, between its header and the first size.
    const Bytes stapB = cat({{0x19, 0x00, 0x07}, {0, 6}, a, {0, 4}, b});
    // Type 29 has the decoding order number behind the fragment header. The packet carries bytes 1
    // to 4 of the unit, and the type 28 fragment below supplies the rest.
    const Bytes fuB = cat({{0x7D, 0x85, 0x00, 0x01}, Bytes(c.begin() + 1, c.begin() + 5)});
    const Bytes fuEnd = fu(0x7C, 0x45, Bytes(c.begin() + 5, c.end()));
    // Type 26 is not unpacked. The receiver skips its content but still obeys its end flag.
    const Bytes mtap = {0x1A, 0, 0, 0, 3, 1, 2, 3};
    struct Case
    {
        const char* what;
        std::vector<Packet> packets;
        int rc;
        Bytes au;
    };
    const Case cases[] = {
        {"single units", {{a, 5, false}, {b, 5, true}}, 0, annexB({a, b})},
        {"STAP-B skips its decoding order number", {{stapB, 5, true}}, 0, annexB({a, b})},
        {"FU-B start, FU-A end", {{fuB, 5, false}, {fuEnd, 5, true}}, 0, annexB({c})},
        {"fragment with start and end bits is a whole unit",
         {{fu(0x7C, 0xC5, Bytes(c.begin() + 1, c.end())), 5, true}}, 0, annexB({c})},
        {"MTAP adds nothing", {{a, 5, false}, {mtap, 5, true}}, 0, annexB({a})},
        {"MTAP alone ends an empty unit", {{mtap, 5, true}}, 0, {}},
        {"new time stamp drops the unfinished unit", {{a, 5, false}, {b, 6, true}}, 0, annexB({b})},
        {"a zero time stamp before never drops", {{a, 0, false}, {b, 6, true}}, 0, annexB({a, b})},
    };
    for (const Case& c : cases) {
        Ctx ctx(H264RTP_Open(0, 0, 1));
        Result r{};
        for (const Packet& p : c.packets)
            r = depacketize(ctx.get(), p);
        EXPECT_EQ(c.rc, r.rc) << c.what;
        // Must hold for the empty access unit too: the end flag hands out a non-null pointer even
        // with no bytes behind it.
        EXPECT_TRUE(r.handedOut) << c.what;
        EXPECT_EQ(c.au, r.au) << c.what;
    }
}

// A fragmented unit that lost a part (its start, its end, or a fragment too
// short to read) is left out, start code and all; the rest of the access
// unit is handed out with 0. Malformed aggregation packets add nothing.
TEST(H264Rtp, InterruptedFragmentsDropOnlyTheirOwnUnit)
{
    const Bytes a = nal(0x41, 6), b = nal(0x61, 4, 1), c = nal(0x65, 9, 2), d = nal(0x45, 7, 3);
    // The unit of 9 bytes is cut into bytes 1 to 4, 5 to 6 and 7 to 8; its header 0x65 is carried
    // by the indicator and fragment header.
    const Bytes cStart = fu(0x7C, 0x85, Bytes(c.begin() + 1, c.begin() + 5));
    const Bytes cMid = fu(0x7C, 0x05, Bytes(c.begin() + 5, c.begin() + 7));
    const Bytes cEnd = fu(0x7C, 0x45, Bytes(c.begin() + 7, c.end()));
    // Indicator 0x5C has NRI 2, so this unit is rebuilt with header 0x45 and cannot be mistaken
    // for the one above.
    const Bytes dStart = fu(0x5C, 0x85, Bytes(d.begin() + 1, d.begin() + 4));
    const Bytes dEnd = fu(0x5C, 0x45, Bytes(d.begin() + 4, d.end()));
    const Bytes stapA = cat({{0x18, 0, 6}, a, {0, 4}, b}), stapB = cat({{0x19, 0, 9, 0, 6}, a, {0, 4}, b});
    struct Case
    {
        const char* what;
        uint32_t mode;
        std::vector<Packet> packets;
        std::vector<Bytes> units;
    };
    // units lists what must survive, in order of arrival. An aggregation packet counts as a whole
    // or not at all: with the last size field cut off, even the complete unit in front of it is
    // left out. After a fragment too short to read, the end fragment that follows has lost its
    // unit and is dropped as well.
    const Case cases[] = {
        // A start while a fragment is open.
        {"start, then another start", 1, {{a, 5, false}, {cStart, 5, false}, {dStart, 5, false}, {dEnd, 5, true}}, {a, d}},
        {"start, then a single unit", 1, {{cStart, 5, false}, {a, 5, false}, {b, 5, true}}, {a, b}},
        {"start, then a STAP-A", 1, {{b, 5, false}, {cStart, 5, false}, {stapA, 5, true}}, {b, a, b}},
        {"start, then a STAP-B", 1, {{cStart, 5, false}, {stapB, 5, true}}, {a, b}},
        // A continuation without its start: it belongs to no unit.
        {"middle and end without the start", 1, {{a, 5, false}, {cMid, 5, false}, {cEnd, 5, false}, {b, 5, true}},
         {a, b}},
        {"the end alone ends the access unit", 1, {{a, 5, false}, {cEnd, 5, true}}, {a}},
        // A missing end.
        {"end of the access unit inside a fragmented unit", 1, {{a, 5, false}, {cStart, 5, false}, {cMid, 5, true}},
         {a}},
        {"a fragment too short to read", 1, {{a, 5, false}, {cStart, 5, false}, {{0x7C}, 5, false}, {cEnd, 5, true}},
         {a}},
        {"FU-B start without its decoding order number", 1, {{a, 5, false}, {{0x7D, 0x85, 0}, 5, true}}, {a}},
        // Whole units around them stay.
        {"start and end bits in one packet", 1, {{fu(0x7C, 0xC5, Bytes(c.begin() + 1, c.end())), 5, false}, {a, 5, true}},
         {c, a}},
        {"STAP size past the end", 1, {{a, 5, false}, {cat({{0x18, 0, 7}, a}), 5, false}, {b, 5, true}}, {a, b}},
        {"STAP size field cut off", 1, {{cat({{0x18, 0, 6}, a, {0}}), 5, false}, {b, 5, true}}, {b}},
        {"STAP without units", 1, {{a, 5, false}, {{0x18}, 5, true}}, {a}},
        {"STAP-B shorter than its header", 1, {{a, 5, false}, {{0x19, 0}, 5, true}}, {a}},
        {"empty payload", 1, {{a, 5, false}, {{}, 5, true}}, {a}},
        {"empty payload, mode 0", 0, {{a, 5, false}, {{}, 5, true}}, {a}},
    };
    for (const Case& k : cases) {
        Ctx ctx(H264RTP_Open(0, 0, k.mode));
        Result r{};
        for (const Packet& p : k.packets)
            r = depacketize(ctx.get(), p);
        // Losing a unit is not an error for the caller; the return code stays 0.
        EXPECT_EQ(0, r.rc) << k.what;
        EXPECT_TRUE(r.handedOut) << k.what;
        EXPECT_EQ(annexB(k.units), r.au) << k.what;
        // The following access unit arrives whole.
        if (k.mode == 1) {
            // The same three fragments under a new time stamp must give the whole unit, which
            // shows that no open fragment or leftover byte survived the case before. Mode 0 does
            // not know fragments and is left out.
            depacketize(ctx.get(), {cStart, 9, false});
            depacketize(ctx.get(), {cMid, 9, false});
            r = depacketize(ctx.get(), {cEnd, 9, true});
            EXPECT_EQ(0, r.rc) << k.what;
            EXPECT_EQ(annexB({c}), r.au) << k.what;
        }
    }
}

// Units that would take an access unit past the bound are left out: a
// sender that never ends one cannot grow our memory.
TEST(H264Rtp, AnAccessUnitWithoutEndCannotGrowMemory)
{
    for (uint32_t mode : {0u, 1u}) {
        Ctx ctx(H264RTP_Open(0, 0, mode));
        // With its start code each unit takes 1404 bytes in the receive buffer.
        const Bytes big = nal(0x41, 1400);
        for (int i = 0; i < 4000; ++i)  // 5.6 MB at one time stamp, never ended
            ASSERT_EQ(0, depacketize(ctx.get(), {big, 7, false}).rc);
        EXPECT_LE(ctx->receiveBuffer.fill, uint32_t(kH264RtpMaxAccessUnit));
        // The buffer grows by more than is needed at the moment, so its capacity may exceed the
        // bound on the fill, but not twice that bound.
        EXPECT_LE(ctx->receiveBuffer.capacity, 2u * kH264RtpMaxAccessUnit);
        // This unit no longer fits either, but its end flag still hands out what was collected.
        Result r = depacketize(ctx.get(), {big, 7, true});
        EXPECT_EQ(0, r.rc);
        // The integer division counts the units that fit whole; the one that would cross the bound
        // is not cut but left out.
        EXPECT_EQ(annexB(std::vector<Bytes>(kH264RtpMaxAccessUnit / 1404, big)), r.au);
        // After the hand-out the buffer starts empty again, so the next access unit is complete.
        r = depacketize(ctx.get(), {big, 8, true});
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(annexB({big}), r.au);
    }
}

TEST(H264Rtp, Mode0ReceiverPutsAStartCodeBeforeEachPayload)
{
    Ctx ctx(H264RTP_Open(0, 0, 0));
    const Bytes a = nal(0x67, 4), b = nal(0x68, 3), c = nal(0x65, 30);
    // Without the end flag nothing is handed out yet, so these two results are not looked at.
    depacketize(ctx.get(), {a, 1, false});
    depacketize(ctx.get(), {b, 1, false});
    Result r = depacketize(ctx.get(), {c, 1, true});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(annexB({a, b, c}), r.au);
    // Fragment-looking payloads are plain units in mode 0.
    r = depacketize(ctx.get(), {{0x7C, 0x45, 1}, 2, true});
    // In mode 1 the same bytes would be the end of a fragmented unit without its start and would
    // be dropped.
    EXPECT_EQ(annexB({{0x7C, 0x45, 1}}), r.au);
}

TEST(H264Rtp, TemporalLevels)
{
    struct Case { Bytes nal; int levels, expected; };
    // With one level or none the answer is 0 for any unit shown, even an SPS, which gives -1
    // otherwise. For slices a lower NRI means a higher level: 0x41 gives 1 and 0x21 gives 2. NRI 0
    // also gives 2, but stays below the number of levels, so it gives 1 when there are two. In a
    // prefix unit (type 14) the level is the top three bits of the fourth byte: 0x40 >> 5 = 2 and
    // 0xE0 >> 5 = 7.
    const Case cases[] = {
        {{0x65}, 3, 0}, {{0x41}, 3, 1}, {{0x21}, 3, 2},
        {{0x01}, 3, 2}, {{0x01}, 2, 1}, {{0x01}, 5, 2}, {{0x01}, 4, 2},
        {{0x41}, 1, 0}, {{0x67}, 0, 0},
        {{0x6E, 0x80, 0x00, 0x40}, 3, 2}, {{0x6E, 0x80, 0x00, 0xE0}, 8, 7},
        {{0x6E, 0x80, 0x00}, 3, -1},  // the prefix is cut before its temporal id
        {{0x67}, 3, -1}, {{0x7C, 0x85}, 3, -1}, {{0x78}, 3, -1},
        {{}, 3, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, H264RTP_GetTemporalLevel(c.nal.data(), int(c.nal.size()), c.levels))
            << int(c.nal.empty() ? -1 : c.nal[0]) << " levels " << c.levels;
}

TEST(H264Rtp, BufferOperations)
{
    // Zeroed, so it owns no block yet. Operations on it report kSMBufferNoBlock, the same as for a
    // null pointer.
    SMBuffer b{};
    EXPECT_EQ(kSMBufferNoBlock, SMBuffer_Free(&b));
    EXPECT_EQ(kSMBufferNoBlock, SMBuffer_Clear(nullptr));
    EXPECT_EQ(kSMBufferNoBlock, SMBuffer_SetToStart(&b));
    EXPECT_EQ(-1, SMBuffer_Alloc(nullptr, 4));
    ASSERT_EQ(0, SMBuffer_Alloc(&b, 4));
    // A buffer that already owns a block refuses a second one, which would leak the first.
    EXPECT_EQ(-1, SMBuffer_Alloc(&b, 4));
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0, SMBuffer_CopyMemBlock(&b, data, 3));
    // 3 + 6 bytes do not fit in 4, so the capacity becomes 6 + 2 * 4 = 14; the 3 bytes already
    // stored must move along.
    ASSERT_EQ(0, SMBuffer_CopyMemBlock(&b, data, 6));  // grows to 6 + 2 * 4
    EXPECT_EQ(14u, b.capacity);
    EXPECT_EQ(9u, b.fill);
    EXPECT_EQ(Bytes({1, 2, 3, 1, 2, 3, 4, 5, 6}), Bytes(b.data, b.data + b.fill));
    // Positions must lie below the capacity, so 14 is refused and 13 would be the highest.
    EXPECT_EQ(-1, SMBuffer_SetToPos(&b, 14));
    EXPECT_EQ(0, SMBuffer_SetToPos(&b, 2));
    // Moving the position also moves the fill, so the bytes behind it no longer count as content.
    EXPECT_EQ(2u, b.fill);
    // A request below the fill does not cut the content: 2 bytes are in use, so the new capacity
    // is 2 + 2 * 1 = 4.
    EXPECT_EQ(0, SMBuffer_ReAlloc(&b, 1));  // below the fill: fill + 2 * size
    EXPECT_EQ(4u, b.capacity);
    EXPECT_EQ(Bytes({1, 2}), Bytes(b.data, b.data + b.fill));
    EXPECT_EQ(0, SMBuffer_Clear(&b));
    EXPECT_EQ(0u, b.fill);
    // Clearing zeroes the bytes as well as the fill, and keeps the block.
    EXPECT_EQ(0, b.data[0]);
    EXPECT_EQ(0, SMBuffer_Free(&b));
    // Freeing resets the fields, so the buffer is back in its state without a block.
    EXPECT_EQ(nullptr, b.block);
    EXPECT_EQ(0u, b.capacity);
}
