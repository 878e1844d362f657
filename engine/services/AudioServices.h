#pragma once
// What the engine needs of the audio pipeline (the audio hub CAudioIO and
// the per-member decoders AudioDec). The audio library implements these.

#include <QString>
#include <QStringList>

#include <cstdint>

class Ckorvan;
class QObject;

// The per-member audio receiver.
class IAudioReceiver
{
public:
    virtual ~IAudioReceiver() = default;
    // One Speex packet (message 18) with its 16-bit millisecond stamp.
    virtual void AddBuffer(unsigned char *data, int length, unsigned short stamp) = 0;
    // One G.722 packet (message 41) with its stamp.
    virtual void AddSIPBuffer(unsigned char *data, int length, unsigned short stamp) = 0;
    // The member's next 640 samples, valid until the next call.
    virtual short *GetFrame() = 0;
    // Audio waiting in the jitter buffers, in ms.
    virtual int GetDelay() = 0;
};

// The one audio hub of the process.
class IAudioHub
{
public:
    virtual ~IAudioHub() = default;
    // Quality 0..10 of the speech encoder.
    virtual void setSpeechQuality(int quality) = 0;

    // ---- devices, for the engine's audio start-up. The defaults describe a
    // hub without devices.
    // The QObject that emits currInDeviceChanged(QString),
    // currOutDeviceChanged(QString), isInRunningChanged(bool) and
    // isOutRunningChanged(bool); null when there is none.
    virtual QObject *hubObject() { return nullptr; }
    virtual QStringList inDeviceList() { return {}; }
    virtual QStringList outDeviceList() { return {}; }
    virtual QString currentInDeviceName() { return {}; }
    virtual QString currentOutDeviceName() { return {}; }
    // Select by name (empty = the system default); false when it cannot be.
    virtual bool setCurrentInDevice(const QString &) { return false; }
    virtual bool setCurrentOutDevice(const QString &) { return false; }
    virtual bool startAudioIn() { return false; }
    virtual bool stopAudioIn() { return true; }
    virtual bool startAudioOut() { return false; }
    virtual bool stopAudioOut() { return true; }
    virtual bool isInRunning() const { return false; }
    virtual bool isOutRunning() const { return false; }
    // Emit the device-changed signals without a selection.
    virtual void announceInDevice(const QString &) {}
    virtual void announceOutDevice(const QString &) {}
    // Emit isInRunningChanged(in) and isOutRunningChanged(out).
    virtual void announceRunning(bool, bool) {}
    // The switch that sends the user's own audio (message 18).
    virtual bool sending() const { return false; }
    virtual void setSendingFlag(bool) {}
};

// How the capture path sends message 18 to every member (channel 1). The
// engine installs the sender; until then sent audio goes nowhere. Called on
// the capture thread.
using AudioSendFn = void (*)(const char *message, int length);
void setAudioSender(AudioSendFn sender);
void audioSend(const char *message, int length);
