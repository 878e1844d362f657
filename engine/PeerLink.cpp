#include "PeerLink.h"

#include "Helper.h"
#include "engine/BaseTCP.h"
#include "engine/CallState.h"
#include "engine/ChannelTable.h"
#include "engine/Ckorvan.h"
#include "engine/ConferenceRecord.h"
#include "engine/Dispatcher.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct NetLock {
    NetLock() { enterCriticalSection(); }
    ~NetLock() { leaveCriticalSection(); }
    NetLock(const NetLock &) = delete;
    NetLock &operator=(const NetLock &) = delete;
};

// The session's text for an address it does not know (after a restart,
// until the next login reply).
QString unknownAddress()
{
    return QCoreApplication::translate("ListenTCP", "<unknown>");
}

// Reads a NUL-terminated string from `at`, never past `end`, cut to `cap` - 1
// characters. Returns the offset after its NUL (or `end`).
int readText(const unsigned char *m, int at, int end, char *out, int cap)
{
    int n = 0;
    int i = at;
    for (; i < end && m[i] != 0; ++i)
        if (n < cap - 1)
            out[n++] = char(m[i]);
    out[n] = 0;
    return i < end ? i + 1 : end;
}

struct PendingLink {
    ENetPeer *link = nullptr;
    uint32_t since = 0;
};
// Under the network mutex. One entry per connection record of the host is
// enough; the host has 102.
constexpr int kPendingCapacity = 128;
PendingLink g_pending[kPendingCapacity];

// Entries of other slots that still name this connection record: the host
// hands a record out again once its connection ended, and an old entry must
// not close or claim the new connection.
void forgetOtherEntriesLocked(const ENetPeer *link, int keepSlot)
{
    for (int s = 1; s < kMaxChannels; ++s)
        if (s != keepSlot && link_peer[s] == link)
            link_peer[s] = nullptr;
}

void sendHello(ENetPeer *link, uint8_t type)
{
    unsigned char m[msg::kHeaderBytes];
    msg::writeHeader(m, type, crc_of_num(0), 0);
    BaseTCP::send_p2p(link, m, sizeof m, false);
}

} // namespace

namespace peerlink {

bool parseIpv4(const QString &text, uint32_t *value)
{
    const QByteArray t = text.toLatin1();
    in_addr a{};
    if (t.isEmpty() || inet_pton(AF_INET, t.constData(), &a) != 1)
        return false;
    if (value)
        *value = ntohl(a.s_addr);
    return true;
}

bool isIpv6(const QString &text)
{
    const QByteArray t = text.toLatin1();
    in6_addr a{};
    return !t.isEmpty() && inet_pton(AF_INET6, t.constData(), &a) == 1;
}

bool shouldConnect(int useP2P, const QString &ownPublic, const QString &ownLocal,
                   const QString &offeredPublic, const QString &offeredLocal)
{
    if (isIpv6(ownLocal))
        return true;
    switch (useP2P) {
    case 3:
        return true;
    case 2: {
        if (ownPublic == offeredPublic)
            return true;
        uint32_t own = 0;
        uint32_t offered = 0;
        // Both must be plain IPv4 addresses to compare their /24 networks.
        if (!parseIpv4(offeredPublic, &offered) || !parseIpv4(ownPublic, &own))
            return false;
        return ownPublic == ownLocal && offeredPublic == offeredLocal
               && (own & 0xFFFFFF00u) == (offered & 0xFFFFFF00u);
    }
    case 1:
        return ownPublic == offeredPublic;
    default:
        return false;
    }
}

int numericAddresses(const char *text, uint16_t port, ENetAddress *out, int capacity)
{
    if (!text || !*text || !out || capacity <= 0)
        return 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", unsigned(port));
    addrinfo *results = nullptr;
    if (getaddrinfo(text, service, &hints, &results) != 0)
        return 0;
    int n = 0;
    for (addrinfo *r = results; r && n < capacity; r = r->ai_next) {
        ENetAddress a{};
        if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
            std::memcpy(a.host, &reinterpret_cast<const sockaddr_in6 *>(r->ai_addr)->sin6_addr, 16);
        } else if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto *b = reinterpret_cast<const unsigned char *>(
                &reinterpret_cast<const sockaddr_in *>(r->ai_addr)->sin_addr);
            enet_address_set_ipv4(&a, b[0], b[1], b[2], b[3], 0);
        } else {
            continue;
        }
        a.port = port;
        bool seen = false;
        for (int i = 0; i < n; ++i)
            seen = seen || std::memcmp(out[i].host, a.host, 16) == 0;
        if (!seen)
            out[n++] = a;
    }
    freeaddrinfo(results);
    return n;
}

