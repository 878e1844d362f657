/*
 * Runs a single-threaded conference server that passes ciphered messages between clients on
 * libenet (UDP) and on a TCP fallback stream, which may begin with an HTTP CONNECT handshake. Each
 * turn of the loop polls the sockets, takes in commands and data, drains libenet and sends what
 * has fallen due. Both transports end in handleFrame, which checks a frame and then logs the
 * client in, answers it or relays it; the server's own messages are built apart from relayed ones.
 * Connections are stored under a serial, and a second map leads from a logged-in id to that
 * serial. Peers and timers hold the serial, not a pointer, because closing destroys the
 * connection.
 */
#include "server.h"

#include "checksum.h"
#include "control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

namespace confserver {
namespace {

// A signal handler may write this type, and it stands outside the class because the handler has no
// Server to reach.
volatile sig_atomic_t g_stopRequested = 0;

// Media and file data: with --quiet-relays their relays are counted only.
bool bulkType(uint8_t type)
{
    switch (type) {
    case 10: case 18: case 19: case 33: case 40: case 41: case 47: case 48: case 130:
        return true;
    default:
        return false;
    }
}

// A TCP client that does not read is cut off rather than buffered forever.
constexpr size_t kMaxTcpBacklog = 4 << 20;
// Limits what a client may send before the blank line that ends its proxy request.
constexpr size_t kMaxProxyRequest = 8192;
// 160 bytes every 20 ms make 64 kbit/s.
constexpr size_t kG722Frame = 160;

// Reads the flags first so that the others are kept. The accept and read loops run until a call
// would block, and on a blocking socket they would hang the whole server there.
bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Takes the address with its bytes in network order, as sockaddr_in and libenet's address hold it.
std::string dotted(uint32_t networkOrder)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Base 0 lets commands use decimal, hexadecimal and octal: "0x1F" is 31 and "010" is 8. errno is
// cleared first because strtoll sets it on overflow but does not reset it on success. On failure
// out keeps its old value.
bool parseNumber(const std::string &s, long long &out)
{
    if (s.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

const char *viaText(bool udp) { return udp ? "udp" : "tcp"; }

} // namespace

void requestStop()
{
    g_stopRequested = 1;
}

Server::Server(const Options &options, const PayloadKey &key) : options_(options), cipher_(key) {}

// The checks let this run after an open() that failed half way, when only some of the handles
// exist. Connections are closed here without log lines or notices to partners.
Server::~Server()
{
    for (auto &kv : conns_)
        if (kv.second->fd >= 0)
            ::close(kv.second->fd);
    if (host_)
        enet_host_destroy(host_);
    if (tcpFd_ >= 0)
        ::close(tcpFd_);
    if (proxyFd_ >= 0)
        ::close(proxyFd_);
}

int64_t Server::uptimeMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
}

// Here fd is the member itself, tcpFd_ or proxyFd_. When a step after socket() fails, the
// descriptor stays in it and the destructor closes it.
bool Server::openTcpListener(uint16_t port, int &fd, std::string &error)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    // Lets a restarted server take the port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &a.sin_addr) != 1) {
        error = "bad bind address " + options_.bindAddress;
        return false;
    }
    // The chain stops at the first call that fails, so errno in the message belongs to that call.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 || !setNonBlocking(fd)) {
        error = "cannot listen on TCP port " + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Opens the log, then UDP, TCP and the proxy port, and returns at the first failure with the
// reason in error. What was opened until then is left to the destructor.
bool Server::open(std::string &error)
{
    if (!log_.open(options_.logPath)) {
        error = "cannot open log file " + options_.logPath;
        return false;
    }
    if (options_.udp) {
        if (enet_initialize() != 0) {
            error = "libenet initialisation failed";
            return false;
        }
        ENetAddress a{};
        if (enet_address_set_host_ip(&a, options_.bindAddress.c_str()) != 0) {
            error = "bad bind address " + options_.bindAddress;
            return false;
        }
        a.port = options_.udpPort;
        // Five channels for each peer; the two zeros set no bandwidth limit in either direction.
        host_ = enet_host_create(&a, options_.maxUdpClients, 5, 0, 0);
        if (!host_) {
            error = "cannot open UDP port " + std::to_string(options_.udpPort);
            return false;
        }
        // libenet puts this checksum into the datagrams it sends and discards arriving ones that
        // do not match, so both ends must use the same function.
        host_->checksum = confserver_transport_checksum;
        // libenet would otherwise reassemble packets of up to 32 MiB.
        host_->maximumPacketSize = 4 * (kMaxRelayFrame + 16);
        options_.udpPort = host_->address.port;
    }
    if (!openTcpListener(options_.tcpPort, tcpFd_, error))
        return false;
    if (options_.proxyPort != 0 && !openTcpListener(options_.proxyPort, proxyFd_, error))
        return false;
    // Report the ports actually bound (0 asks the system for one).
    auto localPort = [](int fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    };
    options_.tcpPort = localPort(tcpFd_);
    if (proxyFd_ >= 0)
        options_.proxyPort = localPort(proxyFd_);
    return true;
}

// Reports readiness, turns the loop until a quit command or a signal, then says goodbye to the UDP
// peers. It needs a successful open(), since the ports in the ready line are those found there.
int Server::run()
{
    JsonLine ready;
    ready.str("event", "ready");
    if (host_)
        ready.unum("udp", options_.udpPort);
    else
        ready.null("udp");
    ready.unum("tcp", options_.tcpPort);
    if (proxyFd_ >= 0)
        ready.unum("proxy", options_.proxyPort);
    else
        ready.null("proxy");
    ready.boolean("unchecked", options_.relayUnchecked);
    log_.write(ready);
    // With the log in a file, whoever started the server still learns from standard output that it
    // is ready and on which ports.
    if (!log_.toStdout()) {
        std::printf("%s\n", ready.text().c_str());
        std::fflush(stdout);
    }
    stdinOpen_ = options_.commands;
    // The timers do not shorten the poll, so on idle sockets a due message can wait up to these 10
    // ms.
    while (!quit_ && !g_stopRequested)
        serviceOnce(10);
    // peerCount is the number of slots, used or not, hence the look at the state. An immediate
    // disconnect raises no event at this end, so these connections get no disconnect line in the
    // log.
    if (host_) {
        for (size_t i = 0; i < host_->peerCount; ++i)
            if (host_->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
                enet_peer_disconnect_now(&host_->peers[i], 0);
        enet_host_flush(host_);
    }
    JsonLine bye;
    bye.str("event", "stopped");
    log_.write(bye);
    return 0;
}

// One turn of the loop. The poll list is built anew as connections come and go, and input is
// handled before timers so that a message queued by a command can leave in the same turn.
void Server::serviceOnce(int timeoutMs)
{
    std::vector<pollfd> fds;
    std::vector<int> serials;  // parallel to fds; 0 for the fixed entries
    auto add = [&](int fd, short events, int serial) {
        fds.push_back(pollfd{fd, events, 0});
        serials.push_back(serial);
    };
    if (stdinOpen_)
        add(STDIN_FILENO, POLLIN, 0);
    if (host_)
        add(host_->socket, POLLIN, 0);
    add(tcpFd_, POLLIN, 0);
    if (proxyFd_ >= 0)
        add(proxyFd_, POLLIN, 0);
    for (auto &kv : conns_) {
        Conn &c = *kv.second;
        // Writability is asked for only while data waits. An idle socket is nearly always
        // writable, and poll would then return at once on each turn.
        if (c.fd >= 0)
            add(c.fd, short(POLLIN | (c.tx.empty() ? 0 : POLLOUT)), c.serial);
    }
    int rc = ::poll(fds.data(), fds.size(), timeoutMs);
    // An interrupted poll is no error: the loop below is skipped, UDP and timers still get their
    // turn, and run() then sees the stop flag. Other failures end the server.
    if (rc < 0 && errno != EINTR) {
        quit_ = true;
        return;
    }
    for (size_t i = 0; i < fds.size() && rc > 0; ++i) {
        if (!fds[i].revents)
            continue;
        int fd = fds[i].fd;
        // The UDP socket has no branch here; its entry only wakes the poll, and serviceUdp() below
        // does the reading.
        if (serials[i] == 0) {
            if (stdinOpen_ && fd == STDIN_FILENO)
                readCommands();
            else if (fd == tcpFd_)
                acceptTcp(tcpFd_, false);
            else if (fd == proxyFd_)
                acceptTcp(proxyFd_, true);
            continue;
        }
        // Handling an earlier entry may have closed this connection. A drop command can even free
        // a descriptor that the accept right after it hands to a new client; the old serial then
        // finds nothing, where the bare number would hit the wrong one.
        Conn *c = connBySerial(serials[i]);
        if (!c)
            continue;
        if (fds[i].revents & POLLOUT)
            flushTcp(*c);
        // Looked up again because flushTcp closes the connection on a write error.
        c = connBySerial(serials[i]);
        // Hang-ups and errors go to the reader too, where recv reports them and the connection is
        // closed.
        if (c && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            readTcp(*c);
    }
    // Called on each turn, even without UDP input, because libenet does its resends, pings and
    // time-outs in here.
    serviceUdp();
    runTimers();
    // Sending to a peer only queues the packet; this puts what the timers and commands queued on
    // the wire now and not a turn later.
    if (host_)
        enet_host_flush(host_);
}

// ---------------------------------------------------------------- transport

void Server::serviceUdp()
{
    if (!host_)
        return;
    ENetEvent ev;
    // A time-out of 0 takes the events that are there without waiting; 0 means no more of them and
    // a negative value an error, and both end the loop.
    while (host_ && enet_host_service(host_, &ev, 0) > 0) {
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            auto c = std::make_unique<Conn>();
            c->serial = nextSerial_++;
            c->via = Via::Udp;
            c->peer = ev.peer;
            c->publicIp = ev.peer->address.host;
            c->publicPort = ev.peer->address.port;
            // libenet's data field holds the serial as a number, so an event for a connection that
            // is gone finds nothing instead of a dead pointer.
            ev.peer->data = reinterpret_cast<void *>(static_cast<intptr_t>(c->serial));
            // The client transport's time-outs (libenet's own give up after
            // 5 s): a link that is cut for a while lives on at both ends.
            enet_peer_timeout(ev.peer, 128, 30000, 60000);
            // Must come before the next line, which moves the connection away.
            log_.write(connLine("connect", *c));
            conns_[c->serial] = std::move(c);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
            int serial = static_cast<int>(reinterpret_cast<intptr_t>(ev.peer->data));
            Conn *c = connBySerial(serial);
            // The packet belongs to this code once it is received. It is freed right after
            // handling, with or without a connection, so nothing may keep a pointer into it.
            if (c)
                handleFrame(*c, ev.packet->data, ev.packet->dataLength, ev.channelID,
                            (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0);
            enet_packet_destroy(ev.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            int serial = static_cast<int>(reinterpret_cast<intptr_t>(ev.peer->data));
            // libenet uses the slot again for a later client, which must not inherit this serial.
            ev.peer->data = nullptr;
            if (Conn *c = connBySerial(serial)) {
                // The link has ended already; with the pointer cleared, closeConn does not try to
                // disconnect it a second time.
                c->peer = nullptr;
                closeConn(serial, "disconnected");
            }
            break;
        }
        default:
            break;
        }
    }
}

// Takes all waiting connections, until accept fails because the non-blocking listener has none
// left.
void Server::acceptTcp(int listenFd, bool proxy)
{
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        int one = 1;
        // Small frames go out at once instead of being held back to be joined with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        adoptStream(fd, proxy);
    }
}

// Wraps an accepted socket in a connection. For the proxy port proxyHandshake starts out true and
// ends with an accepted request, while viaProxy stays set for the log.
void Server::adoptStream(int fd, bool proxy)
{
    setNonBlocking(fd);
    auto c = std::make_unique<Conn>();
    c->serial = nextSerial_++;
    c->via = Via::Tcp;
    c->fd = fd;
    c->proxyHandshake = proxy;
    c->viaProxy = proxy;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0 && a.sin_family == AF_INET) {
        // The address stays in network order, as on the UDP side, but the port is turned into host
        // order.
        c->publicIp = a.sin_addr.s_addr;
        c->publicPort = ntohs(a.sin_port);
    }
    log_.write(connLine("connect", *c));
    conns_[c->serial] = std::move(c);
}

// Collects what the socket holds, finishes the proxy handshake if one is open, and then cuts whole
// frames off the front of rx. A frame that arrives in pieces stays in rx until a later call
// completes it.
void Server::readTcp(Conn &c)
{
    int serial = c.serial;
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            closeConn(serial, "closed by peer");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            if (errno == EINTR)
                continue;
            closeConn(serial, "read error");
            return;
        }
        c.rx.insert(c.rx.end(), buf, buf + n);
        // A read that did not fill the buffer has most likely emptied the socket; if not, the next
        // poll reports it again.
        if (static_cast<size_t>(n) < sizeof buf)
            break;
    }
    if (c.proxyHandshake) {
        // The request may be incomplete or refused, and then there are no frames to read yet.
        // After an accepted one, bytes that came along behind it are parsed below in this same
        // call.
        proxyRequest(c);
        if (!connBySerial(serial) || c.proxyHandshake)
            return;
    }
    // Counts the bytes already handled, so that rx is shortened once at the end and not after each
    // frame.
    size_t used = 0;
    // The connection is looked up on each turn because handling the previous frame may have closed
    // it.
    while (Conn *live = connBySerial(serial)) {
        size_t frame = 0;
        StreamResult r = nextFallbackFrame(live->rx.data() + used, live->rx.size() - used, frame);
        if (r == StreamResult::NeedMore)
            break;
        // A stream has no other mark for where the next frame begins, so the whole connection is
        // given up, not just one frame.
        if (r == StreamResult::Broken) {
            JsonLine line;
            line.str("dir", "in").num("conn", serial).str("via", "tcp").str("action", "drop")
                .str("reason", frameErrorText(FrameError::NoListEnd));
            log_.write(line);
            closeConn(serial, "fallback stream out of step");
            return;
        }
        // The frame is copied: handling it may send to this same connection.
        std::vector<uint8_t> bytes(live->rx.begin() + used, live->rx.begin() + used + frame);
        used += frame;
        // TCP has no channels, hence -1; relay() chooses one by type when it passes the frame on.
        handleFrame(*live, bytes.data(), bytes.size(), -1, true);
    }
    if (Conn *live = connBySerial(serial))
        live->rx.erase(live->rx.begin(), live->rx.begin() + used);
}

