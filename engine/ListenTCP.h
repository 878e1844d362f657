#pragma once
// The server session: the one network thread. Finds the local address, opens
// the transport host, connects to the conference server over reliable UDP
// (falling back to TCP through the proxy), logs in, services the transport
// and hands every received message to its dispatcher.

#include "engine/BaseTCP.h"
#include "engine/Dispatcher.h"
#include "engine/PeerLink.h"
#include "engine/services/ServerSession.h"

#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <vector>

struct ENetEvent;
class QAuthenticator;
class QNetworkProxy;

class ListenTCP : public BaseTCP, public IServerSession, private DispatchSession
{
    Q_OBJECT
public:
    ListenTCP(uint16_t basePort, const char *ownName, Ckorvan *engine);
    ~ListenTCP() override;

    // IServerSession
    void start() override; // the thread at high priority
    void stop() override;  // log-off (28)
    bool onSessionThread() const override;

    // Sends the login and status message (16) now; restarts the session when
    // it cannot. GUI thread or network thread.
    void update() override;
    // Looks `name` up at the server (GUI thread only, keeps the event loop
    // running up to 5 s). The outputs are written only when it was found.
    void translate2ip(const char *name, char *address1, uint16_t *port1, char *address2,
                      uint16_t *port2) override;
    // The answers to the pending call (CallTCP.h).
    void AcceptCall() override;
    int RejectCall(int reason) override;
    int AcceptSipCall() override;
    int RejectSipCall() override;
    QString publicAddress() const override { return DispatchSession::publicAddress(); }
    QString localAddress() const override { return DispatchSession::localAddress(); }

    // Every received message, to the session's dispatcher (network thread).
    void demux_data(ENetPeer *link, const unsigned char *message, int length);
    // Looks the member `id` in `slot` up without waiting; when the answer
    // finds it, offers it a direct link that only a hello from where the
    // answer placed it binds (any thread). False when the look-up was not sent.
    bool lookUpForLink(int slot, uint32_t id, const char *name) override;
    // SIP leg removal (52) and a key-picture request to the gateway (42).
    void eject() override;
    void intra() override;
    void invite(const char *) {}

    uint16_t localPort() const override { return m_localPort.load(); }
    bool fallbackOnly() const override { return !udpMode(); }
    // Set once the server link over UDP came up; never cleared.
    bool udpMode() const { return m_udpMode.load(); }

    // Message 16 as this session sends it (for tests and the log).
    int buildLogin(unsigned char *out, int capacity) const;

protected:
    void run() override;

private:
    // DispatchSession: the look-up answers and the offerers to look up.
    void lookupReply(uint32_t word4, uint32_t word8, const char *address1, const char *address2) override;
    bool lookUpOfferer(int slot, const peerlink::Offer &offer) override;
    // Once a second: retires the decoder sessions of streams that stopped and
    // looks up the entries that stayed silent; one the server does not know
    // is dropped.
    void memberUpkeep();
    // After every service step: the direct links that named nobody in time,
    // the members' upkeep, the paced refreshes.
    void afterServiceStep();

    void udpPart();
    void serviceLoop();
    // One transport event as the service loop handles it.
    void serveEvent(ENetEvent &event, std::vector<unsigned char> &frame);
    void tcpPart();
    // Connects the fallback socket to `host` within the fallback's 5 s
    // (network thread); false on failure, time-out or a stop.
    bool connectFallback(QTcpSocket *socket, const QString &host);
    void readFallback(QTcpSocket *socket);
    // The fallback socket's proxy wants credentials: the settings' handler
    // answers on the GUI thread while this thread waits (network thread).
    void askProxyCredentials(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void handleFrame(ENetPeer *link, const unsigned char *data, int length);
    // GUI thread: ends the thread (waiting at most 5 s) and starts it anew;
    // a thread still busy then is left to end, and the restart goes on when
    // it has (never waited for without limit, never killed).
    void restart();
    // The rest of a restart once the thread has ended: the thread anew.
    void resumeRestart();
    // Clears the run flag and waits up to 5 s for the thread, or with
    // `waitForEver` as long as it takes; true once it has ended.
    bool endThread(bool waitForEver);
    void dropLeftSocket();

    std::atomic<bool> m_run{false};
    std::atomic<bool> m_udpMode{false};
    std::atomic<uint16_t> m_localPort{0};
    std::atomic<uint32_t> m_localIpv4{0}; // word 4 of message 16 (wire byte order)
    std::atomic<bool> m_restartQueued{false};
    bool m_restartPending = false; // GUI thread: a restart waits for the thread's end
    std::atomic<bool> m_connecting{false}; // UDP attempts or the fallback connect under way
    sockaddr_storage m_localSocketAddress{};

    bool sendLookUp(const char *name);
    bool lookUpMember(int slot, uint32_t id, const char *name, bool presence);

    // Look-up results; written by the network thread before it releases the semaphore.
    std::mutex m_lookupMutex; // guards the four results and the look-ups under way
    // The server answers look-ups in order and without naming them: each
    // answer belongs to the oldest look-up under way. Slot 0 is the call's
    // look-up (translate2ip), others a member's: before its link offer, to
    // learn whether the server knows a silent entry (`presence`), or (with
    // `forOffer`) before this client connects to the member's offer.
    struct LookUp {
        int slot = 0;
        uint32_t id = 0;
        uint32_t sentAt = 0;
        bool presence = false;
        bool forOffer = false;
        peerlink::Offer offer;
    };
    bool queueLookUp(const LookUp &l, const char *name);
    std::deque<LookUp> m_lookUps;
    uint16_t m_port1 = 0;
    uint16_t m_port2 = 0;
    char m_address1[256] = {};
    char m_address2[256] = {};

    // Network thread only.
    bool m_upkeepDone = false;
    uint32_t m_lastUpkeep = 0;
    Dispatcher m_dispatcher;
};

// The server session for the engine's service factory.
IServerSession *createListenSession(uint16_t basePort, const char *ownName, Ckorvan *engine);
