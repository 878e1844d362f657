/*
 * Encodes raw pictures and mono sound and writes them to one container file through FFmpeg. The
 * constructor runs open(), which builds the container, the streams with their encoders and the
 * file handle, then writes the header. After that saveVideo() and saveAudio() hand frames to
 * encode(), which passes packets to the muxer, whose bytes reach the disk through writePacket()
 * and seekFile(). finish() drains, writes the trailer and releases everything. Timestamps come
 * from counting pictures and samples, not from a clock. The private helpers take no lock and rely
 * on the caller holding m_mutex.
 */
#include "AVI.h"
#include "FfmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg gathers output in a buffer of this size, 65536 bytes, before it calls writePacket().
constexpr int kIoBuffer = 1 << 16;

} // namespace

AVI::AVI(const char *path, int width, int height) : m_width(width), m_height(height)
{
    recording::routeFfmpegLog();
    std::lock_guard<std::mutex> lock(m_mutex);
    // I420 chroma planes are half the width and half the height, so both must be even: 640x480 has
    // chroma of 320x240.
    if (!path || width <= 0 || height <= 0 || (width & 1) || (height & 1)) {
        std::fprintf(stderr, "Could not open recording: bad path or picture size %dx%d\n", width, height);
        return;
    }
    if (!open(path)) {
        // Read before close(), which resets m_fd to -1. Since the file is created exclusively, a
        // valid handle proves that it is ours to remove.
        const bool created = m_fd >= 0;
        close();
        // A file this writer created but could not start holds nothing
        // useful; nothing else is ever removed.
        if (created)
            ::unlink(path);
    }
}

// After an explicit finish() this returns at once, because m_finished is already set.
AVI::~AVI() { finish(); }

bool AVI::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open && !m_finished;
}

size_t AVI::queuedAudioSamples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

int64_t AVI::writeErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeErrors;
}

// Returns false at the first failure and leaves what was built so far to close(), which copes with
// null members. The streams and the output must be in place before the header is written.
bool AVI::open(const char *path)
{
    int r = avformat_alloc_output_context2(&m_format, nullptr, nullptr, path);
    if (r < 0 || !m_format) {
        std::fprintf(stderr, "Could not deduce output format from file extension: using MPEG.\n");
        r = avformat_alloc_output_context2(&m_format, nullptr, "mpeg", path);
        if (r < 0 || !m_format)
            return false;
    }
    m_packet = av_packet_alloc();
    if (!m_packet)
        return false;
    const AVOutputFormat *fmt = m_format->oformat;
    if (fmt->video_codec != AV_CODEC_ID_NONE) {
        if (!addVideo())
            return false;
        m_haveVideo = true;
    }
    if (fmt->audio_codec != AV_CODEC_ID_NONE) {
        if (!addAudio())
            return false;
        m_haveAudio = true;
    }
    av_dump_format(m_format, 0, path, 1);

    // Muxers with this flag do their own output, so m_io stays null and m_fd stays -1; finish()
    // allows for both.
    if (!(fmt->flags & AVFMT_NOFILE)) {
        // Our own file handle: created exclusively, so an existing file (a
        // recording of the same second, or anything else) is never replaced,
        // and every failed write is counted.
        m_fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            std::fprintf(stderr, "Could not open '%s': %i (%s)\n", path, AVERROR(errno), std::strerror(errno));
            return false;
        }
        // Must come from av_malloc because FFmpeg may free or replace the buffer later. Until the
        // I/O context exists it has no other owner, hence the av_free below.
        auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
        if (!buffer)
            return false;
        m_io = avio_alloc_context(buffer, kIoBuffer, 1, this, nullptr, &AVI::writePacket, &AVI::seekFile);
        if (!m_io) {
            av_free(buffer);
            return false;
        }
        m_format->pb = m_io;
        // Tells FFmpeg that pb belongs to the caller, so close() has to release it.
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    r = avformat_write_header(m_format, nullptr);
    // The callback's own error count is checked too, so a failed write shows even if the header
    // call returned success; it is then reported as EIO.
    if (r < 0 || m_writeErrors) {
        std::fprintf(stderr, "Error occurred when opening output file: %s\n", errorText(r < 0 ? r : AVERROR(EIO)).c_str());
        return false;
    }
    m_open = true;
    return true;
}