// Sends until tx is empty or the socket takes no more; the rest goes when poll reports the socket
// writable. On a write error the connection is closed and c is destroyed.
void Server::flushTcp(Conn &c)
{
    while (!c.tx.empty()) {
        ssize_t n = ::send(c.fd, c.tx.data(), c.tx.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            if (errno == EINTR)
                continue;
            closeConn(c.serial, "write error");
            return;
        }
        c.tx.erase(c.tx.begin(), c.tx.begin() + n);
    }
}

// Waits for a full CONNECT request, answers it and, if it is accepted, opens the stream for
// frames. While the closing blank line has not come it returns with nothing changed and is called
// again on the next input.
void Server::proxyRequest(Conn &c)
{
    static const char end[] = "\r\n\r\n";
    // end + 4 leaves out the literal's terminating zero, which is not part of the request.
    auto it = std::search(c.rx.begin(), c.rx.end(), end, end + 4);
    if (it == c.rx.end()) {
        if (c.rx.size() > kMaxProxyRequest)
            closeConn(c.serial, "proxy request too long");
        return;
    }
    std::string request(c.rx.begin(), it);
    // Removes only the request and its blank line; what follows in rx is the start of the frame
    // stream.
    c.rx.erase(c.rx.begin(), it + 4);
    std::string first = request.substr(0, request.find("\r\n"));
    std::vector<std::string> words;
    std::string error;
    splitCommand(first, words, error);
    std::string reply;
    bool ok = false;
    // Only the server's own fallback side is reachable: this is no open proxy,
    // it never connects anywhere itself. The client always asks for port 443,
    // so that port is taken as meaning this server too when it listens
    // elsewhere (tests on unprivileged ports).
    if (words.size() != 3 || words[0] != "CONNECT" || words[2].rfind("HTTP/1.", 0) != 0) {
        reply = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    } else {
        // The port after the last colon decides; the host in front of it is only logged.
        size_t colon = words[1].rfind(':');
        long long port = 0;
        if (colon != std::string::npos && parseNumber(words[1].substr(colon + 1), port) &&
            (port == options_.tcpPort || port == 443)) {
            reply = "HTTP/1.1 200 Connection established\r\n\r\n";
            ok = true;
        } else {
            reply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
        }
    }
    JsonLine line;
    line.str("event", "proxy").num("conn", c.serial).str("target", words.size() > 1 ? words[1] : "")
        .boolean("accepted", ok);
    log_.write(line);
    // deliver() refuses this connection while the handshake is open, so the reply is the first
    // thing the client reads.
    c.tx.insert(c.tx.end(), reply.begin(), reply.end());
    flushTcp(c);
    if (!connBySerial(c.serial))
        return;
    if (!ok) {
        closeConn(c.serial, "proxy request refused");
        return;
    }
    // From here on rx is read as frames and deliver() may write to this stream.
    c.proxyHandshake = false;
}

