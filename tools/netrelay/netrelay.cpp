// netrelay: a UDP relay in front of a server, for fault tests. Every client
// address gets its own socket towards the server, so the server sees each
// client apart. Each direction can lose, duplicate, reorder and delay
// datagrams, or drop everything (a cut link), as commands on standard input
// say:
//
//   loss P | dup P | reorder P   percentages, both directions (0 to 100)
//   delay MS                     every datagram held that long
//   cut on | cut off             drop everything / forward again
//   clear                        no impairment
//   stats                        "stats up F D L R down F D L R" (forwarded,
//                                duplicated, lost, reordered)
//   quit
//
// Every command is answered "ok WORD" (or "error LINE"); "ready PORT" comes
// first.
//
//   netrelay --listen 127.0.0.1:3443 --to 127.0.0.1:3444 [--seed N]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int64_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool parseAddress(const std::string &text, sockaddr_in &out)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1)
        return false;
    out.sin_port = htons(uint16_t(port));
    return true;
}

uint64_t key(const sockaddr_in &a)
{
    return uint64_t(a.sin_addr.s_addr) << 16 | a.sin_port;
}

struct Impairment {
    int loss = 0, dup = 0, reorder = 0, delayMs = 0;
    bool cut = false;
};

struct Direction {
    uint64_t forwarded = 0, duplicated = 0, lost = 0, reordered = 0;
};

// A datagram waiting for its time.
struct Held {
    int64_t due;
    int fd;
    sockaddr_in to;
    bool connected; // the upstream sockets are connected; the listening one is not
    std::vector<uint8_t> data;
};

class Relay
{
public:
    Relay(const sockaddr_in &listen, const sockaddr_in &server, uint32_t seed)
        : m_listenAddress(listen), m_server(server), m_rng(seed)
    {
    }

    bool open()
    {
        m_listen = socket(AF_INET, SOCK_DGRAM, 0);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<const sockaddr *>(&m_listenAddress),
                                 sizeof m_listenAddress) != 0)
            return false;
        fcntl(m_listen, F_SETFL, O_NONBLOCK);
        return true;
    }

    int run()
    {
        std::printf("ready %u\n", unsigned(ntohs(m_listenAddress.sin_port)));
        std::fflush(stdout);
        fcntl(0, F_SETFL, O_NONBLOCK);
        while (!g_stop) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            if (m_stdinOpen)
                fds.push_back({0, POLLIN, 0});
            for (auto &u : m_upstream)
                fds.push_back({u.second.fd, POLLIN, 0});
            int timeout = 50;
            const int64_t now = nowMs();
            for (const Held &h : m_held)
                timeout = int(std::max<int64_t>(0, std::min<int64_t>(timeout, h.due - now)));
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return 1;
            for (const pollfd &p : fds) {
                if (!(p.revents & (POLLIN | POLLHUP)))
                    continue;
                if (p.fd == m_listen)
                    fromClients();
                else if (p.fd == 0)
                    commands();
                else
                    fromServer(p.fd);
            }
            releaseDue();
        }
        return 0;
    }

