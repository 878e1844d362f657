/*
 * Plays a media file with sound and pictures. One thread splits the file into packets, a second
 * decodes the pictures and a third makes each picture current at its time, while sound is decoded
 * on the caller's thread inside getAudioFrame. Pictures pass from the video queue through a
 * one-picture slot to the current picture, which getVideoFrame copies out. The flags quit, pause
 * and seekRequest steer the threads, and a null packet in a queue tells its decoder to drop what
 * it holds from before a seek. A file counts as open only when both decoders work.
 */
#include "mp4file.h"
#include "FfmpegLog.h"

#include "audio/g722.h"
#include "avmux_def.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Above either limit the demultiplexer stops reading. The check comes before a read, so a queue
// can pass its limit by one packet.
constexpr int64_t kSoundQueueBytes = 81920;
constexpr int64_t kVideoQueueBytes = 1310720;
// 288000 bytes are 144000 samples of 16 bits, which is 9 seconds at the 16 kHz decodeSound
// produces.
constexpr int kSoundBufferBytes = 288000;
constexpr int kSoundBufferSamples = kSoundBufferBytes / 2;
// The constructor returns once the demultiplexing thread has opened the file
// (or given up), so that the caller's size query sees the outcome even on a
// loaded machine; a file that takes longer than this counts as unplayable.
constexpr int kOpenWaitMs = 5000;
constexpr int kSoundWaitMs = 20; // the playback thread never waits longer for a packet
constexpr size_t kPathLimit = 1023;

// A packet queue bounded by its owner; a null packet is the flush marker
// queued after a seek.
class PacketQueue
{
public:
    ~PacketQueue() { clear(); }

    // Takes over the packet: from here on the queue frees it in clear(), or whoever gets it does.
    void put(AVPacket *packet)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_packets.push_back(packet);
            // Only payload bytes count, so a flush marker adds nothing to the fill level.
            if (packet)
                m_bytes += packet->size;
        }
        m_cv.notify_one();
    }
    // 1 with a packet (null = flush), 0 when none came within `timeoutMs`
    // (negative: no limit), -1 on quit.
    int get(AVPacket **out, const std::atomic<bool> &quit, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto ready = [&] { return !m_packets.empty() || quit; };
        if (timeoutMs < 0)
            m_cv.wait(lock, ready);
        else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return 0;
        // Quit wins over packets still waiting; those are freed with the queue.
        if (quit)
            return -1;
        *out = m_packets.front();
        m_packets.pop_front();
        if (*out)
            m_bytes -= (*out)->size;
        return 1;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Flush markers need no test here, since av_packet_free accepts a pointer to null.
        for (AVPacket *p : m_packets)
            av_packet_free(&p);
        m_packets.clear();
        m_bytes = 0;
    }
    int64_t bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    void wake() { m_cv.notify_all(); }

private:
    std::mutex m_mutex; // guards m_packets and m_bytes
    std::condition_variable m_cv;
    std::deque<AVPacket *> m_packets;
    int64_t m_bytes = 0;
};

void defaultSend(const unsigned char *message, int length) { send_data(message, length, false, false); }

} // namespace

// The format context and the decoders have no lock. demux() sets them up before it starts the
// video thread and sets `opened`; after that the video decoder belongs to the video thread and the
// sound decoder to the thread that calls getAudioFrame.
struct mp4file::State {
    std::string path;
    SendFunction send;

    std::atomic<bool> quit{false};
    std::atomic<bool> pause{false};
    std::atomic<bool> opened{false}; // both decoders run; the fields up to `duration` are fixed

    std::mutex openMutex; // guards openDone
    std::condition_variable openCv;
    bool openDone = false;

    AVFormatContext *format = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext *videoDec = nullptr;
    AVCodecContext *audioDec = nullptr;
    AVRational videoTimeBase{1, 1};
    int width = 0;  // delivered picture size: the decoder's, made even
    int height = 0;
    double durationMs = 0;

    PacketQueue videoQueue;
    PacketQueue audioQueue;

