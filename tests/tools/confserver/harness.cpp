/*
 * Runs a real conference server as a child process and talks to it over ENet or TCP, so that tests
 * can check both what it prints and what it delivers. The frame builders make the bytes a client
 * sends. Both kinds of client pass what arrives through accept() into an inbox, from which take()
 * removes messages by type. Nothing runs in the background: output and messages arrive only when
 * poll() and service() are called, as until() does in a loop. accept() deciphers with testKey(),
 * so the server needs that key for payloads to be readable.
 */
#include "harness.h"

#include "tools/confserver/checksum.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace cstest {

using namespace confserver;

PayloadKey testKey()
{
    PayloadKey k;
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>('A' + i * 7 % 26);
    return k;
}

// The header goes out as given, so the caller must already have put the payload length into word8.
// An empty payload adds nothing after the header.
Bytes message(const Header &h, const Bytes &payload, const PayloadKey &key)
{
    Bytes m(kHeaderSize);
    writeHeader(m.data(), h);
    if (!payload.empty()) {
        Bytes e = PayloadCipher(key).encrypt(payload.data(), payload.size());
        m.insert(m.end(), e.begin(), e.end());
    }
    return m;
}

Bytes relayFrame(const std::vector<uint32_t> &dst, const Bytes &msg)
{
    // The four extra bytes stay zero and follow the ids: two destinations put 12 bytes before the
    // message.
    Bytes f(4 * dst.size() + 4);
    for (size_t i = 0; i < dst.size(); ++i)
        writeLe32(f.data() + 4 * i, dst[i]);
    f.insert(f.end(), msg.begin(), msg.end());
    return f;
}

Bytes bytesOf(const std::string &s, bool nul)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

Bytes loginFrame(const std::string &name, uint16_t localPort)
{
    Bytes p = bytesOf(name);
    // Eight bytes follow the name, filled by the two writes below.
    p.resize(p.size() + 8);
    writeLe32(p.data() + p.size() - 8, 0xFFFFFFFFu);
    writeLe32(p.data() + p.size() - 4, 320);
    Header h;
    h.type = 16;
    h.word4 = 0x0100007F;  // 127.0.0.1 in network order
    // Length in the low half, port in the high half: 28 bytes and port 5000 give 0x1388001C.
    h.word8 = static_cast<uint32_t>(p.size()) | uint32_t(localPort) << 16;
    return relayFrame({participantId(name)}, message(h, p));
}

// ---------------------------------------------------------------- server

ServerProcess::~ServerProcess()
{
    stop();
}

