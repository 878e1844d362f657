#pragma once
// The server session thread (ListenTCP) as the engine drives it: its
// lifecycle, and the few requests the membership code makes of it.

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

    // Looks the member `id` in `slot` up at the server and, when the answer
    // finds it, offers it a direct link (any thread). False when no look-up
    // was sent; a session without a server makes no links.
    virtual bool lookUpForLink(int /*slot*/, uint32_t /*id*/, const char * /*name*/) { return false; }
    // Asks the SIP gateway for a key picture (message 42); nothing without one.
    virtual void intra() {}
};
