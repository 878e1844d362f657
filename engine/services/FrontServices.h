#pragma once
// What the engine, the transport and the audio pipeline need of the
// conference front CMyKorvan beyond the engine events.

#include <QString>

class IFront
{
public:
    virtual ~IFront() = default;
    // True while this client shares an application.
    virtual bool isShare() const = 0;
    // True while the conference includes a SIP participant.
    virtual bool isSip() const = 0;
    // Stores the sent-rate text and announces it when it changed; callable
    // from the audio capture thread.
    virtual void setAudioInfo(QString info) = 0;
    // Announces the play time of the video file being played (playback thread).
    virtual void tickVideoplayTime() = 0;
    // Connection figures of the server link; called by the transport's service
    // loop while it holds the network mutex: must not call into the transport.
    virtual void StatistikUpdate(int rttMs, float loss) = 0;
    // True once the front has begun to close; producers of pictures stop
    // handing them to the video items. Callable from any thread.
    virtual bool isClosing() const { return false; }
    // Members in the conference including this client (camera encoder thread).
    virtual int getNumParticipants() const { return 0; }
    // Stores the camera stream's sent-rate text and announces it when it
    // changed; callable from the camera encoder thread.
    virtual void setVideoInfo(QString info) { (void)info; }
};
