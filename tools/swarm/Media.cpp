/*
 * Codes synthetic pictures and a synthetic voice into loops of packets held in memory. For video,
 * codeVideoLoop tries quantisers by coding the whole loop with codeAt and measuring it with
 * kbpsOf, then codes it once more with the chosen one. Each codeAt call opens and closes its own
 * encoder and packetiser, so no trial affects the next. Speech takes a separate path through Speex
 * and shares nothing with the video side.
 */
#include "Media.h"

#include "tools/brevoclient/SyntheticPicture.h"
#include "src/VEXALibStatic/comp_lib/encoder.h"
#include "src/VEXALibStatic/comp_lib/h264rtp.h"

#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace swarm {

namespace {

constexpr int kPacketSize = 974; // the camera session's: payloads of at most 962 bytes
constexpr int kMaxSlicePayload = 960;
constexpr int kLevels = 3;

// The camera session's encoder set-up.
void *openEncoder(int width, int height)
{
    enc_config_t config;
    // Clears the fields that are not set by name below, which would otherwise be undefined.
    std::memset(&config, 0, sizeof config);
    config.cabac = 1;
    const int32_t framesPerLevel[2] = {1, 2};
    void *codec = InitEncode(width, height, 1, 1, 4, 16, 5, 9, 0, &config, 0, 1, 1, 0, kLevels, framesPerLevel, -1,
                             12, 60 / kLevels);
    if (codec) {
        const int32_t offsets[3] = {0, 0, 0};
        SetTemporalLevelQpOffsets(codec, offsets);
    }
    return codec;
}

// The list is empty when the encoder or packetiser cannot be opened. A picture that fails to code
// still adds an entry without units, so an index in the list stays the picture's number.
std::vector<CodedPicture> codeAt(int width, int height, int qp, int sliceBytes, int count)
{
    std::vector<CodedPicture> out;
    void *codec = openEncoder(width, height);
    H264RTP_Context *rtp = H264RTP_Open(kPacketSize, 1, 0);
    // One of the two may have opened without the other, so each is closed on its own.
    if (!codec || !rtp) {
        if (codec)
            ExitEncoder(codec);
        if (rtp)
            H264RTP_Close(rtp);
        return out;
    }
    std::vector<uint8_t> picture(size_t(width) * height * 3 / 2);
    // Three bytes per pixel, with both sides rounded up to whole 16-pixel blocks: 320 x 180 counts
    // as 320 x 192 and gets 184320 bytes.
    std::vector<uint8_t> stream(size_t((width + 15) / 16 * 16) * ((height + 15) / 16 * 16) * 3);
    for (int i = 0; i < count; ++i) {
        brevo::synthetic::picture(uint32_t(i), width, height, picture.data());
        int32_t isIntra = 0, length = 0;
        int32_t *nalSizes = nullptr;
        uint8_t *recon = nullptr;
        CodedPicture coded;
        if (Encode(codec, picture.data(), qp, i == 0, &isIntra, 2, sliceBytes, 0, 0, stream.data(), &nalSizes,
                   &length, &recon) >= 0 &&
            length > 0) {
            uint8_t *payloads = nullptr;
            uint32_t *sizes = nullptr;
            if (H264RTP_PacketizeAU(rtp, stream.data(), length, &payloads, &sizes) == 0 && payloads && sizes) {
                int level = -1;
                const uint8_t *p = payloads;
                // A size of 0 ends the list. The payloads lie back to back, so p must advance by
                // every size.
                for (int u = 0; sizes[u] != 0; ++u) {
                    const int n = int(sizes[u]);
                    // Asks packet after packet until one gives a level other than -1, then keeps
                    // it for the rest of the picture. Packets before that count as level 0.
                    if (level == -1)
                        level = H264RTP_GetTemporalLevel(p, n, kLevels);
                    const int l = std::max(level, 0);
                    VideoUnit unit;
                    unit.type = uint8_t(l == 1 ? 47 : l == 2 ? 48 : 40);
                    unit.base = l == 0;
                    // The low five bits of an H.264 unit's first byte are its type, and 7 is a
                    // sequence parameter set: 0x67 & 0x1F = 7.
                    unit.sps = (p[0] & 0x1F) == 7;
                    unit.payload.assign(p, p + n);
                    coded.bytes += n;
                    coded.units.push_back(std::move(unit));
                    p += n;
                }
            }
        }
        out.push_back(std::move(coded));
    }
    ExitEncoder(codec);
    H264RTP_Close(rtp);
    return out;
}

// Average rate at the given frame rate: 30 pictures of 60000 bytes together at 15 a second make
// 240 kbit/s. An empty list gives 0 instead of a division by zero.
double kbpsOf(const std::vector<CodedPicture> &pictures, double fps)
{
    double bytes = 0;
    for (const CodedPicture &p : pictures)
        bytes += p.bytes;
    return pictures.empty() ? 0 : bytes * 8 * fps / double(pictures.size()) / 1000;
}

} // namespace

