// brevoswarm: many conference members in one process, for load and fault
// runs against real clients. It speaks the wire itself (libenet with the
// transport's checksum, the payload cipher on OpenSSL, the server's frame
// helpers), since the engine is one per process. Each member logs in, calls
// the first real client (joining its conference), and then sends it and the
// other real clients a pre-coded looped camera stream and speech with their
// real message types and pacing, optionally chat and files; everything that
// comes back is counted. See README.md beside this file.

#include "Hostile.h"
#include "Media.h"

#include "tools/confserver/checksum.h"
#include "tools/confserver/cipher.h"
#include "tools/confserver/wire.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using confserver::Header;

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int64_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t nowUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct Options {
    std::string server = "127.0.0.1";
    uint16_t port = 3443;
    std::string keyFile;
    int members = 1;
    int first = 1;                 // number of the first member
    std::string names = "Swarm %02d/swarm%02d@example.org";
    std::vector<std::string> call; // real clients; members call the first
    std::vector<std::string> mediaTo; // with --no-call: where media goes
    bool doCall = true;
    int width = 320, height = 240;
    double fps = 15, videoKbps = 256;
    int loop = 150;
    bool video = true, speech = true;
    int speechQuality = 8;
    int chatMs = 0;
    int fileMs = 0, fileBytes = 65536;
    double fileKbps = 256;
    int runMs = 0;                 // from the last join on; 0: until a signal
    int mediaMs = 0;               // media only this long after the last join (0: to the end)
    int reportMs = 5000;
    std::string sentLog;
    std::string speechLog;
    // The hostile member: mutated messages of every type instead of media.
    int hostileMs = 0;
    int hostileRate = 400;         // messages a second
    std::vector<std::string> corpora;
    std::set<int> hostileSkip;
    bool direct = false;           // take the clients' peer-link offers and send there too
    std::string mark = "hostile";
};

void usage()
{
    std::fprintf(stderr,
                 "usage: brevoswarm --key-file PATH [--server ADDRESS] [--port N] [--members K] [--first N]\n"
                 "                  [--names FORMAT] (--call NAME... | --no-call --media-to NAME...)\n"
                 "                  [--video WxH|off] [--fps N] [--video-kbps N] [--loop N] [--speech on|off]\n"
                 "                  [--chat-ms N] [--file-ms N] [--file-bytes N] [--file-kbps N]\n"
                 "                  [--run-ms N] [--media-ms N] [--report-ms N] [--sent-log PATH] [--speech-log PATH]\n"
                 "                  [--hostile-ms N [--hostile-rate N] [--corpus DIR]... [--hostile-skip T,T...]\n"
                 "                   [--direct] [--mark TEXT]]\n");
}

enum class State { Connecting, LoggingIn, Waiting, Calling, Joined, Refused, Gone };

const char *stateText(State s)
{
    switch (s) {
    case State::Connecting: return "connecting";
    case State::LoggingIn: return "logging-in";
    case State::Waiting: return "waiting";
    case State::Calling: return "calling";
    case State::Joined: return "joined";
    case State::Refused: return "refused";
    case State::Gone: return "gone";
    }
    return "?";
}

// What one member counts.
struct Counts {
    uint64_t pictures = 0, videoUnits = 0, speech = 0, chat = 0, files = 0, fileBytes = 0;
    uint64_t keyRequests = 0, rateRequests = 0, memberEntries = 0, offers = 0, removals = 0, other = 0;
    std::map<int, uint64_t> byType;
};

struct Member {
    int number = 0;
    std::string name;
    uint32_t id = 0;
    ENetPeer *peer = nullptr;
    State state = State::Connecting;
    int64_t due = 0;                 // next call attempt, or next login
    int refusal = -1;
    int64_t joinedAt = 0;
    // media
    int64_t videoStart = 0, speechStart = 0;
    uint64_t picturesSent = 0, speechSent = 0, chatSent = 0, filesSent = 0;
    int position = 0;                // in the video loop
    int baseCounter = 0;
    bool keyWanted = false;
    uint16_t stamp = 0;
    int64_t nextChat = 0, nextFile = 0;
    // a file on its way
    int64_t fileNextPiece = 0;
    int fileOffset = -1;
    int lastRate = 0;
    Counts got;
    // hostile mode
    ENetPeer *direct = nullptr;
    bool directReady = false;
    uint64_t hostileServer = 0, hostileDirect = 0;
    // a file coming in
    uint32_t fileExpected = 0, fileReceived = 0;
};

