#pragma once
// The server session thread (ListenTCP) as the engine's lifecycle drives it.

class IServerSession
{
public:
    // Ends the network thread.
    virtual ~IServerSession() = default;
    // Starts the session's thread at high priority.
    virtual void start() = 0;
    // Logs off at the conference server.
    virtual void stop() = 0;
};
