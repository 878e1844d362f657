// The payload module against independent peers over loopback UDP: access
// units from the x264 command-line encoder, packetized by us, received by
// FFmpeg's RTP demuxer; and FFmpeg's RTP muxer's packets depacketized by us.
#include "src/VEXALibStatic/comp_lib/h264rtp.h"
#include "tests/support/ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Sends H.264 access units through real RTP packets over loopback UDP in both directions and
// compares what arrives with what was encoded. The suite set-up makes two clips of 20 pictures,
// and the tests share them through a temporary directory. In one direction the clip is split into
// access units, packetized, given hand-written RTP headers and sent to an ffmpeg child whose
// output file is compared unit by unit. In the other an ffmpeg child sends, the depacketizer
// rebuilds the stream, and the decoded frames are compared by checksum. In both, the receiving
// socket must be bound before the first packet leaves, as UDP does not resend.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
// With the 12-byte RTP header taken off, this leaves 962 bytes for a payload.
constexpr uint32_t kMtu = 974;  // the video sender's MTU

// A file that cannot be opened gives an empty vector, so a missing output shows up later as
// missing units or frames.
Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Returns the wait status of the shell, which is 0 when the command ran and succeeded.
int run(const std::string& cmd)
{
    return std::system(cmd.c_str());
}

// Collects standard output alone. The exit status is dropped, so a failed command can look like
// one that printed nothing.
std::string capture(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

pid_t spawn(const std::vector<std::string>& args)
{
    // The pointers refer to the strings in args, which stay alive until posix_spawnp has returned;
    // the list must end with a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The test may run with SIGINT/SIGTERM ignored (a background job);
    // the child gets them back so it can be stopped cleanly.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // A blocked signal stays blocked across exec, so the child also starts with an empty mask;
    // otherwise a SIGTERM could stay pending.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// Waits for a child, killing it when it outlives the grace period.
int reap(pid_t pid, int graceMs)
{
    int status = 0;
    // Polls every 20 ms, so a grace period of 5000 ms means up to 250 tries.
    for (int waited = 0; waited < graceMs; waited += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait ends and collects the child instead of
    // leaving a zombie.
    waitpid(pid, &status, 0);
    return status;
}

// Looks the port up in the kernel's socket table, where ports are in upper-case hex: 5004 is
// searched as ":138C ".
bool udpPortBound(uint16_t port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X ", port);
    while (std::getline(f, line))
        if (line.find(want) != std::string::npos && line.find(want) < 20)
            return true;
    return false;
}

// NAL units of an Annex B stream, without start codes and trailing zeros.
std::vector<Bytes> nalUnits(const Bytes& s)
{
    std::vector<Bytes> out;
    // npos means that no start code has been seen yet, so bytes before the first one are dropped.
    size_t i = 0, start = std::string::npos;
    auto close = [&](size_t end) {
        if (start == std::string::npos)
            return;
        // Also takes off the first zero of a following 4-byte start code, because the scan matches
        // its last three bytes. In 0 0 0 1 67 AA 0 0 0 1 68 the second match is at index 7, and
        // the end moves back to 6, leaving 67 AA. No data is lost, as a NAL unit does not end in a
        // zero byte.
        while (end > start && s[end - 1] == 0)
            --end;
        if (end > start)
            out.emplace_back(s.begin() + long(start), s.begin() + long(end));
    };
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            close(i);
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    close(s.size());
    return out;
}

// Access units of an x264 stream: a new one starts at a parameter set, SEI
// or delimiter after a slice, or at a slice whose first_mb_in_slice is 0.
std::vector<Bytes> accessUnits(const Bytes& stream)
{
    std::vector<Bytes> aus;
    Bytes cur;
    bool sawSlice = false;
    for (const Bytes& nal : nalUnits(stream)) {
        const int type = nal[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is an Exp-Golomb number whose value 0 is the single bit 1, so the top
        // bit behind the header marks the first slice of a picture. Without sawSlice, the SPS, PPS
        // and SEI in front of a key picture would each open an access unit of their own.
        const bool starts = sawSlice && ((type >= 6 && type <= 9) || (slice && nal.size() > 1 && (nal[1] & 0x80)));
        if (starts) {
            aus.push_back(cur);
            cur.clear();
            sawSlice = false;
        }
        cur.insert(cur.end(), {0, 0, 0, 1});
        cur.insert(cur.end(), nal.begin(), nal.end());
        sawSlice = sawSlice || slice;
    }
    // No later unit closes the last access unit, so it is added here.
    if (!cur.empty())
        aus.push_back(cur);
    return aus;
}

std::string frameMd5(const std::string& path)
{
    // framemd5 prints one line per decoded frame. The lines beginning with # describe the stream
    // and the software and are left out of the comparison.
    std::istringstream in(capture("ffmpeg -nostdin -v error -i " + path + " -f framemd5 - 2>/dev/null"));
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            out += line + "\n";
    return out;
}

class H264RtpInterop : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/h264rtp-interop-XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string y4m = dir + "/in.y4m";
        ok = run("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 20 -pix_fmt yuv420p -y " +
                 y4m) == 0;
        // Mode 0 needs every NAL unit within the payload limit.
        ok = ok && run("x264 --quiet --preset veryfast --keyint 10 --bitrate 600 --slice-max-size 800 -o " + dir +
                       "/small.264 " + y4m + " 2>/dev/null") == 0;
        // Large key pictures exercise the fragments of mode 1.
        ok = ok && run("x264 --quiet --preset veryfast --keyint 10 --crf 14 -o " + dir + "/large.264 " + y4m +
                       " 2>/dev/null") == 0;
    }

    static void TearDownTestSuite() { run("rm -rf " + dir); }

    void SetUp() override
    {
        // A machine without the tools skips the tests instead of failing them.
        if (!ok)
            GTEST_SKIP() << "ffmpeg or x264 could not make the test clips";
    }

    // Our packetizer -> UDP with a 12-byte RTP header -> FFmpeg's receiver.
    // Payload types sent or received (low 5 bits of the first byte).
    std::set<int> payloadTypes;

    void oursToFfmpeg(uint32_t mode, const std::string& clip)
    {
        const Bytes stream = readFile(dir + "/" + clip);
        std::vector<Bytes> aus = accessUnits(stream);
        ASSERT_EQ(20u, aus.size());
        // FFmpeg's parser hands on an access unit only when the next one
        // begins, so the first one is sent again behind the clip.
        aus.push_back(aus.front());

        // FFmpeg opens the next port as well, for RTCP, so two neighbouring ports are requested.
        const uint16_t port = testsupport::freeLoopbackPortRange(2);
        ASSERT_NE(0, port);
        const std::string sdp = dir + "/in" + std::to_string(mode) + ".sdp";
        const std::string out = dir + "/ffmpeg-out" + std::to_string(mode) + ".264";
        // The temporary stream closes at the end of this statement, so the description is complete
        // on disk before ffmpeg is started. Payload type 96 must match the second byte of the
        // packets sent below.
        std::ofstream(sdp) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=test\nc=IN IP4 127.0.0.1\nt=0 0\nm=video " << port
                           << " RTP/AVP 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=" << mode << "\n";
        // Copying without re-encoding keeps the NAL units comparable byte for byte. The whitelist
        // is needed because a local file leads ffmpeg on to udp and rtp.
        const pid_t ff = spawn({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
                                "-probesize", "32", "-analyzeduration", "0", "-i", sdp, "-c", "copy", "-flush_packets", "1", "-f", "h264",
                                "-y", out});
        ASSERT_GT(ff, 0);
        // Waits up to 250 times 20 ms, about 5 seconds; packets sent before the port is open would
        // be lost.
        for (int i = 0; i < 250 && !udpPortBound(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(udpPortBound(port)) << "ffmpeg did not open its RTP port";

        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        H264RTP_Context* ctx = H264RTP_Open(kMtu, 1, mode);
        ASSERT_NE(nullptr, ctx);
        uint16_t seq = 1000;
        uint32_t ts = 90000;
        for (const Bytes& au : aus) {
            uint8_t* payloads;
            uint32_t* sizes;
            ASSERT_EQ(0, H264RTP_PacketizeAU(ctx, au.data(), int(au.size()), &payloads, &sizes));
            // The payloads lie back to back and a zero size ends the list. Reading s[1] is
            // therefore valid for the last payload too, and a zero there sets the RTP marker bit.
            for (uint32_t* s = sizes; *s; ++s) {
                EXPECT_LE(*s, kMtu - 12);
                // Version 2 without extensions, then marker and payload type, sequence number,
                // time stamp and a fixed source identifier, in network byte order. The last packet
                // of an access unit has 0xE0 as its second byte, others 0x60.
                uint8_t pkt[2048] = {0x80, uint8_t(96 | (s[1] == 0 ? 0x80 : 0)), uint8_t(seq >> 8), uint8_t(seq),
                                     uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x12, 0x34,
                                     0x56, 0x78};
                std::memcpy(pkt + 12, payloads, *s);
                payloadTypes.insert(payloads[0] & 0x1F);
                sendto(sock, pkt, 12 + *s, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                payloads += *s;
                ++seq;
                // UDP has no flow control; the pause keeps a burst from overrunning the receiver's
                // socket buffer.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            // One picture at 25 per second on the 90000 Hz clock: 90000 / 25 = 3600.
            ts += 3600;
        }
        H264RTP_Close(ctx);
        close(sock);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // FFmpeg notes the first signal and breaks off a blocked read only
        // at the second.
        kill(ff, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(ff, SIGTERM);
        reap(ff, 5000);

        const std::vector<Bytes> expected = nalUnits(stream);
        std::vector<Bytes> got = nalUnits(readFile(out));
        ASSERT_GE(got.size(), expected.size());
        // The repeated first access unit may add units at the end; they are cut off after the size
        // check, which keeps resize from padding a short result with empty units.
        got.resize(expected.size());
        EXPECT_TRUE(expected == got) << "FFmpeg rebuilt other NAL units than x264 wrote";
    }

    // FFmpeg's RTP muxer -> UDP -> our depacketizer; compared after decoding.
    void ffmpegToOurs(uint32_t mode, const std::string& clip)
    {
        const uint16_t port = testsupport::freeLoopbackPortRange(2);
        ASSERT_NE(0, port);
        const int sock = socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for 8 MiB so that bursts can queue while a packet is handled; the kernel may grant
        // less.
        int rcvbuf = 8 << 20;
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound before ffmpeg is spawned, so even its first packet finds a socket.
        ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at));

        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "h264", "-i",
                                         dir + "/" + clip, "-c", "copy", "-f", "rtp"};
        // FFmpeg's muxer aggregates and fragments unless this flag limits it to single NAL units.
        if (mode == 0)
            args.insert(args.end(), {"-rtpflags", "h264_mode0"});
        args.insert(args.end(), {"-sdp_file", dir + "/out.sdp"});
        args.push_back("rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=" + std::to_string(kMtu));
        const pid_t ff = spawn(args);
        ASSERT_GT(ff, 0);

        H264RTP_Context* ctx = H264RTP_Open(0, 0, mode);
        ASSERT_NE(nullptr, ctx);
        Bytes rebuilt;
        int handedOut = 0;
        bool exited = false;
        int status = 0;
        for (;;) {
            pollfd pfd{sock, POLLIN, 0};
            // The child's exit is looked for when the socket falls silent. After it, reading goes
            // on until 300 ms pass without a packet, so datagrams still queued are not lost.
            if (poll(&pfd, 1, exited ? 300 : 100) <= 0) {
                if (exited)
                    break;
                exited = waitpid(ff, &status, WNOHANG) == ff;
                continue;
            }
            uint8_t pkt[65536];
            const ssize_t n = recv(sock, pkt, sizeof pkt, 0);
            if (n < 12)
                continue;
            // The low four bits count extra source identifiers of 4 bytes each: with two of them
            // the payload begins at byte 20.
            const size_t head = 12 + 4 * size_t(pkt[0] & 0x0F);
            if (size_t(n) <= head)
                continue;
            const uint64_t ts = uint64_t(pkt[4]) << 24 | pkt[5] << 16 | pkt[6] << 8 | pkt[7];
            uint8_t* au = nullptr;
            uint32_t auLen = 0;
            // The depacketizer treats a previous time stamp of 0 as none, so 1 is added; in 64
            // bits the sum cannot wrap back to 0.
            const int rc = H264RTP_Depacketize(ctx, pkt + head, int(size_t(n) - head), ts + 1, pkt[1] & 0x80, &au,
                                               &auLen);
            ASSERT_GE(rc, 0);
            payloadTypes.insert(pkt[head] & 0x1F);
            if (au && auLen > 0) {
                // Copied before the next call, so nothing here depends on how long the handed-out
                // pointer stays valid.
                rebuilt.insert(rebuilt.end(), au, au + auLen);
                ++handedOut;
            }
        }
        if (!exited)
            reap(ff, 5000);
        H264RTP_Close(ctx);
        close(sock);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ffmpeg's RTP muxer failed";
        EXPECT_EQ(20, handedOut);

        const std::string ours = dir + "/ours" + std::to_string(mode) + ".264";
        writeFile(ours, rebuilt);
        const std::string expected = frameMd5(dir + "/" + clip);
        // Without this count, two failed decodes would give two empty strings and compare as
        // equal.
        EXPECT_EQ(20, std::count(expected.begin(), expected.end(), '\n'));
        EXPECT_EQ(expected, frameMd5(ours));
    }

    static std::string dir;
    static bool ok;
};

std::string H264RtpInterop::dir;
bool H264RtpInterop::ok = false;

} // namespace

TEST_F(H264RtpInterop, Mode0PacketsRebuiltByFfmpeg) { oursToFfmpeg(0, "small.264"); }
TEST_F(H264RtpInterop, Mode1PacketsRebuiltByFfmpeg)
{
    oursToFfmpeg(1, "large.264");
    // The key pictures exceed 962 bytes and need fragments (type 28), while their SPS and PPS are
    // small enough to share a packet (type 24).
    EXPECT_TRUE(payloadTypes.count(24) && payloadTypes.count(28)) << "STAP-A and FU-A were not both used";
}
TEST_F(H264RtpInterop, Mode1PacketsRebuiltByFfmpegWithSmallSlices) { oursToFfmpeg(1, "small.264"); }
TEST_F(H264RtpInterop, FfmpegMode1PacketsDepacketized)
{
    ffmpegToOurs(1, "large.264");
    EXPECT_TRUE(payloadTypes.count(28)) << "FFmpeg sent no FU-A";
}
TEST_F(H264RtpInterop, FfmpegMode0PacketsDepacketized) { ffmpegToOurs(0, "small.264"); }