    std::mutex seekMutex; // guards seekFlags and seekPos while seekRequest is set
    // Set by setTime after the two fields below are filled in, and cleared by demux() once the
    // seek is handled. A further setTime in between is ignored.
    std::atomic<bool> seekRequest{false};
    int seekFlags = 0;
    int64_t seekPos = 0; // microseconds

    std::mutex pauseMutex; // guards the pause clock's fields
    // The pause state at the last reading of the clock; pauseClock() compares it with `pause` to
    // find a change.
    bool lastPause = false;
    int64_t pauseStart = 0;
    int64_t pausedTotal = 0;

    std::mutex clockMutex; // guards the picture timing
    // Time at which the next picture is due, in seconds of the pause clock. It grows by picture
    // delays and not by measured time, so late wake-ups do not add up.
    double frameTimer = 0;
    double lastPts = 0;
    // 0.04 s, 25 pictures per second, holds until two pictures give a real distance.
    double lastDelay = 0.04;
    // The pts of the current picture and the pause clock's time when it was taken; masterClock()
    // counts on from this pair.
    double currentPts = 0;
    int64_t currentPtsTime = 0;

    std::mutex slotMutex; // guards the slot, the current picture and newFrame
    std::condition_variable slotCv;
    std::vector<uint8_t> slot; // the decoded picture waiting for its time
    double slotPts = 0;
    bool slotFull = false;
    std::vector<uint8_t> current; // the picture that is current
    bool newFrame = false;
    std::vector<uint8_t> out; // the copy target of getVideoFrame

    // Sound decoding: the caller's thread only.
    AVFrame *soundFrame = nullptr;
    SwrContext *swr = nullptr;
    AVChannelLayout swrLayout{};
    int swrRate = 0;
    int swrFormat = -1;
    std::vector<uint8_t> soundBuffer;
    // Bytes decoded into soundBuffer and bytes already handed out. The next decodeSound call is
    // due when soundPos reaches soundSize.
    int soundSize = 0;
    int soundPos = 0;
    // The encoder's state carries over from block to block, so the blocks have to be encoded in
    // order and by one thread.
    g722_state g722{};
    uint16_t sequence = 0;

    std::thread demuxThread;
    std::thread videoThread; // started by the demultiplexing thread
    std::thread timerThread;
    std::mutex sleepMutex;
    std::condition_variable sleepCv; // woken on quit

    // Sleeps `ms` unless the player quits meanwhile; false on quit.
    bool sleepFor(int ms)
    {
        std::unique_lock<std::mutex> lock(sleepMutex);
        return !sleepCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return quit.load(); });
    }

    void stop()
    {
        {
            // With quit set under the mutex, sleepFor cannot test the flag, miss the change and
            // then sleep through the notification.
            std::lock_guard<std::mutex> lock(sleepMutex);
            quit = true;
        }
        sleepCv.notify_all();
        videoQueue.wake();
        audioQueue.wake();
        {
            // The empty locked section lets a queuePicture that has just tested quit reach its
            // wait first, so that the notification below wakes it.
            std::lock_guard<std::mutex> lock(slotMutex);
        }
        slotCv.notify_all();
    }

    void finishOpen(bool ok)
    {
        // Set before openDone, so a constructor woken by openDone already sees the outcome.
        opened = ok;
        {
            std::lock_guard<std::mutex> lock(openMutex);
            openDone = true;
        }
        openCv.notify_all();
    }

    // Microseconds of the clock that stands still while paused.
    int64_t pauseClock()
    {
        // A change of `pause` takes effect at the first reading after it. Example: paused at 5 s
        // and resumed at 8 s, pausedTotal becomes 3 s, and a reading at 9 s gives 6 s.
        std::lock_guard<std::mutex> lock(pauseMutex);
        const int64_t now = av_gettime_relative();
        const bool p = pause;
        if (p != lastPause) {
            if (p)
                pauseStart = now;
            else
                pausedTotal += now - pauseStart;
            lastPause = p;
        }
        return p ? pauseStart : now - pausedTotal;
    }

    // Playing time in seconds. With a picture of pts 2.0 that became current 30 ms ago it gives
    // 2.03. Before the first picture it counts from 0, starting at the opening of the file.
    double masterClock()
    {
        // Read before clockMutex is taken, so pauseMutex and clockMutex are never held together
        // here.
        const int64_t now = pauseClock();
        std::lock_guard<std::mutex> lock(clockMutex);
        return currentPts + double(now - currentPtsTime) / 1e6;
    }

    // With no known duration durationMs is 0, and the clock is past the end from the start.
    bool pastEnd() { return masterClock() * 1000.0 >= durationMs; }

    bool openDecoder(int index, AVCodecContext **dec);
    void demux();
    void decodeVideo();
    bool queuePicture(const AVFrame *frame, double pts, std::vector<uint8_t> &staging, SwsContext **sws);
    void refresh();
    int decodeSound();
};