private:
    struct Upstream {
        int fd = -1;
        sockaddr_in client{};
    };

    void fromClients()
    {
        uint8_t buf[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_listen, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                return;
            auto it = m_upstream.find(key(from));
            if (it == m_upstream.end()) {
                Upstream u;
                u.client = from;
                u.fd = socket(AF_INET, SOCK_DGRAM, 0);
                if (u.fd < 0 || connect(u.fd, reinterpret_cast<const sockaddr *>(&m_server), sizeof m_server) != 0) {
                    if (u.fd >= 0)
                        close(u.fd);
                    continue;
                }
                fcntl(u.fd, F_SETFL, O_NONBLOCK);
                it = m_upstream.emplace(key(from), u).first;
                m_byFd[u.fd] = key(from);
            }
            pass(m_up, it->second.fd, m_server, true, buf, size_t(n));
        }
    }

    void fromServer(int fd)
    {
        auto k = m_byFd.find(fd);
        if (k == m_byFd.end())
            return;
        const sockaddr_in client = m_upstream[k->second].client;
        uint8_t buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0)
                return;
            pass(m_down, m_listen, client, false, buf, size_t(n));
        }
    }

    bool chance(int percent) { return percent > 0 && int(m_rng() % 100) < percent; }

    void pass(Direction &d, int fd, const sockaddr_in &to, bool connected, const uint8_t *data, size_t n)
    {
        if (m_imp.cut || chance(m_imp.loss)) {
            ++d.lost;
            return;
        }
        const int copies = chance(m_imp.dup) ? 2 : 1;
        d.duplicated += uint64_t(copies - 1);
        int64_t due = nowMs() + m_imp.delayMs;
        if (chance(m_imp.reorder)) {
            // Held back behind whatever comes in the next 5 to 30 ms.
            due += 5 + int64_t(m_rng() % 26);
            ++d.reordered;
        }
        for (int c = 0; c < copies; ++c) {
            if (due <= nowMs() && m_held.empty())
                sendOne(fd, to, connected, data, n);
            else
                m_held.push_back({due, fd, to, connected, std::vector<uint8_t>(data, data + n)});
            ++d.forwarded;
        }
    }

    void sendOne(int fd, const sockaddr_in &to, bool connected, const uint8_t *data, size_t n)
    {
        if (connected)
            send(fd, data, n, 0);
        else
            sendto(fd, data, n, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }

    void releaseDue()
    {
        const int64_t now = nowMs();
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (it->due <= now) {
                sendOne(it->fd, it->to, it->connected, it->data.data(), it->data.size());
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }

    void commands()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(0, buf, sizeof buf);
            if (n == 0) {
                m_stdinOpen = false;
                break;
            }
            if (n < 0)
                break;
            m_input.append(buf, size_t(n));
        }
        size_t nl;
        while ((nl = m_input.find('\n')) != std::string::npos) {
            const std::string line = m_input.substr(0, nl);
            m_input.erase(0, nl + 1);
            command(line);
        }
    }

    void command(const std::string &line)
    {
        std::istringstream in(line);
        std::string word, arg;
        in >> word >> arg;
        const long v = std::strtol(arg.c_str(), nullptr, 10);
        bool ok = true;
        if (word == "loss" && v >= 0 && v <= 100)
            m_imp.loss = int(v);
        else if (word == "dup" && v >= 0 && v <= 100)
            m_imp.dup = int(v);
        else if (word == "reorder" && v >= 0 && v <= 100)
            m_imp.reorder = int(v);
        else if (word == "delay" && v >= 0 && v <= 10000)
            m_imp.delayMs = int(v);
        else if (word == "cut" && (arg == "on" || arg == "off"))
            m_imp.cut = arg == "on";
        else if (word == "clear")
            m_imp = Impairment{};
        else if (word == "stats")
            std::printf("stats up %llu %llu %llu %llu down %llu %llu %llu %llu\n",
                        (unsigned long long)m_up.forwarded, (unsigned long long)m_up.duplicated,
                        (unsigned long long)m_up.lost, (unsigned long long)m_up.reordered,
                        (unsigned long long)m_down.forwarded, (unsigned long long)m_down.duplicated,
                        (unsigned long long)m_down.lost, (unsigned long long)m_down.reordered);
        else if (word == "quit")
            g_stop = 1;
        else if (!word.empty())
            ok = false;
        if (word.empty())
            return;
        if (ok)
            std::printf("ok %s\n", word.c_str());
        else
            std::printf("error %s\n", line.c_str());
        std::fflush(stdout);
    }

    sockaddr_in m_listenAddress, m_server;
    std::mt19937 m_rng;
    int m_listen = -1;
    bool m_stdinOpen = true;
    std::string m_input;
    std::map<uint64_t, Upstream> m_upstream;
    std::map<int, uint64_t> m_byFd;
    std::deque<Held> m_held;
    Impairment m_imp;
    Direction m_up, m_down;
};

} // namespace

int main(int argc, char **argv)
{
    sockaddr_in listen{}, to{};
    bool haveListen = false, haveTo = false;
    uint32_t seed = 20261215;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--listen")
            haveListen = parseAddress(argv[i + 1], listen);
        else if (a == "--to")
            haveTo = parseAddress(argv[i + 1], to);
        else if (a == "--seed")
            seed = uint32_t(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (!haveListen || !haveTo) {
        std::fprintf(stderr, "usage: netrelay --listen ADDRESS:PORT --to ADDRESS:PORT [--seed N]\n");
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    Relay relay(listen, to, seed);
    if (!relay.open()) {
        std::fprintf(stderr, "netrelay: cannot bind %s\n", argv[2]);
        return 1;
    }
    return relay.run();
}