class Swarm
{
public:
    Swarm(const Options &o, const confserver::PayloadKey &key)
        : m_o(o), m_cipher(key), m_rng(uint32_t(nowMs())), m_mutator(uint32_t(nowMs()) ^ 0x5eed)
    {
        m_mutator.skip = o.hostileSkip;
        m_mutator.mark = o.mark;
        for (const std::string &c : o.corpora)
            std::printf("corpus %s samples %zu\n", c.c_str(), m_mutator.load(c));
    }

    bool start()
    {
        if (enet_initialize() != 0)
            return false;
        m_host = enet_host_create(nullptr, size_t(m_o.members) * (m_o.direct ? 8 : 1), 5, 0, 0);
        if (!m_host)
            return false;
        m_host->checksum = confserver_transport_checksum;
        ENetAddress address;
        if (enet_address_set_host(&address, m_o.server.c_str()) != 0)
            return false;
        address.port = m_o.port;
        char name[512];
        for (int i = 0; i < m_o.members; ++i) {
            Member m;
            m.number = m_o.first + i;
            std::snprintf(name, sizeof name, m_o.names.c_str(), m.number, m.number);
            m.name = name;
            m.id = confserver::participantId(m.name);
            m.peer = enet_host_connect(m_host, &address, 5, 0);
            if (!m.peer)
                return false;
            m.peer->data = reinterpret_cast<void *>(intptr_t(i + 1));
            m.stamp = uint16_t(m_rng());
            m_members.push_back(m);
        }
        for (const std::string &n : m_o.doCall ? m_o.call : m_o.mediaTo) {
            m_targets.push_back(confserver::participantId(n));
            m_names.push_back(n);
        }
        if (!m_o.sentLog.empty() && !(m_sentLog = std::fopen(m_o.sentLog.c_str(), "w")))
            return false;
        if (!m_o.speechLog.empty() && !(m_speechLog = std::fopen(m_o.speechLog.c_str(), "w")))
            return false;
        return true;
    }

    void prepareMedia()
    {
        if (m_o.video) {
            m_video = swarm::codeVideoLoop(m_o.width, m_o.height, m_o.fps, m_o.videoKbps, m_o.loop);
            std::printf("video %dx%d pictures %zu qp %d kbps %.1f\n", m_video.width, m_video.height,
                        m_video.pictures.size(), m_video.qp, m_video.kbps);
        }
        if (m_o.speech) {
            m_speech = swarm::codeSpeechLoop(50, m_o.speechQuality);
            size_t bytes = 0;
            for (const auto &p : m_speech)
                bytes += p.size();
            std::printf("speech packets %zu bytes %.1f each\n", m_speech.size(),
                        m_speech.empty() ? 0.0 : double(bytes) / double(m_speech.size()));
        }
        std::fflush(stdout);
    }

