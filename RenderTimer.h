#pragma once
// A QML item that measures its window: the average render time of a frame
// and the frames per second, each over blocks of 100 frames.

#include <QElapsedTimer>
#include <QQuickItem>

class QQuickWindow;

class RenderTimer : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(double averageRenderTime READ averageRenderTime NOTIFY averageRenderTimeChanged)
    Q_PROPERTY(double averageFPS READ averageFPS NOTIFY averageFPSChanged)

public:
    static constexpr int kBlock = 100;

    explicit RenderTimer(QQuickItem *parent = nullptr);
    static void qmlRegisterType();

    double averageRenderTime() const { return m_averageRenderTime; }
    double averageFPS() const { return m_averageFPS; }
    Q_INVOKABLE void setAverageRenderTime(double value);
    Q_INVOKABLE void setAverageFPS(double value);

    // Milliseconds since the last frame start; tests replace the stopwatch.
    void setClock(qint64 (*elapsedMs)(void *), void *context)
    {
        m_clock = elapsedMs;
        m_clockContext = context;
    }

signals:
    void averageRenderTimeChanged(double averageRenderTime);
    void averageFPSChanged(double averageFPS);

public slots:
    void renderingStarted();
    void renderingFinished();
    void updateConnections(QQuickWindow *window);

private:
    qint64 elapsed();
    void restart();

    double m_averageRenderTime = 0;
    double m_averageFPS = 0;
    QElapsedTimer m_stopwatch;
    int m_renderTimes[kBlock] = {};
    int m_renderIndex = 0;
    int m_intervals[kBlock] = {};
    int m_intervalIndex = 0;
    bool m_firstFrame = true;
    qint64 (*m_clock)(void *) = nullptr;
    void *m_clockContext = nullptr;
    qint64 m_clockBase = 0;
};