// Ends a connection on either transport: logs it, frees its id, closes the link, removes it from
// conns_ and tells its partners. A serial that is already gone is ignored. The Conn is destroyed,
// so references a caller holds to it are dead afterwards.
void Server::closeConn(int serial, const char *why)
{
    auto it = conns_.find(serial);
    if (it == conns_.end())
        return;
    Conn &c = *it->second;
    // Built before unbind(), as connLine adds id and name only while the client is logged in.
    JsonLine line = connLine("disconnect", c);
    line.str("reason", why);
    log_.write(line);
    // A client that went away without logging off is gone for its partners
    // too: they hear of it as a removal by the server (46), as they would
    // never learn it otherwise.
    const uint32_t lost = c.bound ? c.id : 0;
    // Copied because the connection, and its set with it, is destroyed before the partners are
    // told.
    const std::set<uint32_t> partners = c.partners;
    unbind(c);
    if (c.fd >= 0)
        ::close(c.fd);
    if (c.peer) {
        // The immediate disconnect raises no event here, so this function is not entered again for
        // the same peer.
        c.peer->data = nullptr;
        enet_peer_disconnect_now(c.peer, 0);
    }
    conns_.erase(it);
    // Zero also covers a client that logged off with 28 before it left: its partners get no 46
    // from here.
    if (lost == 0)
        return;
    for (uint32_t id : partners) {
        Conn *to = connById(id);
        if (!to)
            continue;
        // Done before sending, because the send may close this partner in turn, which then runs
        // through its own partners and must not come back to the lost id.
        to->partners.erase(lost);
        Header h;
        h.type = 46;
        h.word4 = lost;
        originate(*to, h, {}, false);
    }
}

// ---------------------------------------------------------------- frames