    int run()
    {
        int64_t lastReport = nowMs(), allJoinedAt = 0;
        while (!g_stop) {
            const int64_t now = nowMs();
            int64_t next = now + 50;
            for (Member &m : m_members)
                next = std::min(next, step(m, now));
            enet_host_flush(m_host);
            if (allJoinedAt == 0 && settled()) {
                allJoinedAt = now;
                std::printf("settled joined %d of %zu\n", joined(), m_members.size());
                std::fflush(stdout);
            }
            if (m_o.runMs > 0 && allJoinedAt > 0 && now - allJoinedAt >= m_o.runMs)
                break;
            if (m_o.mediaMs > 0 && allJoinedAt > 0 && now - allJoinedAt >= m_o.mediaMs && !m_mediaStopped) {
                m_mediaStopped = true;
                report("media stopped");
            }
            if (m_o.reportMs > 0 && now - lastReport >= m_o.reportMs) {
                lastReport = now;
                report("report");
            }
            const int wait = int(std::max<int64_t>(0, std::min<int64_t>(next - nowMs(), 20)));
            ENetEvent ev;
            int r = enet_host_service(m_host, &ev, uint32_t(wait));
            while (r > 0) {
                handle(ev);
                r = enet_host_check_events(m_host, &ev);
            }
        }
        leave();
        report("final");
        for (const Member &m : m_members)
            std::printf("member \"%s\" %s refusal %d sent pictures %" PRIu64 " speech %" PRIu64 " chat %" PRIu64
                        " files %" PRIu64 " got pictures %" PRIu64 " speech %" PRIu64 " chat %" PRIu64
                        " files %" PRIu64 " keyrequests %" PRIu64 " raterequests %" PRIu64 " entries %" PRIu64
                        " removals %" PRIu64 "\n",
                        m.name.c_str(), stateText(m.state), m.refusal, m.picturesSent, m.speechSent, m.chatSent,
                        m.filesSent, m.got.pictures, m.got.speech, m.got.chat, m.got.files, m.got.keyRequests,
                        m.got.rateRequests, m.got.memberEntries, m.got.removals);
        std::printf("stopped\n");
        std::fflush(stdout);
        if (m_sentLog)
            std::fclose(m_sentLog);
        if (m_speechLog)
            std::fclose(m_speechLog);
        enet_host_destroy(m_host);
        enet_deinitialize();
        return 0;
    }

private:
    int joined() const
    {
        return int(std::count_if(m_members.begin(), m_members.end(), [](const Member &m) {
            return m.state == State::Joined;
        }));
    }
    // Every member joined, refused or gone.
    bool settled() const
    {
        return std::all_of(m_members.begin(), m_members.end(), [](const Member &m) {
            return m.state == State::Joined || m.state == State::Refused || m.state == State::Gone;
        });
    }

    void report(const char *what)
    {
        Counts total;
        uint64_t pictures = 0, speech = 0, chat = 0, files = 0;
        for (const Member &m : m_members) {
            pictures += m.picturesSent;
            speech += m.speechSent;
            chat += m.chatSent;
            files += m.filesSent;
            total.pictures += m.got.pictures;
            total.speech += m.got.speech;
            total.chat += m.got.chat;
            total.files += m.got.files;
            total.keyRequests += m.got.keyRequests;
            total.rateRequests += m.got.rateRequests;
        }
        std::printf("%s t %" PRId64 " joined %d sent pictures %" PRIu64 " speech %" PRIu64 " chat %" PRIu64
                    " files %" PRIu64 " got pictures %" PRIu64 " speech %" PRIu64 " chat %" PRIu64 " files %" PRIu64
                    " keyrequests %" PRIu64 " raterequests %" PRIu64 "\n",
                    what, nowMs(), joined(), pictures, speech, chat, files, total.pictures, total.speech, total.chat,
                    total.files, total.keyRequests, total.rateRequests);
        std::fflush(stdout);
    }

    // ---- sending

