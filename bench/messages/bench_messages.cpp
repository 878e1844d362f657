// Cost of the framing on the send and receive paths: a relay frame to a few
// members built in its stack buffer (enciphering included), a received frame
// opened, and the fallback reader taking a stream of messages.

#include "PayloadCipher.h"
#include "engine/Messages.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Fills the key with a fixed pattern (1, 14, 27 and so on), so runs are repeatable. Each benchmark
// calls it for itself, because a filter on the command line may run any one of them alone.
void installKey()
{
    unsigned char key[kPayloadKeyBytes];
    for (int i = 0; i < kPayloadKeyBytes; ++i)
        key[i] = uint8_t(i * 13 + 1);
    setPayloadKey(key);
}

// Gives a header followed by payload bytes of 0x42. The buffer is filled first and writeHeader
// then overwrites its start with type 40, id 1 and the payload length, so the length in the header
// matches the vector's size.
std::vector<unsigned char> message(int payload)
{
    std::vector<unsigned char> m(size_t(msg::kHeaderBytes + payload), 0x42);
    msg::writeHeader(m.data(), 40, 1, uint32_t(payload));
    return m;
}

void BM_BuildRelayFrame(benchmark::State &state)
{
    installKey();
    const auto m = message(int(state.range(0)));
    const uint32_t ids[4] = {1, 2, 3, 4};
    unsigned char frame[msg::kFrameBuffer];
    for (auto _ : state) {
        int n = msg::buildServerFrame(frame, ids, 4, m.data(), int(m.size()), msg::kRelayFrameLimit);
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the frame's bytes as observed, so the writes into the stack
        // buffer can't be dropped as unused.
        benchmark::ClobberMemory();
    }
    // Counts the message's own bytes, not the larger frame, so the rate is one of useful data.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
// With 0 the message is a header alone, which shows the fixed cost of a frame.
BENCHMARK(BM_BuildRelayFrame)->Arg(0)->Arg(64)->Arg(1000)->Arg(1900);

void BM_OpenFrame(benchmark::State &state)
{
    installKey();
    const auto m = message(int(state.range(0)));
    unsigned char frame[msg::kFrameBuffer];
    // Built once before the loop, so the timing covers opening only. The same n bytes are opened
    // in each round.
    const int n = msg::buildPeerFrame(frame, m.data(), int(m.size()));
    static unsigned char out[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
    for (auto _ : state) {
        int r = msg::openFrame(frame, n, out, msg::kMaxUdpPlainPayload);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_OpenFrame)->Arg(64)->Arg(1000)->Arg(1900);

void BM_FallbackReader(benchmark::State &state)
{
    installKey();
    // 100 video messages as the server writes them: header, then the cipher.
    std::vector<unsigned char> stream;
    const auto m = message(int(state.range(0)));
    for (int i = 0; i < 100; ++i) {
        stream.insert(stream.end(), m.begin(), m.begin() + msg::kHeaderBytes);
        // Sized for the whole message plus 16 bytes although only the payload is enciphered, which
        // leaves room for cipher text longer than its input. Only the outLen bytes really written
        // go into the stream.
        std::vector<unsigned char> c(size_t(m.size()) + 16);
        int outLen = 0;
        encrypt_data(m.data() + msg::kHeaderBytes, int(m.size()) - msg::kHeaderBytes, c.data(), &outLen, int(c.size()));
        stream.insert(stream.end(), c.begin(), c.begin() + outLen);
    }
    static unsigned char out[msg::FallbackReader::kMessageCapacity];
    for (auto _ : state) {
        // A fresh reader per round, so no partly read message carries over from the round before.
        msg::FallbackReader reader;
        size_t at = 0;
        int messages = 0;
        while (at < stream.size()) {
            // feed returns how many bytes it took, which may be fewer than offered, so the
            // position moves by that amount and next is asked after each feed whether a message is
            // complete.
            at += size_t(reader.feed(stream.data() + at, int(stream.size() - at)));
            int length = 0;
            if (reader.next(out, &length) == msg::FallbackReader::Message)
                ++messages;
        }
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_FallbackReader)->Arg(64)->Arg(1000)->Arg(1900);

} // namespace

BENCHMARK_MAIN();
