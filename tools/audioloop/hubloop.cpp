// hubloop: one engine with the real audio hub whose own speech packets come
// straight back to it as a member's: capture, coding, message 18, the
// member's jitter buffer and decoder, mixing and playback, without a
// network. Shows the audio path and its devices apart from the conference.
//
//   hubloop [--audio-in NAME] [--audio-out NAME] [--run-ms N] [--trace PATH]
//           [--far-end SPEECH.wav]
// An empty or missing name is the system default device. Prints the engine's
// events, "audio running" once both directions run, and ends after --run-ms
// (without it, at the end of standard input); --trace writes the audio
// paths' timings of every block to PATH at the end.
//
// --far-end: instead of its own packets the member sends this speech, over
// and over, coded in real time, and what the hub sends is decoded and
// measured: with a microphone that hears the loudspeaker, the echo the
// canceller and the preprocessor leave is printed at the end
// (echo_in_rms, echo_out_rms, echo_reduction_db, from the sixth second on).

#include "audio/AudioFactory.h"
#include "audio/AudioTrace.h"
#include "engine/Ckorvan.h"
#include "tools/audioloop/analysis.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ServiceDoubles.h"

#include <QCoreApplication>
#include <QTimer>

#include <speex/speex.h>
#include <speex/speex_resampler.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

using namespace testsupport;