    // One message (header and plain payload) as a relay frame to `ids`.
    void send(Member &m, const std::vector<uint32_t> &ids, uint8_t channel, uint8_t type, uint32_t word4,
              uint32_t word8, const uint8_t *payload, size_t n, const uint8_t typeBytes[3] = nullptr)
    {
        if (!m.peer || m.peer->state != ENET_PEER_STATE_CONNECTED || ids.empty())
            return;
        std::vector<uint8_t> frame(4 * ids.size() + 4 + confserver::kHeaderSize);
        for (size_t i = 0; i < ids.size(); ++i)
            confserver::writeLe32(frame.data() + 4 * i, ids[i]);
        Header h;
        h.type = type;
        if (typeBytes)
            std::memcpy(h.typeBytes, typeBytes, 3);
        h.word4 = word4;
        h.word8 = word8;
        confserver::writeHeader(frame.data() + 4 * ids.size() + 4, h);
        if (n > 0) {
            std::vector<uint8_t> e = m_cipher.encrypt(payload, n);
            frame.insert(frame.end(), e.begin(), e.end());
        }
        const bool reliable = channel != 1 || m.peer->roundTripTime < 301;
        ENetPacket *p = enet_packet_create(frame.data(), frame.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (p && enet_peer_send(m.peer, channel, p) < 0)
            enet_packet_destroy(p);
    }
    void sendToServer(Member &m, uint8_t type, uint32_t word4, uint32_t word8, const std::vector<uint8_t> &payload)
    {
        send(m, {m.id}, 0, type, word4, word8, payload.data(), payload.size());
    }
    static std::vector<uint8_t> withNul(const std::string &s)
    {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    }

    void login(Member &m)
    {
        std::vector<uint8_t> payload = withNul(m.name);
        const uint8_t tail[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x01, 0, 0}; // no status yet; 320 kbit/s
        payload.insert(payload.end(), tail, tail + 8);
        const uint32_t local = inet_addr("127.0.0.1"); // network order, as the bytes go
        sendToServer(m, 16, local, uint32_t(payload.size() & 0xFFF) | uint32_t(m_host->address.port) << 16,
                     payload);
        m.state = State::LoggingIn;
    }

    void invite(Member &m)
    {
        const std::vector<uint8_t> payload = withNul(m.name);
        send(m, {m_targets[0]}, 4, 2, 0, uint32_t(payload.size()), payload.data(), payload.size());
        m.state = State::Calling;
        m.due = nowMs() + 10000; // no answer: try again
    }

    // The member's next due time after doing what is due now.
    int64_t step(Member &m, int64_t now)
    {
        switch (m.state) {
        case State::Waiting:
            // One member calls at a time, in order, as people join one by one.
            if (now >= m.due && !calling()) {
                if (m_o.doCall)
                    invite(m);
                else
                    joinedNow(m, now);
            }
            return now + 20;
        case State::Calling:
            if (now >= m.due)
                invite(m);
            return m.due;
        case State::Joined:
            if (m_o.hostileMs > 0)
                return hostile(m, now);
            return m_mediaStopped ? now + 50 : media(m, now);
        default:
            return now + 50;
        }
    }
    bool calling() const
    {
        return std::any_of(m_members.begin(), m_members.end(), [](const Member &m) {
            return m.state == State::Calling;
        });
    }

    void joinedNow(Member &m, int64_t now)
    {
        m.state = State::Joined;
        m.joinedAt = now;
        // Spread the members' pictures and speech over their intervals.
        m.videoStart = now + int64_t(m_rng() % 67);
        m.speechStart = now + int64_t(m_rng() % 40);
        m.nextChat = now + (m_o.chatMs > 0 ? int64_t(m_rng() % uint32_t(m_o.chatMs)) : 0);
        m.nextFile = now + (m_o.fileMs > 0 ? int64_t(m_o.fileMs) : 0);
        m.position = 0;
        std::printf("joined \"%s\" t %" PRId64 "\n", m.name.c_str(), now);
        std::fflush(stdout);
    }

    int64_t media(Member &m, int64_t now)
    {
        int64_t next = now + 50;
        if (!m_video.pictures.empty()) {
            const int64_t due = m.videoStart + int64_t(double(m.picturesSent) * 1000.0 / m_o.fps);
            if (now >= due) {
                sendPicture(m, now);
                ++m.picturesSent;
            }
            next = std::min(next, m.videoStart + int64_t(double(m.picturesSent) * 1000.0 / m_o.fps));
        }
        if (!m_speech.empty()) {
            const int64_t due = m.speechStart + int64_t(m.speechSent) * 40;
            if (now >= due) {
                const std::vector<uint8_t> &p = m_speech[m.speechSent % m_speech.size()];
                send(m, m_targets, 1, 18, m.id, uint32_t(p.size() & 0xFFFF) | uint32_t(m.stamp) << 16, p.data(),
                     p.size());
                if (m_speechLog)
                    std::fprintf(m_speechLog, "%d %u %" PRId64 "\n", m.number, unsigned(m.stamp), nowUs());
                m.stamp = uint16_t(m.stamp + 40);
                ++m.speechSent;
            }
            next = std::min(next, m.speechStart + int64_t(m.speechSent) * 40);
        }
        if (m_o.chatMs > 0) {
            if (now >= m.nextChat) {
                char text[128];
                std::snprintf(text, sizeof text, "swarm chat %d %" PRIu64, m.number, m.chatSent);
                std::vector<uint8_t> payload = withNul(m.name);
                const std::vector<uint8_t> t = withNul(text);
                payload.insert(payload.end(), t.begin(), t.end());
                send(m, m_targets, 4, 128, m.id, uint32_t(payload.size() & 0xFFF), payload.data(), payload.size());
                ++m.chatSent;
                m.nextChat += m_o.chatMs;
            }
            next = std::min(next, m.nextChat);
        }
        if (m_o.fileMs > 0)
            next = std::min(next, fileStep(m, now));
        return next;
    }

    // Mutated messages at the hostile rate, on the server link and, once it
    // is up, the direct link, for the hostile time after joining.
    int64_t hostile(Member &m, int64_t now)
    {
        if (now - m.joinedAt >= m_o.hostileMs) {
            if (!m_hostileDone) {
                m_hostileDone = true;
                std::printf("hostile done server %" PRIu64 " direct %" PRIu64 "\n", m.hostileServer, m.hostileDirect);
                std::fflush(stdout);
            }
            return now + 50;
        }
        const uint64_t due = uint64_t(double(now - m.joinedAt) * m_o.hostileRate / 1000.0);
        // Everyone it knows of: the real clients and the members they listed.
        std::vector<uint32_t> others;
        for (const std::string &n : m_names)
            others.push_back(confserver::participantId(n));
        while (m.hostileServer + m.hostileDirect < due) {
            const bool direct = m.directReady && m.direct && (m_rng() & 1);
            const swarm::Message msg = m_mutator.next(m.id, m.name, others, m_names, !direct);
            if (direct) {
                sendPeer(m, msg);
                ++m.hostileDirect;
            } else {
                send(m, others, msg.channel, msg.type, msg.word4, msg.word8, msg.payload.data(), msg.payload.size(),
                     msg.typeBytes);
                ++m.hostileServer;
            }
        }
        return now + 2;
    }

    // A peer frame (header, enciphered payload) on the member's direct link.
    void sendPeer(Member &m, const swarm::Message &msg)
    {
        if (!m.direct || m.direct->state != ENET_PEER_STATE_CONNECTED)
            return;
        std::vector<uint8_t> frame(confserver::kHeaderSize);
        Header h;
        h.type = msg.type;
        std::memcpy(h.typeBytes, msg.typeBytes, 3);
        h.word4 = msg.word4;
        h.word8 = msg.word8;
        confserver::writeHeader(frame.data(), h);
        if (!msg.payload.empty()) {
            std::vector<uint8_t> e = m_cipher.encrypt(msg.payload.data(), msg.payload.size());
            frame.insert(frame.end(), e.begin(), e.end());
        }
        const bool reliable = msg.channel != 1 || m.direct->roundTripTime < 301;
        ENetPacket *p = enet_packet_create(frame.data(), frame.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (p && enet_peer_send(m.direct, msg.channel < 5 ? msg.channel : 4, p) < 0)
            enet_packet_destroy(p);
    }

    // A client's peer-link offer: connect to its local address and port.
    void takeOffer(Member &m, const Header &h, const std::vector<uint8_t> &plain)
    {
        if (!m_o.direct || m.direct)
            return;
        std::string pub, local;
        const char *p = reinterpret_cast<const char *>(plain.data());
        const size_t n = plain.size();
        size_t i = 0;
        while (i < n && p[i])
            pub += p[i++];
        for (++i; i < n && p[i]; ++i)
            local += p[i];
        ENetAddress address;
        if (local.empty() || enet_address_set_host_ip(&address, local.c_str()) != 0)
            return;
        address.port = uint16_t(h.word8 >> 16);
        m.direct = enet_host_connect(m_host, &address, 5, 0);
        if (m.direct)
            m.direct->data = reinterpret_cast<void *>(intptr_t(&m - m_members.data() + 1) | kDirectFlag);
    }

    void sendPicture(Member &m, int64_t now)
    {
        if (m.keyWanted) {
            m.keyWanted = false;
            m.position = 0;
        }
        const swarm::CodedPicture &p = m_video.pictures[size_t(m.position)];
        if (m_sentLog)
            std::fprintf(m_sentLog, "%d %d %" PRId64 "\n", m.number, m.position, now);
        for (size_t i = 0; i < p.units.size(); ++i) {
            const swarm::VideoUnit &u = p.units[i];
            const bool last = i + 1 == p.units.size();
            const uint32_t word8 = uint32_t(u.payload.size() & 0xFFF) | uint32_t(u.base ? m.baseCounter % 16 : 0) << 12
                                   | uint32_t(last) << 16 | uint32_t(now % 16384) << 17 | uint32_t(u.sps) << 31;
            send(m, m_targets, 2, u.type, m.id, word8, u.payload.data(), u.payload.size());
            if (u.base)
                ++m.baseCounter;
        }
        m.position = (m.position + 1) % int(m_video.pictures.size());
    }

    // A file to the real clients: start, pieces of 960 bytes paced by the
    // file rate, end.
    int64_t fileStep(Member &m, int64_t now)
    {
        if (m.fileOffset < 0) {
            if (now < m.nextFile)
                return m.nextFile;
            char name[96];
            std::snprintf(name, sizeof name, "swarm-%d-%" PRIu64 ".bin", m.number, m.filesSent);
            std::vector<uint8_t> payload(4);
            confserver::writeLe32(payload.data(), uint32_t(m_o.fileBytes));
            const std::vector<uint8_t> n = withNul(name);
            payload.insert(payload.end(), n.begin(), n.end());
            send(m, m_targets, 3, 32, m.id, uint32_t(payload.size() & 0xFFF), payload.data(), payload.size());
            m.fileOffset = 0;
            m.fileNextPiece = now;
        }
        if (now < m.fileNextPiece)
            return m.fileNextPiece;
        const int n = std::min(960, m_o.fileBytes - m.fileOffset);
        if (n > 0) {
            uint8_t piece[960];
            for (int i = 0; i < n; ++i)
                piece[i] = uint8_t((m.fileOffset + i) * 7 + m.number);
            send(m, m_targets, 3, 33, m.id, uint32_t(n), piece, size_t(n));
            m.fileOffset += n;
            m.fileNextPiece = now + int64_t(n * 8 / std::max(1.0, m_o.fileKbps));
            return m.fileNextPiece;
        }
        send(m, m_targets, 3, 34, m.id, 0, nullptr, 0);
        ++m.filesSent;
        m.fileOffset = -1;
        m.nextFile += m_o.fileMs;
        return m.nextFile;
    }

    void leave()
    {
        for (Member &m : m_members) {
            if (m.state == State::Joined) {
                const std::vector<uint8_t> payload = withNul(m.name);
                send(m, m_targets, 4, 15, m.id, uint32_t(payload.size()), payload.data(), payload.size());
            }
            if (m.peer && m.peer->state == ENET_PEER_STATE_CONNECTED)
                sendToServer(m, 28, 0, 0, {});
        }
        enet_host_flush(m_host);
        for (Member &m : m_members)
            if (m.peer && m.peer->state == ENET_PEER_STATE_CONNECTED)
                enet_peer_disconnect_later(m.peer, 0);
        const int64_t end = nowMs() + 1000;
        ENetEvent ev;
        while (nowMs() < end && enet_host_service(m_host, &ev, 50) >= 0)
            if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(ev.packet);
    }

    // ---- receiving

    static constexpr intptr_t kDirectFlag = intptr_t(1) << 20;

    void handle(const ENetEvent &ev)
    {
        const intptr_t tag = reinterpret_cast<intptr_t>(ev.peer->data);
        if (tag & kDirectFlag) {
            const intptr_t i = tag & ~kDirectFlag;
            if (i >= 1 && i <= intptr_t(m_members.size()))
                handleDirect(m_members[size_t(i - 1)], ev);
            else if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(ev.packet);
            return;
        }
        const intptr_t i = tag;
        if (i < 1 || i > intptr_t(m_members.size())) {
            if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(ev.packet);
            return;
        }
        Member &m = m_members[size_t(i - 1)];
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            login(m);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            m.state = State::Gone;
            m.peer = nullptr;
            std::printf("lost \"%s\"\n", m.name.c_str());
            std::fflush(stdout);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            receive(m, ev.packet->data, ev.packet->dataLength);
            enet_packet_destroy(ev.packet);
            break;
        default:
            break;
        }
    }

    void handleDirect(Member &m, const ENetEvent &ev)
    {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            swarm::Message hello;
            hello.type = 36;
            hello.word4 = m.id;
            m.directReady = true;
            sendPeer(m, hello);
            std::printf("direct link \"%s\"\n", m.name.c_str());
            std::fflush(stdout);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            m.direct = nullptr;
            m.directReady = false;
            std::printf("direct link lost \"%s\"\n", m.name.c_str());
            std::fflush(stdout);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            receive(m, ev.packet->data, ev.packet->dataLength);
            enet_packet_destroy(ev.packet);
            break;
        default:
            break;
        }
    }

