#pragma once
// The dispatcher of every received conference message: the row of the
// message table (engine/Messages.h) and its sender rule first, then the
// handler of the row. The server session owns the one that runs on the
// network thread; tests make their own.
//
// Handlers live by subject: call set-up, membership, status and chat in
// Dispatch.cpp, media in MediaDispatch.cpp, direct links in PeerLink.cpp,
// the gateway's SIP messages in CallTCP.cpp.

#include "engine/Messages.h"
#include "engine/SenderRules.h"

#include <QSemaphore>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class Ckorvan;
struct ENetPeer;
namespace peerlink {
struct Offer;
}

// What the dispatcher asks of the session that owns it: it keeps what the
// server's login reply says of this client, takes the look-up answers and
// looks up a member that offered a link. The defaults belong to a session
// without a server: an answer only ends the wait, no offerer is looked up.
class DispatchSession
{
public:
    static constexpr int kTextSize = 1024;

    virtual ~DispatchSession();

    // The own address as the server sees it, and the local one that reaches it.
    QString publicAddress() const;
    QString localAddress() const;
    uint32_t lastStatus() const { return m_lastStatus.load(); }

    // The login reply: word 4 the public IPv4 address (0: unknown, the local
    // address stands in), word 8 the status.
    void loginReply(uint32_t word4, uint32_t word8);
    virtual void lookupReply(uint32_t word4, uint32_t word8, const char *address1, const char *address2);
    // A member offered a link: looks it up at the server, whose answer
    // decides (peerlink::connectToOffer). False when no look-up was sent.
    virtual bool lookUpOfferer(int slot, const peerlink::Offer &offer);

protected:
    void setPublicAddress(const QString &text);
    void setLocalAddress(const QString &text);

    QSemaphore m_lookupSemaphore{1};
    std::atomic<uint32_t> m_lastStatus{0xFFFFFFFFu};

private:
    mutable std::mutex m_textMutex; // guards the two address texts
    QString m_publicAddress;
    QString m_localAddress;
};

class Dispatcher
{
public:
    // `session` may be null: login and look-up replies then only reach the
    // engine's events, and offers are not taken.
    explicit Dispatcher(Ckorvan *engine, DispatchSession *session = nullptr);
    virtual ~Dispatcher();
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    // Every received message, header followed by the plain payload; `link` is
    // the link it came on, null for the TCP fallback. Network thread only.
    void demux_data(ENetPeer *link, const unsigned char *message, int length);
    // Raises a paced refresh notice whose interval has passed; the service
    // loop calls it after every step.
    void afterServiceStep();

protected:
    // The handlers of the media, direct-link and SIP messages; the sender
    // checks have passed when they run.
    virtual void demux_media(ENetPeer *link, int slot, const unsigned char *message, int length);
    virtual void demux_link(ENetPeer *link, const unsigned char *message, int length);
    virtual void demux_sip(const unsigned char *message, int length);

    Ckorvan *engine() const { return m_engine; }

private:
    // A received message as the dispatcher's rules see it.
    struct Received : rules::Arrival {
        const msg::Rule *rule = nullptr;
    };
    // The row's origin, word-4, member, length and sender rules (Dispatch.cpp).
    bool admitted(Received &in);
    bool passesCheck(const Received &in);
    void handleControl(const Received &in);
    void handleServer(const Received &in);
    void peerLinkOffer(const unsigned char *m, int length);
    void peerLinkHello(ENetPeer *link, uint32_t word4);
    void natOpening(const unsigned char *m, int length, uint32_t word4);

    Ckorvan *m_engine;
    DispatchSession *m_session;
    // Refresh notices (50, 51); network thread only.
    rules::RefreshPacing m_refreshPacing;
};