int buildOffer(unsigned char *out, int capacity, uint32_t ownId, uint16_t port,
               const QString &publicAddress, const QString &localAddress)
{
    const QByteArray pub = publicAddress.toUtf8().left(kMaxAddressText);
    const QByteArray local = localAddress.toUtf8().left(kMaxAddressText);
    // A NUL inside a text would shift the receiver's second string.
    if (pub.contains('\0') || local.contains('\0'))
        return -1;
    const int payload = pub.size() + local.size() + 2;
    if (!out || capacity < msg::kHeaderBytes + payload)
        return -1;
    msg::writeHeader(out, msg::kPeerLinkOffer, ownId, uint32_t(port) << 16 | (uint32_t(payload) & 0xFFF));
    unsigned char *p = out + msg::kHeaderBytes;
    std::memcpy(p, pub.constData(), size_t(pub.size()));
    p[pub.size()] = 0;
    std::memcpy(p + pub.size() + 1, local.constData(), size_t(local.size()));
    p[pub.size() + 1 + local.size()] = 0;
    return msg::kHeaderBytes + payload;
}

bool parseOffer(const unsigned char *m, int length, Offer *out)
{
    if (!m || !out || length < msg::kHeaderBytes || m[0] != msg::kPeerLinkOffer)
        return false;
    out->from = msg::readU32(m + 4);
    out->port = uint16_t(msg::readU32(m + 8) >> 16);
    const int next = readText(m, msg::kHeaderBytes, length, out->publicAddress, sizeof out->publicAddress);
    readText(m, next, length, out->localAddress, sizeof out->localAddress);
    return true;
}

uint16_t natOrderPort(uint32_t word4)
{
    return (word4 >> 16) != 0 ? uint16_t(word4 >> 16) : uint16_t(word4);
}

void buildNatDatagram(unsigned char out[kNatDatagramBytes], uint32_t ownId)
{
    out[0] = 1;
    out[1] = out[2] = out[3] = 0;
    msg::writeU32(out + 4, ownId);
    msg::writeU32(out + 8, 0);
}

bool Expected::holds(const ENetAddress &source) const
{
    for (int i = 0; i < count; ++i)
        if (std::memcmp(at[i].host, source.host, 16) == 0 && at[i].port == source.port)
            return true;
    return false;
}

Expected expectedFrom(const char *address1, uint16_t port1, const char *address2, uint16_t port2)
{
    Expected e;
    for (const char *text : {address1, address2}) {
        for (uint16_t port : {port1, port2}) {
            ENetAddress a{};
            if (port == 0 || numericAddresses(text, port, &a, 1) != 1 || e.holds(a) || e.count == Expected::kCapacity)
                continue;
            e.at[e.count++] = a;
        }
    }
    return e;
}

// The offers are kept in the conference record, whose lock may be taken
// inside the network mutex (the transport's connect filter).
using conference::LinkOffer;
using conference::Record;

void noteOffer(int slot, uint32_t id, uint32_t nowMs, const Expected &from)
{
    if (!conference::isMemberSlot(slot) || id == 0)
        return;
    // 0 means "no offer": a clock reading of 0 is kept as 1.
    conference::with([&](Record &r) { r.members[slot].offerMade = {id, nowMs ? nowMs : 1u, from}; });
}