// Recordings are MPEG-4 Part 2 in ".mp4" whatever encoders this FFmpeg has
// (a build with libx264 would otherwise default to H.264).
static AVCodecID videoCodecId(const AVOutputFormat *fmt)
{
    if (fmt->video_codec != AV_CODEC_ID_NONE && std::strcmp(fmt->name, "mp4") == 0)
        return AV_CODEC_ID_MPEG4;
    return fmt->video_codec;
}

// Whatever was allocated before a failure stays reachable: the stream through m_format, the
// context through `os`, and close() frees both.
const AVCodec *AVI::newStream(OutputStream &os, int codecId)
{
    const AVCodecID id = AVCodecID(codecId);
    const AVCodec *codec = avcodec_find_encoder(id);
    if (!codec) {
        std::fprintf(stderr, "Could not find encoder for '%s'\n", avcodec_get_name(id));
        return nullptr;
    }
    os.stream = avformat_new_stream(m_format, nullptr);
    os.codec = avcodec_alloc_context3(codec);
    if (!os.stream || !os.codec) {
        std::fprintf(stderr, "Could not allocate stream\n");
        return nullptr;
    }
    // Ids follow the order of creation: 0 for the first stream, 1 for the second.
    os.stream->id = int(m_format->nb_streams) - 1;
    return codec;
}

bool AVI::addVideo()
{
    const AVCodecID id = videoCodecId(m_format->oformat);
    OutputStream &os = m_video;
    const AVCodec *codec = newStream(os, id);
    if (!codec)
        return false;
    AVCodecContext *c = os.codec;
    c->codec_id = id;
    c->bit_rate = kVideoBitRate;
    c->width = m_width;
    c->height = m_height;
    // One tick is one picture of 2/25 s, or 0.08 s, which makes 12.5 pictures a second. nextPts
    // can therefore simply count pictures.
    c->time_base = AVRational{2, 25};
    os.stream->time_base = c->time_base;
    c->framerate = AVRational{25, 2};
    // A group of 12 pictures spans 0.96 s, which bounds how far a player must go back to find a
    // key picture.
    c->gop_size = 12;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The input's own format is preferred, since it needs no conversion. Otherwise the encoder's
    // first format is used and saveVideo() converts each picture.
    if (codec->pix_fmts) {
        bool offered = false;
        for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            offered = offered || *p == AV_PIX_FMT_YUV420P;
        if (!offered)
            c->pix_fmt = codec->pix_fmts[0];
    }
    // Such containers keep the codec headers once, outside the packets. The flag has to be set
    // before avcodec_open2, which produces those headers.
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) {
        std::fprintf(stderr, "Could not open video codec: %i\n", r);
        return false;
    }
    os.frame = av_frame_alloc();
    if (!os.frame) {
        std::fprintf(stderr, "Could not allocate video frame\n");
        return false;
    }
    os.frame->format = c->pix_fmt;
    os.frame->width = m_width;
    os.frame->height = m_height;
    // Rows may be padded for alignment, so linesize can exceed the picture width.
    if (av_frame_get_buffer(os.frame, 32) < 0) {
        std::fprintf(stderr, "Could not allocate frame data.\n");
        return false;
    }
    // A null tmp later tells saveVideo() to copy straight into the encoder's frame.
    if (c->pix_fmt != AV_PIX_FMT_YUV420P) {
        os.tmp = av_frame_alloc();
        if (!os.tmp) {
            std::fprintf(stderr, "Could not allocate temporary picture\n");
            return false;
        }
        os.tmp->format = AV_PIX_FMT_YUV420P;
        os.tmp->width = m_width;
        os.tmp->height = m_height;
        if (av_frame_get_buffer(os.tmp, 32) < 0) {
            std::fprintf(stderr, "Could not allocate temporary picture\n");
            return false;
        }
    }
    // Done only after the encoder is open, because opening it fills in the extra data the muxer
    // needs.
    r = avcodec_parameters_from_context(os.stream->codecpar, c);
    return r >= 0;
}

