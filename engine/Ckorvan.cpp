#include "Ckorvan.h"

#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/ThreadMessaging.h"
#include "engine/enet/enet.h"
#include "engine/services/ServiceFactory.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

ICameraFront *g_videoIn = nullptr;
IAudioHub *g_audioIO = nullptr;
IServerSession *m_pListenSession = nullptr;
SharedRef<IEncoderSession> m_pVideoEncSession[2];
MemberSlots<IAudioReceiver> SoundOut;
MemberSlots<IDecoderSession> decoder[2];
ENetPeer *link_peer[100] = {};
std::atomic<float> AS_kbps{512.0f};
std::atomic<int> moderator{3};
IFront *m_korvan = nullptr;
ISettings *settings = nullptr;
IShell *g_shell = nullptr;
ISharing *win = nullptr;
SharedRef<IRecorder> g_recording;
SharedRef<IVideoFilePlayer> m_avf;

namespace {

struct LadderRow {
    int quality;
    float frameRate;
    float videoRate;
    float asKbps;
};

// The first matching row wins; the video rate is computed in single precision
// left to right, as the encoder sessions have always received it.
LadderRow ladder(float t)
{
    if (t > 320) return {10, 30, (t - 42.0f) - 28.0f, t};
    if (t > 256) return {9, 15, (t - 34.4f) - 28.0f, t};
    if (t > 196) return {8, 15, (t - 28.0f) - 28.0f, t};
    if (t > 160) return {7, 15, (t - 24.0f) - 28.0f, t};
    if (t > 128) return {6, 10, (t - 20.8f) - 28.0f, t};
    if (t > 96) return {5, 10, (t - 16.8f) - 28.0f, t};
    if (t > 80) return {4, 10, (t - 12.8f) - 28.0f, t};
    if (t > 64) return {3, 5, (t - 10.0f) - 28.0f, t};
    if (t > 48) return {2, 5, (t - 8.0f) - 29.0f, t};
    if (t == 48) return {1, 5, 12, 48};
    // Below 48, 0 (= not limited) and anything unreadable.
    return {10, 30, 0, 0};
}

// The transport's statistics hook: runs on the network thread under the
// network mutex, so it only hands the figures to the front.
// Speech packets (message 18) to every member on the audio channel, without
// the congestion wait; called on the capture thread.
void sendOwnAudio(const char *message, int length)
{
    send_data(reinterpret_cast<const unsigned char *>(message), length, false, false);
}

void forwardStatistik(int rttMs, float loss)
{
    if (IFront *front = m_korvan)
        front->StatistikUpdate(rttMs, loss);
}

int32_t truncatedKbps(float v)
{
    if (!(v > 0)) // also NaN
        return 0;
    if (v >= 2147483647.0f)
        return INT_MAX;
    return int32_t(v);
}

} // namespace

Ckorvan::Ckorvan(const char *ownName, void * /*window*/) : QObject(nullptr)
{
    m_sending[0] = false;
    m_sending[1] = false;
    std::memset(m_ownName, 0, sizeof m_ownName);
    if (ownName)
        std::strncpy(m_ownName, ownName, sizeof m_ownName - 1);
    m_pVideoEncSession[0].take();
    m_pVideoEncSession[1].take();
    SoundOut.clear();
    decoder[0].clear();
    decoder[1].clear();
    for (auto &p : link_peer)
        p = nullptr;

    const ServiceFactory &f = serviceFactory();
    // One camera front for the life of the process, even across engines.
    if (!g_videoIn && f.createCamera)
        g_videoIn = f.createCamera();
    if (f.createAudioHub) {
        m_audioHub = f.createAudioHub(this);
        g_audioIO = m_audioHub;
    }
}

Ckorvan::~Ckorvan()
{
    if (m_pListenSession == m_serverSession)
        m_pListenSession = nullptr;
    delete m_serverSession; // its destructor ends the network thread
    if (m_serverSession)
        enet_set_statistik_update(nullptr);
    setAudioSender(nullptr);
    // Each engine deletes the hub it made; the global is cleared only when it
    // still names that hub.
    if (g_audioIO == m_audioHub)
        g_audioIO = nullptr;
    delete m_audioHub;
}

