// The video-file player on files made by ffmpeg: containers and codecs, odd
// sizes, refusals, pictures, sound into the mix and as G.722 messages, pause,
// seek and end.
#include "Recording/mp4file.h"

#include "audio/g722.h"
#include "avmux_def.h"

#include "media_tools.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The sound messages the player sends, kept for inspection.
struct Messages {
    std::mutex mutex;
    std::vector<std::vector<unsigned char>> list;
    mp4file::SendFunction sink()
    {
        return [this](const unsigned char *m, int n) {
            std::lock_guard<std::mutex> lock(mutex);
            list.emplace_back(m, m + n);
        };
    }
};

// Test files, made by ffmpeg the first time a test asks for them.
struct Files {
    static std::string path(const std::string &name)
    {
        static QTemporaryDir dir;
        static std::map<std::string, bool> made;
        const std::string p = dir.filePath(QString::fromStdString(name)).toStdString();
        if (!made[name]) {
            made[name] = true;
            make(name, p);
        }
        return p;
    }

private:
    static void make(const std::string &name, const std::string &p)
    {
        auto video = [](const char *size, const char *secs) {
            return std::string("-f lavfi -i color=c=red:s=") + size + ":r=25:d=" + secs + " ";
        };
        auto tone = [](const char *rate, const char *secs) {
            return std::string("-f lavfi -i sine=f=440:r=") + rate + ":d=" + secs + " ";
        };
        const std::map<std::string, std::string> recipes = {
            {"a.mp4", video("160x120", "3") + tone("44100", "3") + "-c:v mpeg4 -c:a aac -shortest"},
            {"b.mkv", video("176x144", "3") + tone("48000", "3") + "-c:v libx264 -c:a flac -ac 2 -shortest"},
            {"odd.avi", video("175x97", "2") + tone("22050", "2") + "-c:v ffv1 -pix_fmt yuv444p -c:a pcm_s16le"},
            {"c.webm", video("96x64", "2") + tone("48000", "2") + "-c:v libvpx -c:a libopus"},
            {"d.mov", video("64x48", "2") + tone("16000", "2") + "-c:v mjpeg -c:a pcm_s16le"},
            {"short.mp4", video("64x48", "1") + tone("16000", "1") + "-c:v mpeg4 -c:a aac"},
            // Readable from a pipe: the index comes first.
            {"faststart.mp4", video("64x48", "1") + tone("16000", "1") + "-c:v mpeg4 -c:a aac -movflags +faststart"},
            {"long.mkv", video("32x32", "75") + tone("16000", "75") + "-r 5 -c:v mpeg4 -c:a aac -b:a 24k"},
            {"video-only.mp4", video("64x48", "1") + "-c:v mpeg4"},
            {"audio-only.m4a", tone("16000", "1") + "-c:a aac"},
            {"huge.mp4", video("3000x2000", "0.2") + tone("16000", "0.2") + "-c:v mpeg4 -c:a aac"},
        };
        if (name == "text.mp4") {
            std::ofstream(p) << "this is not a media file\n";
        } else if (name == "truncated.mkv") {
            // The first half of a file: what it holds stays playable.
            std::ifstream in(path("b.mkv"), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        } else if (recipes.count(name)) {
            ASSERT_TRUE(mediatest::ffmpeg(recipes.at(name) + " " + p)) << name;
        }
    }
};

template <typename F>
bool waitFor(F done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
}

// The player opens the file on its own thread and its constructor waits only
// so long; a loaded machine takes longer.
bool opens(mp4file &player)
{
    mp4file::SIZE size;
    return waitFor([&] { return player.getVideoSize(size); });
}

TEST(Player, OpensWhatItCanPlayAndRefusesTheRest)
{
    struct Case {
        const char *file;
        bool plays;
        int width, height;
    } cases[] = {
        {"a.mp4", true, 160, 120},      {"b.mkv", true, 176, 144},   {"odd.avi", true, 174, 96},
        {"c.webm", true, 96, 64},       {"d.mov", true, 64, 48},     {"truncated.mkv", true, 176, 144},
        {"video-only.mp4", false, 0, 0}, {"audio-only.m4a", false, 0, 0}, {"huge.mp4", false, 0, 0},
        {"text.mp4", false, 0, 0},      {"missing.mp4", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Messages sent;
        mp4file player(Files::path(c.file).c_str(), sent.sink());
        mp4file::SIZE size;
        if (c.plays) {
            ASSERT_TRUE(opens(player));
        }
        ASSERT_EQ(player.getVideoSize(size), c.plays);
        if (!c.plays) {
            int mix[640] = {};
            unsigned char *out = nullptr;
            EXPECT_EQ(player.getAudioFrame(mix), -1);
            EXPECT_EQ(player.getVideoFrame(&out), -1);
            EXPECT_EQ(player.getDuration(), 0);
            continue;
        }
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        EXPECT_GT(player.getDuration(), 900);
        // A red picture arrives as I420 of that size.
        unsigned char *out = nullptr;
        ASSERT_TRUE(waitFor([&] { return player.getVideoFrame(&out) == 1; }));
        const int w = c.width, h = c.height;
        EXPECT_NEAR(out[(h / 2) * w + w / 2], 81, 12);                         // Y of red
        EXPECT_NEAR(out[w * h * 5 / 4 + (h / 4) * (w / 2) + w / 4], 240, 14); // V of red
        // With nothing new since, the next call leaves `out` alone.
        unsigned char *again = reinterpret_cast<unsigned char *>(&again);
        if (player.getVideoFrame(&again) == 0) {
            EXPECT_EQ(again, reinterpret_cast<unsigned char *>(&again));
        }
        int mix[640];
        std::fill(std::begin(mix), std::end(mix), 7);
        ASSERT_EQ(player.getAudioFrame(mix), 1);
        EXPECT_EQ(sent.list.size(), 2u);
    }
}

// A file that takes long to open (here a pipe fed only after 600 ms) is
// reported with its size as soon as the constructor returns: the front asks
// for it right then and refuses the file without one.
TEST(Player, AFileSlowToOpenIsPlayableWhenTheConstructorReturns)
{
    const std::string source = Files::path("faststart.mp4");
    const std::string fifo = source + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(600ms);
        std::ifstream in(source, std::ios::binary);
        std::ofstream(fifo, std::ios::binary) << in.rdbuf();
    });
    Messages sent;
    {
        mp4file player(fifo.c_str(), sent.sink());
        mp4file::SIZE size;
        EXPECT_TRUE(player.getVideoSize(size));
        EXPECT_EQ(size.width, 64);
    }
    writer.join();
    unlink(fifo.c_str());
}