bool AVI::addAudio()
{
    const AVCodecID id = m_format->oformat->audio_codec;
    OutputStream &os = m_audio;
    const AVCodec *codec = newStream(os, id);
    if (!codec)
        return false;
    AVCodecContext *c = os.codec;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = kAudioBitRate;
    c->sample_rate = kInputRate;
    // The list ends with 0. The first rate stands unless 16000 appears somewhere in the list.
    if (codec->supported_samplerates) {
        c->sample_rate = codec->supported_samplerates[0];
        for (const int *rate = codec->supported_samplerates; *rate; ++rate)
            if (*rate == kInputRate)
                c->sample_rate = kInputRate;
    }
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const AVChannelLayout *layout = &stereo;
    // The list ends with a layout of no channels. Stereo wins wherever it appears; otherwise the
    // first layout offered is taken.
    if (codec->ch_layouts && codec->ch_layouts[0].nb_channels) {
        layout = &codec->ch_layouts[0];
        for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; ++l)
            if (!av_channel_layout_compare(l, &stereo))
                layout = &stereo;
    }
    if (av_channel_layout_copy(&c->ch_layout, layout) < 0)
        return false;
    c->time_base = AVRational{1, c->sample_rate};
    os.stream->time_base = c->time_base;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary *options = nullptr;
    // Lets FFmpeg open an encoder that it marks as experimental.
    av_dict_set(&options, "strict", "experimental", 0);
    int r = avcodec_open2(c, codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&options);
    if (r < 0) {
        std::fprintf(stderr, "Could not open audio codec: %i\n", r);
        return false;
    }
    // frame_size is known only once the encoder is open. An encoder with frames of 1024 samples
    // covers 64 ms at 16 kHz; one that accepts variable sizes gets 640, or 40 ms.
    os.frameSamples = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 640 : c->frame_size;
    // A size of 0 would keep the loop in writeQueuedAudio() running forever.
    if (os.frameSamples <= 0)
        os.frameSamples = 640;

    os.frame = av_frame_alloc();
    os.tmp = av_frame_alloc();
    if (!os.frame || !os.tmp) {
        std::fprintf(stderr, "Error allocating an audio frame\n");
        return false;
    }
    os.frame->format = c->sample_fmt;
    os.frame->sample_rate = c->sample_rate;
    os.frame->nb_samples = os.frameSamples;
    // tmp holds interleaved 16-bit samples. It shares rate, layout and length with the encoder's
    // frame, so the resampler only changes the sample format.
    os.tmp->format = AV_SAMPLE_FMT_S16;
    os.tmp->sample_rate = c->sample_rate;
    os.tmp->nb_samples = os.frameSamples;
    if (av_channel_layout_copy(&os.frame->ch_layout, &c->ch_layout) < 0 ||
        av_channel_layout_copy(&os.tmp->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(os.frame, 0) < 0 ||
        av_frame_get_buffer(os.tmp, 0) < 0) {
        std::fprintf(stderr, "Error allocating an audio buffer\n");
        return false;
    }
    if (swr_alloc_set_opts2(&os.swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &c->ch_layout,
                            AV_SAMPLE_FMT_S16, c->sample_rate, 0, nullptr) < 0 ||
        !os.swr) {
        std::fprintf(stderr, "Could not allocate resampler context\n");
        return false;
    }
    if (swr_init(os.swr) < 0) {
        std::fprintf(stderr, "Failed to initialize the resampling context\n");
        return false;
    }
    r = avcodec_parameters_from_context(os.stream->codecpar, c);
    return r >= 0;
}

// Sends one frame and writes every packet the encoder has ready, which may be none or several. A
// null frame starts the draining, and an end-of-file answer to it is no error.
void AVI::encode(OutputStream &os, AVFrame *frame, const char *what)
{
    int r = avcodec_send_frame(os.codec, frame);
    if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) {
        std::fprintf(stderr, "Error encoding %s frame: %i\n", what, r);
        return;
    }
    for (;;) {
        r = avcodec_receive_packet(os.codec, m_packet);
        // EAGAIN means the encoder wants more input first; EOF means it is fully drained.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0) {
            std::fprintf(stderr, "Error encoding %s frame: %i\n", what, r);
            return;
        }
        if (os.stream == m_video.stream && m_packet->duration == 0)
            m_packet->duration = 1; // one picture of 2/25 s
        // The muxer may have changed the stream's time base while writing the header. With a
        // stream base of 1/12800, picture 3 at 0.24 s gets timestamp 3072.
        av_packet_rescale_ts(m_packet, os.codec->time_base, os.stream->time_base);
        m_packet->stream_index = os.stream->index;
        // Takes over the packet's data and leaves m_packet blank, so the next round can reuse it
        // without an unref. Packets of the two streams are put in time order here.
        r = av_interleaved_write_frame(m_format, m_packet);
        if (r < 0) {
            ++m_writeErrors;
            std::fprintf(stderr, "Error while writing %s frame: %i\n", what, r);
        }
    }
}

