// The one audio hub of the process: the capture path (echo cancelling,
// coding, recorder tap, level meter, own voice detection, sending) and the
// playback path (file sound and every member mixed), the device threads and
// the controls the engine and the QML use.
#pragma once

#include "audio/AudioChunkBuf.h"
#include "audio/CSpeechCodec.h"
#include "audio/IPlatformAudio.h"
#include "engine/services/AudioServices.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

class Ckorvan;

class CAudioIO : public QObject, public IAudioHub, public IAudioBlockPort
{
    Q_OBJECT
    Q_PROPERTY(QStringList inDevices READ inDevices NOTIFY inDevicesChanged)
    Q_PROPERTY(QString currentInDevice READ currentInDevice WRITE setCurrentInDevice NOTIFY currInDeviceChanged)
    Q_PROPERTY(QStringList outDevices READ outDevices NOTIFY outDevicesChanged)
    Q_PROPERTY(QString currentOutDevice READ currentOutDevice WRITE setCurrentOutDevice NOTIFY currOutDeviceChanged)
    Q_PROPERTY(double inVolume READ inVolume WRITE setInVolume NOTIFY inVolumeChanged)
    Q_PROPERTY(double outVolume READ outVolume WRITE setOutVolume NOTIFY outVolumeChanged)
    Q_PROPERTY(double inPower READ inPower WRITE setInPower NOTIFY inPowerChanged)
    Q_PROPERTY(double outPower READ outPower WRITE setOutPower NOTIFY outPowerChanged)
    Q_PROPERTY(bool isInRunning READ isInRunning NOTIFY isInRunningChanged)
    Q_PROPERTY(bool isOutRunning READ isOutRunning NOTIFY isOutRunningChanged)

public:
    // The real Qt device threads.
    CAudioIO(QObject *parent, Ckorvan *engine);
    // Devices of another platform (or a test); the hub owns them.
    CAudioIO(QObject *parent, Ckorvan *engine, std::unique_ptr<IPlatformAudioIn> in,
             std::unique_ptr<IPlatformAudioOut> out);
    ~CAudioIO() override;

    // ---- properties
    QStringList inDevices() const { return m_in->getDevices(); }
    QString currentInDevice() const { return m_in->getCurrDevice(); }
    QStringList outDevices() const { return m_out->getDevices(); }
    QString currentOutDevice() const { return m_out->getCurrDevice(); }
    double inVolume() const { return m_in->getVolume(); }
    double outVolume() const { return m_out->getVolume(); }
    double inPower() const { return m_inPower.load(); }
    double outPower() const { return m_outPower.load(); }
    bool isInRunning() const override { return m_isInRunning; }
    bool isOutRunning() const override { return m_isOutRunning; }

    bool setCurrentInDevice(const QString &name) override;
    bool setCurrentOutDevice(const QString &name) override;
    void setInVolume(double volume);
    void setOutVolume(double volume);

    // ---- the real-time paths (device threads)
    bool putInSamples(short *block, int count) override;
    bool getOutSamples(short *block, int count) override;
    bool skipOutSamples(short *block, int count) override;
    void SendRatesAudio(int bytes);

    // ---- what the engine uses
    void setSpeechQuality(int quality) override { setQuality(quality); }
    QObject *hubObject() override { return this; }
    QStringList inDeviceList() override { return m_in->getDevices(); }
    QStringList outDeviceList() override { return m_out->getDevices(); }
    QString currentInDeviceName() override { return m_in->getCurrDevice(); }
    QString currentOutDeviceName() override { return m_out->getCurrDevice(); }
    void announceInDevice(const QString &name) override { emit currInDeviceChanged(name); }
    void announceOutDevice(const QString &name) override { emit currOutDeviceChanged(name); }
    void announceRunning(bool in, bool out) override
    {
        emit isInRunningChanged(in);
        emit isOutRunningChanged(out);
    }
    bool sending() const override { return m_sending.load(); }
    void setSendingFlag(bool on) override { m_sending = on; }

    IPlatformAudioIn *inputDevice() { return m_in.get(); }
    IPlatformAudioOut *outputDevice() { return m_out.get(); }

signals:
    void inDevicesChanged(QStringList device_list);
    void currInDeviceChanged(QString device);
    void outDevicesChanged(QStringList device_list);
    void currOutDeviceChanged(QString device);
    void inVolumeChanged(double vol);
    void outVolumeChanged(double vol);
    void newInVolumeChanged(double vol);
    void newOutVolumeChanged(double vol);
    void inPowerChanged(double pow);
    void outPowerChanged(double pow);
    void isInRunningChanged(bool state);
    void isOutRunningChanged(bool state);

public slots:
    bool startAudioIn() override;
    bool stopAudioIn() override;
    bool startAudioOut() override;
    bool stopAudioOut() override;
    void rescanInDevices();
    void rescanOutDevices();
    void setQuality(int q);
    void setSending(bool send);
    void newInVolume(double outVolume);
    void newOutVolume(double outVolume);

public:
    Q_INVOKABLE void setInPower(double _new_val);
    Q_INVOKABLE void setOutPower(double _new_val);

private:
    Q_INVOKABLE void p_newInVolume(double vol);
    Q_INVOKABLE void p_newOutVolume(double vol);

    struct Meter {
        int peak = 0;
        int blocks = 0;
    };
    // Publishes the level every fourth block, and only when it changed.
    void meter(Meter &m, const short *block, int count, std::atomic<double> &power, bool input);
    void sendOwnAudio(int payloadBytes, const short *block);
    // The playback path; a block that is not played queues no echo
    // reference and leaves the meter alone.
    bool mixOut(short *out, int count, bool played);

    std::atomic<double> m_inPower{0.0};
    std::atomic<double> m_outPower{0.0};
    double m_inVolume = 0.0;
    double m_outVolume = 0.0;
    QString m_requestedIn;
    QString m_requestedOut;
    Ckorvan *m_engine;
    CSpeechCodec m_codec;
    std::atomic<bool> m_sending{false};
    std::unique_ptr<IPlatformAudioIn> m_in;
    std::unique_ptr<IPlatformAudioOut> m_out;
    bool m_isInRunning = false;
    bool m_isOutRunning = false;
    // Own voice state (capture thread only): 0 silent, 1 speaking.
    int m_voice = 0;
    uint32_t m_voiceChanged = 0;
    // Capture thread only.
    Meter m_inMeter;
    uint16_t m_stamp = 0;
    char m_message[2000] = {};
    // Playback thread only.
    Meter m_outMeter;
    int m_mix[640] = {};
    // Capture thread only: the sent-rate window.
    uint32_t m_rateBytes = 0;
    uint32_t m_ratePackets = 0;
    uint32_t m_rateMs = 0;
    uint32_t m_ratePrevious = 0;
    bool m_rateHavePrevious = false;
};

// Meter level of a block peak: log10(peak / 32768 * 9 + 1).
double meterLevel(int peak);
