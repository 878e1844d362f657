/*
 * Collects items with a waiting picture and presents them together in one tick. pictureArrived
 * asks m_pacing for a due time and either ticks at once or arms m_due, while holdTicks keeps
 * m_pulse running. Both timers end in tick, which empties the pending list and emits ticked.
 */
#include "FrameClock.h"

#include "MyVideoItem.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
int screenFrameIntervalMs()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double rate = screen ? screen->refreshRate() : 0;
    // At 60 Hz, 16.67 ms is rounded up to 17.
    return rate >= 1 ? int(std::ceil(1000 / rate)) : 16;
}
} // namespace

FrameClock *FrameClock::instance()
{
    static QPointer<FrameClock> clock;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // The pointer clears itself when the application deletes the clock, so it never dangles.
    if (!clock)
        clock = new FrameClock(QCoreApplication::instance());
    return clock;
}

FrameClock::FrameClock(QObject *parent) : QObject(parent), m_pacing(screenFrameIntervalMs())
{
    m_clock.start();
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    m_pulse.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &FrameClock::tick);
    connect(&m_pulse, &QTimer::timeout, this, &FrameClock::tick);
}

void FrameClock::pictureArrived(MyVideoItem *item)
{
    if (!item->window()) {
        item->presentPending();
        return;
    }
    if (!m_streams.contains(item)) {
        m_streams.insert(item);
        connect(item, &QObject::destroyed, this, [this, item] {
            m_streams.remove(item);
            m_pacing.forget(item);
        });
    }
    const qint64 now = m_clock.elapsed();
    const int64_t due = m_pacing.pictureArrived(item, now);
    if (!m_pending.contains(item))
        m_pending.append(item);
    // A running timer is restarted only for an earlier due time.
    if (due <= now)
        tick();
    else if (!m_due.isActive() || due < m_dueAt) {
        m_dueAt = due;
        m_due.start(int(due - now));
    }
}

void FrameClock::holdTicks(bool on)
{
    // Stays at zero when there are more releases than holds.
    m_holds = std::max(0, m_holds + (on ? 1 : -1));
    m_time = double(m_clock.elapsed());
    if (m_holds == 0)
        m_pulse.stop();
    else if (!m_pulse.isActive())
        m_pulse.start(kPulseTickMs);
}

void FrameClock::tick()
{
    m_due.stop();
    const qint64 now = m_clock.elapsed();
    m_pacing.ticked(now);
    m_time = double(now);
    // Taken out first, so a picture arriving while items are presented waits for another tick.
    const QVector<QPointer<MyVideoItem>> due = std::exchange(m_pending, {});
    for (const QPointer<MyVideoItem> &item : due)
        if (item)
            item->presentPending();
    emit ticked();
    if (m_holds > 0)
        m_pulse.start(kPulseTickMs);
}