void AVI::saveVideo(const unsigned char *yuv420, int size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // `size` may be larger than needed, and the excess is ignored. A 640x480 picture needs 460800
    // bytes.
    if (!m_open || m_finished || !m_haveVideo || !yuv420 || size < m_width * m_height * 3 / 2)
        return;
    OutputStream &os = m_video;
    // The encoder may still hold a reference to the previous picture; this gives the frame its own
    // buffer before it is overwritten.
    if (av_frame_make_writable(os.frame) < 0)
        return;
    AVFrame *target = os.tmp ? os.tmp : os.frame;
    if (os.tmp && av_frame_make_writable(os.tmp) < 0)
        return;
    const int w = m_width, h = m_height;
    // Y, U and V lie one after another without padding: for 640x480 they start at 0, 307200 and
    // 384000.
    const unsigned char *planes[3] = {yuv420, yuv420 + w * h, yuv420 + w * h * 5 / 4};
    const int widths[3] = {w, w / 2, w / 2};
    const int heights[3] = {h, h / 2, h / 2};
    // Copied row by row because the source rows are tightly packed while the frame's rows may be
    // padded.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < heights[p]; ++y)
            std::memcpy(target->data[p] + std::ptrdiff_t(y) * target->linesize[p],
                        planes[p] + std::ptrdiff_t(y) * widths[p], size_t(widths[p]));
    if (os.tmp) {
        if (!os.sws) {
            os.sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, os.codec->pix_fmt, SWS_BICUBIC, nullptr,
                                    nullptr, nullptr);
            if (!os.sws) {
                std::fprintf(stderr, "Could not initialize the conversion context\n");
                return;
            }
        }
        sws_scale(os.sws, os.tmp->data, os.tmp->linesize, 0, h, os.frame->data, os.frame->linesize);
    }
    // Only pictures that get this far advance the count, so a skipped call leaves no gap in time.
    // Picture 25 is shown at 2 s.
    os.frame->pts = os.nextPts++;
    encode(os, os.frame, "video");
}

void AVI::saveAudio(const short *samples, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_finished || !m_haveAudio || !samples || count <= 0)
        return;
    m_queue.insert(m_queue.end(), samples, samples + count);
    writeQueuedAudio();
}

// `taken` marks how far the queue is used, and the front is erased once at the end instead of per
// frame. With 2500 samples queued and frames of 1024, two frames go out and 452 samples wait for
// the next call.
void AVI::writeQueuedAudio()
{
    OutputStream &os = m_audio;
    const int n = os.frameSamples;
    const int channels = os.codec->ch_layout.nb_channels;
    size_t taken = 0;
    while (m_queue.size() - taken >= size_t(n)) {
        if (av_frame_make_writable(os.tmp) < 0 || av_frame_make_writable(os.frame) < 0)
            break;
        // Each mono sample is repeated for every channel: a, b becomes a, a, b, b in stereo.
        auto *dst = reinterpret_cast<int16_t *>(os.tmp->data[0]);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                *dst++ = m_queue[taken + size_t(i)];
        taken += size_t(n);
        os.tmp->pts = os.nextPts;
        os.nextPts += n;

        // The rates are equal, so this is just the resampler's backlog plus n. The encoder's frame
        // has room for n samples per channel, and more must not be converted into it.
        const int64_t out = av_rescale_rnd(swr_get_delay(os.swr, os.codec->sample_rate) + n, os.codec->sample_rate,
                                           os.codec->sample_rate, AV_ROUND_UP);
        if (out > os.frame->nb_samples) {
            std::fprintf(stderr, "Error while converting\n");
            continue;
        }
        const int converted = swr_convert(os.swr, os.frame->data, int(out),
                                          const_cast<const uint8_t **>(os.tmp->data), n);
        if (converted < 0) {
            std::fprintf(stderr, "Error while converting\n");
            continue;
        }
        os.frame->nb_samples = converted;
        // The time base is one sample, so with full frames of 1024 the timestamps run 0, 1024,
        // 2048.
        os.frame->pts = av_rescale_q(os.samplesCount, AVRational{1, os.codec->sample_rate}, os.codec->time_base);
        os.samplesCount += converted;
        if (converted > 0)
            encode(os, os.frame, "audio");
        // Restores the full length, which the capacity check above relies on in the next round.
        os.frame->nb_samples = n;
    }
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(taken));
}