bool takeOffer(int slot, uint32_t id, uint32_t nowMs, const ENetAddress &source)
{
    if (!conference::isMemberSlot(slot) || id == 0)
        return false;
    return conference::with([&](Record &r) {
        LinkOffer &o = r.members[slot].offerMade;
        if (o.id != id || o.at == 0 || nowMs - o.at > kIdentifyWindowMs || !o.from.holds(source))
            return false;
        o = {};
        return true;
    });
}

void noteTakenOffer(int slot, uint32_t id, uint32_t nowMs, const ENetAddress &target)
{
    if (!conference::isMemberSlot(slot) || id == 0)
        return;
    Expected at;
    at.at[0] = target;
    at.count = 1;
    conference::with([&](Record &r) { r.members[slot].offerTaken = {id, nowMs ? nowMs : 1u, at}; });
}

bool expectsConnectFrom(const ENetAddress &source, uint32_t nowMs)
{
    return conference::with([&](Record &r) {
        for (int slot = 1; slot < kMaxChannels; ++slot)
            for (const LinkOffer *o : {&r.members[slot].offerMade, &r.members[slot].offerTaken})
                if (o->at != 0 && nowMs - o->at <= kIdentifyWindowMs && o->from.holds(source))
                    return true;
        return false;
    });
}

bool acceptExpectedConnect(const ENetAddress &source, void *)
{
    return expectsConnectFrom(source, timeGetTime());
}

void noteUnidentifiedLink(ENetPeer *link, uint32_t nowMs)
{
    if (!link)
        return;
    PendingLink *free = nullptr;
    for (auto &p : g_pending) {
        if (p.link == link) {
            p.since = nowMs; // a reused connection record starts anew
            return;
        }
        if (!p.link && !free)
            free = &p;
    }
    if (free) {
        *free = {link, nowMs};
        return;
    }
    // More pending links than the host has records cannot happen; if it
    // did, the oldest entry gives way.
    PendingLink *oldest = &g_pending[0];
    for (auto &p : g_pending)
        if (nowMs - p.since > nowMs - oldest->since)
            oldest = &p;
    *oldest = {link, nowMs};
}

int expiredUnidentifiedLinks(uint32_t nowMs, ENetPeer **out, int capacity)
{
    int n = 0;
    for (auto &p : g_pending) {
        if (!p.link)
            continue;
        const bool up = p.link->state != ENET_PEER_STATE_DISCONNECTED
                        && p.link->state != ENET_PEER_STATE_ZOMBIE;
        // A link that names a member is bound (only binding sets the word).
        if (!up || BaseTCP::linkId(p.link) != 0) {
            p = {};
            continue;
        }
        if (nowMs - p.since > kIdentifyWindowMs && n < capacity) {
            out[n++] = p.link;
            p = {};
        }
    }
    return n;
}

void clearUnidentifiedLinks()
{
    for (auto &p : g_pending)
        p = {};
}

} // namespace peerlink

// ---- the dispatcher's side ---------------------------------------------------

void Dispatcher::demux_link(ENetPeer *link, const unsigned char *m, int length)
{
    ExtraDataType h;
    if (!m || !readExtraData(m, length, &h))
        return;
    switch (h.type) {
    case msg::kPeerLinkOffer:
        peerLinkOffer(m, length);
        return;
    case msg::kPeerLinkHello:
        peerLinkHello(link, h.word4);
        return;
    case msg::kCallLinkHello:
        // This client never opens a call link, so no hello can be one it
        // waits for: taking it would let any peer pose as the call partner.
        return;
    case msg::kNatOpening:
        natOpening(m, length, h.word4);
        return;
    default:
        return;
    }
}

