#include "ListenTCP.h"

#include "Helper.h"
#include "PayloadCipher.h"
#include "engine/CallTCP.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/ConferenceRecord.h"
#include "engine/MemberActivity.h"
#include "engine/PeerLink.h"
#include "engine/enet/enet.h"
#include "engine/services/ShellServices.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimer>
#include <QVariantMap>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *kUdpService = "3443";
constexpr uint16_t kUdpPort = 3443;
constexpr uint16_t kTcpPort = 443;
constexpr int kUdpAttempts = 4;
constexpr uint32_t kAttemptWaitMs = 3000;
constexpr uint32_t kServiceWaitMs = 100;
// A service call ends with -1 after a full batch of datagrams (more are
// waiting, as under a flood) or a passing socket error: the loops call again
// after this pause, short enough that the socket never fills meanwhile.
constexpr int kAfterErrorPauseMs = 2;
constexpr int kConnectWaitMs = 5000;
constexpr int kThreadEndWaitMs = 5000;
constexpr uint32_t kLookUpWaitMs = 5000; // a look-up without an answer by then found nothing
constexpr uint32_t kUpkeepIntervalMs = 1000;
constexpr int kReaderPollMs = 5;
constexpr int kSocketBuffer = 32768;
constexpr int kHostPeers = 102;
// Records that connects from outside never take: the server link's attempts
// and this client's own direct links always find one.
constexpr size_t kReservedOwnConnects = 8;

QString trText(const char *text)
{
    return QCoreApplication::translate("ListenTCP", text);
}

struct NetLock {
    NetLock() { enterCriticalSection(); }
    ~NetLock() { leaveCriticalSection(); }
    NetLock(const NetLock &) = delete;
    NetLock &operator=(const NetLock &) = delete;
};

uint32_t ownIdOf(const char *name)
{
    return calc_crc(name, int(std::strlen(name)));
}

// QThread::HighPriority changes nothing for Linux threads of the normal
// policy: the session asks for a raised nice value itself where the process
// may have one, below the audio device threads, so that the speech it
// carries keeps its turn on a busy machine. Silently unchanged otherwise.
void raiseNetworkThread()
{
    constexpr int kNetworkNice = -10;
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), kNetworkNice);
}

// Sleeps up to `ms` in short steps, ending early when `run` is cleared.
void pauseWhile(const std::atomic<bool> &run, int ms)
{
    for (int waited = 0; waited < ms && run.load(); waited += 10)
        QThread::msleep(10);
}

} // namespace

IServerSession *createListenSession(uint16_t basePort, const char *ownName, Ckorvan *engine)
{
    return new ListenTCP(basePort, ownName, engine);
}

