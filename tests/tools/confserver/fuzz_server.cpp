// Feeds a running server the fallback stream of a logged-in client, with a
// second logged-in client as a relay target. An input whose first byte is
// odd is written as it is; otherwise it is read as a list of messages whose
// payloads the harness enciphers, so fuzzing gets past the cipher.

#include "tools/confserver/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace confserver;

std::vector<uint8_t> loginFrame(const std::string &name)
{
    std::vector<uint8_t> payload(name.begin(), name.end());
    payload.push_back(0);
    payload.resize(payload.size() + 8, 0);
    std::vector<uint8_t> e = PayloadCipher(PayloadKey{}).encrypt(payload.data(), payload.size());
    std::vector<uint8_t> f(8 + kHeaderSize);
    writeLe32(f.data(), participantId(name));
    Header h;
    h.type = 16;
    h.word8 = static_cast<uint32_t>(payload.size());
    writeHeader(f.data() + 8, h);
    f.insert(f.end(), e.begin(), e.end());
    return f;
}

Server &server()
{
    static Server *s = [] {
        Options o;
        o.bindAddress = "127.0.0.1";
        o.udp = false;
        o.tcpPort = 0;
        o.proxyPort = 0;
        o.commands = false;
        o.logPath = "/dev/null";
        auto *srv = new Server(o, PayloadKey{});
        std::string error;
        if (!srv->open(error))
            abort();
        return srv;
    }();
    return *s;
}

int client(Server &s, const std::string &name)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    s.adoptStream(sv[0], false);
    std::vector<uint8_t> login = loginFrame(name);
    if (write(sv[1], login.data(), login.size()) != static_cast<ssize_t>(login.size()))
        abort();
    return sv[1];
}

} // namespace

// Message list: per message one byte n (destinations, n mod 4), n bytes
// choosing ids (Ann, Bob, 0 or an unknown one), 12 header bytes, one byte of
// plain payload length, the payload.
std::vector<uint8_t> messages(const uint8_t *data, size_t size)
{
    static const uint32_t ids[4] = {participantId("Ann/ann@example.org"), participantId("Bob/bob@example.org"), 0,
                                    0x01020304};
    std::vector<uint8_t> out;
    size_t pos = 1;
    while (pos < size) {
        size_t n = data[pos++] % 4;
        if (pos + n + kHeaderSize + 1 > size)
            break;
        for (size_t i = 0; i < n; ++i) {
            uint8_t id[4];
            writeLe32(id, ids[data[pos++] % 4]);
            out.insert(out.end(), id, id + 4);
        }
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), data + pos, data + pos + kHeaderSize);
        pos += kHeaderSize;
        size_t want = data[pos++];
        size_t len = std::min(want, size - pos);
        std::vector<uint8_t> e = PayloadCipher(PayloadKey{}).encrypt(data + pos, len);
        pos += len;
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, size_t rawSize)
{
    Server &s = server();
    std::vector<uint8_t> built;
    const uint8_t *data = raw;
    size_t size = rawSize;
    if (rawSize > 0 && (raw[0] & 1) == 0) {
        built = messages(raw, rawSize);
        data = built.data();
        size = built.size();
    }
    int ann = client(s, "Ann/ann@example.org");
    int bob = client(s, "Bob/bob@example.org");
    s.serviceOnce(0);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(ann, data + done, size - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
        s.serviceOnce(0);
    }
    s.serviceOnce(0);
    close(ann);
    close(bob);
    s.serviceOnce(0);
    s.serviceOnce(0);
    return 0;
}
