#pragma once
// What the engine needs of the video pipeline. The video library implements
// these; the program wires its constructors in through ServiceFactory.

#include "engine/ThreadMessaging.h"

#include <QString>

#include <cstdint>

class Ckorvan;

// The camera front (CVideoIn). Created once by the engine, never deleted.
class ICameraFront
{
public:
    virtual ~ICameraFront() = default;
};

// The sending session of one stream (0 camera, 1 second stream). Acts on
// commands 100, 101, 102, 103, 109 and 110 posted to its queue.
class IEncoderSession
{
public:
    virtual ~IEncoderSession() = default;
    virtual ThreadMessaging &messaging() = 0;
    // Starts the session's thread.
    virtual void start() = 0;
    // Text of the band the session may draw into its pictures; empty leaves it.
    virtual void setOverlayText(const QString &text) = 0;
    virtual void setOverlayEnabled(bool enabled) = 0;
};

// The receiving session of one stream of one member.
class IDecoderSession
{
public:
    virtual ~IDecoderSession() = default;
    virtual ThreadMessaging &messaging() = 0;
    virtual void start() = 0;
    virtual int stream() const = 0;
    virtual int slot() const = 0;
    // Drops waiting pictures, resets sequence and clock state, forgets the
    // window and closes the depacketizer; the session and its thread stay.
    virtual void close() = 0;
    // One video message of this stream; copies what it keeps before returning.
    virtual int PlayFrame(const uint8_t *message, int payloadLength, int endOfAccessUnit,
                          int captureTimeMs, int sequence) = 0;
    // Rate request to the stream's sender, at most one per 5 s; true when sent.
    virtual bool signal_max_bandwidth(int kbps) = 0;
};
