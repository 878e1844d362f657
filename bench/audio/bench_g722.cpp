// G.722 encode and decode, ours against FFmpeg's g722, on the same 10 s of a
// speech-like signal, in the 20 ms pieces the system codes.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "audio/g722.h"

namespace {

// Runs both codecs over one shared signal, split into 500 packets. input() synthesises the samples
// and codes() encodes them once with our encoder, so both decoders read the same bytes. Each
// iteration starts with fresh codec state and carries it from packet to packet, which makes the
// packet order part of the work. Opening and closing FFmpeg's context is kept out of the timing,
// while our reset is inside it. All four report samples as items, so their rates compare directly.
constexpr int kFrame = 320;  // samples per packet (20 ms)

const std::vector<short>& input() {
    static const std::vector<short> s = [] {
        std::vector<short> v(16000 * 10);
        // The fixed seed repeats the same noise on each run.
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0, 300);
        for (size_t i = 0; i < v.size(); i++) {
            double t = double(i) / 16000;
            // The envelope swings between 0 and 1 three times a second, so the signal holds
            // near-silent passages, where the noise dominates, as well as loud ones.
            double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
            double f0 = 140 + 30 * std::sin(2 * M_PI * 0.5 * t);
            double x = 0;
            for (int h = 1; h <= 12; h++) x += std::sin(2 * M_PI * f0 * h * t) / h;
            // The harmonics stay under 6000 * 3.11, about 18700, before the noise is added. The
            // clamp comes before the cast because converting an out-of-range double to short is
            // undefined.
            v[i] = short(std::max(-32768.0, std::min(32767.0, 6000 * env * x + noise(rng))));
        }
        return v;
    }();
    return s;
}

const std::vector<unsigned char>& codes() {
    static const std::vector<unsigned char> c = [] {
        // Two samples make one code byte: 160000 samples give 80000 bytes.
        std::vector<unsigned char> out(input().size() / 2);
        g722_state st;
        g722_reset_encoder(&st);
        g722_encode(input().data(), out.data(), long(input().size()), &st);
        return out;
    }();
    return c;
}

void OursEncode(benchmark::State& state) {
    const std::vector<short>& in = input();
    std::vector<unsigned char> out(kFrame / 2);
    for (auto _ : state) {
        g722_state st;
        g722_reset_encoder(&st);
        // The bound admits whole packets only; 160000 is a multiple of 320, so no samples are left
        // over.
        for (size_t i = 0; i + kFrame <= in.size(); i += kFrame) {
            g722_encode(&in[i], out.data(), kFrame, &st);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(in.size()));
}

void OursDecode(benchmark::State& state) {
    const std::vector<unsigned char>& c = codes();
    std::vector<short> out(kFrame);
    for (auto _ : state) {
        g722_state st;
        g722_reset_decoder(&st);
        for (size_t i = 0; i + kFrame / 2 <= c.size(); i += kFrame / 2) {
            // 160 code bytes fill the 320 samples of out.
            g722_decode(&c[i], out.data(), 1, kFrame / 2, &st);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts decoded samples, two per byte, to match the encoders' unit.
    state.SetItemsProcessed(state.iterations() * int64_t(c.size() * 2));
}

// Returns an opened context that the caller releases with avcodec_free_context. Throws when
// libavcodec lacks the codec or refuses the settings.
AVCodecContext* openCodec(bool encoder) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_ADPCM_G722)
                                   : avcodec_find_decoder(AV_CODEC_ID_ADPCM_G722);
    if (!codec) throw std::runtime_error("no g722 in libavcodec");
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->sample_rate = 16000;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&ctx->ch_layout, &mono);
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
    ctx->bit_rate = 64000;
    if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open g722");
    return ctx;
}

void FfmpegEncode(benchmark::State& state) {
    const std::vector<short>& in = input();
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (auto _ : state) {
        state.PauseTiming();
        AVCodecContext* ctx = openCodec(true);
        // Sample count, format and layout must be set before av_frame_get_buffer, which sizes the
        // allocation from them. They are set anew in each iteration because av_frame_unref below
        // resets the frame.
        frame->nb_samples = kFrame;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
        av_frame_get_buffer(frame, 0);
        state.ResumeTiming();
        for (size_t i = 0; i + kFrame <= in.size(); i += kFrame) {
            // The encoder may still hold a reference to the buffer of the previous packet; this
            // call gives the frame a buffer of its own in that case, before the samples are
            // overwritten.
            av_frame_make_writable(frame);
            std::memcpy(frame->data[0], &in[i], kFrame * sizeof(short));
            avcodec_send_frame(ctx, frame);
            // Takes out whatever is ready after each frame, until the encoder asks for more input.
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                benchmark::DoNotOptimize(pkt->data);
                av_packet_unref(pkt);
            }
        }
        state.PauseTiming();
        av_frame_unref(frame);
        avcodec_free_context(&ctx);
        state.ResumeTiming();
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    state.SetItemsProcessed(state.iterations() * int64_t(in.size()));
}

void FfmpegDecode(benchmark::State& state) {
    const std::vector<unsigned char>& c = codes();
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    for (auto _ : state) {
        state.PauseTiming();
        AVCodecContext* ctx = openCodec(false);
        state.ResumeTiming();
        for (size_t i = 0; i + kFrame / 2 <= c.size(); i += kFrame / 2) {
            // Allocates the payload with the zeroed padding that libavcodec's decoders may read
            // past the end. This allocation and the copy are part of the timed work.
            av_new_packet(pkt, kFrame / 2);
            std::memcpy(pkt->data, &c[i], kFrame / 2);
            avcodec_send_packet(ctx, pkt);
            // The packet is reference counted and the decoder keeps its own reference if it needs
            // one, so ours can go before the frames are received.
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) == 0) {
                benchmark::DoNotOptimize(frame->data[0]);
                av_frame_unref(frame);
            }
        }
        state.PauseTiming();
        avcodec_free_context(&ctx);
        state.ResumeTiming();
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    state.SetItemsProcessed(state.iterations() * int64_t(c.size() * 2));
}

}  // namespace

BENCHMARK(OursEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(OursDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
