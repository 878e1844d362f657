/*
 * Times the frames of the window the item sits in. The window's signals drive it: the one before
 * rendering stores the gap since the previous frame start and restarts the shared stopwatch, the
 * one after rendering stores the time since that start. Each handler fills its own ring of kBlock
 * values and publishes an average when the ring wraps.
 */
#include "RenderTimer.h"

#include <QQuickWindow>
#include <QtQml>

#include <cmath>

namespace {
// Differs also when either side is not a number.
bool differs(double a, double b)
{
    // Infinity equals itself, so a repeated infinite rate emits no second change signal.
    return !(a == b);
}
} // namespace

RenderTimer::RenderTimer(QQuickItem *parent) : QQuickItem(parent)
{
    // The item may already have a window here; later changes arrive through windowChanged.
    if (QQuickWindow *w = window())
        updateConnections(w);
    connect(this, &QQuickItem::windowChanged, this, &RenderTimer::updateConnections);
}

void RenderTimer::qmlRegisterType()
{
    ::qmlRegisterType<RenderTimer>("RenderTimer", 1, 0, "RenderTimer");
}

void RenderTimer::updateConnections(QQuickWindow *window)
{
    if (!window)
        return;
    // The unique type keeps a second call with the same window from doubling each sample.
    connect(window, &QQuickWindow::beforeRendering, this, &RenderTimer::renderingStarted, Qt::UniqueConnection);
    connect(window, &QQuickWindow::afterRendering, this, &RenderTimer::renderingFinished, Qt::UniqueConnection);
}

void RenderTimer::setAverageRenderTime(double value)
{
    if (!differs(m_averageRenderTime, value))
        return;
    m_averageRenderTime = value;
    emit averageRenderTimeChanged(value);
}

void RenderTimer::setAverageFPS(double value)
{
    if (!differs(m_averageFPS, value))
        return;
    m_averageFPS = value;
    emit averageFPSChanged(value);
}

qint64 RenderTimer::elapsed()
{
    if (m_clock)
        return m_clock(m_clockContext) - m_clockBase;
    return m_stopwatch.isValid() ? m_stopwatch.elapsed() : 0;
}

void RenderTimer::restart()
{
    if (m_clock)
        m_clockBase = m_clock(m_clockContext);
    else
        m_stopwatch.restart();
}

void RenderTimer::renderingStarted()
{
    // The first frame has no predecessor to measure from, so it only starts the stopwatch.
    if (m_firstFrame) {
        m_firstFrame = false;
        restart();
        return;
    }
    m_intervals[m_intervalIndex] = int(elapsed());
    m_intervalIndex = (m_intervalIndex + 1) % kBlock;
    restart();
    if (m_intervalIndex == 0) {
        double sum = 0;
        // 100 intervals of 16 ms sum to 1600, giving 1000 * 100 / 1600 = 62.5.
        for (int v : m_intervals)
            sum += double(v);
        // All intervals 0 gives infinity, which is shown as it is.
        setAverageFPS(sum > 0 ? 1000.0 * kBlock / sum : HUGE_VAL);
    }
}

void RenderTimer::renderingFinished()
{
    m_renderTimes[m_renderIndex] = int(elapsed());
    m_renderIndex = (m_renderIndex + 1) % kBlock;
    if (m_renderIndex == 0) {
        double sum = 0;
        for (int v : m_renderTimes)
            sum += double(v);
        setAverageRenderTime(sum / kBlock);
    }
}