// When coding fails, the loop comes back with its width and height set but no pictures.
VideoLoop codeVideoLoop(int width, int height, double fps, double kbps, int count)
{
    VideoLoop loop;
    loop.width = width;
    loop.height = height;
    // A slice may take an average picture's share of the rate, up to the cap: 64 kbit/s at 15
    // pictures a second gives 533 bytes, 500 kbit/s gives 960. fps must not be zero.
    const int sliceBytes = std::min(int(kbps * 1000 / 8 / fps), kMaxSlicePayload);
    // The quantiser that comes closest to the rate from below, by halving.
    int lo = 18, hi = 48;
    // Depends on the rate falling as the quantiser rises. The first trial is 33, and at most five
    // are needed. 48 is never tried itself, so if 47 is still too much, 48 is taken and may exceed
    // the rate.
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        std::vector<CodedPicture> pictures = codeAt(width, height, mid, sliceBytes, count);
        if (pictures.empty() || pictures[0].units.empty())
            return loop;
        if (kbpsOf(pictures, fps) > kbps)
            lo = mid + 1;
        else
            hi = mid;
    }
    loop.qp = lo;
    // Codes again because the trials are not kept and the last one need not have used the chosen
    // quantiser.
    loop.pictures = codeAt(width, height, lo, sliceBytes, count);
    loop.kbps = kbpsOf(loop.pictures, fps);
    return loop;
}

// Each packet holds two frames of 320 samples, which is 40 ms at 16 kHz. The list is empty if the
// encoder cannot be created.
std::vector<std::vector<uint8_t>> codeSpeechLoop(int count, int quality)
{
    std::vector<std::vector<uint8_t>> out;
    void *encoder = speex_encoder_init(&speex_wb_mode);
    if (!encoder)
        return out;
    spx_int32_t rate = 16000, q = quality, frame = 320;
    speex_encoder_ctl(encoder, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &q);
    speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> samples(static_cast<size_t>(frame));
    // Runs on across frames and packets, so the sound continues without a jump at their borders.
    long n = 0;
    for (int i = 0; i < count; ++i) {
        // Reset once per packet, not per frame, so that both halves gather in the same bits.
        speex_bits_reset(&bits);
        for (int half = 0; half < 2; ++half) {
            // A voiced sound: harmonics of a wandering pitch under a
            // four-syllables-a-second envelope.
            for (int s = 0; s < frame; ++s, ++n) {
                const double t = double(n) / 16000;
                const double pitch = 140 + 30 * std::sin(2 * M_PI * 0.7 * t);
                const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
                double v = 0;
                for (int h = 1; h <= 6; ++h)
                    v += std::sin(2 * M_PI * pitch * h * t) / h;
                // The six harmonics add up to at most 1 + 1/2 + ... + 1/6 = 2.45, so the peak
                // stays below 14701 and fits 16 bits.
                samples[size_t(s)] = spx_int16_t(std::lround(6000 * envelope * v));
            }
            speex_encode_int(encoder, samples.data(), &bits);
        }
        std::vector<uint8_t> packet(static_cast<size_t>(speex_bits_nbytes(&bits)));
        // Trims the packet to the number of bytes Speex reports as written.
        packet.resize(size_t(speex_bits_write(&bits, reinterpret_cast<char *>(packet.data()), int(packet.size()))));
        out.push_back(std::move(packet));
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(encoder);
    return out;
}

} // namespace swarm