TEST(Player, SoundGoesIntoTheMixAndAsG722Messages)
{
    Messages sent;
    mp4file player(Files::path("a.mp4").c_str(), sent.sink());
    ASSERT_TRUE(opens(player));
    ASSERT_GT(player.getDuration(), 0);
    const int blocks = 60; // 2.4 s of the 3 s file
    std::vector<short> mixed, decoded;
    for (int b = 0; b < blocks; ++b) {
        int mix[640];
        for (int i = 0; i < 640; ++i)
            mix[i] = 1000; // what the members' sound already put there
        ASSERT_EQ(player.getAudioFrame(mix), 1) << b;
        for (int v : mix)
            mixed.push_back(short(v - 1000));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(sent.list.size(), size_t(2 * blocks));
    g722_state dec;
    g722_reset_decoder(&dec);
    for (size_t k = 0; k < sent.list.size(); ++k) {
        const std::vector<unsigned char> &m = sent.list[k];
        ExtraDataType h;
        ASSERT_TRUE(readExtraData(m.data(), int(m.size()), &h));
        ASSERT_EQ(m.size(), 172u);
        EXPECT_EQ(h.type, 41);
        EXPECT_EQ(h.word8 & 0xFFFF, 160u);
        EXPECT_EQ(h.word8 >> 16, uint32_t(20 * k)); // milliseconds of sound
        short pcm[320];
        ASSERT_EQ(g722_decode(m.data() + 12, pcm, 1, 160, &dec), 320);
        decoded.insert(decoded.end(), pcm, pcm + 320);
    }
    // Reference: ffmpeg's own decoding of the file to 16 kHz mono.
    const std::vector<short> want = mediatest::decodeAudio(Files::path("a.mp4"));
    ASSERT_GT(want.size(), mixed.size());
    int lag = 0;
    const double mixSnr = mediatest::snrDb(want, mixed, 400, mixed.size() - 800, &lag);
    EXPECT_GT(mixSnr, 25.0) << "lag " << lag;
    EXPECT_GT(mediatest::snrDb(mixed, decoded, 40, decoded.size() - 80), 20.0); // G.722 against what it coded
}

TEST(Player, SequenceCounterWrapsAfter3277Packets)
{
    Messages sent;
    mp4file player(Files::path("long.mkv").c_str(), sent.sink());
    ASSERT_TRUE(opens(player));
    ASSERT_GT(player.getDuration(), 70000);
    int mix[640] = {};
    for (int b = 0; b < 1640; ++b)
        ASSERT_EQ(player.getAudioFrame(mix), 1) << b;
    ASSERT_EQ(sent.list.size(), 3280u);
    for (size_t k = 1; k < sent.list.size(); ++k) {
        const uint16_t a = uint16_t(getLe32(sent.list[k - 1].data() + 8) >> 16);
        const uint16_t b = uint16_t(getLe32(sent.list[k].data() + 8) >> 16);
        ASSERT_EQ(uint16_t(b - a), 20) << k;
    }
    EXPECT_EQ(getLe32(sent.list[3277].data() + 8) >> 16, (3277u * 20) % 65536); // wrapped
}

TEST(Player, PauseHoldsTheClockAndSendsNothing)
{
    Messages sent;
    mp4file player(Files::path("a.mp4").c_str(), sent.sink());
    ASSERT_TRUE(opens(player));
    int mix[640] = {};
    ASSERT_EQ(player.getAudioFrame(mix), 1);
    player.Pause();
    const double at = player.getTime();
    std::this_thread::sleep_for(300ms);
    int untouched[640] = {};
    EXPECT_EQ(player.getAudioFrame(untouched), 0);
    EXPECT_EQ(player.getTime(), at);
    for (int v : untouched)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(sent.list.size(), 2u);
    const auto resumed = std::chrono::steady_clock::now();
    player.Resume();
    EXPECT_EQ(player.getAudioFrame(mix), 1);
    const double after = player.getTime();
    const double playedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - resumed).count();
    EXPECT_GE(after, at);
    // The clock moved by the time since the resume, not by the 300 ms paused.
    EXPECT_LT(after - at, playedMs + 100);
}