void Ckorvan::init(uint16_t basePort)
{
    enet_initialize();
    enet_set_statistik_update(&forwardStatistik);
    setAudioSender(&sendOwnAudio);
    set_totalbitrate(float(setting::bitRate()), false);
    if (win)
        win->InitRecvPng();
    clr_numlist(m_ownName);
    clr_videolist();
    const ServiceFactory &f = serviceFactory();
    if (!m_pListenSession && f.createServerSession) {
        m_serverSession = f.createServerSession(basePort, m_ownName, this);
        m_pListenSession = m_serverSession;
        if (m_serverSession)
            m_serverSession->start();
    }
    m_frameRate = 30.0f;
    std::lock_guard<std::mutex> lock(m_limitMutex);
    m_bandwidthLimit = 0;
    m_limitOwner = 0;
}

void Ckorvan::deinit()
{
    for (auto &session : m_pVideoEncSession) {
        // Cleared before the object goes; a thread still using it keeps it alive.
        std::shared_ptr<IEncoderSession> old = session.take();
        old.reset();
    }
    if (m_pListenSession)
        m_pListenSession->stop();
}

void Ckorvan::set_totalbitrate(float kbps, bool remoteLimit)
{
    const LadderRow row = ladder(kbps);
    if (!remoteLimit) {
        m_frameRate = row.frameRate;
        m_videoRate = row.videoRate;
    }
    const ThreadMessage rate = ThreadMessage::make(TM_NEW_BITRATE, truncatedKbps(row.videoRate));
    for (auto &ref : m_pVideoEncSession)
        if (std::shared_ptr<IEncoderSession> s = ref.get())
            s->messaging().sendMessage(rate);
    if (g_audioIO)
        g_audioIO->setSpeechQuality(row.quality);
    AS_kbps = row.asKbps;
}

void Ckorvan::max_bandwidth_request(int kbps, int info, uint32_t requester)
{
    const int configured = setting::bitRate();
    if (configured != 0 && kbps > configured)
        return;
    // A rate of 0 or below would read as "not limited" on the ladder and so
    // lift every limit; no member may ask for that.
    if (kbps <= 0) {
        std::printf("WARNING: ignoring bandwidth request of %d kbps from %u\n", kbps, requester);
        std::fflush(stdout);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_limitMutex);
        std::printf("NEW_MAX_BANDWIDTH %dkbps\t%d from %u", kbps, info, requester);
        if (m_bandwidthLimit != 0 && kbps >= m_bandwidthLimit && m_limitOwner != 0
            && requester != m_limitOwner && num_of_crc(m_limitOwner) >= 0) {
            std::printf("... ignoring\n");
            std::fflush(stdout);
            return;
        }
        std::printf("\n");
        std::fflush(stdout);
        m_bandwidthLimit = kbps;
        m_limitOwner = requester;
    }
    set_totalbitrate(float(kbps), true);
}

void Ckorvan::end_bandwidth_limit()
{
    set_totalbitrate(float(setting::bitRate()), false);
    std::lock_guard<std::mutex> lock(m_limitMutex);
    m_bandwidthLimit = 0;
    m_limitOwner = 0;
}

bool Ckorvan::isSending(int stream) const
{
    return (stream == 0 || stream == 1) && m_sending[stream].load();
}

void Ckorvan::setSending(int stream, bool on)
{
    if (stream == 0 || stream == 1)
        m_sending[stream] = on;
}

int Ckorvan::bandwidthLimit() const
{
    std::lock_guard<std::mutex> lock(m_limitMutex);
    return m_bandwidthLimit;
}

uint32_t Ckorvan::limitOwner() const
{
    std::lock_guard<std::mutex> lock(m_limitMutex);
    return m_limitOwner;
}
