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
    // Units waiting at most; one more is dropped, never waited for (the
    // network thread carries everyone's speech).
    static constexpr int kMaxWaiting = kRingSlots - 1;
    static constexpr int kMaxAudioDelayMs = 528;
    // The body sleeps until the next unit's play time or a new unit; with
    // nothing queued it still looks at its messages and the engine's table
    // this often.
    static constexpr int kIdleWaitMs = 100;
    static constexpr int kRateRequestSpacingMs = 5000;
    // A unit whose play time passed by more than this when its turn comes
    // is dropped, not decoded.
    static constexpr int kLateMs = 200;
    // After a dropped reference picture nothing decodes until a key
    // picture: asked for again this often, and given up (decoding on as
    // after a loss) after kKeyWaitMs.
    static constexpr int kKeyRetryMs = 1000;
    static constexpr int kKeyWaitMs = 3000;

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

    // For tests: access units waiting to be played, the unwrapped sender
    // clock, whether units are dropped until a key picture.
    int waitingUnits() const;
    int senderClock() const;
    bool awaitingKey() const;

signals:
    void numIntelInstancesChanged(int count);
    void numVexaInstancesChanged(int count);

protected:
    void do_codec() override;
    void wakeForStop() override { m_filled.release(); }

private:
    // One video message as the receiving steps read it.
    struct Packet {
        const uint8_t *payload = nullptr;
        int length = 0;
        bool last = false;      // the access unit ends with it
        int clock = 0;          // 14-bit sender clock
        int counter = 0;        // 4-bit base-layer counter
        int mode = 0;           // depacketizer mode: 1 for type 130
        int index = 0;          // mode 1: packet index within the access unit
        bool mode1Flag = false; // mode 1: byte 2 bit 0
        bool checked = false;   // carries the base-layer counter
    };
    // The steps of PlayFrame, in order. The message's fields (false: not a
    // video message this session takes). Under m_receiveMutex: the loss check,
    // the clock, the receive rate (stream 0), the mode-1 order (false: the
    // packet is discarded), the depacketizer (false: an error; an empty unit
    // while the access unit is incomplete). Then the play time and, under
    // m_ringMutex, the ring (false: the unit was dropped).
    static bool readPacket(const uint8_t *message, int payloadLength, int endOfAccessUnit, int captureTimeMs,
                           int sequence, Packet &p);
    void checkBaseLayer(const Packet &p);
    void unwrapClock(int c);
    void countReceiveRate(const Packet &p);
    bool passMode1Order(const Packet &p);
    bool depacketize(const Packet &p, std::vector<uint8_t> &unit);
    int64_t playTime() const;
    bool queueUnit(std::vector<uint8_t> &unit, bool mode1Flag, int64_t playAt);

    void sendKeyRequest();
    // Ring mutex held: units are dropped until a key picture. The waiting
    // ones up to the first key picture go now; true when a request is due.
    bool awaitKeyLocked(uint32_t now, bool fromRing);
    // Ring mutex held: whether a key picture waits behind the slot `index`.
    bool keyWaitsAfter(int index) const;
    // Body, without the ring mutex: decodes one unit taken from the ring.
    void playUnit(const std::vector<uint8_t> &unit, bool reinit, uint32_t generation);
    void showPicture();

    int m_slot;
    int m_stream;
    // Guards the ring, both indices, m_waiting, the key wait, m_generation,
    // m_reinit and m_lastMode1Flag. Held only for moments: the body decodes
    // a unit after taking it out of its slot.
    mutable std::mutex m_ringMutex;
    Semaphore m_filled{0};
    std::vector<uint8_t> m_ring[kRingSlots];
    int m_playTime[kRingSlots];
    uint8_t m_unitKind[kRingSlots] = {}; // key and reference bits of each waiting unit
    int m_writeIndex = 0;
    int m_readIndex = 0;
    int m_waiting = 0;
    bool m_awaitKey = false;
    uint32_t m_awaitSince = 0;
    uint32_t m_keyRequestedAt = 0;
    uint32_t m_generation = 0;  // counts close(): the body forgets the window of an earlier one

    // The body's own decoding state.
    int m_window = 0;
    int m_seenW = 0;  // size at the last decoding with a window
    int m_seenH = 0;
    uint32_t m_bodyGeneration = 0;
    bool m_pictureOpen = false;  // the decoder holds a picture it finishes at the next unit
    bool m_hideFinished = false; // that picture is from before a gap: not shown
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
    std::mutex m_rateMutex;  // guards m_lastMaxBandwidthTime and m_rateSent
    uint32_t m_lastMaxBandwidthTime = 0;
    bool m_rateSent = false;
    Ckorvan *m_engine;
};