// Opens a decoder for one stream and stores it in `dec` only on success. After a failure `dec`
// keeps its null and the half-made context is freed here.
bool mp4file::State::openDecoder(int index, AVCodecContext **dec)
{
    const AVCodecParameters *par = format->streams[index]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext *c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c || avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
        std::fprintf(stderr, "Unsupported codec!\n");
        avcodec_free_context(&c);
        return false;
    }
    c->pkt_timebase = format->streams[index]->time_base;
    *dec = c;
    return true;
}

void mp4file::State::demux()
{
    format = avformat_alloc_context();
    if (!format) {
        finishOpen(false);
        quit = true;
        return;
    }
    // FFmpeg calls this during blocking reads; a 1 makes it give up, so the join in the destructor
    // does not wait for slow input.
    format->interrupt_callback.callback = [](void *self) -> int {
        return static_cast<State *>(self)->quit.load() ? 1 : 0;
    };
    format->interrupt_callback.opaque = this;
    // On failure FFmpeg frees the context itself and sets `format` to null, which the close call
    // in the destructor accepts.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        std::fprintf(stderr, "Unable to open I/O for %s\n", path.c_str());
        finishOpen(false);
        quit = true;
        return;
    }
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    if (ok) {
        av_dump_format(format, 0, path.c_str(), 0);
        int video = -1, sound = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVStream *st = format->streams[i];
            const AVMediaType type = st->codecpar->codec_type;
            // The first stream of each kind is taken. A cover picture is stored as a video stream
            // too and is passed over.
            if (type == AVMEDIA_TYPE_VIDEO && video < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
                video = int(i);
            if (type == AVMEDIA_TYPE_AUDIO && sound < 0)
                sound = int(i);
        }
        if (sound >= 0 && openDecoder(sound, &audioDec))
            audioIndex = sound;
        if (video >= 0 && openDecoder(video, &videoDec)) {
            // I420 has one colour sample for 2x2 pixels, so both sides are made even: 1281x721 is
            // delivered as 1280x720.
            width = videoDec->width & ~1;
            height = videoDec->height & ~1;
            if (width < 2 || height < 2 || int64_t(width) * height > kMaxPixels) {
                std::fprintf(stderr, "%s: picture size %dx%d cannot be played\n", path.c_str(), videoDec->width,
                             videoDec->height);
                avcodec_free_context(&videoDec);
            } else {
                videoIndex = video;
                videoTimeBase = format->streams[video]->time_base;
            }
        }
        // Both streams are required; a file with only sound or only pictures is refused.
        if (videoIndex < 0 || audioIndex < 0) {
            std::fprintf(stderr, "%s: could not open codecs\n", path.c_str());
            ok = false;
        }
    }
    if (ok) {
        // The duration comes in microseconds and is kept in milliseconds: 2500000 becomes 2500.
        durationMs = format->duration == AV_NOPTS_VALUE ? 0.0 : double(format->duration) / 1000.0;
        const int64_t now = pauseClock();
        {
            std::lock_guard<std::mutex> lock(clockMutex);
            frameTimer = double(now) / 1e6;
            lastDelay = 0.04;
            currentPtsTime = now;
        }
        // Must have its full size before `opened` is set, because decodeSound writes into it
        // without checking.
        soundBuffer.assign(kSoundBufferBytes, 0);
        try {
            videoThread = std::thread([this] { decodeVideo(); });
        } catch (const std::system_error &) {
            ok = false;
        }
    }
    finishOpen(ok);
    if (!ok) {
        quit = true;
        return;
    }

    AVPacket *packet = av_packet_alloc();
    while (!quit && packet) {
        // Handled before the pause test, so a seek is also carried out while the player is paused.
        if (seekRequest) {
            int index = videoIndex;
            int64_t target;
            int flags;
            {
                std::lock_guard<std::mutex> lock(seekMutex);
                // From microseconds to the video stream's time base: with a base of 1/12800, 2 s
                // become 25600.
                target = av_rescale_q(seekPos, AV_TIME_BASE_Q, format->streams[index]->time_base);
                flags = seekFlags;
            }
            // Forward without a key picture after the target: the one before it.
            if (av_seek_frame(format, index, target, flags) < 0 &&
                (flags & AVSEEK_FLAG_BACKWARD || av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) < 0)) {
                std::fprintf(stderr, "%s: error while seeking\n", path.c_str());
            } else {
                // Old packets go first and the marker follows. Only this thread fills the queues,
                // so each decoder meets the marker before any packet from the new position.
                audioQueue.clear();
                audioQueue.put(nullptr);
                videoQueue.clear();
                videoQueue.put(nullptr);
            }
            // Cleared after a failed seek too; otherwise the loop would try it again and again and
            // setTime would stay blocked.
            seekRequest = false;
        }
        if (pause) {
            sleepFor(100);
            continue;
        }
        if (audioQueue.bytes() > kSoundQueueBytes || videoQueue.bytes() > kVideoQueueBytes) {
            sleepFor(10);
            continue;
        }
        if (av_read_frame(format, packet) < 0) {
            if (format->pb && format->pb->error)
                break;
            sleepFor(100); // the end: a later seek may go on
            continue;
        }
        if (packet->stream_index == videoIndex || packet->stream_index == audioIndex) {
            // The queue gets a packet of its own, because `packet` is emptied and used again for
            // the next read.
            AVPacket *copy = av_packet_clone(packet);
            if (copy)
                (packet->stream_index == videoIndex ? videoQueue : audioQueue).put(copy);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Reached on quit and after a read error. In the second case this ends the other threads as
    // well, and the player's methods report that it has ended.
    stop();
}

