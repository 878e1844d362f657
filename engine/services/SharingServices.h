#pragma once
// What the engine needs of application sharing (the AppSharing object `win`
// and the packet layer).

#include <QString>

#include <cstdint>

class ISharing
{
public:
    virtual ~ISharing() = default;
    // Prepares the receiving side once per process; later calls do nothing.
    virtual void InitRecvPng() = 0;
    // Asks the sharing thread for a key picture of the whole shared area.
    virtual void SendIntra() = 0;
    // Tells the members to hide every window this client shares, which then
    // is no longer shared (the hang-up).
    virtual void UnshareAll() = 0;
    // One piece of the sharing stream (message 10); -1 for a bad piece.
    virtual int read_png(const unsigned char *message, int length) = 0;
    // One remote-control record (message 11).
    virtual void setMessage(const unsigned char *message, int length) = 0;
    // The item that shows received shared pictures, if any.
    virtual bool hasAppItem() const = 0;
    virtual void setAppItemName(const QString &name) = 0;
    virtual void setAppItemHasVideo(bool hasVideo) = 0;
};