void Server::handleFrame(Conn &c, const uint8_t *data, size_t n, int channel, bool reliable)
{
    // The log line is filled in as the frame is understood, so a drop at any stage shows what was
    // known by then. The checks run from cheap to costly: size, framing, deciphering, length,
    // login and at last the rules for the type.
    bool udp = c.via == Via::Udp;
    JsonLine line;
    line.str("dir", "in").num("conn", c.serial).str("via", viaText(udp));
    if (udp)
        line.num("ch", channel).boolean("reliable", reliable);
    if (c.bound)
        line.unum("from", c.id);
    auto drop = [&](const std::string &reason) {
        line.str("action", "drop").str("reason", reason);
        log_.write(line);
    };

    // No valid frame is longer than 2,032 plain bytes plus the cipher's
    // growth; bigger ones are refused before any work is spent on them.
    if (n > kMaxRelayFrame + 16) {
        line.unum("size", n);
        drop("frame too long");
        return;
    }
    RelayFrame f;
    FrameError fe = parseRelayFrame(data, n, f);
    if (fe != FrameError::None) {
        line.unum("size", n);
        drop(frameErrorText(fe));
        return;
    }
    line.ids("dst", f.destinations).unum("type", f.header.type).unum("w4", f.header.word4)
        .unum("w8", f.header.word8);
    std::vector<uint8_t> plain;
    // A frame without payload must go round the cipher, which refuses anything under 17 bytes and
    // would have it dropped as undecipherable.
    if (f.cipheredSize > 0) {
        auto d = cipher_.decrypt(f.ciphered, f.cipheredSize);
        if (!d) {
            line.unum("ciphered", f.cipheredSize);
            drop("undecipherable payload");
            return;
        }
        plain = std::move(*d);
    }
    uint8_t type = f.header.type;
    line.unum("len", plain.size());
    if (!(options_.quietRelays && bulkType(type)))
        line.str("payload", hex(plain.data(), plain.size()));

    // The first check left 16 bytes for the cipher's growth: at most 15 of padding and the count
    // byte. Now that the plain size is known, the exact limit is applied.
    if (4 * f.destinations.size() + 4 + kHeaderSize + plain.size() > kMaxRelayFrame) {
        drop("frame too long");
        return;
    }
    // Unchecked, only where a receiver's framing reads the length field (a
    // forged login reply to another client travels as a header).
    const bool lengthRead = options_.relayUnchecked && type == 16 ? loginFor(f, plain) : lengthInWord8(type);
    // Only the low 12 bits are the length. The upper half has other uses, such as the port in a
    // login, and must not enter the comparison.
    if (lengthRead && (f.header.word8 & 0xFFF) != plain.size()) {
        drop("payload length does not fit");
        return;
    }
    // A client addresses the server by sending to its own id and to nobody else.
    bool ownId = c.bound && f.destinations.size() == 1 && f.destinations[0] == c.id;
    // A client that is not logged in has any type 16 treated as a login. With unchecked relaying,
    // one from a logged-in client that does not fit the name it carries is passed on like other
    // frames.
    if (type == 16 && !(options_.relayUnchecked && c.bound && !loginFor(f, plain))) {
        handleLogin(c, f, plain, line);
        return;
    }
    // Below this point c.id and c.name are those set by the login, and the checks compare against
    // them.
    if (!c.bound) {
        drop("not logged in");
        return;
    }
    // Type 42 sent to other ids does not stop here but goes on to the relay rules.
    if (ownId && (serverControlType(type) || type == 42)) {
        handleServerMessage(c, f, plain, line);
        return;
    }
    // Unchecked, the frame goes on as it came: any type, any word 4, any
    // name, as a server that checks nothing would pass it.
    if (!options_.relayUnchecked) {
        // The order of these tests decides which reason the log shows when more than one would
        // fit.
        if (serverOnlyType(type)) {
            drop("server-only type");
            return;
        }
        if (serverControlType(type)) {
            drop("server message not addressed to the sender's own id");
            return;
        }
        if (!relayType(type)) {
            drop("unknown type");
            return;
        }
        // The id comes from the login and not from the frame, so a client cannot send these types
        // under another id.
        if (word4IsSender(type) && f.header.word4 != c.id) {
            drop("word 4 is not the sender's id");
            return;
        }
        if (payloadNamesSender(type)) {
            std::string name;
            // A payload from which no string can be read is dropped just like one with a different
            // name.
            if (!firstString(plain.data(), plain.size(), name) || name != c.name) {
                drop("payload does not name the sender");
                return;
            }
        }
        // A member entry announces or lists somebody else, never its sender.
        std::string entered;
        if (type == 3 && firstString(plain.data(), plain.size(), entered) && entered == c.name) {
            drop("member entry names its sender");
            return;
        }
    }
    relay(c, f, channel, reliable, line);
}

// Passes the message on as it came, header first and payload still ciphered, to each listed id
// that is logged in. One log line sums up the outcome for all destinations.
void Server::relay(Conn &from, const RelayFrame &f, int channel, bool reliable, JsonLine &line)
{
    auto lose = toLose_.find(f.header.type);
    if (lose != toLose_.end()) {
        // Counts frames, not receivers: after "lose 40 2" the next two frames of type 40 that get
        // here reach nobody, and the third passes because the entry is gone.
        if (--lose->second == 0)
            toLose_.erase(lose);
        line.str("action", "drop").str("reason", "lost by command");
        log_.write(line);
        return;
    }
    // Delivering may close connections (a TCP client that stopped reading),
    // the sender among them: nothing of `from` is used inside the loop.
    bool fromTcp = from.via == Via::Tcp;
    const uint32_t senderId = from.id;
    // A UDP sender's channel is kept; a TCP sender has none, so the type decides.
    uint8_t ch = fromTcp ? channelForType(f.header.type) : static_cast<uint8_t>(channel);
    std::vector<uint32_t> delivered, missing, refused;
    for (uint32_t id : f.destinations) {
        Conn *to = connById(id);
        if (!to) {
            missing.push_back(id);
            continue;
        }
        bool rel = reliable;
        // A frame from TCP has no reliable flag to copy. It goes reliably unless it belongs on
        // channel 1 and the receiver's round trip is 301 ms or more; sendNow() keeps to the same
        // rule.
        if (fromTcp)
            rel = !(ch == 1 && to->peer && to->peer->roundTripTime >= 301);
        if (deliver(*to, f.message, f.messageSize, ch, rel)) {
            delivered.push_back(id);
            ++relayed_[f.header.type];
            // Both ends note each other, so that whichever goes first can be reported to the other
            // by closeConn.
            to->partners.insert(senderId);
            if (Conn *sender = connById(senderId))
                sender->partners.insert(id);
        }
        else
            refused.push_back(id);
    }
    // "missing" are ids under which nobody is logged in; "refused" are clients that are there but
    // could not be given the message.
    line.str("action", "relay").ids("delivered", delivered).ids("missing", missing);
    if (!refused.empty())
        line.ids("refused", refused);
    // With quiet relays a bulk frame is still logged when some receiver did not get it.
    if (!(options_.quietRelays && missing.empty() && refused.empty() && bulkType(f.header.type)))
        log_.write(line);
}