// Takes packets from the video queue, decodes them and passes each picture to queuePicture, which
// blocks while the slot is full. That wait keeps decoding at most one finished picture ahead of
// the slot.
void mp4file::State::decodeVideo()
{
    AVFrame *frame = av_frame_alloc();
    SwsContext *sws = nullptr;
    std::vector<uint8_t> staging;
    double videoClock = 0;
    const AVRational rate = av_guess_frame_rate(format, format->streams[videoIndex], nullptr);
    // Seconds per picture, used where a picture has no time of its own; 0.04 stands in for an
    // unknown rate.
    const double frameDelay = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    while (frame && !quit) {
        if (pause) {
            sleepFor(100);
            continue;
        }
        AVPacket *packet = nullptr;
        if (videoQueue.get(&packet, quit, -1) < 0)
            break;
        // A seek has happened: the reference pictures from the old position must not be used for
        // the new one.
        if (!packet) {
            avcodec_flush_buffers(videoDec);
            continue;
        }
        avcodec_send_packet(videoDec, packet); // a damaged packet is dropped by the decoder
        av_packet_free(&packet);
        bool more = true;
        // One packet may give no picture or several, so the decoder is emptied before the next
        // packet is sent.
        while (more && avcodec_receive_frame(videoDec, frame) == 0) {
            const int64_t ts = frame->best_effort_timestamp;
            double pts = ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * av_q2d(videoTimeBase);
            // A time of 0 is treated like a missing one and replaced by the running clock.
            if (pts != 0)
                videoClock = pts;
            else
                pts = videoClock;
            // Predicts the next picture's time. At 0.04 s per picture a repeat_pict of 1 adds half
            // a picture, which makes 0.06 s.
            videoClock += frameDelay + frame->repeat_pict * frameDelay * 0.5;
            more = queuePicture(frame, pts, staging, &sws);
            av_frame_unref(frame);
        }
        if (!more)
            break;
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
}

// Converts the decoded picture to I420 of the delivered size (other pixel
// formats and sizes are converted, odd edges cropped) and puts it into the
// slot once the slot is free.
bool mp4file::State::queuePicture(const AVFrame *frame, double pts, std::vector<uint8_t> &staging, SwsContext **sws)
{
    const size_t ySize = size_t(width) * size_t(height);
    staging.resize(ySize * 3 / 2);
    // The Y, U and V planes lie one behind the other. For 1280x720 Y has 921600 bytes, U starts at
    // 921600, V at 1152000, and the whole picture takes 1382400.
    uint8_t *dst[3] = {staging.data(), staging.data() + ySize, staging.data() + ySize * 5 / 4};
    const int dstStride[3] = {width, width / 2, width / 2};
    // Full-range (JPEG) pictures go through the scaler, which maps them to video range.
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P;
    // One extra column or row is allowed, since the delivered size is the decoder's rounded down
    // to even; the plain copy leaves it out.
    if (planar420 && frame->width >= width && frame->height >= height && frame->width <= width + 1 &&
        frame->height <= height + 1) {
        for (int p = 0; p < 3; ++p) {
            const int rows = p ? height / 2 : height;
            const int cols = p ? width / 2 : width;
            // Copied row by row, because a decoder's rows can be longer in memory than the picture
            // is wide.
            for (int y = 0; y < rows; ++y)
                std::memcpy(dst[p] + std::ptrdiff_t(y) * dstStride[p],
                            frame->data[p] + std::ptrdiff_t(y) * frame->linesize[p], size_t(cols));
        }
    } else {
        *sws = sws_getCachedContext(*sws, frame->width, frame->height, AVPixelFormat(frame->format), width, height,
                                    AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!*sws)
            return true; // this picture is dropped; the next may convert
        sws_scale(*sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    }
    std::unique_lock<std::mutex> lock(slotMutex);
    slotCv.wait(lock, [this] { return !slotFull || quit; });
    if (quit)
        return false;
    // Swapped and not copied: the caller's staging vector gets the slot's old memory for its next
    // picture.
    slot.swap(staging);
    slotPts = pts;
    slotFull = true;
    return true;
}

// Timer loop: makes the waiting picture current, then sleeps until the next one is due. The
// current picture's pts also sets the master clock.
void mp4file::State::refresh()
{
    int next = 40;
    while (sleepFor(next)) {
        if (!opened || pause) {
            next = opened ? 10 : 100;
            continue;
        }
        double pts;
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            if (!slotFull) {
                // No picture is ready yet; looking again after 1 ms keeps the delay small when one
                // arrives.
                next = 1;
                continue;
            }
            // The lock can be released until the swap below, because only this thread empties a
            // full slot.
            pts = slotPts;
        }
        const int64_t now = pauseClock();
        double actual;
        {
            std::lock_guard<std::mutex> lock(clockMutex);
            currentPts = pts;
            currentPtsTime = now;
            double delay = pts - lastPts;
            // A step backwards or of a second and more comes from a seek or bad times, so the
            // previous distance is used again.
            if (delay <= 0 || delay >= 1.0)
                delay = lastDelay;
            lastDelay = delay;
            lastPts = pts;
            frameTimer += delay;
            // With frameTimer at 10.04 and the clock at 10.01 the sleep is 30 ms. When the
            // pictures are late it is 10 ms, so they catch up without being dropped here.
            actual = std::max(frameTimer - double(now) / 1e6, 0.01);
        }
        next = int(std::lround(actual * 1000.0));
        {
            std::lock_guard<std::mutex> lock(slotMutex);
            current.swap(slot);
            // Setting it again before getVideoFrame has been called means that the earlier picture
            // is never fetched.
            newFrame = true;
            slotFull = false;
        }
        slotCv.notify_all();
    }
}

// Decodes sound into the sound buffer; the bytes written, or -1.
int mp4file::State::decodeSound()
{
    // The limit counts rounds of the loop, so a run of data that yields no sound cannot hold the
    // caller forever.
    for (int packets = 0; packets < 64; ++packets) {
        if (pause || quit)
            return -1;
        int r = avcodec_receive_frame(audioDec, soundFrame);
        if (r == 0) {
            AVFrame *f = soundFrame;
            // The resampler is built for one input format and is made anew when rate, sample
            // format or channel layout changes in the stream.
            if (!swr || swrRate != f->sample_rate || swrFormat != f->format ||
                av_channel_layout_compare(&swrLayout, &f->ch_layout)) {
                swr_free(&swr);
                AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 16000, &f->ch_layout,
                                        AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                    swr_init(swr) < 0) {
                    swr_free(&swr);
                    av_frame_unref(soundFrame);
                    return -1;
                }
                av_channel_layout_uninit(&swrLayout);
                av_channel_layout_copy(&swrLayout, &f->ch_layout);
                swrRate = f->sample_rate;
                swrFormat = f->format;
            }
            uint8_t *outPlanes[1] = {soundBuffer.data()};
            // Returns samples per channel. Mono with 16 bits makes that two bytes each, so 320
            // samples are reported as 640 bytes.
            const int n = swr_convert(swr, outPlanes, kSoundBufferSamples,
                                      const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
            av_frame_unref(soundFrame);
            if (n > 0)
                return n * 2;
            continue;
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
            return -1;
        // After its end a decoder accepts no packets until it is flushed.
        if (r == AVERROR_EOF)
            avcodec_flush_buffers(audioDec);
        AVPacket *packet = nullptr;
        if (audioQueue.get(&packet, quit, kSoundWaitMs) <= 0)
            return -1;
        if (!packet) {
            avcodec_flush_buffers(audioDec);
            continue;
        }
        avcodec_send_packet(audioDec, packet); // undecodable data is dropped
        av_packet_free(&packet);
    }
    return -1;
}

mp4file::mp4file(const char *path, SendFunction send) : m(std::make_unique<State>())
{
    recording::routeFfmpegLog();
    // An empty path is not refused here; opening it is left to demux().
    m->path = path ? std::string(path).substr(0, kPathLimit) : std::string();
    m->send = send ? std::move(send) : SendFunction(defaultSend);
    g722_reset_encoder(&m->g722);
    m->sequence = 0;
    m->soundFrame = av_frame_alloc();
    m->out.assign(kPictureBytes, 0);
    try {
        m->demuxThread = std::thread([s = m.get()] { s->demux(); });
    } catch (const std::system_error &) {
        // Without the state every method returns its "not playing" result, which is why they all
        // test `m` first.
        m.reset();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m->openMutex);
        // The predicate also covers an opening that finished before this wait began.
        m->openCv.wait_for(lock, std::chrono::milliseconds(kOpenWaitMs), [this] { return m->openDone; });
    }
    try {
        m->timerThread = std::thread([s = m.get()] { s->refresh(); });
    } catch (const std::system_error &) {
        m->stop();
    }
}

// No other thread may still be inside a method of this object, as the state is destroyed here.
mp4file::~mp4file()
{
    if (!m)
        return;
    m->stop();
    // The demultiplexing thread is joined first because it starts videoThread; only after that is
    // it certain whether there is one to join. The decoders are freed when no thread uses them any
    // more.
    if (m->demuxThread.joinable())
        m->demuxThread.join();
    if (m->videoThread.joinable())
        m->videoThread.join();
    if (m->timerThread.joinable())
        m->timerThread.join();
    avcodec_free_context(&m->videoDec);
    avcodec_free_context(&m->audioDec);
    avformat_close_input(&m->format);
    av_frame_free(&m->soundFrame);
    swr_free(&m->swr);
    av_channel_layout_uninit(&m->swrLayout);
}

// Adds one block to `mix` and sends the same sound as two G.722 messages. Returns 1 for a block, 0
// while paused and -1 when not playing. `mix` must hold kBlockSamples values set by the caller,
// since the samples are added without clipping.
int mp4file::getAudioFrame(int *mix)
{
    if (!m || m->quit || !m->opened || m->pastEnd())
        return -1;
    if (m->pause)
        return 0;
    short block[kBlockSamples];
    auto *bytes = reinterpret_cast<uint8_t *>(block);
    int got = 0;
    // Decoded pieces rarely match the block length, so a block may take the rest of one piece and
    // the start of the next.
    while (got < int(sizeof block)) {
        if (m->soundPos >= m->soundSize) {
            const int n = m->decodeSound();
            if (n > 0) {
                m->soundSize = n;
            } else {
                std::memset(m->soundBuffer.data(), 0, 1024); // undecodable or late sound: silence
                // 1024 bytes are 512 samples, or 32 ms of silence, before decoding is tried again.
                m->soundSize = 1024;
            }
            m->soundPos = 0;
        }
        const int take = std::min(int(sizeof block) - got, m->soundSize - m->soundPos);
        std::memcpy(bytes + got, m->soundBuffer.data() + m->soundPos, size_t(take));
        got += take;
        m->soundPos += take;
    }
    for (int i = 0; i < kBlockSamples; ++i)
        mix[i] += block[i];

    // G.722 packs two samples into one byte, so half a block of kBlockSamples / 2 samples needs
    // kBlockSamples / 4 bytes behind the header.
    unsigned char message[kExtraDataSize + kBlockSamples / 4];
    for (int half = 0; half < 2; ++half) {
        const long n = g722_encode(block + half * (kBlockSamples / 2), message + kExtraDataSize, kBlockSamples / 2,
                                   &m->g722);
        ExtraDataType h;
        h.type = msg::kG722;
        h.word4 = crc_of_num(0);
        // Sequence in the upper 16 bits, payload length in the lower: sequence 20 with 160 bytes
        // gives 1310880.
        h.word8 = uint32_t(m->sequence) * 65536u + uint32_t(n);
        writeExtraData(h, message);
        m->send(message, int(n) + kExtraDataSize);
        // Moves on by 20 for each message and wraps at 16 bits: 65520 is followed by 4.
        m->sequence = uint16_t(m->sequence + 20);
    }
    return 1;
}

// Returns 1 with a new picture, 0 when there is none since the last call, -1 when not playing. The
// memory stays the player's, and the next call that returns 1 overwrites it.
int mp4file::getVideoFrame(unsigned char **out)
{
    if (!m || m->quit || !m->opened || m->pastEnd())
        return -1;
    std::lock_guard<std::mutex> lock(m->slotMutex);
    if (!m->newFrame || m->current.empty())
        return 0;
    m->newFrame = false;
    // Copied under the lock, so the timer thread cannot swap the picture away halfway through.
    std::memcpy(m->out.data(), m->current.data(), std::min(m->current.size(), m->out.size()));
    *out = m->out.data();
    return 1;
}

bool mp4file::getVideoSize(SIZE &size)
{
    if (!m || m->quit || !m->opened)
        return false;
    size.width = m->width;
    size.height = m->height;
    return true;
}

bool mp4file::getVideoSize(int *width, int *height)
{
    SIZE s;
    if (!getVideoSize(s))
        return false;
    if (width)
        *width = int(s.width);
    if (height)
        *height = int(s.height);
    return true;
}

double mp4file::getDuration() const
{
    if (!m || m->quit || !m->opened)
        return 0;
    return m->durationMs;
}

double mp4file::getTime()
{
    if (!m || m->quit || !m->opened)
        return 0;
    return m->masterClock() * 1000.0;
}

// Only leaves a request for demux(); 1500 ms are stored as 1500000 microseconds. A target before
// the current time searches backwards for a key picture, any other forwards.
void mp4file::setTime(double ms)
{
    if (!m || !m->opened || m->seekRequest)
        return;
    {
        std::lock_guard<std::mutex> lock(m->seekMutex);
        m->seekPos = int64_t(ms * 1000.0);
        m->seekFlags = ms < m->masterClock() * 1000.0 ? AVSEEK_FLAG_BACKWARD : 0;
    }
    // Set last, because demux() reads the position and the direction as soon as it sees the flag.
    m->seekRequest = true;
}

// Sets a flag that the threads look at between their steps, so a picture already being decoded is
// still finished.
void mp4file::Pause()
{
    if (m)
        m->pause = true;
}

void mp4file::Resume()
{
    if (m)
        m->pause = false;
}