ListenTCP::ListenTCP(uint16_t basePort, const char *ownName, Ckorvan *engine)
    : BaseTCP(basePort, ownName, engine), m_dispatcher(engine, this)
{
    // Emitted on the network thread as it ends; queued to this object's (the
    // GUI) thread, where a restart that found the thread busy goes on.
    connect(
        this, &QThread::finished, this, [this] {
            // finished comes just before the thread's very end.
            if (m_restartPending && wait(kThreadEndWaitMs))
                resumeRestart();
        },
        Qt::QueuedConnection);
    setPublicAddress(QString());
    setLocalAddress(trText("<unknown>"));
    {
        NetLock lock;
        host = nullptr;
    }
    m_localPort = 0;

    // Which local address reaches the server: a connected datagram socket
    // tells without sending anything.
    const QByteArray usl = uslAddress().toUtf8();
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *results = nullptr;
    int probe = -1;
    if (!usl.isEmpty() && getaddrinfo(usl.constData(), kUdpService, &hints, &results) == 0) {
        for (addrinfo *r = results; r && probe < 0; r = r->ai_next) {
            int fd = ::socket(r->ai_family, r->ai_socktype, r->ai_protocol);
            if (fd < 0)
                continue;
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            if (::connect(fd, r->ai_addr, r->ai_addrlen) == 0)
                probe = fd;
            else
                ::close(fd);
        }
        freeaddrinfo(results);
    }
    if (probe < 0) {
        std::printf("No local address reaches the usl server; TCP only\n");
        std::fflush(stdout);
        return;
    }
    socklen_t len = sizeof m_localSocketAddress;
    if (getsockname(probe, reinterpret_cast<sockaddr *>(&m_localSocketAddress), &len) != 0)
        std::memset(&m_localSocketAddress, 0, sizeof m_localSocketAddress);
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr *>(&m_localSocketAddress), len, text, sizeof text,
                    nullptr, 0, NI_NUMERICHOST)
        == 0)
        setLocalAddress(QString::fromLatin1(text));
    ::shutdown(probe, SHUT_RDWR);
    ::close(probe);

    uint8_t lastByte = 0;
    if (m_localSocketAddress.ss_family == AF_INET) {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&m_localSocketAddress);
        const auto *b = reinterpret_cast<const unsigned char *>(&in4->sin_addr);
        lastByte = b[3];
        m_localIpv4 = msg::readU32(b);
    } else if (m_localSocketAddress.ss_family == AF_INET6) {
        lastByte = reinterpret_cast<const sockaddr_in6 *>(&m_localSocketAddress)->sin6_addr.s6_addr[15];
    } else {
        std::printf("Ups, wrong address family? disabling UDP\n");
        std::fflush(stdout);
        return;
    }
    const uint16_t port = uint16_t(basePort + 4 * lastByte);
    m_localPort = port;
    if (port == 0)
        return;

    ENetAddress any{};
    any.port = port;
    ENetHost *created = enet_host_create(&any, kHostPeers, msg::kChannelCount, 0, 0);
    if (created) {
        created->reservedPeers = kReservedOwnConnects;
        // Connects come only from members this client offered a link or took
        // one from; nothing else gets a record.
        created->connectFilter = peerlink::acceptExpectedConnect;
        int tos = 0x1C;
        setsockopt(created->socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        setsockopt(created->socket, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
        NetLock lock;
        host = created;
        return;
    }
    std::printf("Cannot open the transport on port %u\n", unsigned(port));
    std::fflush(stdout);
    if (g_shell)
        g_shell->showFatalPopUp(trText("Login failed"), trText("An network error occurred. Is Brevonix already running?"));
}

ListenTCP::~ListenTCP()
{
    // The host is destroyed below, so the thread must have ended first.
    endThread(true);
    NetLock lock;
    if (host) {
        enet_host_destroy(host);
        host = nullptr;
    }
    // Every link lived in the host.
    usl_peer = nullptr;
    p2p_peer = nullptr;
    for (auto &p : link_peer)
        p = nullptr;
    peerlink::clearUnidentifiedLinks();
}

void ListenTCP::start()
{
    // Raised here, not in run(): a stop that comes before the new thread
    // runs must not be undone by it (the thread would never end).
    m_run = true;
    QThread::start(QThread::HighPriority);
}

bool ListenTCP::onSessionThread() const
{
    return QThread::currentThread() == this;
}

void ListenTCP::demux_data(ENetPeer *link, const unsigned char *message, int length)
{
    m_dispatcher.demux_data(link, message, length);
}

void ListenTCP::afterServiceStep()
{
    peerlink::expireUnidentifiedLinks();
    memberUpkeep();
    m_dispatcher.afterServiceStep();
}

void ListenTCP::AcceptCall()
{
    acceptCall(m_engine, m_ownName);
}

int ListenTCP::RejectCall(int reason)
{
    return rejectCall(reason);
}

int ListenTCP::AcceptSipCall()
{
    return acceptSipCall(m_ownName);
}

int ListenTCP::RejectSipCall()
{
    return rejectSipCall(m_ownName);
}

void ListenTCP::stop()
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, msg::kLogOff, 0, 0);
    send_enet(ownIdOf(m_ownName), m, sizeof m);
}

void ListenTCP::eject()
{
    unsigned char m[msg::kHeaderBytes];
    const uint32_t own = ownIdOf(m_ownName);
    msg::writeHeader(m, msg::kSipLegRemoval, own, 0);
    send_enet(own, m, sizeof m);
}

void ListenTCP::intra()
{
    unsigned char m[msg::kHeaderBytes];
    const uint32_t own = ownIdOf(m_ownName);
    msg::writeHeader(m, msg::kKeyPictureRequest, own, 0);
    send_enet(own, m, sizeof m);
}

bool ListenTCP::endThread(bool waitForEver)
{
    m_run = false;
    if (!wait(kThreadEndWaitMs)) {
        // Never killed: it may hold a lock (the table, call-state or allocator
        // lock, not only the network mutex). Every step of its loop checks the
        // stop flag within about 100 ms, so it is left to finish.
        std::printf("WARNING: network thread did not end within %d ms; %s\n", kThreadEndWaitMs,
                    waitForEver ? "waiting for it" : "the session restarts once it has ended");
        std::fflush(stdout);
        if (!waitForEver)
            return false;
        wait();
    }
    dropLeftSocket();
    return true;
}

