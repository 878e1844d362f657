#pragma once
// A double of the conference front for the conference view: the properties
// the view binds to, and a record of the operations it asks for.

#include <QObject>
#include <QString>
#include <QStringList>

#define DOUBLE_PROPERTY(type, name, init)                                                                     \
    Q_PROPERTY(type name MEMBER m_##name NOTIFY name##Changed)                                                \
public:                                                                                                       \
    type m_##name = init;

class FrontDouble : public QObject
{
    Q_OBJECT
    DOUBLE_PROPERTY(bool, inCall, false)
    DOUBLE_PROPERTY(bool, isLocked, false)
    DOUBLE_PROPERTY(bool, isRecorded, false)
    DOUBLE_PROPERTY(bool, allowAppShare, false)
    DOUBLE_PROPERTY(bool, isSip, false)
    DOUBLE_PROPERTY(bool, isShare, false)
    DOUBLE_PROPERTY(bool, isAppCtrl, false)
    DOUBLE_PROPERTY(bool, isVideoplay, false)
    DOUBLE_PROPERTY(int, ownAudioState, 0)
    DOUBLE_PROPERTY(int, ownVideoState, 0)
    DOUBLE_PROPERTY(int, numIntelEncoders, 0)
    DOUBLE_PROPERTY(int, numIntelDecoders, 0)
    DOUBLE_PROPERTY(double, videoplayTime, 0)
    DOUBLE_PROPERTY(double, videoplayDuration, 0)
    DOUBLE_PROPERTY(QString, info, QString())
    DOUBLE_PROPERTY(QString, qualityInfo, QString())
    DOUBLE_PROPERTY(QString, sendVideoInfo, QString())
    DOUBLE_PROPERTY(QString, sendAudioInfo, QString())

public:
    QStringList calls;

signals:
    void inCallChanged();
    void isLockedChanged();
    void isRecordedChanged();
    void allowAppShareChanged();
    void isSipChanged();
    void isSipStateChanged(bool state);
    void isShareChanged();
    void isAppCtrlChanged(bool state);
    void isVideoplayChanged();
    void ownAudioStateChanged(int state);
    void ownVideoStateChanged(int state);
    void numIntelEncodersChanged();
    void numIntelDecodersChanged();
    void videoplayTimeChanged();
    void videoplayDurationChanged();
    void infoChanged();
    void qualityInfoChanged();
    void sendVideoInfoChanged();
    void sendAudioInfoChanged();
    void invited(QString caller);

public slots:
    void slot_sendVideo(bool on) { calls << QStringLiteral("slot_sendVideo(%1)").arg(on ? "true" : "false"); }
    void slot_sendAudio(bool on) { calls << QStringLiteral("slot_sendAudio(%1)").arg(on ? "true" : "false"); }
    void slot_hangup() { calls << QStringLiteral("slot_hangup()"); }
    void slot_cursorpos() { calls << QStringLiteral("slot_cursorpos()"); }
    void korvanViewCreated() { calls << QStringLiteral("korvanViewCreated()"); }
};

#undef DOUBLE_PROPERTY
