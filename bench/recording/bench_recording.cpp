// What one 40 ms block of a recording costs the recording thread: mixing the
// members' sound, coding the sound and (every second block) one picture.
#include "Recording/AVI.h"
#include "Recording/AudioMixer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_MixerBlock(benchmark::State &state)
{
    const int sources = int(state.range(0));
    AudioMixer mixer;
    std::vector<short> in(640), out(640);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = short(9000 * std::sin(double(i) / 7));
    for (auto _ : state) {
        for (int s = 0; s < sources; ++s)
            mixer.enqueueAudioPacket(in.data(), 640, s);
        mixer.dequeueAudioPacket(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(sources) + " sources per block");
}
BENCHMARK(BM_MixerBlock)->Arg(1)->Arg(10)->Arg(100);

// One picture of a moving gradient plus two sound blocks, as the recorder
// hands them over every 80 ms.
void BM_RecordPicture(benchmark::State &state)
{
    const int w = int(state.range(0)), h = int(state.range(1));
    QTemporaryDir dir;
    AVI avi(dir.filePath("bench.mp4").toUtf8().constData(), w, h);
    if (!avi.isOpen()) {
        state.SkipWithError("writer did not open");
        return;
    }
    std::vector<unsigned char> picture(size_t(w) * size_t(h) * 3 / 2, 128);
    std::vector<short> sound(1280);
    int frame = 0;
    for (auto _ : state) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 4)
                picture[size_t(y * w + x)] = (unsigned char)(x + y + frame * 3);
        ++frame;
        avi.saveVideo(picture.data(), int(picture.size()));
        avi.saveAudio(sound.data(), 640);
        avi.saveAudio(sound.data() + 640, 640);
    }
    avi.finish();
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " (budget 80 ms)");
}
BENCHMARK(BM_RecordPicture)->Args({640, 480})->Args({1280, 720})->Args({1920, 1088})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
