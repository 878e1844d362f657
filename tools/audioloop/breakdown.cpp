/*
 * Follows each loud enough encoded block of the sender to the receiver's playback and averages the
 * time it spends per stage. Packet records are joined by stamp and capture, mixing and playback
 * records by block number. parseTrace turns the text into records, breakDown indexes and joins
 * them, and describe prints the result. The indexes hold pointers into the record vectors, which
 * must stay unchanged while breakDown runs. Times of both traces are subtracted from each other
 * directly, so the two processes must stamp them from one clock.
 */
#include "breakdown.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

namespace audioloop {

using audiotrace::Record;

namespace {

// How far apart two records of one packet may lie; stamps repeat after 65 s.
constexpr int64_t kFollowUs = 10'000'000;
constexpr double kHalfBlockMs = 20.0;

// Records of one kind by stamp (or block number), in time order.
using Index = std::map<int32_t, std::vector<const Record *>>;

Index byStamp(const std::vector<Record> &records, audiotrace::Kind kind)
{
    Index index;
    for (const Record &r : records)
        if (r.kind == kind)
            index[r.stamp].push_back(&r);
    // firstAfter takes the first match it meets, so it needs this time order; records with equal
    // times keep their trace order.
    for (auto &e : index)
        std::stable_sort(e.second.begin(), e.second.end(), [](const Record *x, const Record *y) { return x->us < y->us; });
    return index;
}

// Left in trace order, so for a block number that occurs twice latestOf returns the record that
// stands later in the trace.
Index byBlock(const std::vector<Record> &records, audiotrace::Kind kind)
{
    Index index;
    for (const Record &r : records)
        if (r.kind == kind)
            index[r.a].push_back(&r);
    return index;
}

// The first record at or after `from` (and not much later).
const Record *firstAfter(const Index &index, int32_t key, int64_t from)
{
    auto it = index.find(key);
    if (it == index.end())
        return nullptr;
    // With one stamp at 5 s and 70 s, a search from 69 s passes over the first and returns the
    // second; a search from 6 s finds nothing, since 70 s is beyond the limit.
    for (const Record *r : it->second)
        if (r->us >= from && r->us - from < kFollowUs)
            return r;
    return nullptr;
}

const Record *latestOf(const Index &index, int32_t key)
{
    auto it = index.find(key);
    return it == index.end() || it->second.empty() ? nullptr : it->second.back();
}

struct Series {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double mean() const
    {
        double s = 0;
        for (double v : values)
            s += v;
        return values.empty() ? 0.0 : s / double(values.size());
    }
    // Nearest rank: 30 values give ceil(28.5) - 1 = 28, the second largest. The empty case must
    // leave first, because size() - 1 would wrap around.
    double p95() const
    {
        if (values.empty())
            return 0.0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(std::ceil(0.95 * double(v.size()))) - 1)];
    }
};

} // namespace

std::vector<Record> parseTrace(const std::string &text)
{
    std::vector<Record> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream l(line);
        // Read as an int, because >> into a uint8_t would take a single character instead of a
        // number.
        int kind = 0;
        long long us = 0;
        long long stamp = 0;
        Record r;
        // The stamp's range is checked before it is narrowed to 16 bits, so a larger one drops the
        // line instead of passing for another packet's stamp.
        if (!(l >> kind >> us >> stamp >> r.a >> r.b >> r.c) || kind < audiotrace::kCaptured
            || kind > audiotrace::kSkipped || stamp < 0 || stamp > 65535)
            continue;
        r.kind = uint8_t(kind);
        r.us = us;
        r.stamp = uint16_t(stamp);
        out.push_back(r);
    }
    return out;
}

