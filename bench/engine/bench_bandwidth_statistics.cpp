// The bandwidth statistics run for every received camera packet: the cost of
// counting a packet that ends no access unit (the common case) and of a full
// ring update with the overflow test and a share among many sources.
#include "engine/BandwidthStatistics.h"

#include "Helper.h"
#include "engine/services/VideoServices.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class ManualClock : public MediaClock
{
public:
    uint32_t nowMs() override { return now; }
    uint32_t now = 1000;
};

class QuietSession : public IDecoderSession
{
public:
    ThreadMessaging &messaging() override { return m_queue; }
    void start() override {}
    int stream() const override { return 0; }
    int slot() const override { return 1; }
    void close() override {}
    int PlayFrame(const uint8_t *, int, int, int, int) override { return 0; }
    bool signal_max_bandwidth(int) override { return false; }

private:
    ThreadMessaging m_queue;
};

struct Sources {
    explicit Sources(int n) : sessions(std::size_t(n))
    {
        for (auto &s : sessions)
            s = std::make_unique<QuietSession>();
    }
    ~Sources()
    {
        for (auto &s : sessions)
            BandwidthStatistics::get().del_source(s.get());
    }
    std::vector<std::unique_ptr<QuietSession>> sessions;
};

void BM_packet_within_access_unit(benchmark::State &state)
{
    ManualClock clock;
    MediaClock *previous = setMediaClock(&clock);
    Sources sources(int(state.range(0)));
    BandwidthStatistics &stats = BandwidthStatistics::get();
    std::size_t i = 0;
    for (auto _ : state) {
        IDecoderSession *s = sources.sessions[i++ % sources.sessions.size()].get();
        stats.add_packet(s, 1200);
        benchmark::DoNotOptimize(stats.test_bandwidth_overflow(s, 5000, false, 0));
    }
    setMediaClock(previous);
}
BENCHMARK(BM_packet_within_access_unit)->Arg(1)->Arg(16);

// Every call is an access-unit end 501 ms after the last one, the sources
// overflowing, so each call updates a ring, tests it and shares.
void BM_access_unit_end_with_share(benchmark::State &state)
{
    ManualClock clock;
    MediaClock *previous = setMediaClock(&clock);
    Sources sources(int(state.range(0)));
    BandwidthStatistics &stats = BandwidthStatistics::get();
    uint32_t senderTime = 0;
    for (auto _ : state) {
        clock.now += 501;
        senderTime += 300;
        IDecoderSession *s = sources.sessions.front().get();
        stats.add_packet(s, 20000);
        benchmark::DoNotOptimize(stats.test_bandwidth_overflow(s, senderTime, true, 0));
        state.PauseTiming();
        for (std::size_t k = 1; k < sources.sessions.size(); ++k) {
            stats.add_packet(sources.sessions[k].get(), 20000);
            stats.test_bandwidth_overflow(sources.sessions[k].get(), senderTime, true, 0);
        }
        state.ResumeTiming();
    }
    setMediaClock(previous);
}
BENCHMARK(BM_access_unit_end_with_share)->Arg(1)->Arg(16);

} // namespace
BENCHMARK_MAIN();