void ListenTCP::dropLeftSocket()
{
    setFallbackConnected(false);
    QTcpSocket *left = nullptr;
    {
        NetLock lock;
        left = tcpSocket;
        tcpSocket = nullptr;
    }
    delete left;
}

int ListenTCP::buildLogin(unsigned char *out, int capacity) const
{
    const int nameLen = int(std::strlen(m_ownName));
    const int payload = nameLen + 9;
    if (capacity < msg::kHeaderBytes + payload || payload > 0xFFF)
        return -1;
    int bitRate = setting::bitRate();
    if (bitRate == 0)
        bitRate = 1400;
    uint32_t word8 = uint32_t(payload) | uint32_t(m_localPort.load()) << 16;
    if (conference::hasMembers())
        word8 |= 0x8000;
    msg::writeHeader(out, msg::kLogin, m_localIpv4.load(), word8);
    std::memcpy(out + msg::kHeaderBytes, m_ownName, size_t(nameLen) + 1);
    msg::writeU32(out + msg::kHeaderBytes + nameLen + 1, m_lastStatus.load());
    msg::writeU32(out + msg::kHeaderBytes + nameLen + 5, uint32_t(bitRate));
    return msg::kHeaderBytes + payload;
}

void ListenTCP::update()
{
    // While the session is still trying to connect there is nothing to
    // restart: the 12-second status timer would otherwise cut the UDP
    // attempts (4 x 3 s) or the fallback connect short every time.
    if (m_connecting.load() && QThread::currentThread() != this)
        return;
    bool connected;
    {
        NetLock lock;
        connected = BaseTCP::linkConnected(usl_peer);
    }
    connected = connected || fallbackConnected();
    if (connected) {
        unsigned char m[msg::kFrameBuffer];
        const int n = buildLogin(m, sizeof m);
        if (n > 0 && send_enet(ownIdOf(m_ownName), m, n) >= 0)
            return;
    }
    if (QThread::currentThread() == this) {
        // The network thread never waits for its own end: the GUI thread restarts.
        if (!m_restartQueued.exchange(true))
            QMetaObject::invokeMethod(
                this, [this] { restart(); }, Qt::QueuedConnection);
        return;
    }
    restart();
}

void ListenTCP::restart()
{
    m_restartQueued = false;
    if (m_restartPending) {
        // An earlier restart waits for the thread's end; that is not waited for again.
        if (isFinished())
            resumeRestart();
        return;
    }
    if (!endThread(false)) {
        // The window never waits longer: the restart goes on once the thread
        // has ended (its finished signal, or the next status update).
        m_restartPending = true;
        return;
    }
    resumeRestart();
}

void ListenTCP::resumeRestart()
{
    if (m_restartPending) {
        wait();
        dropLeftSocket();
        m_restartPending = false;
    }
    setPublicAddress(trText("<unknown>"));
    QThread::msleep(200);
    start();
    if (m_engine)
        m_engine->event_server_connection(0);
}

void ListenTCP::translate2ip(const char *name, char *address1, uint16_t *port1, char *address2,
                             uint16_t *port2)
{
    if (!name)
        return;
    while (m_lookupSemaphore.tryAcquire()) {
    }
    {
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        m_port1 = m_port2 = 0;
        LookUp call;
        call.sentAt = timeGetTime();
        m_lookUps.push_back(call);
    }
    const int nameLen = int(::strnlen(name, 255));
    if (!sendLookUp(name)) {
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        if (!m_lookUps.empty() && m_lookUps.back().slot == 0)
            m_lookUps.pop_back();
    }
    eventLoopWait(kLookUpWaitMs, &m_lookupSemaphore);
    {
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        if (m_port1 != 0) {
            if (port1)
                *port1 = m_port1;
            if (port2)
                *port2 = m_port2;
            if (address1)
                std::memcpy(address1, m_address1, sizeof m_address1);
            if (address2)
                std::memcpy(address2, m_address2, sizeof m_address2);
            return;
        }
    }
    QString display = QString::fromUtf8(name, nameLen);
    const int slash = display.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        display = display.left(slash);
    const QByteArray text =
        trText("Could not find %1 on usl server\nIs %2 online?").arg(display, display).toUtf8();
    if (m_engine)
        m_engine->event_call_failed(name, Ckorvan::REJECT_REASON_NOT_FOUND, text.constData());
}