Breakdown breakDown(const std::vector<Record> &sender, const std::vector<Record> &receiver, double totalMs, int minRms)
{
    Breakdown b;
    b.totalMs = totalMs;
    const Index captured = byBlock(sender, audiotrace::kCaptured);
    const Index sent = byStamp(sender, audiotrace::kSent);
    const Index arrived = byStamp(receiver, audiotrace::kArrived);
    const Index decoded = byStamp(receiver, audiotrace::kDecoded);
    const Index mixed = byBlock(receiver, audiotrace::kMixed);
    const Index played = byBlock(receiver, audiotrace::kPlayed);

    Series collection, lag, coding, sending, jitter, mixing, bridge, device;
    for (const Record &e : sender) {
        if (e.kind != audiotrace::kEncoded || e.c < minRms)
            continue;
        const Record *cap = latestOf(captured, e.a);
        const Record *s = firstAfter(sent, e.stamp, e.us);
        if (!cap || !s)
            continue;
        // The search starts s->b before the send record's time, so an arrival logged within that
        // span still counts: sent at 1000000 with b = 3000, it starts at 997000.
        const Record *arr = firstAfter(arrived, e.stamp, s->us - s->b);
        const Record *dec = arr ? firstAfter(decoded, e.stamp, arr->us) : nullptr;
        // Counts packets that never arrived as well as those that arrived but have no decode
        // record within the follow limit.
        if (!dec) {
            ++b.lost;
            continue;
        }
        const Record *mix = latestOf(mixed, dec->a);
        const Record *out = latestOf(played, dec->a);
        if (!mix || !out)
            continue; // the block had not been played out when the trace ended
        ++b.packets;
        collection.add(cap->b / 1000.0);
        lag.add((s->a + arr->a) / 1000.0);
        coding.add((e.us - cap->us) / 1000.0);
        sending.add((arr->us - e.us) / 1000.0);
        jitter.add((dec->us - arr->us) / 1000.0);
        // The block is ready when the mix ends; the bridge hands it out from
        // then on, a packet that starts in the block's second half 20 ms later.
        const int64_t ready = mix->us + mix->b;
        // A decode record later than the mix's end counts as no wait rather than a negative one.
        mixing.add(std::max<int64_t>(0, ready - dec->us) / 1000.0);
        // Equals out->us + out->b - ready, plus the half block: out->us 100000, out->b 30000,
        // ready 110000 and dec->b 1 give 20 + 20 = 40 ms.
        bridge.add((out->b - (ready - out->us)) / 1000.0 + dec->b * kHalfBlockMs);
        // A negative value means no device figure and is left out of the mean. If no packet has
        // one, the stage is not listed and its time ends up in the capture device's remainder.
        if (out->c >= 0)
            device.add(out->c / 1000.0);
    }
    for (const Record &r : receiver) {
        b.underruns += r.kind == audiotrace::kUnderrun;
        if (r.kind == audiotrace::kSkipped)
            b.skipped += r.a;
    }
    if (b.packets == 0) {
        b.error = "no speech packet could be followed from capture to playback";
        return b;
    }
    auto stage = [&](const char *key, const char *label, const Series &s) {
        b.stages.push_back({key, label, s.mean(), s.p95()});
    };
    // Must stay first and hold 0 until the others are summed, since front() receives the remainder
    // below.
    b.stages.push_back({"capture_device", "capture device buffer (total less the rest)", 0.0, -1.0});
    stage("collection", "block collection (capture bridge)", collection);
    stage("coding", "echo cancelling, preprocessing, coding", coding);
    stage("lag", "preprocessor block and codec look-ahead", lag);
    stage("sending", "sending (network, dispatch)", sending);
    stage("jitter", "jitter-buffer wait", jitter);
    stage("mixing", "decoding and mixing", mixing);
    stage("bridge", "playback bridge", bridge);
    if (!device.values.empty())
        stage("playback_device", "playback device buffer", device);
    double inside = 0;
    for (const StageFigure &f : b.stages)
        inside += f.meanMs;
    // With a total of 250 ms and 180 ms in the other stages, the capture device gets 70 ms, so the
    // means add up to totalMs.
    b.stages.front().meanMs = totalMs - inside;
    b.ok = true;
    return b;
}

std::string describe(const Breakdown &b)
{
    if (!b.ok)
        return "breakdown_error " + b.error + "\n";
    std::string out;
    // snprintf cuts a row at 159 characters, so a much longer label would cost it its figures and
    // newline.
    char line[160];
    std::snprintf(line, sizeof line, "%-46s %9s %9s %7s\n", "stage", "mean ms", "p95 ms", "share");
    out += line;
    for (const StageFigure &f : b.stages) {
        char p95[16] = "-";
        if (f.p95Ms >= 0)
            std::snprintf(p95, sizeof p95, "%.1f", f.p95Ms);
        std::snprintf(line, sizeof line, "%-46s %9.1f %9s %6.1f%%\n", f.label.c_str(), f.meanMs, p95,
                      b.totalMs > 0 ? 100.0 * f.meanMs / b.totalMs : 0.0);
        out += line;
    }
    std::snprintf(line, sizeof line, "%-46s %9.1f\n", "total (mouth to ear, from the recording)", b.totalMs);
    out += line;
    for (const StageFigure &f : b.stages) {
        std::snprintf(line, sizeof line, "stage_%s_ms %.1f\n", f.key.c_str(), f.meanMs);
        out += line;
    }
    std::snprintf(line, sizeof line, "traced_speech_packets %d\nlost_speech_packets %d\nplayback_underruns %d\n"
                  "playback_blocks_left_out %d\n",
                  b.packets, b.lost, b.underruns, b.skipped);
    out += line;
    return out;
}

} // namespace audioloop