    void receive(Member &m, const uint8_t *data, size_t n)
    {
        if (n < confserver::kHeaderSize)
            return;
        const Header h = confserver::readHeader(data);
        std::vector<uint8_t> plain;
        if (n > confserver::kHeaderSize) {
            auto d = m_cipher.decrypt(data + confserver::kHeaderSize, n - confserver::kHeaderSize);
            if (!d)
                return;
            plain = std::move(*d);
        }
        ++m.got.byType[h.type];
        switch (h.type) {
        case 16:
            if (m.state == State::LoggingIn) {
                if (int32_t(h.word8) > 0) {
                    m.state = State::Waiting;
                    m.due = nowMs();
                } else {
                    std::printf("login refused \"%s\" %d\n", m.name.c_str(), int32_t(h.word8));
                    m.state = State::Refused;
                }
            }
            break;
        case 13:
            if (m.state == State::Calling)
                joinedNow(m, nowMs());
            break;
        case 14:
            if (m.state == State::Calling) {
                m.refusal = int(h.word4);
                if (h.word4 == 2) { // a call in progress there: again a moment later
                    m.state = State::Waiting;
                    m.due = nowMs() + 200 + int64_t(m_rng() % 400);
                } else {
                    m.state = State::Refused;
                    std::printf("refused \"%s\" reason %u\n", m.name.c_str(), h.word4);
                    std::fflush(stdout);
                }
            }
            break;
        case 3: {
            ++m.got.memberEntries;
            std::string name;
            if (confserver::firstString(plain.data(), plain.size(), name) && !name.empty() &&
                std::find(m_names.begin(), m_names.end(), name) == m_names.end())
                m_names.push_back(name);
            break;
        }
        case 35:
            ++m.got.offers;
            takeOffer(m, h, plain);
            break;
        case 42: ++m.got.keyRequests; m.keyWanted = true; break;
        case 54:
            ++m.got.rateRequests;
            if (plain.size() >= 8)
                m.lastRate = int(confserver::readLe32(plain.data() + 4));
            break;
        case 18: ++m.got.speech; break;
        case 19: case 40: case 47: case 48: case 130:
            ++m.got.videoUnits;
            if (h.word8 >> 16 & 1)
                ++m.got.pictures;
            break;
        case 128: ++m.got.chat; break;
        case 32:
            m.fileExpected = plain.size() >= 4 ? confserver::readLe32(plain.data()) : 0;
            m.fileReceived = 0;
            break;
        case 33: {
            // The piece's length is word 8; the deciphered payload may carry padding behind it.
            const uint32_t n = std::min<uint32_t>(h.word8, uint32_t(plain.size()));
            m.fileReceived += n;
            m.got.fileBytes += n;
            // A file is complete with its announced length; 34 only ever abandons one.
            if (m.fileExpected > 0 && m.fileReceived == m.fileExpected) {
                ++m.got.files;
                m.fileExpected = 0;
            }
            break;
        }
        case 34:
            m.fileExpected = 0;
            break;
        case 15: case 17: case 46: ++m.got.removals; break;
        default: ++m.got.other; break;
        }
    }

