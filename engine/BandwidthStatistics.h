#pragma once
// Receive-rate statistics of every received camera stream. A link that cannot
// carry what is sent shows as video arriving more slowly on the local clock
// than the sender produced it on its own clock. When that happens the rate
// that does arrive is shared among the senders, each is asked to keep to its
// share, and after a quiet time a limited sender is let step back up.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

class IDecoderSession;

class BandwidthStatistics
{
public:
    static constexpr int kRingSize = 10;
    // Rates a request may carry, kbit/s.
    static constexpr uint32_t kMinRequestKbps = 64;
    static constexpr uint32_t kMaxRequestKbps = 100000;

    // One decoder session's record; everything from total to ringIndex is
    // cleared by a reset, the session, limit and both times survive it.
    struct SourceData {
        uint32_t total = 0;          // payload bytes since made or reset
        uint32_t totalAtUpdate = 0;  // total at the last ring update
        uint32_t lastLocalTime = 0;  // ms, timeGetTime of the last update
        uint32_t lastSenderTime = 0; // ms, sender clock of the last update
        int32_t localRing[kRingSize] = {};  // kbit/s on the local clock
        int32_t senderRing[kRingSize] = {}; // kbit/s on the sender's clock
        float localAverage = 0.0f;
        float senderAverage = 0.0f;
        int ringIndex = 0;           // slot the next update writes
        IDecoderSession *session = nullptr;
        uint32_t limit = 0;          // kbit/s last asked of this source, 0 none
        uint32_t limitTime = 0;      // ms of the last share request, 0 none
        uint32_t recoveryTime = 0;   // ms of the last raise by recovery, 0 none
    };

    // The process-wide instance, made on first use and never destroyed.
    static BandwidthStatistics &get();

    // Only one instance may exist: a second construction throws
    // std::runtime_error("BandwidthStatistics instance already exists").
    BandwidthStatistics();
    BandwidthStatistics(const BandwidthStatistics &) = delete;
    BandwidthStatistics &operator=(const BandwidthStatistics &) = delete;

    // Forgets the session's record; from whichever thread closes the session.
    void del_source(IDecoderSession *session);
    // Counts a received stream-0 payload; makes the record when missing.
    void add_packet(IDecoderSession *session, int payloadBytes);
    // After add_packet for the same packet, on the network thread. Holds the
    // statistics mutex across the rate requests it sends, so the lock order is
    // statistics mutex, then the table and network mutexes. Returns the limit
    // the caller should request of this session's sender, or 0.
    int test_bandwidth_overflow(IDecoderSession *session, uint32_t senderTimeMs, bool endOfAccessUnit,
                                uint32_t senderId);

    // A copy of the session's record; false when there is none.
    bool source(IDecoderSession *session, SourceData &out) const;

private:
    void add_source(IDecoderSession *session); // mutex held
    // One ring update; false when the sender clock did not advance, in which
    // case nothing changes and the interval is measured again next time.
    bool update_bw_average(SourceData &record, uint32_t now, uint32_t senderTime);
    int test_recovery(IDecoderSession *session, uint32_t now); // mutex held
    void share(const SourceData &tested, uint32_t now);         // mutex held
    static void reset(SourceData &record);

    static std::atomic<BandwidthStatistics *> _instance;
    mutable std::mutex m_mutex; // guards m_sources and every record in it
    std::map<IDecoderSession *, SourceData> m_sources;
};

// The spacing of a decoder session's rate requests: at most one every
// 5000 ms. The session asks before it sends; a refused request sends nothing.
class RateRequestSpacing
{
public:
    static constexpr uint32_t kSpacingMs = 5000;
    // True (and the time is taken) when no request went out in the last 5 s.
    bool tryAcquire(uint32_t nowMs);

private:
    std::mutex m_mutex; // guards both fields
    bool m_sent = false;
    uint32_t m_lastMs = 0;
};

// Message 54 asking the member whose stream this is to send at most `kbps`:
// word 4 the own id, word 8 = 12, payload the asked member's id, the rate
// (clamped to 64 - 100,000 kbit/s) and 0. Returns its length (24).
constexpr int kRateRequestBytes = 24;
int buildRateRequest(unsigned char out[kRateRequestBytes], uint32_t ownId, uint32_t memberId, uint32_t kbps);

// What a decoder session's signal_max_bandwidth does: the request to the
// member in `slot` on channel 4 without congestion wait, direct where a link
// exists, at most one per `spacing`. False (nothing sent, spacing untouched)
// for an empty slot; false when within 5 s of the last request.
bool send_rate_request(RateRequestSpacing &spacing, int slot, int kbps);
