/*
 * Holds state that a test sets and a log of calls that it reads back, so QML can run without a
 * real conference. The properties come from two macros and are backed by public members. A write
 * through the property system stores the value and emits the notify signal if the value changed,
 * while a direct assignment to the member emits nothing. The slots change no property; they append
 * their call as text to one shared list.
 */
#pragma once
// A double of the conference front for the conference view: the properties
// the view binds to, and a record of the operations it asks for.

#include <QObject>
#include <QString>
#include <QStringList>

// For properties whose notify signal has a name of its own, such as isSip with isSipStateChanged.
// The class must declare that signal itself.
#define DOUBLE_PROPERTY_N(type, name, init, notify)                                                            \
    Q_PROPERTY(type name MEMBER m_##name NOTIFY notify)                                                       \
public:                                                                                                       \
    type m_##name = init;
// DOUBLE_PROPERTY(bool, isLocked, false) gives the property isLocked, the member m_isLocked and
// the notify signal isLockedChanged.
#define DOUBLE_PROPERTY(type, name, init) DOUBLE_PROPERTY_N(type, name, init, name##Changed)

class FrontDouble : public QObject
{
    Q_OBJECT
    DOUBLE_PROPERTY_N(bool, inCall, false, inCallStateChanged)
    DOUBLE_PROPERTY(bool, isLocked, false)
    DOUBLE_PROPERTY(bool, isRecorded, false)
    DOUBLE_PROPERTY(bool, allowAppShare, false)
    DOUBLE_PROPERTY_N(bool, isSip, false, isSipStateChanged)
    DOUBLE_PROPERTY_N(bool, isShare, false, isShareStateChanged)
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
    DOUBLE_PROPERTY_N(QString, sendVideoInfo, QString(), videoInfoChanged)
    DOUBLE_PROPERTY_N(QString, sendAudioInfo, QString(), audioInfoChanged)

public:
    // Entries stand in call order, and nothing in the class empties the list.
    QStringList calls;

signals:
    // A notify signal with a parameter of the property's type carries the new value.
    void inCallStateChanged(bool state);
    void isLockedChanged();
    void isRecordedChanged();
    void allowAppShareChanged();
    void isSipStateChanged(bool state);
    void isShareStateChanged(bool state);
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
    void videoInfoChanged();
    void audioInfoChanged();
    // The signals from here on belong to no property, so a test has to emit them itself.
    void invited(QString caller);
    void doContactListUpdate();
    void callCreationEnded();
    void contactChangedState(QString name_mail, bool online, bool conf, bool locked, bool away);

public slots:
    // Records slot_sendVideo(true) or slot_sendVideo(false) and leaves ownVideoState as it was.
    void slot_sendVideo(bool on) { calls << QStringLiteral("slot_sendVideo(%1)").arg(on ? "true" : "false"); }
    void slot_sendAudio(bool on) { calls << QStringLiteral("slot_sendAudio(%1)").arg(on ? "true" : "false"); }
    void slot_hangup() { calls << QStringLiteral("slot_hangup()"); }
    void slot_cursorpos() { calls << QStringLiteral("slot_cursorpos()"); }
    void korvanViewCreated() { calls << QStringLiteral("korvanViewCreated()"); }
};

#undef DOUBLE_PROPERTY
#undef DOUBLE_PROPERTY_N
