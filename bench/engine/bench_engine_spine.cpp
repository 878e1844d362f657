// The spine's per-packet costs: the participant id of a name, the own id that
// every sent message carries, a command through a worker queue, and a look-up
// of a member's receiver.
#include "engine/ChannelTable.h"
#include "engine/SharedSlots.h"
#include "engine/ThreadMessaging.h"
#include "engine/services/AudioServices.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

// Every round hashes the same buffer, so size is the only variable: 40 bytes, then 1400.
// SetBytesProcessed turns the rounds into a byte rate, which makes the two sizes comparable.
static void BM_calc_crc(benchmark::State &state)
{
    std::vector<unsigned char> buf(std::size_t(state.range(0)), 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(calc_crc(buf.data(), int(buf.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_calc_crc)->Arg(40)->Arg(1400);

static void BM_crc_of_own_slot(benchmark::State &state)
{
    // The own name must be in place before the loop, because crc_of_num(0) is asked for the id of
    // slot 0.
    clr_numlist("Own/own@example.org");
    for (auto _ : state)
        benchmark::DoNotOptimize(crc_of_num(0));
}
BENCHMARK(BM_crc_of_own_slot);

static void BM_num_of_crc_full_table(benchmark::State &state)
{
    clr_numlist("Own/own@example.org");
    std::string last;
    for (int i = 1; i < 100; ++i) {
        last = "Member " + std::to_string(i) + "/m@example.org";
        set_cname(last.c_str());
    }
    // The id is worked out once, outside the loop, so that only num_of_crc is timed and not the
    // hashing.
    uint32_t id = calc_crc(last.data(), int(last.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(num_of_crc(id));
}
BENCHMARK(BM_num_of_crc_full_table);

static void BM_queue_post_and_take(benchmark::State &state)
{
    ThreadMessaging q;
    ThreadMessage m;
    // One message is posted and one taken per round on the same thread, so the queue does not grow
    // and no hand-over between threads is timed.
    for (auto _ : state) {
        q.sendMessage(ThreadMessage::make(TM_NEW_BITRATE, 300));
        benchmark::DoNotOptimize(q.receiveMessage(&m));
    }
}
BENCHMARK(BM_queue_post_and_take);

namespace {
// Exists only to give the row something to hold; the look-up calls none of these methods.
struct NullReceiver : IAudioReceiver {
    void AddBuffer(unsigned char *, int, unsigned short) override {}
    void AddSIPBuffer(unsigned char *, int, unsigned short) override {}
    short *GetFrame() override { return nullptr; }
    int GetDelay() override { return 0; }
};
} // namespace

static void BM_member_receiver_lookup(benchmark::State &state)
{
    MemberSlots<IAudioReceiver> row;
    row.set(7, std::make_shared<NullReceiver>());
    for (auto _ : state)
        benchmark::DoNotOptimize(row.get(7));
}
BENCHMARK(BM_member_receiver_lookup);

BENCHMARK_MAIN();