    Options m_o;
    confserver::PayloadCipher m_cipher;
    std::mt19937 m_rng;
    ENetHost *m_host = nullptr;
    std::vector<Member> m_members;
    std::vector<uint32_t> m_targets;
    swarm::VideoLoop m_video;
    std::vector<std::vector<uint8_t>> m_speech;
    FILE *m_sentLog = nullptr;
    FILE *m_speechLog = nullptr;
    bool m_mediaStopped = false;
    swarm::Mutator m_mutator;
    std::vector<std::string> m_names; // the real clients and the members they listed
    bool m_hostileDone = false;
};

bool number(const char *text, long lo, long hi, long *out)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        auto num = [&](long lo, long hi) {
            if (!v || !number(v, lo, hi, &n))
                return false;
            ++i;
            return true;
        };
        bool ok = true;
        if (a == "--server" && v) o.server = argv[++i];
        else if (a == "--port" && num(1, 65535)) o.port = uint16_t(n);
        else if (a == "--key-file" && v) o.keyFile = argv[++i];
        else if (a == "--members" && num(1, 512)) o.members = int(n);
        else if (a == "--first" && num(0, 100000)) o.first = int(n);
        else if (a == "--names" && v) o.names = argv[++i];
        else if (a == "--call" && v) o.call.push_back(argv[++i]);
        else if (a == "--no-call") o.doCall = false;
        else if (a == "--media-to" && v) o.mediaTo.push_back(argv[++i]);
        else if (a == "--video" && v) {
            const std::string s = argv[++i];
            if (s == "off")
                o.video = false;
            else
                ok = std::sscanf(s.c_str(), "%dx%d", &o.width, &o.height) == 2 && o.width >= 32 && o.height >= 32 &&
                     o.width <= 1920 && o.height <= 1088;
        } else if (a == "--fps" && num(1, 60)) o.fps = double(n);
        else if (a == "--video-kbps" && num(16, 20000)) o.videoKbps = double(n);
        else if (a == "--loop" && num(1, 1000)) o.loop = int(n);
        else if (a == "--speech" && v) { o.speech = std::string(argv[++i]) != "off"; }
        else if (a == "--chat-ms" && num(0, 3600000)) o.chatMs = int(n);
        else if (a == "--file-ms" && num(0, 3600000)) o.fileMs = int(n);
        else if (a == "--file-bytes" && num(0, 100000000)) o.fileBytes = int(n);
        else if (a == "--file-kbps" && num(1, 100000)) o.fileKbps = double(n);
        else if (a == "--run-ms" && num(0, 86400000)) o.runMs = int(n);
        else if (a == "--media-ms" && num(0, 86400000)) o.mediaMs = int(n);
        else if (a == "--report-ms" && num(0, 3600000)) o.reportMs = int(n);
        else if (a == "--sent-log" && v) o.sentLog = argv[++i];
        else if (a == "--speech-log" && v) o.speechLog = argv[++i];
        else if (a == "--hostile-ms" && num(1, 86400000)) o.hostileMs = int(n);
        else if (a == "--hostile-rate" && num(1, 100000)) o.hostileRate = int(n);
        else if (a == "--corpus" && v) o.corpora.push_back(argv[++i]);
        else if (a == "--hostile-skip" && v) {
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');)
                o.hostileSkip.insert(std::atoi(t.c_str()));
        } else if (a == "--direct") o.direct = true;
        else if (a == "--mark" && v) o.mark = argv[++i];
        else ok = false;
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (o.keyFile.empty())
        if (const char *env = std::getenv("BREVONIX_PAYLOAD_KEY_FILE"))
            o.keyFile = env;
    if (o.keyFile.empty() || (o.doCall ? o.call.empty() : o.mediaTo.empty())) {
        usage();
        return 2;
    }
    std::string error;
    auto key = confserver::loadKeyFile(o.keyFile, error);
    if (!key) {
        std::fprintf(stderr, "brevoswarm: %s\n", error.c_str());
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    Swarm swarm(o, *key);
    swarm.prepareMedia();
    if (!swarm.start()) {
        std::fprintf(stderr, "brevoswarm: cannot open the transport or the sent log\n");
        return 1;
    }
    std::printf("ready members %d\n", o.members);
    std::fflush(stdout);
    return swarm.run();
}