bool ListenTCP::sendLookUp(const char *name)
{
    const int nameLen = int(::strnlen(name, 255));
    unsigned char m[msg::kHeaderBytes + 256];
    msg::writeHeader(m, msg::kLookUp, 0, uint32_t(nameLen + 1));
    std::memcpy(m + msg::kHeaderBytes, name, size_t(nameLen));
    m[msg::kHeaderBytes + nameLen] = 0;
    return send_enet(ownIdOf(m_ownName), m, msg::kHeaderBytes + nameLen + 1) >= 0;
}

bool ListenTCP::lookUpForLink(int slot, uint32_t id, const char *name)
{
    return lookUpMember(slot, id, name, false);
}

bool ListenTCP::lookUpMember(int slot, uint32_t id, const char *name, bool presence)
{
    if (slot < 1 || id == 0 || !name || !*name)
        return false;
    LookUp l;
    l.slot = slot;
    l.id = id;
    l.presence = presence;
    return queueLookUp(l, name);
}

bool ListenTCP::lookUpOfferer(int slot, const peerlink::Offer &offer)
{
    const std::string name = cname_copy_of_num(slot);
    if (slot < 1 || name.empty() || crc_of_num(slot) != offer.from)
        return false;
    LookUp l;
    l.slot = slot;
    l.id = offer.from;
    l.forOffer = true;
    l.offer = offer;
    {
        // One look-up per member's offers at a time: a burst of offers in
        // its name costs the server one.
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        const uint32_t now = timeGetTime();
        for (const LookUp &u : m_lookUps)
            if (u.forOffer && u.slot == slot && now - u.sentAt <= kLookUpWaitMs)
                return false;
    }
    return queueLookUp(l, name.c_str());
}

bool ListenTCP::queueLookUp(const LookUp &l, const char *name)
{
    LookUp queued = l;
    queued.sentAt = timeGetTime();
    {
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        m_lookUps.push_back(queued);
    }
    if (sendLookUp(name))
        return true;
    std::lock_guard<std::mutex> lock(m_lookupMutex);
    for (auto it = m_lookUps.begin(); it != m_lookUps.end(); ++it)
        if (it->slot == l.slot && it->id == l.id && it->presence == l.presence && it->forOffer == l.forOffer) {
            m_lookUps.erase(it);
            break;
        }
    return false;
}

void ListenTCP::memberUpkeep()
{
    const uint32_t now = timeGetTime();
    if (m_upkeepDone && now - m_lastUpkeep < kUpkeepIntervalMs)
        return;
    m_upkeepDone = true;
    m_lastUpkeep = now;
    Ckorvan *engine = m_engine;
    if (!engine)
        return;
    int members[2 * kMaxChannels];
    int streams[2 * kMaxChannels];
    const int idle = activity::idleVideo(now, members, streams, 2 * kMaxChannels);
    for (int i = 0; i < idle; ++i)
        engine->retireVideo(streams[i], members[i]);
    uint32_t ids[kMaxChannels];
    const int due = activity::dueForLookUp(now, members, ids, kMaxChannels);
    for (int i = 0; i < due; ++i) {
        const std::string name = cname_copy_of_num(members[i]);
        if (crc_of_num(members[i]) == ids[i])
            lookUpMember(members[i], ids[i], name.c_str(), true);
    }
}

