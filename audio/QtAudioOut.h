// The playback device thread: a Qt audio output at 16 kHz mono where possible,
// pulling from an AudioChunkBuf that asks the hub for 640-sample blocks.
#pragma once

#include "audio/IPlatformAudio.h"
#include "audio/QtAudioThread.h"

class QtAudioOut : public QtAudioThread, public IPlatformAudioOut
{
    Q_OBJECT
public:
    QtAudioOut(QObject *parent, IAudioBlockPort *hub) : QtAudioThread(false, hub, parent) {}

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
