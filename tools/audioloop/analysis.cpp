/*
 * Measures how a sent recording reappears in a received one: by what delay, how alike the two are,
 * and where the received one goes silent under loud speech. readPcm loads a file and hands its
 * bytes to parsePcm, which splits them into one sample vector per channel. matchSpeech then
 * narrows down in stages that must run in this order: the speech span in the sent channel, a
 * coarse delay from loudness envelopes, a fine delay from the waveforms, a delay for each segment
 * around it, and last the silent gaps at those segment delays. Prefix sums of squares built once
 * per channel make the many envelope comparisons cheap.
 */
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace audioloop {

namespace {

// Bounds the option and header rates alike, so sample counts fit an int: 768000 Hz times the
// longest accepted delay of 60 s is 46,080,000 samples.
constexpr int kMaxSampleRate = 768000;

// Prefix sums of squares, so any window's energy costs two look-ups.
std::vector<double> squareSums(const std::vector<int16_t> &x)
{
    // One entry more than there are samples: s[i] sums the squares before sample i, so {3, 4}
    // gives {0, 9, 25}.
    std::vector<double> s(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        s[i + 1] = s[i] + double(x[i]) * double(x[i]);
    return s;
}

// Root mean square of the samples [from, from + window), without a bounds check: callers must
// first make sure that the span ends within the recording. With sums {0, 9, 25}, from 1 and window
// 1 give sqrt(25 - 9) = 4.
double windowRms(const std::vector<double> &sums, int from, int window)
{
    const double e = sums[size_t(from + window)] - sums[size_t(from)];
    return std::sqrt(std::max(0.0, e) / window);
}

// Pearson correlation of sent[from..to) and received[from+lag..to+lag).
double waveformCorrelation(const std::vector<int16_t> &a, const std::vector<int16_t> &b, int from, int to, int lag)
{
    // Gathers all sums in one pass, so no separate pass for the means is needed. The caller
    // guarantees that to + lag stays within b.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const int n = to - from;
    const int16_t *pa = a.data() + from;
    const int16_t *pb = b.data() + from + lag;
    for (int i = 0; i < n; ++i) {
        const double x = pa[i], y = pb[i];
        sa += x;
        sb += y;
        saa += x * x;
        sbb += y * y;
        sab += x * y;
    }
    // Both are n times the variance, and the numerator below is n times the covariance, so the
    // factor n cancels out.
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    // A constant stretch has no variance to divide by and counts as uncorrelated.
    if (va <= 0 || vb <= 0)
        return 0.0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t le32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const unsigned char *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

// RMS of consecutive windows starting at `from`. It stops at the last window that fits whole, so
// the result may be shorter than count: 10 samples with a window of 4 give 2 values, and the last
// 2 samples are left out.
std::vector<double> envelope(const std::vector<int16_t> &x, int from, int count, int window)
{
    std::vector<double> e;
    if (window <= 0 || from < 0)
        return e;
    for (int k = 0; k < count && size_t(from) + size_t(k + 1) * size_t(window) <= x.size(); ++k) {
        double s = 0;
        for (int i = 0; i < window; ++i) {
            const double v = x[size_t(from + k * window + i)];
            s += v * v;
        }
        e.push_back(std::sqrt(s / window));
    }
    return e;
}

// Correlation of two series of n values, from -1 to 1. Fewer than two values or a flat series give
// 0, so searches that start their best value at -2 accept the first delay they try.
double pearson(const double *a, const double *b, int n)
{
    if (n < 2)
        return 0.0;
    double ma = 0, mb = 0;
    for (int i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    if (saa <= 0 || sbb <= 0)
        return 0.0;
    return sab / std::sqrt(saa * sbb);
}

MatchResult matchSpeech(const std::vector<int16_t> &sent, const std::vector<int16_t> &received,
                        const MatchOptions &o)
{
    MatchResult r;
    // Multiplied in 64 bits and range-checked below before the narrowed value is used as a
    // divisor.
    const int64_t window64 = int64_t(o.sampleRate) * o.windowMs / 1000;
    const int window = int(window64);
    // A positive window also proves windowMs positive, which the divisions by it further down rely
    // on. The negated comparison of gapLoudness refuses NaN as well.
    if (o.sampleRate <= 0 || o.sampleRate > kMaxSampleRate || window64 <= 0 || window64 > kMaxSampleRate
        || o.maxDelayMs < 0 || o.maxDelayMs > 60000 || o.refineMs < 0 || o.refineMs > 1000
        || o.segmentMs < o.windowMs || o.segmentMs > 60000 || o.trackMs < 0 || o.trackMs > 1000 || o.gapMs <= 0
        || o.gapMs > 1000 || !(o.gapLoudness >= 0.0)) {
        r.error = "bad options";
        return r;
    }
    const int windows = int(sent.size() / size_t(window));
    const std::vector<double> env = envelope(sent, 0, windows, window);

    // The sent speech: from the first to the last window above -30 dB of the
    // loudest, with 100 ms of margin on each side.
    const double loudest = env.empty() ? 0.0 : *std::max_element(env.begin(), env.end());
    if (loudest < 30.0) { // about -61 dBFS: nothing was played
        r.error = "no speech in the sent channel";
        return r;
    }
    // Neither loop needs a bounds check, because the loudest window itself passes the threshold
    // and stops both.
    int first = 0, last = windows - 1;
    while (env[size_t(first)] < loudest * 0.0316)
        ++first;
    while (env[size_t(last)] < loudest * 0.0316)
        --last;
    const int margin = std::max(1, 100 / o.windowMs);
    first = std::max(0, first - margin);
    last = std::min(windows - 1, last + margin);
    const int spanWindows = last - first + 1;
    r.speechStart = first * window;
    r.speechEnd = (last + 1) * window;
    r.sentRms = windowRms(squareSums(sent), r.speechStart, r.speechEnd - r.speechStart);

    // Coarse delay: the envelopes compared at every 2 ms step.
    const std::vector<double> rs = squareSums(received);
    // 32 samples at 16000 Hz. The lower limit of 1 keeps the loops moving at rates below 500 Hz.
    const int step = std::max(1, o.sampleRate / 500);
    const int maxDelay = int(int64_t(o.sampleRate) * o.maxDelayMs / 1000);
    const std::vector<double> sentEnv(env.begin() + first, env.begin() + last + 1);
    std::vector<double> recEnv(size_t(spanWindows), 0.0);
    double bestEnv = -2.0;
    int coarse = -1;
    for (int d = 0; d <= maxDelay; d += step) {
        // Larger delays would need even more received samples, so the search ends here. If not
        // even delay 0 fits, coarse stays -1 and is reported below.
        if (size_t(r.speechEnd + d) > received.size())
            break;
        for (int k = 0; k < spanWindows; ++k)
            recEnv[size_t(k)] = windowRms(rs, r.speechStart + k * window + d, window);
        const double c = pearson(sentEnv.data(), recEnv.data(), spanWindows);
        // Strictly greater, so the smallest of equally good delays wins.
        if (c > bestEnv) {
            bestEnv = c;
            coarse = d;
        }
    }
    if (coarse < 0) {
        r.error = "the received recording ends before the sent speech does";
        return r;
    }

    // Fine delay: the waveforms near the coarse delay, sample by sample.
    const int refine = int(int64_t(o.sampleRate) * o.refineMs / 1000);
    double bestWave = -2.0;
    int fine = coarse;
    for (int d = std::max(0, coarse - refine); d <= std::min(maxDelay, coarse + refine); ++d) {
        if (size_t(r.speechEnd + d) > received.size())
            break;
        const double c = waveformCorrelation(sent, received, r.speechStart, r.speechEnd, d);
        if (c > bestWave) {
            bestWave = c;
            fine = d;
        }
    }
    // A waveform too changed by the codec to show a peak keeps the
    // envelope's delay.
    r.delaySamples = bestWave >= 0.3 ? fine : coarse;
    // Computed anew, as the best waveform value belongs to `fine` while the coarse delay may have
    // been kept.
    r.waveformCorrelation = waveformCorrelation(sent, received, r.speechStart, r.speechEnd, r.delaySamples);
    for (int k = 0; k < spanWindows; ++k)
        recEnv[size_t(k)] = windowRms(rs, r.speechStart + k * window + r.delaySamples, window);
    r.envelopeCorrelation = pearson(sentEnv.data(), recEnv.data(), spanWindows);

    // Tracked: every segment takes the delay near the overall one at which
    // its own envelopes match best.
    const int segment = std::max(1, o.segmentMs / o.windowMs);
    const int track = int(int64_t(o.sampleRate) * o.trackMs / 1000);
    std::vector<double> tracked(size_t(spanWindows), 0.0), part(size_t(segment), 0.0);
    std::vector<int> segmentDelay;
    // Both start at the overall delay, so the spread is measured with it included.
    int lowest = r.delaySamples, highest = r.delaySamples;
    for (int s0 = 0; s0 < spanWindows; s0 += segment) {
        const int n = std::min(segment, spanWindows - s0);
        double best = -2.0;
        int at = r.delaySamples;
        for (int d = std::max(0, r.delaySamples - track); d <= r.delaySamples + track; d += step) {
            // The overall delay is known to fit the whole span, so it remains a valid choice for
            // every segment.
            if (size_t(r.speechStart + (s0 + n) * window + d) > received.size())
                break;
            for (int k = 0; k < n; ++k)
                part[size_t(k)] = windowRms(rs, r.speechStart + (s0 + k) * window + d, window);
            const double c = pearson(sentEnv.data() + s0, part.data(), n);
            // The small margin keeps rounding noise from replacing an earlier delay with an
            // equally good later one.
            if (c > best + 1e-9) {
                best = c;
                at = d;
            }
        }
        if (best > -2.0) {
            lowest = std::min(lowest, at);
            highest = std::max(highest, at);
        }
        for (int k = 0; k < n; ++k)
            tracked[size_t(s0 + k)] = windowRms(rs, r.speechStart + (s0 + k) * window + at, window);
        segmentDelay.push_back(at);
    }
    // One correlation over the whole span, not a mean of the segments' own, so level differences
    // between segments count too.
    r.trackedEnvelopeCorrelation = pearson(sentEnv.data(), tracked.data(), spanWindows);
    r.delaySpreadMs = 1000.0 * (highest - lowest) / o.sampleRate;
    r.receivedRms = windowRms(rs, r.speechStart + r.delaySamples, r.speechEnd - r.speechStart);

    // Glitches: each segment's received span at its delay, searched for runs
    // of digital silence where the sent speech is loud.
    const std::vector<double> ss = squareSums(sent);
    const int minGap = std::max(1, int(int64_t(o.sampleRate) * o.gapMs / 1000));
    for (size_t g = 0; g < segmentDelay.size(); ++g) {
        const int from = r.speechStart + int(g) * segment * window;
        const int to = std::min(r.speechEnd, from + segment * window);
        const int d = segmentDelay[g];
        int run = 0;
        // Runs one step past the segment: at i == to, quiet is false, which closes a run that
        // reaches the end.
        for (int i = from; i <= to; ++i) {
            const bool quiet = i < to && size_t(i + d) < received.size() && std::abs(int(received[size_t(i + d)])) <= 1;
            if (quiet) {
                ++run;
                continue;
            }
            // i - run indexes the sent channel without the delay, so loudness is judged on the
            // speech that should have been heard during the gap.
            if (run >= minGap && windowRms(ss, i - run, run) >= o.gapLoudness * r.sentRms) {
                ++r.glitches;
                r.glitchMs += 1000.0 * run / o.sampleRate;
            }
            run = 0;
        }
    }
    r.latencyMs = 1000.0 * r.delaySamples / o.sampleRate;
    r.ok = true;
    return r;
}

bool readPcm(const std::string &path, std::vector<std::vector<int16_t>> &channels, int &sampleRate,
             std::string &error, int rawChannels)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return parsePcm(bytes, channels, sampleRate, error, rawChannels);
}

// Bytes with a RIFF/WAVE header take their format from it and ignore rawChannels. Anything else is
// read as headerless 16-bit little-endian samples at 16000 Hz with rawChannels channels. The
// channels are replaced only on success, but sampleRate may change on failure too.
bool parsePcm(const std::vector<unsigned char> &bytes, std::vector<std::vector<int16_t>> &channels,
              int &sampleRate, std::string &error, int rawChannels)
{
    size_t dataAt = 0, dataLen = bytes.size();
    int nch = rawChannels;
    sampleRate = 16000;
    if (bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0) {
        bool haveFormat = false, haveData = false;
        size_t at = 12;
        while (at + 8 <= bytes.size()) {
            const uint32_t len = le32(&bytes[at + 4]);
            const size_t body = at + 8;
            const size_t avail = bytes.size() - body;
            if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
                if (len < 16 || avail < 16) {
                    error = "short format chunk";
                    return false;
                }
                const uint16_t fmt = le16(&bytes[body]);
                nch = le16(&bytes[body + 2]);
                sampleRate = int(le32(&bytes[body + 4]));
                const uint16_t bits = le16(&bytes[body + 14]);
                // Tag 1 is plain PCM and 0xFFFE the extensible form. A rate too large for an int
                // turns negative in the cast and is refused here.
                if ((fmt != 1 && fmt != 0xFFFE) || bits != 16 || nch < 1 || nch > 8 || sampleRate <= 0
                    || sampleRate > kMaxSampleRate) {
                    error = "not 16-bit PCM with 1 to 8 channels at up to 768 kHz";
                    return false;
                }
                haveFormat = true;
            } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
                dataAt = body;
                // A length beyond the end of the file is cut to the bytes present, so a truncated
                // recording still loads.
                dataLen = std::min<size_t>(len, avail);
                haveData = true;
                // The search ends at the data, so the format chunk has to come before it.
                break;
            }
            if (len > avail)
                break;
            // Chunks are padded to even length: one of 5 bytes takes 6 after its 8-byte head.
            at = body + len + (len & 1);
        }
        if (!haveFormat || !haveData) {
            error = "no format or data chunk";
            return false;
        }
    } else if (nch < 1 || nch > 8) {
        error = "bad raw channel count";
        return false;
    }
    // An incomplete last frame is dropped: 10 bytes of stereo give 2 frames.
    const size_t frames = dataLen / (2 * size_t(nch));
    channels.assign(size_t(nch), std::vector<int16_t>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < nch; ++c)
            channels[size_t(c)][i] = int16_t(le16(&bytes[dataAt + (i * size_t(nch) + size_t(c)) * 2]));
    return true;
}

} // namespace audioloop
