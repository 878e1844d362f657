// The capture device thread: a Qt audio input at 16 kHz mono where possible,
// pushing into an AudioChunkBuf that hands 640-sample blocks to the hub.
#pragma once

#include "audio/IPlatformAudio.h"
#include "audio/QtAudioThread.h"

class QtAudioIn : public QtAudioThread, public IPlatformAudioIn
{
    Q_OBJECT
public:
    QtAudioIn(QObject *parent, IAudioBlockPort *hub) : QtAudioThread(true, hub, parent) {}

    QStringList getDevices() override { return devices(); }
    QString getCurrDevice() override { return currentDevice(); }
    bool selectDevice(QString name) override { return select(name); }
    double getVolume() override { return volume(); }
    bool setVolume(double volume) override { return changeVolume(volume); }
    bool startAudio() override { return start(); }
    bool stopAudio() override { return stop(0); }
    bool stopAudio(int ms) { return stop(ms); }

    Q_INVOKABLE bool p_setVolume(double vol) { return applyVolume(vol); }
};
