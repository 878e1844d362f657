#pragma once
// Paces what changes the windows' picture, so that one frame carries every
// change that is due: the video items' new pictures (by the rule of
// FramePacing) and the slow pulses of the QML (voice glows). Without it each
// tile's picture starts a frame of its own (16 streams of 15 pictures/s ask
// for 240 frames/s), and a running animation renders as fast as the scene
// graph can where the display does not hold it to its refresh (software
// rendering on a virtual display). Items outside a window (the headless
// client's) show their pictures at once.
//
// GUI thread only. QML reads `time` (milliseconds of a steady clock, set at
// every tick) and holds ticks while a pulse runs.

#include "FramePacing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

class MyVideoItem;

class FrameClock : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double time READ time NOTIFY ticked)

public:
    // While a pulse is held, ticks come at least this often.
    static constexpr int kPulseTickMs = 100;

    static FrameClock *instance();

    double time() const { return m_time; }
    // The item has a picture waiting (MyVideoItem::presentPending shows it).
    void pictureArrived(MyVideoItem *item);
    // One more (true) or one fewer (false) pulse running.
    Q_INVOKABLE void holdTicks(bool on);
    int pendingCount() const { return m_pending.size(); }

signals:
    void ticked();

private:
    explicit FrameClock(QObject *parent);
    void tick();

    QElapsedTimer m_clock;
    FramePacing m_pacing;
    double m_time = 0;
    QSet<const MyVideoItem *> m_streams; // items whose end the pacing hears of
    QVector<QPointer<MyVideoItem>> m_pending;
    QTimer m_due;   // the frame of the waiting pictures
    qint64 m_dueAt = 0;
    QTimer m_pulse; // a tick after kPulseTickMs without one
    int m_holds = 0;
};
