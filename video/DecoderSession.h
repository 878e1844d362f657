#pragma once
// The receiver of one video stream of one member. The network thread hands
// every video message to PlayFrame, which checks for loss, rebuilds access
// units and queues them with a play time that keeps the picture in step with
// the member's audio; the session's thread decodes each when its time has
// come and shows it in the member's video item.

#include "CodecSession.h"
#include "Semaphore.h"

#include "engine/BandwidthStatistics.h"
#include "engine/services/VideoServices.h"

#include <mutex>
#include <vector>

class Ckorvan;
struct H264RTP_Context;

class DecoderSession : public CodecSession<DecoderSession>, public IDecoderSession
{
    Q_OBJECT
public:
    static constexpr int kRingSlots = 32;
    static constexpr int kMaxWaiting = 16;
    static constexpr int kMaxAudioDelayMs = 528;
    static constexpr int kPollMs = 4;
    static constexpr int kRateRequestSpacingMs = 5000;
    // How long the network thread stands in PlayFrame for a free permit
    // when the body makes no progress.
    static constexpr int kFreeWaitMs = 1000;

    DecoderSession(Ckorvan *engine, int stream, int slot, int &err);
    ~DecoderSession() override;

    ThreadMessaging &messaging() override { return *this; }
    void start() override { QThread::start(); }
    int stream() const override { return m_stream; }
    int slot() const override { return m_slot; }
    void close() override;
    int PlayFrame(const uint8_t *message, int payloadLength, int endOfAccessUnit, int captureTimeMs,
                  int sequence) override;
    bool signal_max_bandwidth(int kbps) override;

    void ReInit_Codec();
    void ExitCodec();

    // For tests: access units waiting to be played, the unwrapped sender clock.
    int waitingUnits() const;
    int senderClock() const;

signals:
    void numIntelInstancesChanged(int count);
    void numVexaInstancesChanged(int count);

protected:
    void do_codec() override;

private:
    void sendKeyRequest();
    // Decodes the slot at the read index; ring mutex held.
    void playSlot(int index);
    void showPicture();

    int m_slot;
    int m_window = 0;
    int m_stream;
    mutable std::mutex m_ringMutex;  // guards the ring, both indices, m_reinit, m_lastMode1Flag, m_window
    Semaphore m_filled{0};
    Semaphore m_free{kMaxWaiting};
    std::vector<uint8_t> m_ring[kRingSlots];
    int m_playTime[kRingSlots];
    int m_writeIndex = 0;
    int m_readIndex = 0;
    BandwidthStatistics *m_bandwidthStatistics = nullptr;

    // Receiving state of PlayFrame, guarded by m_receiveMutex (close() may
    // come from another thread than the network thread).
    mutable std::mutex m_receiveMutex;
    int m_clock = 0;
    int m_lastClock = 0;
    H264RTP_Context *m_rtp = nullptr;
    int m_rtpMode = 0;
    uint8_t m_seq = 0;
    uint8_t m_mode1Seq = 0;
    bool m_mode1Drop = false;

    bool m_lastMode1Flag = false;
    bool m_reinit = false;
    int m_seenW = 0;  // size at the last decoding with a window
    int m_seenH = 0;
    std::mutex m_rateMutex;  // guards m_lastMaxBandwidthTime and m_rateSent
    uint32_t m_lastMaxBandwidthTime = 0;
    bool m_rateSent = false;
    Ckorvan *m_engine;
};