void Dispatcher::peerLinkOffer(const unsigned char *m, int length)
{
    peerlink::Offer offer;
    if (!peerlink::parseOffer(m, length, &offer))
        return;
    const int slot = num_of_crc(offer.from);
    if (slot < 1)
        return;
    // A member's link stays its link: a second offer takes nothing over.
    if (BaseTCP::memberLink(slot, offer.from))
        return;
    if (!m_session || m_session->publicAddress() == unknownAddress())
        return;
    // Anybody can send an offer in a member's name: the server's look-up of
    // the member says where it is, and only there is a link made.
    m_session->lookUpOfferer(slot, offer);
}

void peerlink::connectToOffer(int slot, const Offer &offer, const QString &ownPublic, const QString &ownLocal,
                              const char *foundPublic, const char *foundLocal, const Expected &memberAt)
{
    if (crc_of_num(slot) != offer.from || BaseTCP::memberLink(slot, offer.from))
        return;
    if (ownPublic == unknownAddress())
        return;
    const int useP2P = setting::useP2P();
    if (!shouldConnect(useP2P, ownPublic, ownLocal, QString::fromUtf8(foundPublic), QString::fromUtf8(foundLocal)))
        return;
    ENetAddress target{};
    if (offer.port == 0 || numericAddresses(offer.localAddress, offer.port, &target, 1) != 1)
        return;
    if (!memberAt.holds(target)) {
        std::printf("WARNING: a link offer in a member's name places it where the server does not; ignored\n");
        std::fflush(stdout);
        return;
    }
    noteTakenOffer(slot, offer.from, timeGetTime(), target);
    ENetPeer *old = nullptr;
    {
        NetLock lock;
        if (!BaseTCP::host)
            return;
        ENetPeer *started = enet_host_connect(BaseTCP::host, &target, msg::kChannelCount, 0);
        if (!started)
            return;
        forgetOtherEntriesLocked(started, slot);
        old = link_peer[slot];
        link_peer[slot] = started;
        BaseTCP::setLinkId(started, offer.from);
        if (old == started)
            old = nullptr;
    }
    // An earlier link of the member that never came up gives way.
    if (old)
        BaseTCP::disconnect(old);
}

void Dispatcher::peerLinkHello(ENetPeer *link, uint32_t word4)
{
    if (!link)
        return; // never over the fallback
    {
        NetLock lock;
        // Hellos on the server link or on a link that is already bound
        // change nothing.
        if (link == BaseTCP::usl_peer || BaseTCP::linkId(link) != 0)
            return;
    }
    const int slot = num_of_crc(word4);
    bool bound = false;
    if (slot >= 1) {
        bool taken = false;
        ENetAddress source{};
        {
            NetLock lock;
            ENetPeer *current = link_peer[slot];
            taken = current && BaseTCP::linkConnected(current) && BaseTCP::linkId(current) == word4;
            source = link->address;
        }
        // Only a member this client offered a link to, only from where the
        // server's look-up placed it, only once, only soon after, and only
        // while the member has no link yet.
        if (!taken && peerlink::takeOffer(slot, word4, timeGetTime(), source)) {
            NetLock lock;
            if (link != BaseTCP::usl_peer && BaseTCP::linkId(link) == 0 && BaseTCP::linkConnected(link)) {
                forgetOtherEntriesLocked(link, slot);
                link_peer[slot] = link;
                BaseTCP::setLinkId(link, word4);
                bound = true;
            }
        }
    }
    // A link whose hello names nobody it may name is closed at once, so a
    // member that connected too late goes back to the server right away.
    if (!bound)
        BaseTCP::disconnect(link);
}