// The order matters: drain the encoders, write the trailer, flush, judge the result, then close
// the handle and free the rest. A writer that never opened returns false without a warning.
bool AVI::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_finished)
        return m_result;
    m_finished = true;
    bool ok = false;
    if (m_open) {
        // Packets the encoders still hold belong to pictures and sound
        // already given; they go into the file before the trailer.
        if (m_haveVideo)
            encode(m_video, nullptr, "video");
        if (m_haveAudio)
            encode(m_audio, nullptr, "audio");
        const int r = av_write_trailer(m_format);
        if (r < 0)
            std::fprintf(stderr, "Error writing the trailer: %s\n", errorText(r).c_str());
        // Trailer bytes may still sit in the I/O buffer. They must go out before the error state
        // is read and the handle closed.
        if (m_io)
            avio_flush(m_io);
        ok = r >= 0 && m_writeErrors == 0 && (!m_io || m_io->error == 0);
    }
    // Closed here rather than in close() because some file systems report a failed write only at
    // this point, and that has to count in the result.
    if (m_fd >= 0) {
        if (::close(m_fd) != 0)
            ok = false;
        m_fd = -1;
    }
    close();
    m_result = ok;
    if (m_open && !ok)
        std::fprintf(stderr, "WARNING: the recording file is incomplete\n");
    m_open = false;
    return ok;
}

// The stream itself belongs to m_format and is not freed here. sws_freeContext cannot clear the
// caller's pointer, so that is done by hand.
void AVI::freeStream(OutputStream &os)
{
    avcodec_free_context(&os.codec);
    av_frame_free(&os.frame);
    av_frame_free(&os.tmp);
    sws_freeContext(os.sws);
    os.sws = nullptr;
    swr_free(&os.swr);
}

// Can run more than once, as after a failed open and again from finish(), because each released
// pointer and the handle are reset.
void AVI::close()
{
    freeStream(m_video);
    freeStream(m_audio);
    if (m_io) {
        // Freed through the context, since FFmpeg may have replaced the buffer given to it;
        // freeing the context does not free the buffer.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_format) {
        m_format->pb = nullptr;
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    av_packet_free(&m_packet);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_queue.clear();
}

// FFmpeg calls this from inside the muxer calls, with m_mutex already held by the method that made
// them. Short writes are continued and interrupted ones repeated.
int AVI::writePacket(void *opaque, uint8_t *buf, int size)
{
    auto *self = static_cast<AVI *>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, buf + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as an I/O error; repeating it could loop without end.
        if (n <= 0) {
            ++self->m_writeErrors;
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        }
        done += int(n);
    }
    return done;
}

// The mp4 muxer needs this to go back and fill in sizes it learns only later.
int64_t AVI::seekFile(void *opaque, int64_t offset, int whence)
{
    auto *self = static_cast<AVI *>(opaque);
    // A query for the file size: measures the end, then returns to the old position so that the
    // next write lands where it should.
    if (whence & AVSEEK_SIZE) {
        const off_t here = ::lseek(self->m_fd, 0, SEEK_CUR);
        const off_t end = ::lseek(self->m_fd, 0, SEEK_END);
        if (here < 0 || end < 0 || ::lseek(self->m_fd, here, SEEK_SET) < 0)
            return AVERROR(errno);
        return end;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek, so it is masked out.
    const off_t r = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}