// Hands one message, which starts with its header, to a connection over its own transport. Both
// ways copy the bytes, so the caller keeps the buffer. False means the message was not queued; a
// TCP connection may have been closed on the way.
bool Server::deliver(Conn &to, const uint8_t *message, size_t n, uint8_t channel, bool reliable)
{
    if (to.via == Via::Udp) {
        // A peer that is already on its way out still has its slot, but takes no more packets.
        if (!to.peer || to.peer->state != ENET_PEER_STATE_CONNECTED)
            return false;
        ENetPacket *p = enet_packet_create(message, n, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (!p)
            return false;
        // libenet takes the packet over only when the send succeeds; after a failure it must be
        // freed here.
        if (enet_peer_send(to.peer, channel, p) < 0) {
            enet_packet_destroy(p);
            return false;
        }
        return true;
    }
    // A frame sent now would land in front of the HTTP reply.
    if (to.proxyHandshake)
        return false;
    // The client's fallback reader takes exactly what the header announces;
    // anything else would put its stream out of step.
    Header h = readHeader(message);
    size_t payload = fallbackPayloadSize(h.type, h.word8, false);
    // A size of 0 means that this type travels over TCP as a bare header, and the rest of the
    // message is left out below. Any other size must match the ciphered payload exactly.
    if (payload != 0 && payload != n - kHeaderSize)
        return false;
    // tx holds only what the socket did not take at once, so reaching 4 MiB means the client has
    // stopped reading. After closeConn the reference is dead, hence the immediate return.
    if (to.tx.size() + kHeaderSize + payload > kMaxTcpBacklog) {
        closeConn(to.serial, "not reading");
        return false;
    }
    to.tx.insert(to.tx.end(), message, message + kHeaderSize + payload);
    flushTcp(to);
    return true;
}

// A login names itself: its one destination is the id of the name it carries.
bool Server::loginFor(const RelayFrame &f, const std::vector<uint8_t> &plain)
{
    std::string name;
    return firstString(plain.data(), plain.size(), name) && f.destinations.size() == 1
           && f.destinations[0] == participantId(name);
}

// Binds the connection to the id computed from the name and answers with a type 16 that carries
// the status. When another connection holds the id, the holder stays and the newcomer gets -2; its
// connection remains open, so it can try again.
void Server::handleLogin(Conn &c, const RelayFrame &f, const std::vector<uint8_t> &plain, JsonLine &line)
{
    std::string name;
    if (!firstString(plain.data(), plain.size(), name) || name.empty() || name.size() > 255) {
        line.str("action", "drop").str("reason", "bad login payload");
        log_.write(line);
        return;
    }
    uint32_t id = participantId(name);
    // Id 0 is refused because closeConn uses 0 for a connection without a login.
    if (f.destinations.size() != 1 || f.destinations[0] != id || id == 0) {
        line.str("action", "drop").str("reason", "login not addressed to the name's id");
        log_.write(line);
        return;
    }
    // Two little-endian 32-bit values may follow the name and its zero byte, and they are only
    // logged. For a name of 3 bytes they start at offset 4, so the payload must have at least 12
    // bytes.
    size_t rest = name.size() + 1;
    if (plain.size() >= rest + 8) {
        line.unum("last_status", readLe32(plain.data() + rest)).unum("bitrate", readLe32(plain.data() + rest + 4));
    }
    line.str("name", name).unum("id", id);
    Conn *holder = connById(id);
    // The status command sets this value for tests. It changes only the reply: the client is bound
    // below whatever the value is.
    int32_t status = loginStatus_;
    // A client may repeat its own login; only another connection under the same id counts as a
    // conflict.
    if (holder && holder != &c) {
        status = -2;
        line.str("action", "login refused").str("reason", "id in use by another connection");
    } else {
        // Without this the old id would still lead to this connection after a login under a new
        // name.
        if (c.bound && c.id != id)
            unbind(c);
        c.bound = true;
        c.id = id;
        c.name = name;
        // Word 4 is the client's local address and the upper half of word 8 its local port, both
        // kept for look-ups (27). A word 8 of 0x0D738000 gives port 3443 with the conference bit
        // set.
        c.localIp = f.header.word4;
        c.localPort = static_cast<uint16_t>(f.header.word8 >> 16);
        byId_[id] = c.serial;
        line.str("action", "login").boolean("in_conference", (f.header.word8 & 0x8000) != 0);
    }
    log_.write(line);
    Header reply;
    reply.type = 16;
    // Word 4 carries the address bytes in network order.
    reply.word4 = readLe32(reinterpret_cast<const uint8_t *>(&c.publicIp));
    // A negative status travels as its two's complement: -2 becomes 0xFFFFFFFE.
    reply.word8 = static_cast<uint32_t>(status);
    originate(c, reply, {}, true);
}

// Acts on what a client sent to its own id, one branch for each type, with one log line each.
// Answers are passed to originate() as replies, so that the withhold and delay rules apply to
// them.
void Server::handleServerMessage(Conn &c, const RelayFrame &f, const std::vector<uint8_t> &plain, JsonLine &line)
{
    uint8_t type = f.header.type;
    switch (type) {
    case 27: {
        std::string name;
        firstString(plain.data(), plain.size(), name);
        // A name nobody is logged in under is still answered, with a 27 that has no payload.
        Conn *target = name.empty() ? nullptr : connById(participantId(name));
        line.str("action", "look-up").str("name", name).boolean("found", target != nullptr);
        log_.write(line);
        Header reply;
        reply.type = 27;
        std::vector<uint8_t> payload;
        if (target) {
            std::string pub = dotted(target->publicIp);
            // A client that gave no local address at login is described by its public address
            // twice, so the payload holds two strings in either case.
            std::string local = target->localIp ? dotted(target->localIp) : pub;
            payload.insert(payload.end(), pub.begin(), pub.end());
            payload.push_back(0);
            payload.insert(payload.end(), local.begin(), local.end());
            payload.push_back(0);
            uint16_t port2 = target->localPort ? target->localPort : target->publicPort;
            // The public port is in the low half and the local one in the upper half: 3443 and
            // 5000 give 0x13880D73.
            reply.word4 = uint32_t(target->publicPort) | uint32_t(port2) << 16;
            reply.word8 = static_cast<uint32_t>(payload.size());
        }
        originate(c, reply, payload, true);
        return;
    }
    case 28:
        line.str("action", "log-off");
        log_.write(line);
        // The connection stays open, and the client may log in again; until then its other frames
        // are dropped as not logged in.
        unbind(c);
        return;
    case 37: {
        std::string address;
        firstString(plain.data(), plain.size(), address);
        line.str("action", "sip call").str("address", address);
        log_.write(line);
        // A silent gateway leaves the caller without any answer, so that its own time-out can be
        // tested.
        if (address.empty() || gateway_ == Gateway::Silent)
            return;
        if (gateway_ == Gateway::Fail) {
            Header h;
            h.type = 38;
            h.word4 = gatewayFailCode_;
            originate(c, h, {}, true);
            return;
        }
        // The gateway names its members as the front does: "name/sip:address".
        std::string bare = address.rfind("sip:", 0) == 0 ? address.substr(4) : address;
        // "sip:200@host" becomes "200/sip:200@host". Without an @ the whole text serves as the
        // name.
        std::string member = bare.substr(0, bare.find('@')) + "/sip:" + bare;
        // Kept so that a later removal request (52) knows which member to name.
        c.sipLeg = member;
        Header h;
        h.type = 39;
        std::vector<uint8_t> payload(member.begin(), member.end());
        payload.push_back(0);
        h.word8 = static_cast<uint32_t>(payload.size());
        originate(c, h, payload, true);
        return;
    }
    case 43: {
        line.str("action", "sip accept").str("caller", c.sipCaller);
        log_.write(line);
        // Without a sipcall command before it there is no caller to accept, and the message is
        // only logged.
        if (c.sipCaller.empty())
            return;
        c.sipLeg = c.sipCaller;
        c.sipCaller.clear();
        Header h;
        h.type = 39;
        std::vector<uint8_t> payload(c.sipLeg.begin(), c.sipLeg.end());
        payload.push_back(0);
        h.word8 = static_cast<uint32_t>(payload.size());
        originate(c, h, payload, true);
        return;
    }
    case 44:
        line.str("action", "sip refuse").str("caller", c.sipCaller);
        log_.write(line);
        c.sipCaller.clear();
        return;
    case 45:
        line.str("action", "dtmf").unum("key", f.header.word8 >> 16);
        log_.write(line);
        return;
    case 52: {
        line.str("action", "sip leg removal").str("member", c.sipLeg);
        log_.write(line);
        if (c.sipLeg.empty())
            return;
        Header h;
        h.type = 46;
        // The id must be computed before the name is cleared. Clearing it means that a second 52
        // finds no leg and sends nothing.
        h.word4 = participantId(c.sipLeg);
        c.sipLeg.clear();
        originate(c, h, {}, true);
        return;
    }
    case 42:
        line.str("action", "key picture request");
        log_.write(line);
        return;
    default:
        line.str("action", "drop").str("reason", "unexpected server message");
        log_.write(line);
        return;
    }
}

// ---------------------------------------------------------------- sending

std::vector<uint8_t> Server::buildMessage(const Header &h, const std::vector<uint8_t> &payload) const
{
    // Only the payload is ciphered; the header stays readable, and its word 8 holds the plain
    // length the caller put there. Without payload the message is the header alone.
    std::vector<uint8_t> m(kHeaderSize);
    writeHeader(m.data(), h);
    if (!payload.empty()) {
        std::vector<uint8_t> e = cipher_.encrypt(payload.data(), payload.size());
        m.insert(m.end(), e.begin(), e.end());
    }
    return m;
}

// Builds, logs and sends a message of the server's own. isReply marks answers to a client's
// request, and a rule set for the type touches only those: messages sent by command or to a lost
// client's partners go out regardless.
void Server::originate(Conn &to, const Header &h, const std::vector<uint8_t> &payload, bool isReply)
{
    std::vector<uint8_t> m = buildMessage(h, payload);
    ReplyRule rule;
    auto it = rules_.find(h.type);
    if (isReply && it != rules_.end())
        rule = it->second;
    // The message is logged although it is not sent, so a test can see what was held back.
    if (rule.policy == Policy::Withhold) {
        logFrameOut(to, m, payload.data(), payload.size(), "withheld");
        return;
    }
    if (rule.policy == Policy::Delay) {
        logFrameOut(to, m, payload.data(), payload.size(), "delayed");
        // The timer keeps the serial because the client may be gone when the time comes.
        timers_.push_back(Timed{Clock::now() + std::chrono::milliseconds(rule.delayMs), to.serial, std::move(m), h.type});
        return;
    }
    logFrameOut(to, m, payload.data(), payload.size(), nullptr);
    sendNow(to, m, h.type);
}

// Sends a finished message on the channel of its type. The caller has logged the message already,
// so only a failure adds a line here.
void Server::sendNow(Conn &to, const std::vector<uint8_t> &message, uint8_t type)
{
    uint8_t ch = channelForType(type);
    bool reliable = !(ch == 1 && to.peer && to.peer->roundTripTime >= 301);
    if (!deliver(to, message.data(), message.size(), ch, reliable)) {
        JsonLine line;
        line.str("dir", "out").num("conn", to.serial).unum("type", type).str("action", "drop")
            .str("reason", "cannot deliver");
        log_.write(line);
    }
}

// Sends what has fallen due since the last turn. After a long pause several entries may go at
// once; the stable sort then keeps those with the same due time in the order they were queued.
void Server::runTimers()
{
    auto now = Clock::now();
    // Due entries leave in order of their due time.
    std::stable_sort(timers_.begin(), timers_.end(), [](const Timed &a, const Timed &b) { return a.due < b.due; });
    size_t done = 0;
    while (done < timers_.size() && timers_[done].due <= now) {
        // Moved out first, so that no reference into timers_ is held while sending, which may
        // close connections.
        Timed t = std::move(timers_[done]);
        ++done;
        // Messages for a connection that has closed in the meantime are discarded without a log
        // line.
        if (Conn *c = connBySerial(t.serial))
            sendNow(*c, t.message, t.type);
    }
    timers_.erase(timers_.begin(), timers_.begin() + done);
}

// Logs the payload in its plain form, since the built message holds only the ciphered one; len is
// the plain size too. A null note, for a message sent at once, leaves out the action member.
void Server::logFrameOut(const Conn &to, const std::vector<uint8_t> &message, const uint8_t *plain, size_t plainSize,
                         const char *note)
{
    Header h = readHeader(message.data());
    JsonLine line;
    line.str("dir", "out").num("conn", to.serial).str("via", viaText(to.via == Via::Udp));
    if (to.bound)
        line.unum("to", to.id);
    if (to.via == Via::Udp)
        line.num("ch", channelForType(h.type));
    line.unum("type", h.type).unum("w4", h.word4).unum("w8", h.word8).unum("len", plainSize)
        .str("payload", hex(plain, plainSize));
    if (note)
        line.str("action", note);
    log_.write(line);
}

// ---------------------------------------------------------------- bookkeeping

Server::Conn *Server::connBySerial(int serial)
{
    auto it = conns_.find(serial);
    return it == conns_.end() ? nullptr : it->second.get();
}

// Goes from the id to the serial and then to the connection, so an id whose connection is gone
// gives null.
Server::Conn *Server::connById(uint32_t id)
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : connBySerial(it->second);
}

