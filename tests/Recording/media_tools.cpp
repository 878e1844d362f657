/*
 * Shell commands are run through a pipe and their standard output collected as bytes, which then
 * become JSON, samples or pictures. The exit status travels separately and decides the result only
 * for probing and for running ffmpeg; the decoders show a failure as too little data. Packet
 * reading instead goes through libavformat in this process, and the noise measure works purely on
 * sample vectors.
 */
#include "media_tools.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QJsonDocument>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/wait.h>

namespace mediatest {

std::string capture(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    // A command ended by a signal has no exit code and gives -1, as does a pipe that could not be
    // opened.
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

QJsonObject probe(const std::string &path)
{
    int status = 0;
    const std::string json = capture("ffprobe -v error -print_format json -show_streams -show_format -show_packets '" +
                                         path + "'",
                                     &status);
    if (status != 0)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

std::vector<short> decodeAudio(const std::string &path)
{
    const std::string raw = capture("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 -ar 16000 -");
    std::vector<short> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

std::vector<std::vector<uint8_t>> decodeVideo(const std::string &path, int width, int height)
{
    const std::string raw = capture("ffmpeg -v error -i '" + path + "' -map 0:v:0 -f rawvideo -pix_fmt yuv420p -");
    const size_t size = size_t(width) * size_t(height) * 3 / 2;
    std::vector<std::vector<uint8_t>> pictures;
    // The size test keeps a zero dimension from looping forever. A 176x144 picture takes 38016
    // bytes, and a partial picture at the end is dropped.
    for (size_t at = 0; size && at + size <= raw.size(); at += size)
        pictures.emplace_back(raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + size));
    return pictures;
}

bool ffmpeg(const std::string &args)
{
    int status = 0;
    capture("ffmpeg -nostdin -v error -y " + args + " 2>&1", &status);
    return status == 0;
}

std::vector<StreamPackets> readPackets(const std::string &path)
{
    std::vector<StreamPackets> streams;
    AVFormatContext *f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0)
        return streams;
    if (avformat_find_stream_info(f, nullptr) < 0) {
        avformat_close_input(&f);
        return streams;
    }
    streams.resize(f->nb_streams);
    // Starting at the lowest value lets any first time stamp pass; later ones must be strictly
    // greater, so a repeat clears the flag.
    std::vector<int64_t> last(f->nb_streams, std::numeric_limits<int64_t>::min());
    for (unsigned i = 0; i < f->nb_streams; ++i)
        streams[i].codec = avcodec_get_name(f->streams[i]->codecpar->codec_id);
    AVPacket *pkt = av_packet_alloc();
    while (av_read_frame(f, pkt) >= 0) {
        StreamPackets &s = streams[size_t(pkt->stream_index)];
        ++s.packets;
        if (pkt->dts != AV_NOPTS_VALUE) {
            if (pkt->dts <= last[size_t(pkt->stream_index)])
                s.dtsIncreasing = false;
            last[size_t(pkt->stream_index)] = pkt->dts;
        }
        // The packet is reused, so its data is released before the next read.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&f);
    return streams;
}

double snrDb(const std::vector<short> &want, const std::vector<short> &got, int maxLag, size_t length, int *bestLag)
{
    double best = -std::numeric_limits<double>::infinity();
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double sig = 0, noise = 0;
        size_t n = 0;
        for (size_t i = 0; i < length; ++i) {
            // A positive lag means the result is late: at lag 3, want[0] is compared with got[3].
            const std::ptrdiff_t j = std::ptrdiff_t(i) + lag;
            if (j < 0 || size_t(j) >= got.size() || i >= want.size())
                continue;
            const double d = double(want[i]) - double(got[size_t(j)]);
            sig += double(want[i]) * want[i];
            noise += d * d;
            ++n;
        }
        // Lags that overlap on less than half the length are skipped, so a few matching samples
        // cannot win. If none qualifies, the result is minus infinity and bestLag stays untouched.
        if (n < length / 2)
            continue;
        // The floor on the noise avoids dividing by zero when the samples are identical.
        const double snr = 10 * std::log10(sig / std::max(noise, 1e-9));
        if (snr > best) {
            best = snr;
            if (bestLag)
                *bestLag = lag;
        }
    }
    return best;
}

} // namespace mediatest
