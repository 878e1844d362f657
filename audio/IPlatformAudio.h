// The audio hub's view of the capture and playback devices, so another
// platform (or a test) can supply other device classes.
#pragma once

#include <QString>
#include <QStringList>

class IPlatformAudioOut
{
public:
    // Deleting through the interface is how the hub drops injected devices.
    virtual ~IPlatformAudioOut() = default;
    virtual QStringList getDevices() = 0;
    virtual QString getCurrDevice() = 0;
    virtual bool selectDevice(QString name) = 0;
    virtual double getVolume() = 0;
    virtual bool setVolume(double volume) = 0;
    virtual bool startAudio() = 0;
    virtual bool stopAudio() = 0;
};

class IPlatformAudioIn
{
public:
    virtual ~IPlatformAudioIn() = default;
    virtual QStringList getDevices() = 0;
    virtual QString getCurrDevice() = 0;
    virtual bool selectDevice(QString name) = 0;
    virtual double getVolume() = 0;
    virtual bool setVolume(double volume) = 0;
    virtual bool startAudio() = 0;
    virtual bool stopAudio() = 0;
};