void Server::unbind(Conn &c)
{
    if (!c.bound)
        return;
    auto it = byId_.find(c.id);
    // The entry is removed only if it still leads to this connection, so that the login of another
    // one is left alone.
    if (it != byId_.end() && it->second == c.serial)
        byId_.erase(it);
    // id and name keep their old values; bound alone tells whether they count.
    c.bound = false;
}

JsonLine Server::connLine(const char *event, const Conn &c) const
{
    JsonLine line;
    line.str("event", event).num("conn", c.serial).str("via", viaText(c.via == Via::Udp));
    if (c.viaProxy)
        line.boolean("proxy", true);
    line.str("address", dotted(c.publicIp)).unum("port", c.publicPort);
    if (c.bound)
        line.unum("id", c.id).str("name", c.name);
    return line;
}

// ---------------------------------------------------------------- commands

void Server::readCommands()
{
    // One read for each report of poll, because a second one could block on a terminal or pipe and
    // stop the server.
    char buf[4096];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            stdinOpen_ = false;  // keep serving; stop with a signal
        return;
    }
    stdinBuffer_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A command may arrive in pieces or several at once: whole lines are run in order, and the
    // rest waits in the buffer for its newline.
    while ((nl = stdinBuffer_.find('\n')) != std::string::npos) {
        std::string line = stdinBuffer_.substr(0, nl);
        stdinBuffer_.erase(0, nl + 1);
        command(line);
    }
    // What is left here is one unfinished line; beyond 64 KiB it is thrown away so that the buffer
    // cannot grow without end.
    if (stdinBuffer_.size() > 65536)
        stdinBuffer_.clear();
}