TEST(Player, SeeksAndPlaysOnAfterTheEnd)
{
    Messages sent;
    mp4file player(Files::path("short.mp4").c_str(), sent.sink());
    ASSERT_TRUE(opens(player));
    ASSERT_GT(player.getDuration(), 900);
    int mix[640] = {};
    // The end: the position reaches the duration.
    ASSERT_TRUE(waitFor([&] { return player.getAudioFrame(mix) == -1; }));
    unsigned char *out = nullptr;
    EXPECT_EQ(player.getVideoFrame(&out), -1);
    // Back to the start; a second request while the first is pending is ignored.
    player.setTime(0);
    player.setTime(5000);
    ASSERT_TRUE(waitFor([&] { return player.getTime() < 500; }));
    EXPECT_EQ(player.getAudioFrame(mix), 1);
    ASSERT_TRUE(waitFor([&] { return player.getVideoFrame(&out) == 1; }));
}

TEST(Player, SeeksForward)
{
    Messages sent;
    mp4file player(Files::path("long.mkv").c_str(), sent.sink());
    ASSERT_TRUE(opens(player));
    ASSERT_GT(player.getDuration(), 70000);
    player.setTime(60000);
    ASSERT_TRUE(waitFor([&] { return player.getTime() >= 57000; }));
    EXPECT_LT(player.getTime(), 62000);
    // A key picture lies only at the start of this stream: the seek lands there.
    mp4file sparse(Files::path("b.mkv").c_str(), sent.sink());
    unsigned char *out = nullptr;
    ASSERT_TRUE(waitFor([&] { return sparse.getVideoFrame(&out) == 1; }));
    sparse.setTime(2000);
    ASSERT_TRUE(waitFor([&] { return sparse.getTime() < 100; }));
}

} // namespace