namespace {

constexpr int kLoopSlot = 1;
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The capture thread's message 18, delivered as the dispatcher delivers a
// member's: payload length from the message length, stamp from bytes 10-11.
void loopBack(const char *message, int length)
{
    if (length <= 12 || static_cast<unsigned char>(message[0]) != 18)
        return;
    if (std::shared_ptr<IAudioReceiver> r = SoundOut.get(kLoopSlot)) {
        const auto *m = reinterpret_cast<const unsigned char *>(message);
        const unsigned short stamp = static_cast<unsigned short>(m[10] | m[11] << 8);
        r->AddBuffer(const_cast<unsigned char *>(m + 12), length - 12, stamp);
    }
}

// The far end: speech coded in real time into the member's decoder, and the
// hub's own packets decoded and measured.
class FarEnd
{
public:
    bool load(const std::string &path)
    {
        std::vector<std::vector<int16_t>> channels;
        int rate = 0;
        std::string error;
        if (!audioloop::readPcm(path, channels, rate, error) || channels.empty()) {
            std::fprintf(stderr, "hubloop: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        std::vector<int16_t> &x = channels[0];
        if (rate != 16000) {
            int err = 0;
            SpeexResamplerState *r = speex_resampler_init(1, spx_uint32_t(rate), 16000, 5, &err);
            std::vector<int16_t> y(x.size() * 16000 / size_t(rate) + 640);
            spx_uint32_t inLen = spx_uint32_t(x.size()), outLen = spx_uint32_t(y.size());
            speex_resampler_process_int(r, 0, x.data(), &inLen, y.data(), &outLen);
            speex_resampler_destroy(r);
            y.resize(outLen);
            x.swap(y);
        }
        x.resize(x.size() / 640 * 640);
        m_speech = x;
        return !m_speech.empty();
    }

    // Codes 40 ms of speech every 40 ms into the member's decoder until stopped.
    void start()
    {
        m_thread = std::thread([this] {
            void *enc = speex_encoder_init(&speex_wb_mode);
            SpeexBits bits;
            speex_bits_init(&bits);
            auto next = std::chrono::steady_clock::now();
            for (unsigned n = 0; !m_stop; ++n) {
                std::this_thread::sleep_until(next);
                next += std::chrono::milliseconds(40);
                short block[640];
                const size_t at = (size_t(n) * 640) % m_speech.size();
                std::copy(m_speech.begin() + long(at), m_speech.begin() + long(at) + 640, block);
                if (m_measuring) {
                    add(m_inEnergy, energy(block));
                    m_inBlocks++;
                }
                speex_bits_reset(&bits);
                speex_encode_int(enc, block, &bits);
                speex_encode_int(enc, block + 320, &bits);
                char packet[2000];
                const int len = speex_bits_write(&bits, packet, sizeof packet);
                if (std::shared_ptr<IAudioReceiver> r = SoundOut.get(kLoopSlot))
                    r->AddBuffer(reinterpret_cast<unsigned char *>(packet), len, static_cast<unsigned short>(40 * n));
            }
            speex_bits_destroy(&bits);
            speex_encoder_destroy(enc);
        });
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void measure(bool on) { m_measuring = on; }

    // The hub's message 18 (capture thread).
    void sent(const char *message, int length)
    {
        if (length <= 12 || static_cast<unsigned char>(message[0]) != 18 || !m_measuring)
            return;
        if (!m_decoder)
            m_decoder = speex_decoder_init(&speex_wb_mode), speex_bits_init(&m_bits);
        speex_bits_read_from(&m_bits, message + 12, length - 12);
        short block[640] = {};
        speex_decode_int(m_decoder, &m_bits, block);
        speex_decode_int(m_decoder, &m_bits, block + 320);
        add(m_outEnergy, energy(block));
        m_outBlocks++;
    }

    void report() const
    {
        const double in = std::sqrt(m_inEnergy.load() / std::max(1.0, double(m_inBlocks.load())) / 640.0);
        const double out = std::sqrt(m_outEnergy.load() / std::max(1.0, double(m_outBlocks.load())) / 640.0);
        std::printf("echo_in_rms %.1f\necho_out_rms %.1f\necho_reduction_db %.1f\n", in, out,
                    20.0 * std::log10(std::max(in, 1e-3) / std::max(out, 1e-3)));
    }

private:
    static void add(std::atomic<double> &sum, double v)
    {
        double old = sum.load();
        while (!sum.compare_exchange_weak(old, old + v)) {
        }
    }

    static double energy(const short *b)
    {
        double e = 0;
        for (int i = 0; i < 640; ++i)
            e += double(b[i]) * b[i];
        return e;
    }

    std::vector<int16_t> m_speech;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_measuring{false};
    std::atomic<double> m_inEnergy{0.0};
    std::atomic<double> m_outEnergy{0.0};
    std::atomic<long> m_inBlocks{0};
    std::atomic<long> m_outBlocks{0};
    void *m_decoder = nullptr; // capture thread
    SpeexBits m_bits;
};

FarEnd g_farEnd;

void farEndSent(const char *message, int length)
{
    g_farEnd.sent(message, length);
}

int usage()
{
    std::fprintf(stderr, "usage: hubloop [--audio-in NAME] [--audio-out NAME] [--run-ms N] [--trace PATH] "
                         "[--far-end SPEECH.wav]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString in, out;
    std::string trace, farEnd;
    int runMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--audio-in")
            in = QString::fromLocal8Bit(v);
        else if (a == "--audio-out")
            out = QString::fromLocal8Bit(v);
        else if (a == "--run-ms")
            runMs = std::atoi(v);
        else if (a == "--trace")
            trace = v;
        else if (a == "--far-end")
            farEnd = v;
        else
            return usage();
    }

    if (!farEnd.empty() && !g_farEnd.load(farEnd))
        return 2;
    ScopedServices services;
    ServiceFactory factory = serviceFactory();
    addAudioServices(factory);
    setServiceFactory(factory);

    RecordingFront front("Loop/loop@example.org");
    m_korvan = &front;
    IAudioHub *hub = g_audioIO;
    if (!hub || !hub->hubObject()) {
        std::fprintf(stderr, "hubloop: no audio hub\n");
        return 1;
    }
    SoundOut.set(kLoopSlot, factory.createAudioReceiver(&front, kLoopSlot));
    setAudioSender(farEnd.empty() ? &loopBack : &farEndSent);

    bool announced = false;
    auto running = [&] {
        if (!announced && hub->isInRunning() && hub->isOutRunning()) {
            announced = true;
            hub->setSendingFlag(true);
            if (!farEnd.empty()) {
                g_farEnd.start();
                // The canceller needs a few seconds to learn the echo.
                QTimer::singleShot(5000, [] { g_farEnd.measure(true); });
            }
            say("audio running in: " + hub->currentInDeviceName().toStdString()
                + " out: " + hub->currentOutDeviceName().toStdString());
        }
    };
    QTimer poll;
    std::size_t printed = 0;
    // SIGINT and SIGTERM end the run as its end would (the trace is written).
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (g_stop)
            QCoreApplication::quit();
        const auto events = front.events();
        for (; printed < events.size(); ++printed) {
            std::string line = "event " + events[printed].name;
            for (const auto &arg : events[printed].args)
                line += " " + arg;
            say(line);
        }
        running();
    });
    poll.start(20);
    if (!trace.empty())
        audiotrace::start(1 << 19);
    front.startAudio(in, out);
    if (runMs > 0)
        QTimer::singleShot(runMs, &app, [] { QCoreApplication::quit(); });
    else {
        std::thread input([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
        });
        input.detach();
    }

    const int rc = app.exec();
    g_farEnd.stop();
    setAudioSender(nullptr);
    if (!farEnd.empty())
        g_farEnd.report();
    front.stopAudio();
    audiotrace::stop();
    if (!trace.empty() && !audiotrace::write(trace))
        std::fprintf(stderr, "hubloop: cannot write %s\n", trace.c_str());
    SoundOut.clear();
    say("stopped");
    std::fflush(stdout);
    std::_Exit(rc); // skips the audio backend's static teardown and the blocked input thread
}