void ListenTCP::lookupReply(uint32_t word4, uint32_t word8, const char *address1, const char *address2)
{
    const uint16_t port1 = uint16_t(word4 & 0xFFFF);
    const uint16_t port2 = uint16_t(word4 >> 16);
    LookUp answered;
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(m_lookupMutex);
        // Look-ups left unanswered for longer than a call waits are given up.
        const uint32_t now = timeGetTime();
        while (!m_lookUps.empty() && now - m_lookUps.front().sentAt > kLookUpWaitMs)
            m_lookUps.pop_front();
        if (!m_lookUps.empty()) {
            answered = m_lookUps.front();
            m_lookUps.pop_front();
            any = true;
        }
        if (any && answered.slot == 0 && word8 != 0) {
            m_port1 = port1;
            m_port2 = port2;
            std::strncpy(m_address1, address1, sizeof m_address1 - 1);
            std::strncpy(m_address2, address2, sizeof m_address2 - 1);
        }
    }
    if (!any)
        return; // an answer nobody asked for
    if (answered.slot == 0) {
        m_lookupSemaphore.release();
        return;
    }
    if (answered.presence) {
        // Entered on a member's word, silent ever since, and the server knows
        // nobody of that name: nobody is there to send to.
        if (crc_of_num(answered.slot) != answered.id || !activity::lookedUp(answered.slot, answered.id, word8 != 0))
            return;
        const std::string name = cname_copy_of_num(answered.slot);
        std::printf("WARNING: a silent member the server does not know was dropped (slot %d)\n", answered.slot);
        std::fflush(stdout);
        if (m_engine)
            m_engine->member_remove(name.c_str());
        return;
    }
    // A member's look-up: when the member is still there and the answer
    // placed it somewhere a link can come from or go to, offer the link, or
    // take the member's offer of one.
    if (word8 == 0 || crc_of_num(answered.slot) != answered.id)
        return;
    const peerlink::Expected where = peerlink::expectedFrom(address1, port1, address2, port2);
    if (where.count == 0)
        return;
    if (answered.forOffer)
        peerlink::connectToOffer(answered.slot, answered.offer, publicAddress(), localAddress(), address1, address2,
                                 where);
    else
        send_peer_link_offer(answered.slot, publicAddress(), localAddress(), localPort(), where);
}

void ListenTCP::run()
{
    raiseNetworkThread();
    while (m_run) {
        ENetHost *h;
        {
            NetLock lock;
            h = host;
        }
        if (h)
            udpPart();
        if (!m_run)
            break;
        if (!m_udpMode)
            tcpPart();
        else
            pauseWhile(m_run, 1000);
    }
}

void ListenTCP::udpPart()
{
    {
        NetLock lock;
        usl_peer = nullptr;
    }
    std::vector<ENetPeer *> started;
    const QByteArray usl = uslAddress().toUtf8();
    bool connected = false;
    m_connecting = true;
    for (int attempt = 0; attempt < kUdpAttempts && m_run; ++attempt) {
        addrinfo *results = nullptr;
        if (usl.isEmpty() || getaddrinfo(usl.constData(), nullptr, nullptr, &results) != 0)
            break;
        std::vector<ENetAddress> targets;
        for (addrinfo *r = results; r; r = r->ai_next) {
            if (r->ai_addrlen < 16)
                continue;
            ENetAddress a{};
            if (r->ai_family == AF_INET6) {
                std::memcpy(a.host, &reinterpret_cast<const sockaddr_in6 *>(r->ai_addr)->sin6_addr, 16);
            } else if (r->ai_family == AF_INET) {
                const auto *b = reinterpret_cast<const unsigned char *>(
                    &reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr);
                enet_address_set_ipv4(&a, b[0], b[1], b[2], b[3], 0);
            } else {
                continue;
            }
            a.port = kUdpPort;
            // The resolver lists an address once per socket type; one
            // connection per address is enough.
            bool seen = false;
            for (const ENetAddress &t : targets)
                seen = seen || std::memcmp(t.host, a.host, 16) == 0;
            if (!seen)
                targets.push_back(a);
        }
        freeaddrinfo(results);
        std::printf("Connecting to the usl server, attempt %d\n", attempt + 1);
        std::fflush(stdout);
        for (const ENetAddress &a : targets) {
            NetLock lock;
            if (ENetPeer *p = enet_host_connect(host, &a, msg::kChannelCount, 0))
                started.push_back(p);
        }
        ENetEvent event{};
        int rc = 0;
        // Members' direct links live on while the server link is made anew:
        // their traffic is served as usual and is no answer to the attempt,
        // which keeps waiting for the rest of its time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAttemptWaitMs);
        std::vector<unsigned char> frame;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            rc = enet_host_service(host, &event, uint32_t(std::max<long long>(left, 0)));
            if (rc < 0) {
                // Not the attempt's answer: the attempt waits on.
                if (left <= 0 || !m_run) {
                    rc = 0;
                    break;
                }
                QThread::msleep(kAfterErrorPauseMs);
                continue;
            }
            if (rc == 0 || std::find(started.begin(), started.end(), event.peer) != started.end())
                break;
            serveEvent(event, frame);
            afterServiceStep();
            if (left <= 0 || !m_run) {
                rc = 0;
                break;
            }
        }
        if (rc > 0 && event.type == ENET_EVENT_TYPE_CONNECT
            && std::find(started.begin(), started.end(), event.peer) != started.end()) {
            {
                NetLock lock;
                usl_peer = event.peer;
            }
            m_udpMode = true;
            connected = true;
            m_connecting = false;
            std::printf("Server link up\n");
            std::fflush(stdout);
            update();
            break;
        }
        if (rc > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
            NetLock lock;
            enet_packet_destroy(event.packet);
        }
        if (rc != 0)
            break;
    }
    {
        NetLock lock;
        for (ENetPeer *p : started)
            if (p != usl_peer)
                enet_peer_disconnect(p, 0);
    }
    // In UDP mode the session stays on UDP: a status update may restart it.
    if (m_udpMode)
        m_connecting = false;
    if (m_udpMode)
        serviceLoop();
    else if (!connected)
        return;
}

