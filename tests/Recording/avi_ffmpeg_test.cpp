// The MP4 writer read back by ffprobe and ffmpeg: streams, parameters,
// time stamps, and pictures and sound in step.
#include "Recording/AVI.h"

#include "avi_fixtures.h"
#include "media_tools.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace avitest;

TEST(AVI, FfprobeAndFfmpegReadTheRecordingWithPicturesAndSoundInStep)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("2026-01-02_03-04-05_Ann_ann@example.org.mp4").toStdString();
    const std::vector<short> sound = tone(100, 50); // 4 s, burst at 2.0 s
    {
        AVI avi(path.c_str(), kW, kH);
        ASSERT_TRUE(avi.isOpen());
        record(avi, sound, 25); // picture 25 shows at 25 * 2/25 s = 2.0 s
        EXPECT_TRUE(avi.finish());
    }

    const QJsonObject info = mediatest::probe(path);
    ASSERT_FALSE(info.isEmpty());
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    QJsonObject video, audio;
    for (const auto &s : streams)
        (s.toObject()["codec_type"].toString() == "video" ? video : audio) = s.toObject();
    EXPECT_EQ(video["codec_name"].toString(), "mpeg4");
    EXPECT_EQ(video["width"].toInt(), kW);
    EXPECT_EQ(video["height"].toInt(), kH);
    EXPECT_EQ(video["pix_fmt"].toString(), "yuv420p");
    EXPECT_EQ(video["avg_frame_rate"].toString(), "25/2");
    EXPECT_EQ(video["nb_frames"].toString(), "50");
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    EXPECT_EQ(audio["sample_rate"].toString(), "16000");
    EXPECT_EQ(audio["channels"].toInt(), 2);
    EXPECT_NEAR(video["duration"].toString().toDouble(), 4.0, 0.01);
    // 6400 samples are queued whole frames of 1024; what is left is dropped.
    EXPECT_NEAR(audio["duration"].toString().toDouble(), 62 * 1024 / 16000.0, 0.07);

    // Time stamps grow within each stream.
    double last[2] = {-1, -1};
    int count[2] = {0, 0};
    for (const auto &p : info["packets"].toArray()) {
        const QJsonObject o = p.toObject();
        const int s = o["stream_index"].toInt();
        const double t = o["dts_time"].toString().toDouble();
        EXPECT_GT(t, last[s]) << "stream " << s;
        last[s] = t;
        ++count[s];
    }
    EXPECT_EQ(count[video["index"].toInt()], 50);

    // Decoded pictures: the white one is the 26th, and the rest keep their detail.
    const auto pictures = mediatest::decodeVideo(path, kW, kH);
    ASSERT_EQ(pictures.size(), 50u);
    int white = -1;
    for (size_t i = 0; i < pictures.size(); ++i)
        if (pictures[i][size_t(kW * kH / 2 + kW / 2)] > 200)
            white = int(i);
    EXPECT_EQ(white, 25);
    double err = 0;
    const std::vector<uint8_t> want = picture(10, false);
    for (int i = 0; i < kW * kH; ++i)
        err += std::pow(double(want[size_t(i)]) - pictures[10][size_t(i)], 2);
    EXPECT_GT(10 * std::log10(255.0 * 255.0 / (err / (kW * kH) + 1e-9)), 30.0);

    // Decoded sound: the tone survives, and the burst sits at the white picture's time.
    const std::vector<short> got = mediatest::decodeAudio(path);
    ASSERT_GT(got.size(), 60000u);
    EXPECT_GT(mediatest::snrDb(sound, got, 1200, 30000), 15.0);
    size_t burst = 0;
    while (burst < got.size() && std::abs(got[burst]) < 16000)
        ++burst;
    EXPECT_NEAR(double(burst) / 16000.0, 2.0, 0.03);
}

} // namespace