// An empty error means success. The line comes last for a command, so a test can wait for it.
void Server::commandResult(const std::string &cmd, const std::string &error)
{
    JsonLine line;
    line.str("event", "command").str("cmd", cmd);
    if (error.empty())
        line.boolean("ok", true);
    else
        line.boolean("ok", false).str("error", error);
    log_.write(line);
}

// A # with eight hexadecimal digits is an id, so "#0000002A" finds client 42; any other word is
// taken as a name and turned into its id.
Server::Conn *Server::findClient(const std::string &word)
{
    if (word.size() == 9 && word[0] == '#') {
        long long v = 0;
        if (parseNumber("0x" + word.substr(1), v))
            return connById(static_cast<uint32_t>(v));
        return nullptr;
    }
    return connById(participantId(word));
}

void Server::command(const std::string &text)
{
    std::vector<std::string> w;
    std::string error;
    if (!splitCommand(text, w, error)) {
        commandResult(text, error);
        return;
    }
    if (w.empty())
        return;
    execute(w);
}

// Runs one command whose first word is its name, so w must not be empty. Commands for the server
// as a whole return from their own blocks; those for a client share the look-up and the success
// line at the end. Arguments are checked before anything is sent or changed.
void Server::execute(const std::vector<std::string> &w)
{
    const std::string &cmd = w[0];
    auto fail = [&](const std::string &e) { commandResult(cmd, e); };
    auto argc = w.size() - 1;
    // A missing argument fails in the same way as a malformed one, so the callers need no separate
    // count check.
    auto number = [&](size_t i, long long &v) { return i < w.size() && parseNumber(w[i], v); };
    // Builds a message whose payload is one zero-terminated string, with the zero counted in word
    // 8: "Ann" gives 4.
    auto nameMessage = [](uint8_t type, const std::string &text) {
        std::pair<Header, std::vector<uint8_t>> m;
        m.first.type = type;
        m.second.assign(text.begin(), text.end());
        m.second.push_back(0);
        m.first.word8 = static_cast<uint32_t>(m.second.size());
        return m;
    };

    if (cmd == "quit") {
        commandResult(cmd, "");
        // The loop ends after this turn, so input and messages already due are still handled.
        quit_ = true;
        return;
    }
    if (cmd == "clients") {
        JsonLine line;
        std::vector<uint32_t> ids;
        for (auto &kv : byId_)
            ids.push_back(kv.first);
        line.str("event", "clients").ids("ids", ids);
        log_.write(line);
        commandResult(cmd, "");
        return;
    }
    if (cmd == "relays") {
        // One line per type asked for (every type relayed so far without one).
        std::vector<uint8_t> types;
        for (size_t i = 1; i < w.size(); ++i) {
            long long t;
            if (!number(i, t) || t < 0 || t > 255)
                return fail("usage: relays [TYPE...]");
            types.push_back(static_cast<uint8_t>(t));
        }
        if (types.empty())
            for (auto &kv : relayed_)
                types.push_back(kv.first);
        for (uint8_t t : types) {
            JsonLine line;
            auto it = relayed_.find(t);
            // The count grows with each delivery, so one frame passed to three clients adds 3. A
            // type asked for but not relayed so far shows 0.
            line.str("event", "relays").unum("type", t).unum("count", it == relayed_.end() ? 0 : it->second);
            log_.write(line);
        }
        return commandResult(cmd, "");
    }
    if (cmd == "lose") {
        long long type, count = 1;
        if (!number(1, type) || type < 0 || type > 255 || (argc >= 2 && (!number(2, count) || count < 1)))
            return fail("usage: lose TYPE [COUNT]");
        // Replaces a count still running for this type instead of adding to it.
        toLose_[static_cast<uint8_t>(type)] = static_cast<uint64_t>(count);
        return commandResult(cmd, "");
    }
    if (cmd == "status") {
        long long v;
        if (!number(1, v) || v < INT32_MIN || v > INT32_MAX)
            return fail("usage: status VALUE");
        // Holds for later logins until it is changed; a login refused because the id is in use
        // still answers -2.
        loginStatus_ = static_cast<int32_t>(v);
        return commandResult(cmd, "");
    }
    if (cmd == "withhold" || cmd == "answer" || cmd == "delay") {
        long long type, ms = 0;
        if (!number(1, type) || type < 0 || type > 255 || (cmd == "delay" && (!number(2, ms) || ms < 0 || ms > 600000)))
            return fail("usage: withhold TYPE | answer TYPE | delay TYPE MS");
        // "answer" stores a rule that sends at once, which lifts an earlier withhold or delay.
        // Replies already waiting in timers_ keep their time.
        ReplyRule r;
        r.policy = cmd == "withhold" ? Policy::Withhold : cmd == "delay" ? Policy::Delay : Policy::Answer;
        r.delayMs = static_cast<int>(ms);
        rules_[static_cast<uint8_t>(type)] = r;
        return commandResult(cmd, "");
    }
    if (cmd == "gateway") {
        long long code = 0;
        if (argc >= 1 && w[1] == "accept")
            gateway_ = Gateway::Accept;
        else if (argc >= 1 && w[1] == "silent")
            gateway_ = Gateway::Silent;
        else if (argc >= 2 && w[1] == "fail" && number(2, code) && code >= 0) {
            gateway_ = Gateway::Fail;
            gatewayFailCode_ = static_cast<uint32_t>(code);
        } else
            return fail("usage: gateway accept | silent | fail CODE");
        return commandResult(cmd, "");
    }

    // Everything below addresses one logged-in client.
    if (argc < 1)
        return fail("missing client");
    Conn *c = findClient(w[1]);
    if (!c)
        return fail("no client logged in as " + w[1]);

    if (cmd == "drop") {
        bool silent = argc >= 2 && w[2] == "silent";
        // Only UDP clients can be dropped silently; a TCP client has no peer and its socket is
        // closed as usual. Partners get their 46 in both cases.
        if (silent && c->peer) {
            // No disconnect command: the client only notices by its time-out.
            c->peer->data = nullptr;
            enet_peer_reset(c->peer);
            c->peer = nullptr;
        }
        closeConn(c->serial, "dropped by command");
        return commandResult(cmd, "");
    }
    if (cmd == "callto" && argc == 2) {
        auto m = nameMessage(4, w[2]);
        originate(*c, m.first, m.second, false);
    } else if (cmd == "nat" && argc >= 3) {
        long long port;
        // The number fills the whole of word 4, so it may go beyond 65535.
        if (!number(2, port) || port < 0 || port > 0xFFFFFFFFLL)
            return fail("usage: nat CLIENT PORT ADDRESS [SECOND]");
        if (c->via != Via::Udp)
            return fail("the fallback framing carries no payload for 29");
        Header h;
        h.type = 29;
        h.word4 = static_cast<uint32_t>(port);
        // The payload holds two strings even when no second one is given: an address of 9
        // characters then makes 11 bytes, with both zeros.
        std::vector<uint8_t> payload(w[3].begin(), w[3].end());
        payload.push_back(0);
        std::string second = argc >= 4 ? w[4] : "";
        payload.insert(payload.end(), second.begin(), second.end());
        payload.push_back(0);
        h.word8 = static_cast<uint32_t>(payload.size());
        originate(*c, h, payload, false);
    } else if (cmd == "sipcall" && argc == 2) {
        // Remembered for the client's answer: 43 turns this caller into the SIP leg and 44 forgets
        // it. A second call replaces the first.
        c->sipCaller = w[2];
        auto m = nameMessage(37, w[2]);
        originate(*c, m.first, m.second, false);
    } else if (cmd == "sipfail" && argc == 2) {
        long long code;
        if (!number(2, code) || code < 0)
            return fail("usage: sipfail CLIENT CODE");
        Header h;
        h.type = 38;
        h.word4 = static_cast<uint32_t>(code);
        originate(*c, h, {}, false);
    } else if (cmd == "sipmember" && (argc == 1 || argc == 2)) {
        // With a name the member also becomes the client's SIP leg; without one a bare 39 goes out
        // and the leg stays as it was.
        if (argc == 2) {
            c->sipLeg = w[2];
            auto m = nameMessage(39, w[2]);
            originate(*c, m.first, m.second, false);
        } else {
            Header h;
            h.type = 39;
            originate(*c, h, {}, false);
        }
    } else if (cmd == "remove" && argc == 2) {
        Header h;
        h.type = 46;
        h.word4 = participantId(w[2]);
        // Forgets the leg that is being removed, so that a later 52 does not remove it again.
        if (c->sipLeg == w[2])
            c->sipLeg.clear();
        originate(*c, h, {}, false);
    } else if ((cmd == "contacts" || cmd == "database") && argc == 1) {
        Header h;
        h.type = cmd == "contacts" ? 50 : 51;
        h.word4 = c->id;
        originate(*c, h, {}, false);
    } else if (cmd == "g722" && (argc == 3 || argc == 4)) {
        // g722 CLIENT MEMBER FILE|- [FRAMES]: 160-byte frames, one per 20 ms,
        // stamps growing by 20; "-" sends a constant filler.
        std::vector<uint8_t> data;
        // -1 stands for no count given: a file is then sent once through, and the filler as a
        // single frame.
        long long frames = -1;
        if (argc == 4 && (!number(4, frames) || frames < 1 || frames > 100000))
            return fail("bad frame count");
        if (w[3] != "-") {
            std::ifstream in(w[3], std::ios::binary);
            if (!in)
                return fail("cannot read " + w[3]);
            data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // An incomplete frame at the end is left out: 500 bytes hold 3 frames, and the last 20
            // bytes are not sent.
            size_t whole = data.size() / kG722Frame;
            if (whole == 0)
                return fail(w[3] + " holds less than one frame");
            if (frames < 0)
                frames = static_cast<long long>(whole);
        } else if (frames < 0) {
            frames = 1;
        }
        uint32_t member = participantId(w[2]);
        auto start = Clock::now();
        for (long long i = 0; i < frames; ++i) {
            std::vector<uint8_t> frame(kG722Frame, 0x55);
            if (!data.empty()) {
                size_t whole = data.size() / kG722Frame;
                // A count above the file's length starts over from its beginning: with 3 frames in
                // the file, i = 4 takes frame 1 at offset 160.
                size_t at = static_cast<size_t>(i) % whole * kG722Frame;
                std::copy(data.begin() + at, data.begin() + at + kG722Frame, frame.begin());
            }
            Header h;
            h.type = 41;
            h.word4 = member;
            // The length is in the low half and the stamp in the upper: i = 5 gives 0x006400A0.
            // The stamp wraps at 16 bits, so i = 3277 (65540 ms) has stamp 4.
            h.word8 = kG722Frame | static_cast<uint32_t>((i * 20) & 0xFFFF) << 16;
            std::vector<uint8_t> m = buildMessage(h, frame);
            // The frames are all built and logged now, before they are sent. The first is due at
            // once and leaves in this turn, so it alone has no note.
            logFrameOut(*c, m, frame.data(), frame.size(), i == 0 ? nullptr : "scheduled");
            // The due times are counted from one common start, so a late turn does not push back
            // the frames after it. If the client leaves, runTimers() discards the rest.
            timers_.push_back(Timed{start + std::chrono::milliseconds(20 * i), c->serial, std::move(m), 41});
        }
    } else {
        return fail("unknown command or wrong arguments");
    }
    commandResult(cmd, "");
}

} // namespace confserver
