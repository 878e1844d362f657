// One playback block mixed from N members, and one captured block through
// the whole capture path, each on hub test devices.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <memory>

#include "audio/CAudioIO.h"
#include "engine/Ckorvan.h"

namespace {

// Drives CAudioIO without sound hardware: the null devices list nothing and refuse to start, and
// the benchmarks call getOutSamples and putInSamples themselves. The members to be mixed are put
// into SoundOut, which is shared by the whole process, so each mixing run fills it and clears it
// again. The QCoreApplication in main exists before any hub is built.
class NullDevice : public IPlatformAudioIn, public IPlatformAudioOut
{
public:
    QStringList getDevices() override { return {}; }
    QString getCurrDevice() override { return {}; }
    bool selectDevice(QString) override { return false; }
    double getVolume() override { return 0.0; }
    bool setVolume(double) override { return false; }
    bool startAudio() override { return false; }
    bool stopAudio() override { return true; }
};

// Hands out one precomputed frame, so the timing shows the hub's work rather than a decoder's. The
// receiver owns the buffer and returns the same one each time. All receivers are in phase, so ten
// sum to a peak of 30000, which fits 16 bits, while 99 sum to about 297000, which does not.
class ToneReceiver : public IAudioReceiver
{
public:
    ToneReceiver()
    {
        for (int i = 0; i < 640; ++i)
            frame[i] = short(3000 * std::sin(i * 0.05));
    }
    void AddBuffer(unsigned char *, int, unsigned short) override {}
    void AddSIPBuffer(unsigned char *, int, unsigned short) override {}
    short *GetFrame() override { return frame; }
    int GetDelay() override { return 0; }
    short frame[640];
};

std::unique_ptr<CAudioIO> makeHub()
{
    return std::make_unique<CAudioIO>(nullptr, nullptr, std::make_unique<NullDevice>(),
                                      std::make_unique<NullDevice>());
}

void MixMembers(benchmark::State &state)
{
    auto hub = makeHub();
    const int members = int(state.range(0));
    for (int s = 1; s <= members; ++s)
        SoundOut.set(s, std::make_shared<ToneReceiver>());
    short out[640];
    for (auto _ : state) {
        hub->getOutSamples(out, 640);
        benchmark::DoNotOptimize(out);
    }
    // SoundOut outlives this function; without this the receivers would stay registered into the
    // next run.
    SoundOut.clear();
}
BENCHMARK(MixMembers)->Arg(2)->Arg(10)->Arg(99)->Unit(benchmark::kMicrosecond);

void CaptureBlock(benchmark::State &state)
{
    auto hub = makeHub();
    hub->setSending(true);
    short block[640];
    int n = 0;
    for (auto _ : state) {
        // A block holds exactly 12 periods of 300 Hz, so the tone continues smoothly from one
        // block to the next. Generating it is part of the timed loop.
        for (int i = 0; i < 640; ++i)
            block[i] = short(6000 * std::sin((n * 640 + i) * 2 * M_PI * 300 / 16000.0));
        ++n;
        hub->putInSamples(block, 640);
    }
}
BENCHMARK(CaptureBlock)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of argc and argv. BENCHMARK_MAIN is not used here because
    // the application object has to be created first.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