void Dispatcher::natOpening(const unsigned char *m, int length, uint32_t word4)
{
    const uint16_t port = peerlink::natOrderPort(word4);
    char address[256];
    readText(m, msg::kHeaderBytes, length, address, sizeof address);
    {
        NetLock lock;
        if (!BaseTCP::host)
            return;
    }
    ENetAddress targets[peerlink::kMaxNatAddresses];
    const int n = peerlink::numericAddresses(address, port, targets, peerlink::kMaxNatAddresses);
    unsigned char datagram[peerlink::kNatDatagramBytes];
    peerlink::buildNatDatagram(datagram, crc_of_num(0));
    for (int i = 0; i < n; ++i) {
        const bool v4 = std::memcmp(targets[i].host, "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
        const int probe = ::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
        if (probe < 0)
            continue;
        ::close(probe);
        for (int k = 0; k < peerlink::kNatDatagramRepeats; ++k) {
            if (k > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(peerlink::kNatDatagramPauseMs));
            NetLock lock;
            if (!BaseTCP::host)
                return;
            ENetBuffer buffer{datagram, sizeof datagram};
            enet_socket_send(BaseTCP::host->socket, &targets[i], &buffer, 1);
        }
    }
}

void peerlink::directLinkConnected(ENetPeer *link)
{
    if (!link)
        return;
    // The table is read before the network mutex is taken (lock order).
    uint32_t ids[kMaxChannels];
    for (int s = 1; s < kMaxChannels; ++s)
        ids[s] = crc_of_num(s);
    int count = 0; // slots whose link this is: one hello each
    bool callLink = false;
    {
        NetLock lock;
        if (link == BaseTCP::usl_peer)
            return;
        callLink = link == BaseTCP::p2p_peer;
        if (!callLink)
            for (int s = 1; s < kMaxChannels; ++s)
                if (link_peer[s] == link && BaseTCP::linkId(link) != 0 && BaseTCP::linkId(link) == ids[s])
                    ++count;
        if (!callLink && count == 0) {
            // Someone connected to this client: it has to name a member it
            // was offered to, or it is dropped.
            BaseTCP::setLinkId(link, 0);
            peerlink::noteUnidentifiedLink(link, timeGetTime());
            return;
        }
    }
    if (callLink) {
        const std::string partner = callstate::partner();
        sendHello(link, msg::kCallLinkHello);
        NetLock lock;
        if (link == BaseTCP::p2p_peer)
            BaseTCP::setLinkId(link, calc_crc(partner.data(), int(partner.size())));
        return;
    }
    for (int i = 0; i < count; ++i)
        sendHello(link, msg::kPeerLinkHello);
}

void peerlink::directLinkDropped(ENetPeer *link)
{
    if (!link)
        return;
    NetLock lock;
    BaseTCP::setLinkId(link, 0);
    // The record goes back to the host and may carry someone else's
    // connection next: no entry may keep naming it.
    forgetOtherEntriesLocked(link, 0);
    if (BaseTCP::p2p_peer == link)
        BaseTCP::p2p_peer = nullptr;
}

void peerlink::expireUnidentifiedLinks()
{
    ENetPeer *expired[16];
    int n;
    {
        NetLock lock;
        n = peerlink::expiredUnidentifiedLinks(timeGetTime(), expired, 16);
    }
    for (int i = 0; i < n; ++i)
        BaseTCP::disconnect(expired[i]);
}

// ---- the offer -----------------------------------------------------------------

bool send_peer_link_offer(int slot, const QString &publicAddress, const QString &localAddress,
                          uint16_t port, const peerlink::Expected &memberAt)
{
    if (publicAddress == unknownAddress())
        return false;
    const uint32_t id = crc_of_num(slot);
    if (slot < 1 || id == 0)
        return false;
    unsigned char m[msg::kHeaderBytes + 2 * (peerlink::kMaxAddressText + 1)];
    const int n = peerlink::buildOffer(m, sizeof m, crc_of_num(0), port, publicAddress, localAddress);
    if (n < 0)
        return false;
    // Noted before sending: the hello may come back before send returns.
    peerlink::noteOffer(slot, id, timeGetTime(), memberAt);
    return send_data_num(m, n, slot, false) == 0;
}

bool offer_peer_link(int slot)
{
    IServerSession *session = m_pListenSession;
    const std::string name = cname_copy_of_num(slot);
    if (!session || slot < 1 || name.empty())
        return false;
    return session->lookUpForLink(slot, crc_of_num(slot), name.c_str());
}
