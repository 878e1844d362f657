/*
 * Moves raw bytes and 16-bit samples between disk and memory, runs shell commands, and turns text
 * into 16 kHz speech. espeak_speech ties the parts together: a ScratchDir holds the text and the
 * WAV that espeak-ng writes, the RIFF chunks are walked for rate and samples, and Speex resamples
 * the result. Reading a file that cannot be opened gives an empty vector, while failing to open
 * one for writing throws.
 */
#include "audio_tools.h"

#include <speex/speex_resampler.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace audiotest {

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Pairs bytes as little-endian whatever the host order, so 0x34 0x12 becomes 0x1234. An odd last
// byte is dropped.
std::vector<short> read_s16(const std::string& path) {
    std::vector<unsigned char> b = read_bytes(path);
    std::vector<short> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<short>(b[2 * i] | (b[2 * i + 1] << 8));
    return out;
}

void write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/brevonix-audio-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() { run("rm -rf '" + path_ + "'"); }

static unsigned le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (unsigned(p[3]) << 24); }

std::vector<short> espeak_speech(const std::string& text) {
    ScratchDir dir;
    std::string wav = dir.file("speech.wav");
    write_bytes(dir.file("text.txt"), text.data(), text.size());
    if (!run("espeak-ng -v en -s 150 -f '" + dir.file("text.txt") + "' -w '" + wav + "' 2>/dev/null")) return {};
    std::vector<unsigned char> b = read_bytes(wav);
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0) return {};
    unsigned rate = 0;
    // The first chunk follows the 12-byte RIFF header.
    size_t pos = 12;
    std::vector<short> in;
    while (pos + 8 <= b.size()) {
        unsigned len = le32(&b[pos + 4]);
        size_t body = pos + 8;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && body + 8 <= b.size()) rate = le32(&b[body + 4]);
        if (std::memcmp(&b[pos], "data", 4) == 0) {
            // A declared length that runs past the end of the file is cut to the bytes present.
            size_t end = std::min(b.size(), body + size_t(len));
            for (size_t i = body; i + 1 < end; i += 2) in.push_back(static_cast<short>(b[i] | (b[i + 1] << 8)));
            break;
        }
        // RIFF chunks are padded to an even length: a 5-byte body moves pos by 8 + 5 + 1 = 14.
        pos = body + len + (len & 1);
    }
    if (rate == 0 || in.empty()) return {};
    int err = 0;
    SpeexResamplerState* rs = speex_resampler_init(1, rate, 16000, 8, &err);
    if (!rs) return {};
    std::vector<short> out(in.size() * 16000 / rate + 64);
    spx_uint32_t inlen = in.size();
    // Goes in as the room in out and comes back as the count written, which the resize below
    // relies on.
    spx_uint32_t outlen = out.size();
    speex_resampler_process_int(rs, 0, in.data(), &inlen, out.data(), &outlen);
    speex_resampler_destroy(rs);
    out.resize(outlen);
    return out;
}

double power(const short* s, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += double(s[i]) * s[i];
    return n ? sum / n : 0;
}

}  // namespace audiotest
