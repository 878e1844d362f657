/*
 * Measures each stream's rate on two clocks and turns the difference into rate limits for the
 * senders. Payload bytes are counted per session, and at the end of an access unit, more than 500
 * ms after the last update, they become one sample per clock in a ring of ten. Enough samples with
 * the sender rate well above the local one make the arriving total be divided among the active
 * sources; later, calm samples let a limit rise in small steps. One mutex guards the records, and
 * the private helpers expect it to be held already. Packets have to be counted before the test,
 * since a session without a record is not tested.
 */
#include "BandwidthStatistics.h"

#include "Helper.h"
#include "engine/BaseTCP.h"
#include "engine/ChannelTable.h"
#include "engine/Messages.h"
#include "engine/services/VideoServices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace {

constexpr uint32_t kUpdateSpacingMs = 500;
constexpr uint32_t kIdleMs = 10000;
constexpr uint32_t kRecoveryAfterShareMs = 20000;
constexpr uint32_t kRecoverySpacingMs = 5000;

// Shares and recovery proposals are quotients that are whole numbers in exact
// arithmetic (a single source gets exactly its own rate); the slack keeps a
// result like 299.99999997 from truncating one below.
constexpr double kTruncSlack = 1e-6;

uint32_t truncKbps(double value)
{
    // Written as a negation so that NaN also gives 0. The upper bound matters too, as converting
    // an out-of-range double to an integer is undefined.
    if (!(value > 0.0))
        return 0;
    value += kTruncSlack;
    if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

int32_t truncSample(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

uint32_t clampRequest(uint32_t kbps)
{
    return std::clamp(kbps, BandwidthStatistics::kMinRequestKbps, BandwidthStatistics::kMaxRequestKbps);
}

// Coarser steps for higher rates, so small measurement noise does not make
// a new request each time.
uint32_t roundShare(uint32_t r)
{
    if (r < 64)
        return 64;
    // Rounding is downward from 64 up: 100 becomes 96, 200 becomes 192 and 300 becomes 256. Only
    // rates below 64 are raised.
    if (r < 128)
        return r / 16 * 16;
    if (r < 256)
        return r / 32 * 32;
    return r / 64 * 64;
}

bool filled(const BandwidthStatistics::SourceData &d, int i)
{
    // Zero on both clocks counts as an empty slot, even if an update wrote it, so intervals with
    // next to no data do not pull the averages down.
    return d.localRing[i] != 0 || d.senderRing[i] != 0;
}

// More than 10 % more was sent than arrived in this slot.
bool overflowing(const BandwidthStatistics::SourceData &d, int i)
{
    const int32_t local = d.localRing[i];
    const int32_t sender = d.senderRing[i];
    if (local == 0)
        return sender > 0;
    // Subtracted in 64 bits so the difference cannot overflow. Sender 1000 against local 900 gives
    // 0.11 and counts; against 950 it gives 0.05 and does not.
    const float excess = static_cast<float>(static_cast<int64_t>(sender) - local) / static_cast<float>(local);
    return excess > 0.1f;
}

bool idle(const BandwidthStatistics::SourceData &d, uint32_t now)
{
    // Unsigned subtraction keeps the age right when the millisecond clock wraps around to 0.
    return now - d.lastLocalTime > kIdleMs;
}

// A time stamp of 0 means "never"; a clock that reads 0 is taken as 1.
uint32_t stamp(uint32_t now)
{
    return now == 0 ? 1 : now;
}

} // namespace

std::atomic<BandwidthStatistics *> BandwidthStatistics::_instance{nullptr};

BandwidthStatistics::BandwidthStatistics()
{
    BandwidthStatistics *expected = nullptr;
    // Test and set are one atomic step, so of two threads constructing at once only one succeeds.
    // The pointer is not cleared again, so an instance built directly makes a later get() throw.
    if (!_instance.compare_exchange_strong(expected, this))
        throw std::runtime_error("BandwidthStatistics instance already exists");
}

BandwidthStatistics &BandwidthStatistics::get()
{
    // Never destroyed: decoder sessions may close during process exit.
    static BandwidthStatistics *instance = new BandwidthStatistics();
    return *instance;
}

void BandwidthStatistics::add_source(IDecoderSession *session)
{
    // Replaces an existing record of the session with zeros, so callers look it up first.
    SourceData record;
    record.session = session;
    m_sources[session] = record;
}

void BandwidthStatistics::del_source(IDecoderSession *session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.erase(session);
}

void BandwidthStatistics::add_packet(IDecoderSession *session, int payloadBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sources.find(session);
    if (it == m_sources.end()) {
        // add_source takes no lock itself; locking this non-recursive mutex a second time would
        // deadlock.
        add_source(session);
        it = m_sources.find(session);
    }
    if (payloadBytes > 0)
        it->second.total += static_cast<uint32_t>(payloadBytes);
}

bool BandwidthStatistics::source(IDecoderSession *session, SourceData &out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sources.find(session);
    if (it == m_sources.end())
        return false;
    out = it->second;
    return true;
}

// Keeps the limit and its times, so a source that resumes after a pause is still known to be
// limited and can still recover. With both clock stamps at 0, the next update measures from clock
// zero, and its sample usually truncates to 0, leaving the slot empty.
void BandwidthStatistics::reset(SourceData &record)
{
    SourceData cleared;
    cleared.session = record.session;
    cleared.limit = record.limit;
    cleared.limitTime = record.limitTime;
    cleared.recoveryTime = record.recoveryTime;
    record = cleared;
}

bool BandwidthStatistics::update_bw_average(SourceData &record, uint32_t now, uint32_t senderTime)
{
    const uint32_t localElapsed = now - record.lastLocalTime;
    const uint32_t senderElapsed = senderTime - record.lastSenderTime;
    // Either zero would be a divisor below. Nothing has been written yet, so the bytes stay
    // counted for the next attempt.
    if (localElapsed == 0 || senderElapsed == 0)
        return false;

    // The unsigned difference stays right even if total has wrapped. For example, 64,000 bytes are
    // 500 kbit; over 1000 ms locally and 800 ms at the sender the samples are 500 and 625, an
    // excess of 25 %.
    const double kbit = static_cast<double>(record.total - record.totalAtUpdate) * 8.0 / 1024.0;
    const int i = record.ringIndex;
    record.localRing[i] = truncSample(kbit / (localElapsed / 1000.0));
    record.senderRing[i] = truncSample(kbit / (senderElapsed / 1000.0));
    record.ringIndex = (i + 1) % kRingSize;

    record.lastLocalTime = now;
    record.lastSenderTime = senderTime;
    record.totalAtUpdate = record.total;

    double localSum = 0.0;
    double senderSum = 0.0;
    int count = 0;
    for (int k = 0; k < kRingSize; ++k) {
        // Averages cover filled slots only, so a ring that is still filling gives a true mean
        // rather than one diluted by zeros.
        if (!filled(record, k))
            continue;
        localSum += record.localRing[k];
        senderSum += record.senderRing[k];
        ++count;
    }
    record.localAverage = count ? static_cast<float>(localSum / count) : 0.0f;
    record.senderAverage = count ? static_cast<float>(senderSum / count) : 0.0f;
    return true;
}

int BandwidthStatistics::test_bandwidth_overflow(IDecoderSession *session, uint32_t senderTimeMs,
                                                 bool endOfAccessUnit, uint32_t /*senderId*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sources.find(session);
    if (it == m_sources.end())
        return 0;
    SourceData &record = it->second;

    const uint32_t now = timeGetTime();
    // Waiting for the end of an access unit keeps a partly received one from being measured.
    // Returning early loses nothing, as the bytes stay in total.
    if (!endOfAccessUnit || now - record.lastLocalTime <= kUpdateSpacingMs)
        return 0;
    if (!update_bw_average(record, now, senderTimeMs))
        return 0;

    int filledSlots = 0;
    int overflowSlots = 0;
    for (int k = 0; k < kRingSize; ++k) {
        if (!filled(record, k))
            continue;
        ++filledSlots;
        if (overflowing(record, k))
            ++overflowSlots;
    }
    // A partly filled ring needs at least two samples, all of them overflowing; a full one
    // tolerates two good samples out of ten. A single bad interval therefore triggers nothing.
    const bool overflow = (overflowSlots == filledSlots && filledSlots >= 2 && filledSlots <= 9)
                          || (filledSlots == kRingSize && overflowSlots >= 8);
    if (overflow)
        share(record, now);

    // If share has just limited this session, its fresh limitTime holds recovery back for 20 s.
    return test_recovery(session, now);
}

// Divides the rate that really arrives by the square root of each sender's rate, which is milder
// on small senders than a proportional split. Sender averages 400 and 100 with 300 arriving in
// total weigh 20 and 10, giving 200 and 100, rounded to 192 and 96.
void BandwidthStatistics::share(const SourceData &tested, uint32_t now)
{
    // The threshold is the tested source's; copied because records change below.
    const double threshold = std::max(static_cast<double>(tested.senderAverage), static_cast<double>(tested.limit));

    double total = 0.0;
    double weights = 0.0;
    for (auto &entry : m_sources) {
        SourceData &d = entry.second;
        if (d.senderAverage == 0.0f)
            continue;
        // A source that stopped sending must not claim a share. The reset zeroes its average, so
        // the second loop skips it as well.
        if (idle(d, now)) {
            std::printf("source idle. resetting\n");
            reset(d);
            continue;
        }
        total += d.localAverage;
        weights += std::sqrt(static_cast<double>(d.senderAverage));
    }
    if (!(weights > 0.0))
        return;

    for (auto &entry : m_sources) {
        SourceData &d = entry.second;
        if (d.senderAverage == 0.0f)
            continue;
        const double weight = std::sqrt(static_cast<double>(d.senderAverage));
        const uint32_t r = clampRequest(roundShare(truncKbps(weight * total / weights)));
        // Only a share below the tested source's level is sent, so this path does not ask for a
        // rate at or above it.
        if (!(static_cast<double>(r) < threshold) || !d.session)
            continue;
        // The limit is recorded only if the request was accepted. After a refusal the old values
        // stand, and the next overflowing update tries again.
        if (d.session->signal_max_bandwidth(static_cast<int>(r))) {
            d.limit = r;
            d.limitTime = stamp(now);
        }
    }
}

// Returns a higher limit for the caller to request, or 0 when the source has to wait. The checks
// demand time since the last share and the last raise, a sender rate within 2 % of the local one,
// and a full ring.
int BandwidthStatistics::test_recovery(IDecoderSession *session, uint32_t now)
{
    auto it = m_sources.find(session);
    if (it == m_sources.end())
        return 0;
    SourceData &record = it->second;

    if (record.limitTime == 0 || now - record.limitTime < kRecoveryAfterShareMs)
        return 0;
    if (record.recoveryTime != 0 && now - record.recoveryTime < kRecoverySpacingMs)
        return 0;
    if (record.senderAverage > 1.02f * record.localAverage)
        return 0; // still more sent than arrives
    // With a limit of 320 the source has to send at least 288 before it is offered more. Limits up
    // to 128 are exempt from this test.
    if (record.limit > 128 && record.senderAverage < 0.9f * static_cast<float>(record.limit))
        return 0; // the source does not use what it has
    for (int k = 0; k < kRingSize; ++k)
        if (!filled(record, k))
            return 0;

    const uint32_t m = truncKbps(std::max(static_cast<double>(record.senderAverage), static_cast<double>(record.limit)));
    // The step grows with the rate: 100 is raised by 8, 200 by 16 and 300 by 32.
    const uint32_t step = m < 128 ? 8 : (m < 256 ? 16 : 32);
    const double rootM = std::sqrt(static_cast<double>(m));

    // Every active source is counted at the tested source's level, so the
    // proposal comes to m + step; idle sources are reset on the way.
    double total = 0.0;
    double weights = 0.0;
    for (auto &entry : m_sources) {
        SourceData &d = entry.second;
        if (d.senderAverage == 0.0f)
            continue;
        if (idle(d, now)) {
            std::printf("source idle. resetting\n");
            reset(d);
            continue;
        }
        total += static_cast<double>(m + step);
        weights += rootM;
    }
    if (!(weights > 0.0))
        return 0;

    // With n active sources this is 1/n. For m = 300 and two sources the total is 664 and the
    // factor 0.5, so the proposal is 332.
    const double factor = rootM / weights;
    const uint32_t proposal = std::min(truncKbps(factor * total), kMaxRequestKbps);
    std::printf("tot: %.0f limit: %u factor: %f\n", total, m, factor);

    // As m is at least the current limit, the proposal fails to exceed it only when it is held at
    // the maximum rate.
    if (proposal > record.limit) {
        std::printf("Recovery %u->%u\n", record.limit, proposal);
        record.limit = proposal;
        // limitTime is left alone, so further raises wait for the 5 s spacing only, not for
        // another 20 s.
        record.recoveryTime = stamp(now);
        return static_cast<int>(proposal);
    }
    std::printf("new limit too small -> ignoring (%u/%u)\n", proposal, record.limit);
    return 0;
}

bool RateRequestSpacing::tryAcquire(uint32_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_sent tells "nothing sent yet" from a request at clock 0, so the first call succeeds
    // whatever the clock reads.
    if (m_sent && nowMs - m_lastMs < kSpacingMs)
        return false;
    m_sent = true;
    m_lastMs = nowMs;
    return true;
}

int buildRateRequest(unsigned char out[kRateRequestBytes], uint32_t ownId, uint32_t memberId, uint32_t kbps)
{
    // The 12 is the byte length of the three payload words, which follow a header of 12 bytes.
    msg::writeHeader(out, msg::kRateRequest, ownId, 12);
    msg::writeU32(out + 12, memberId);
    msg::writeU32(out + 16, clampRequest(kbps));
    msg::writeU32(out + 20, 0);
    return kRateRequestBytes;
}

bool send_rate_request(RateRequestSpacing &spacing, int slot, int kbps)
{
    const uint32_t member = crc_of_num(slot);
    // Tested before the spacing is taken, so an empty slot does not use up the next 5 s.
    if (slot < 1 || member == 0)
        return false;
    if (!spacing.tryAcquire(timeGetTime()))
        return false;
    unsigned char m[kRateRequestBytes];
    // A negative rate becomes 0 and is then clamped to 64. Converted directly it would be a huge
    // unsigned number and be clamped to the maximum instead.
    buildRateRequest(m, crc_of_num(0), member, kbps < 0 ? 0u : uint32_t(kbps));
    // A send that fails returns false too, but the spacing is already taken, so the next attempt
    // has to wait 5 s.
    return send_data_num(m, kRateRequestBytes, slot, false) == 0;
}