void ListenTCP::handleFrame(ENetPeer *link, const unsigned char *data, int length)
{
    static thread_local unsigned char plain[msg::kHeaderBytes + msg::kMaxUdpPlainPayload + 16];
    const int n = msg::openFrame(data, length, plain, msg::kMaxUdpPlainPayload);
    if (n < 0)
        return; // short or undecipherable frames never reach the dispatcher
    demux_data(link, plain, n);
}

void ListenTCP::serviceLoop()
{
    std::vector<unsigned char> frame;
    while (m_run) {
        ENetHost *h;
        {
            NetLock lock;
            h = host;
        }
        if (!h)
            break;
        ENetEvent event{};
        const int rc = enet_host_service(h, &event, kServiceWaitMs);
        afterServiceStep();
        if (rc < 0) {
            QThread::msleep(kAfterErrorPauseMs);
            continue;
        }
        if (rc == 0)
            continue;
        serveEvent(event, frame);
    }
}

void ListenTCP::serveEvent(ENetEvent &event, std::vector<unsigned char> &frame)
{
    switch (event.type) {
    case ENET_EVENT_TYPE_RECEIVE: {
        {
            NetLock lock;
            frame.assign(event.packet->data, event.packet->data + event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
        handleFrame(event.peer, frame.data(), int(frame.size()));
        break;
    }
    case ENET_EVENT_TYPE_DISCONNECT: {
        bool server;
        {
            NetLock lock;
            server = event.peer == usl_peer;
            if (server)
                usl_peer = nullptr; // the next status update restarts the session
        }
        if (server) {
            std::printf("Server link lost\n");
            std::fflush(stdout);
        } else {
            peerlink::directLinkDropped(event.peer);
        }
        break;
    }
    case ENET_EVENT_TYPE_CONNECT: {
        bool server;
        {
            NetLock lock;
            server = event.peer == usl_peer;
        }
        if (server)
            update();
        else
            peerlink::directLinkConnected(event.peer);
        break;
    }
    default:
        break;
    }
}

void ListenTCP::tcpPart()
{
    QTcpSocket *old = nullptr;
    {
        NetLock lock;
        old = tcpSocket;
        tcpSocket = nullptr;
    }
    delete old;
    auto *socket = new QTcpSocket;
    {
        NetLock lock;
        tcpSocket = socket;
    }
    connect(
        socket, &QAbstractSocket::proxyAuthenticationRequired, socket,
        [this](const QNetworkProxy &p, QAuthenticator *a) { askProxyCredentials(p, a); }, Qt::DirectConnection);
    const QString usl = uslAddress();
    QNetworkProxy proxy;
    if (!setting::useIEProxy()) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, setting::proxyAddr(), quint16(setting::proxyPort()));
    } else {
        const QList<QNetworkProxy> offered =
            QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(usl, kTcpPort, QString(), QNetworkProxyQuery::TcpSocket));
        if (!offered.isEmpty())
            proxy = offered.first();
    }
    proxy.setUser(setting::proxyUser());
    proxy.setPassword(setting::proxyPasswd());
    if (!proxy.hostName().isEmpty())
        socket->setProxy(proxy);

    m_connecting = true;
    const bool up = !usl.isEmpty() && connectFallback(socket, usl);
    m_connecting = false;
    if (up && m_run) {
        std::memset(&m_localSocketAddress, 0, sizeof m_localSocketAddress);
        m_localIpv4 = 0;
        setLocalAddress(socket->localAddress().toString());
        m_localPort = socket->localPort();
        socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSocketBuffer);
        socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSocketBuffer);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        setFallbackConnected(true);
        update();
        readFallback(socket);
    }
    setFallbackConnected(false);
    {
        NetLock lock;
        tcpSocket = nullptr;
    }
    socket->abort();
    delete socket;
    if (!up)
        pauseWhile(m_run, 1000);
}

