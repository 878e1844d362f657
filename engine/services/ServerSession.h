#pragma once
// The server session thread (ListenTCP) as the engine and the fronts drive
// it: its lifecycle, the login and look-up, the answers to a pending call,
// what it knows of its addresses, and the requests the membership code
// makes of it.

#include <QString>

#include <cstdint>

class IServerSession
{
public:
    // Ends the network thread.
    virtual ~IServerSession() = default;
    // Starts the session's thread at high priority.
    virtual void start() = 0;
    // Logs off at the conference server.
    virtual void stop() = 0;

    // The rest has the defaults of a session without a server: it has no
    // thread of its own, sends nothing, finds nobody and knows no address.

    // Whether the caller runs on the session's (the network) thread.
    virtual bool onSessionThread() const { return false; }

    // Sends the login and status message now; restarts the session when it
    // cannot. GUI thread or network thread.
    virtual void update() {}
    // Looks `name` up at the server (GUI thread only, keeps the event loop
    // running up to 5 s). The outputs are written only when it was found.
    virtual void translate2ip(const char * /*name*/, char * /*address1*/, uint16_t * /*port1*/,
                              char * /*address2*/, uint16_t * /*port2*/)
    {
    }

    // ---- answers to the pending call (GUI thread)
    // Accepts the pending invitation; refuses it or withdraws the own one
    // (reason 4); accepts or refuses a pending SIP call. The send result.
    virtual void AcceptCall() {}
    virtual int RejectCall(int /*reason*/) { return 0; }
    virtual int AcceptSipCall() { return 0; }
    virtual int RejectSipCall() { return 0; }

    // ---- what the session knows of itself
    // The own address as the server sees it, the local one that reaches it,
    // and the local transport port (the fallback's local port over TCP).
    virtual QString publicAddress() const { return QString(); }
    virtual QString localAddress() const { return QString(); }
    virtual uint16_t localPort() const { return 0; }
    // Whether the session reached the server over the TCP fallback alone so
    // far (the server link over UDP never came up).
    virtual bool fallbackOnly() const { return false; }

    // Looks the member `id` in `slot` up at the server and, when the answer
    // finds it, offers it a direct link (any thread). False when no look-up
    // was sent; a session without a server makes no links.
    virtual bool lookUpForLink(int /*slot*/, uint32_t /*id*/, const char * /*name*/) { return false; }
    // Asks the SIP gateway to drop the SIP leg (message 52).
    virtual void eject() {}
    // Asks the SIP gateway for a key picture (message 42); nothing without one.
    virtual void intra() {}
};
