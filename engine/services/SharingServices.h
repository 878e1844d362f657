#pragma once
// What the engine needs of application sharing (the AppSharing object `win`
// and the packet layer).

#include <QList>
#include <QString>

#include <cstdint>

class ISharing
{
public:
    virtual ~ISharing() = default;
    // Prepares the receiving side once per process; later calls do nothing.
    virtual void InitRecvPng() = 0;
    virtual QList<uint64_t> GetSharedWindows() = 0;
    virtual int GetIndex(uint64_t window) = 0;
    virtual void SetShared(uint64_t window, bool shared, bool flag) = 0;
    // Asks the sharing thread for a key picture of the whole shared area.
    virtual void SendIntra() = 0;
    virtual void write_png(void *codec, int width, int height, const unsigned char *data, int mode,
                           int type, int flag, int index) = 0;
    // One piece of the sharing stream (message 10); -1 for a bad piece.
    virtual int read_png(const unsigned char *message, int length) = 0;
    // One remote-control record (message 11).
    virtual void setMessage(const unsigned char *message, int length) = 0;
    // The item that shows received shared pictures, if any.
    virtual bool hasAppItem() const = 0;
    virtual void setAppItemName(const QString &name) = 0;
    virtual void setAppItemHasVideo(bool hasVideo) = 0;
};