bool ListenTCP::connectFallback(QTcpSocket *socket, const QString &host)
{
    // This thread's own event loop, not waitForConnected: that call gives the
    // connection up when its time runs out, so waiting in short slices (for
    // the stop flag) lost every connection slower than a slice, through a
    // distant proxy or one that asks for credentials. The ticks stand still
    // while the proxy's question is answered, so that time does not count.
    QEventLoop loop;
    QTimer tick;
    int waited = 0;
    connect(socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(socket, &QAbstractSocket::stateChanged, &loop, [&loop](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            loop.quit();
    });
    connect(&tick, &QTimer::timeout, &loop, [&] {
        waited += int(kServiceWaitMs);
        if (waited >= kConnectWaitMs || !m_run)
            loop.quit();
    });
    tick.start(int(kServiceWaitMs));
    socket->connectToHost(host, kTcpPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    const QAbstractSocket::SocketState now = socket->state();
    if (now != QAbstractSocket::UnconnectedState && now != QAbstractSocket::ConnectedState)
        loop.exec();
    return socket->state() == QAbstractSocket::ConnectedState;
}

void ListenTCP::askProxyCredentials(const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!settings || !authenticator)
        return;
    if (!app || QThread::currentThread() == app->thread()) {
        settings->proxyAuthentication(proxy, authenticator);
        return;
    }
    // Not a blocking queued call: the GUI thread may be waiting for this
    // thread (a restart), so this wait ends when the session stops, and the
    // question then goes unasked or its answer unused.
    struct Question {
        std::mutex mutex; // guards the fields below
        std::condition_variable answered;
        QAuthenticator authenticator;
        bool done = false;
        bool abandoned = false;
    };
    auto question = std::make_shared<Question>();
    question->authenticator = *authenticator;
    QMetaObject::invokeMethod(
        app,
        [question, proxy] {
            QAuthenticator answer;
            {
                std::lock_guard<std::mutex> lock(question->mutex);
                if (question->abandoned)
                    return;
                answer = question->authenticator;
            }
            if (settings)
                settings->proxyAuthentication(proxy, &answer);
            std::lock_guard<std::mutex> lock(question->mutex);
            question->authenticator = answer;
            question->done = true;
            question->answered.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(question->mutex);
    while (!question->done && m_run)
        question->answered.wait_for(lock, std::chrono::milliseconds(kServiceWaitMs));
    if (!question->done) {
        question->abandoned = true;
        return;
    }
    // Unchanged credentials leave the socket's refusal standing.
    authenticator->setUser(question->authenticator.user());
    authenticator->setPassword(question->authenticator.password());
}

void ListenTCP::readFallback(QTcpSocket *socket)
{
    msg::FallbackReader reader;
    static thread_local unsigned char message[msg::FallbackReader::kMessageCapacity];
    unsigned char chunk[msg::FallbackReader::kMessageCapacity];
    while (m_run && socket->state() == QAbstractSocket::ConnectedState) {
        // One writer: frames that senders queued leave here, whole and in order.
        const std::vector<unsigned char> out = takeFallbackOutput();
        if (!out.empty() && socket->write(reinterpret_cast<const char *>(out.data()), qint64(out.size())) < 0)
            return;
        if (socket->bytesToWrite() > 0)
            socket->flush();

        bool progressed = false;
        while (socket->bytesAvailable() > 0 && reader.wanted() > 0) {
            const qint64 got = socket->read(reinterpret_cast<char *>(chunk), reader.wanted());
            if (got <= 0)
                break;
            reader.feed(chunk, int(got));
            int length = 0;
            const msg::FallbackReader::Result r = reader.next(message, &length);
            if (r == msg::FallbackReader::Broken) {
                std::printf("Broken fallback stream from the server; reconnecting\n");
                std::fflush(stdout);
                return;
            }
            if (r == msg::FallbackReader::Message) {
                demux_data(nullptr, message, length);
                progressed = true;
            }
        }
        afterServiceStep();
        if (progressed)
            continue;
        // Bounded wait, so queued frames leave and the stop flag is honoured.
        if (!socket->waitForReadyRead(kReaderPollMs) && socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}