// Returns true once the server has printed its ready event, false if it exits first or ten seconds
// pass. After a time-out the child still runs until stop(). Stop a running server before starting
// again, because pid and the descriptors are overwritten.
bool ServerProcess::start(const std::vector<std::string> &args, const std::string &keyFile)
{
    // Each start is a new process: nothing of an earlier one is kept.
    lines.clear();
    errors.clear();
    partial_.clear();
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe))
        return false;
    pid = fork();
    if (pid == 0) {
        // A test killed on its time-out takes its server along.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep the write end of its own input, or it would never see end of
        // file there.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        std::vector<char *> argv;
        std::string bin = CONFSERVER_BIN;
        argv.push_back(bin.data());
        // execv takes non-const pointers, so they point into copies that live until the call.
        std::vector<std::string> copy = args;
        for (auto &a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Without a key file, a variable inherited from the test's environment is removed too.
        if (keyFile.empty())
            unsetenv("BREVONIX_PAYLOAD_KEY_FILE");
        else
            setenv("BREVONIX_PAYLOAD_KEY_FILE", keyFile.c_str(), 1);
        execv(bin.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    // poll() reads until nothing is left, which would block on an ordinary pipe.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        poll();
        if (findLine(*this, {"\"event\":\"ready\""}) >= 0)
            return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // Collects what the server wrote just before it exited, so errors can tell why the
            // start failed.
            poll();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void ServerProcess::command(const std::string &line)
{
    std::string l = line + "\n";
    ssize_t n = write(in_, l.data(), l.size());
    (void)n;
}

void ServerProcess::poll()
{
    char buf[65536];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) {
        partial_.append(buf, static_cast<size_t>(n));
        size_t nl;
        // Only whole lines are moved to lines. The start of an unfinished one waits in partial_
        // for the next read.
        while ((nl = partial_.find('\n')) != std::string::npos) {
            lines.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }
    while ((n = read(err_, buf, sizeof buf)) > 0)
        errors.append(buf, static_cast<size_t>(n));
}

// Returns the exit code, 128 plus the signal number (143 for SIGTERM), or -1 if no server was
// running. A second call is harmless, as the destructor may make one.
int ServerProcess::stop()
{
    int status = -1;
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    // Read after the exit and before closing, so that the last output is kept.
    if (out_ >= 0)
        poll();
    for (int fd : {in_, out_, err_})
        if (fd >= 0)
            close(fd);
    in_ = out_ = err_ = -1;
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---------------------------------------------------------------- clients

bool Client::take(uint8_t type, Received &out)
{
    // The oldest message of the type is taken; the others keep their order.
    for (auto it = inbox.begin(); it != inbox.end(); ++it) {
        if (it->header.type == type) {
            out = *it;
            inbox.erase(it);
            return true;
        }
    }
    return false;
}

void Client::accept(int channel, bool reliable, const uint8_t *data, size_t n)
{
    Received r;
    r.channel = channel;
    r.reliable = reliable;
    // Anything shorter than a header is dropped. A payload that fails to decipher is still queued,
    // with a flag, so a test can notice it.
    if (n < kHeaderSize)
        return;
    r.header = readHeader(data);
    if (n > kHeaderSize) {
        auto plain = PayloadCipher(testKey()).decrypt(data + kHeaderSize, n - kHeaderSize);
        if (plain)
            r.payload = *plain;
        else
            r.undecipherable = true;
    }
    inbox.push_back(std::move(r));
}

UdpClient::UdpClient()
{
    static bool initialised = enet_initialize() == 0;
    (void)initialised;
    host_ = enet_host_create(nullptr, 1, 5, 0, 0);
    // ENet discards datagrams whose checksum differs, so both ends need the same function.
    if (host_)
        host_->checksum = confserver_transport_checksum;
}

UdpClient::~UdpClient()
{
    if (host_)
        enet_host_destroy(host_);
}

void UdpClient::startConnect(uint16_t port)
{
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    // This only begins the handshake; connected_ is set when service() sees the connect event.
    peer_ = enet_host_connect(host_, &a, 5, 0);
}

uint16_t UdpClient::localPort() const
{
    return host_ ? host_->address.port : 0;
}

void UdpClient::service()
{
    ENetEvent ev;
    while (host_ && enet_host_service(host_, &ev, 0) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) {
            connected_ = true;
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            connected_ = false;
            closed = true;
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            accept(ev.channelID, (ev.packet->flags & ENET_PACKET_FLAG_RELIABLE) != 0, ev.packet->data,
                   ev.packet->dataLength);
            // A received packet belongs to the receiver. accept() has copied what it needs by now.
            enet_packet_destroy(ev.packet);
        }
    }
}

void UdpClient::sendFrame(const Bytes &frame, uint8_t channel, bool reliable)
{
    ENetPacket *p = enet_packet_create(frame.data(), frame.size(), reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    // ENet takes over the packet only when the send succeeds; otherwise it must be freed here.
    if (enet_peer_send(peer_, channel, p) < 0)
        enet_packet_destroy(p);
    enet_host_flush(host_);
}

TcpClient::~TcpClient()
{
    if (fd_ >= 0)
        close(fd_);
}

bool TcpClient::connect(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    // Set after connecting, so that connect() itself completes or fails at once instead of being
    // left in progress.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    return true;
}

std::string TcpClient::connectViaProxy(uint16_t proxyPort, const std::string &target)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proxyPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return "";
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    sendRaw(Bytes(req.begin(), req.end()));
    // Read the response head byte by byte so no frame bytes are swallowed.
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &ch, 1) == 1)
        head += ch;
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    // Only the status line is returned; an empty string means that nothing was connected or
    // answered.
    return head.substr(0, head.find("\r\n"));
}

uint16_t TcpClient::localPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

void TcpClient::sendRaw(const Bytes &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
        // the test. A full buffer is retried, any other error drops the rest.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// A stream has no channels or unreliable mode, so both arguments are ignored.
void TcpClient::sendFrame(const Bytes &frame, uint8_t, bool)
{
    sendRaw(frame);
}

void TcpClient::service()
{
    uint8_t buf[16384];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0)
        rx_.insert(rx_.end(), buf, buf + n);
    if (n == 0)
        closed = true;
    // The client's fallback reader, written out here apart from the server's
    // own tables: 12 header bytes, then a payload only for the types that
    // carry one and a non-zero length field.
    static const std::set<int> withPayload = {2,  3,  4,  10, 13, 15, 18, 19, 22, 26, 27,
                                              32, 33, 35, 37, 39, 40, 41, 47, 48, 54};
    for (;;) {
        if (rx_.size() < kHeaderSize)
            break;
        Header h = readHeader(rx_.data());
        bool carries = (withPayload.count(h.type) || h.type >= 128) && (h.word8 & 0xFFF) != 0;
        // The low 12 bits hold the plain length, which is rounded up to a multiple of 16 plus one
        // byte: 20 gives 33.
        size_t need = kHeaderSize + (carries ? (((h.word8 + 15) & 0xFF0) | 1) : 0);
        // An incomplete message stays in rx_ until more bytes arrive.
        if (rx_.size() < need)
            break;
        accept(-1, true, rx_.data(), need);
        rx_.erase(rx_.begin(), rx_.begin() + need);
    }
}

// ---------------------------------------------------------------- waiting

bool until(ServerProcess &server, const std::vector<Client *> &clients, const std::function<bool()> &done, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Reading on each pass also keeps the server's output pipes from filling up while the test
        // waits.
        server.poll();
        for (Client *c : clients)
            c->service();
        // Tested before the deadline, so done() runs at least once even when ms is 0.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Finds the first line, from the given index on, that contains every part, in any order; -1 if
// there is none. Passing the result plus one continues the search.
int findLine(const ServerProcess &server, const std::vector<std::string> &parts, size_t from)
{
    for (size_t i = from; i < server.lines.size(); ++i) {
        bool all = true;
        for (const auto &p : parts)
            if (server.lines[i].find(p) == std::string::npos) {
                all = false;
                break;
            }
        if (all)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace cstest
