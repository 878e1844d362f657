#pragma once
// For the video tiles' tests: a front that records the calls the tiles make,
// a participant model with settable audio states, pictures, and a shown
// harness with the engine's front set and the cursor picture's provider.

#include "QMLManager.h"
#include "QmlTestHarness.h"
#include "engine/Ckorvan.h"
#include "tests/support/NullFront.h"
#include "video/MyVideoItem.h"

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

namespace qmltest {

class FakeFront : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int ownAudioState READ ownAudioState WRITE setOwnAudioState NOTIFY ownAudioStateChanged)
    Q_PROPERTY(bool isAppCtrl READ isAppCtrl WRITE setIsAppCtrl NOTIFY isAppCtrlChanged)
    Q_PROPERTY(bool isShare READ isShare WRITE setIsShare NOTIFY isShareStateChanged)
    Q_PROPERTY(bool isVideoplay READ isVideoplay WRITE setIsVideoplay NOTIFY isVideoplayChanged)
    Q_PROPERTY(double videoplayDuration READ videoplayDuration WRITE setVideoplayDuration NOTIFY
                   videoplayDurationChanged)
    Q_PROPERTY(double videoplayTime READ videoplayTime WRITE setVideoplayTime NOTIFY videoplayTimeChanged)

public:
    int ownAudioState() const { return m_ownAudioState; }
    bool isAppCtrl() const { return m_isAppCtrl; }
    bool isShare() const { return m_isShare; }
    bool isVideoplay() const { return m_isVideoplay; }
    double videoplayDuration() const { return m_duration; }
    double videoplayTime() const { return m_time; }

    void setOwnAudioState(int s) { set(m_ownAudioState, s, &FakeFront::ownAudioStateChanged); }
    void setIsAppCtrl(bool s) { set(m_isAppCtrl, s, &FakeFront::isAppCtrlChanged); }
    void setIsShare(bool s) { set(m_isShare, s, &FakeFront::isShareStateChanged); }
    void setIsVideoplay(bool s) { set(m_isVideoplay, s, &FakeFront::isVideoplayChanged); }
    void setVideoplayDuration(double t) { set(m_duration, t, &FakeFront::videoplayDurationChanged); }
    void setVideoplayTime(double t) { set(m_time, t, &FakeFront::videoplayTimeChanged); }

    // Every operation the QML called, as "name arg arg ...".
    QStringList calls;

public slots:
    void slot_sendAudio(bool on) { record("sendAudio", {on}); }
    void slot_remoteAudio(int num, bool allow) { record("remoteAudio", {num, allow}); }
    void slot_stop_videoplay() { record("stopVideoplay", {}); }
    void slot_pause_videoplay() { record("pauseVideoplay", {}); }
    void slot_resume_videoplay() { record("resumeVideoplay", {}); }
    void slot_sendAppShareMouseMoved(int b, int m, double x, double y) { record("mouseMoved", {b, m, x, y}); }
    void slot_sendAppShareMousePressed(int b, int m, double x, double y) { record("mousePressed", {b, m, x, y}); }
    void slot_sendAppShareMouseReleased(int b, int m, double x, double y) { record("mouseReleased", {b, m, x, y}); }
    void slot_sendAppShareMouseWheel(int b, int m, double dx, double dy) { record("mouseWheel", {b, m, dx, dy}); }

signals:
    void ownAudioStateChanged(int state);
    void isAppCtrlChanged(bool state);
    void isShareStateChanged(bool state);
    void isVideoplayChanged(bool state);
    void videoplayDurationChanged(double time);
    void videoplayTimeChanged(double time);

private:
    template <class T, class S>
    void set(T &field, T value, S signal)
    {
        if (field == value)
            return;
        field = value;
        emit(this->*signal)(value);
    }
    void record(const QString &name, const QVariantList &args)
    {
        QStringList parts{name};
        for (const QVariant &a : args)
            parts << a.toString();
        calls << parts.join(QLatin1Char(' '));
    }

    int m_ownAudioState = 2;
    bool m_isAppCtrl = false;
    bool m_isShare = false;
    bool m_isVideoplay = false;
    double m_duration = 0;
    double m_time = 0;
};

class FakeParticipants : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE int getAudioState(int num) const { return m_states.value(num, 0); }
    void setAudioState(int num, int state)
    {
        m_states[num] = state;
        emit audioStateChanged(num, state);
    }

signals:
    void audioStateChanged(int num, int state);

private:
    QHash<int, int> m_states;
};

// A w x h I420 picture of one colour.
inline std::vector<char> solidPicture(int w, int h, int y, int u, int v)
{
    std::vector<char> p(size_t(w) * h + 2 * size_t(w / 2) * (h / 2));
    const size_t luma = size_t(w) * h;
    const size_t chroma = size_t(w / 2) * (h / 2);
    std::fill(p.begin(), p.begin() + luma, char(y));
    std::fill(p.begin() + luma, p.begin() + luma + chroma, char(u));
    std::fill(p.begin() + luma + chroma, p.end(), char(v));
    return p;
}

// The stage of the tests: a shown harness, the engine's front set while it
// lives, the tiles made in it.
class VideoStage
{
public:
    // False when the window did not show.
    bool start()
    {
        m_korvan = &m_engineFront;
        harness = std::make_unique<QmlTestHarness>();
        harness->engine()->addImageProvider(QStringLiteral("myimageprovider"), new MyImageProvider);
        harness->view()->show();
        return QTest::qWaitForWindowExposed(harness->view());
    }
    void stop()
    {
        harness.reset();
        m_korvan = nullptr;
    }

    // A tile of `size`; the role "APP" makes the application tile, which
    // has no video slot.
    QQuickItem *createTile(const QString &role, int vidID, QSize size = QSize(640, 520))
    {
        QVariantMap props{{"width", size.width()}, {"height", size.height()}, {"role", role}};
        if (role != QLatin1String("APP"))
            props["vidID"] = vidID;
        return qobject_cast<QQuickItem *>(harness->create(QStringLiteral("VideoFrame.qml"), props));
    }
    static MyVideoItem *itemOf(QQuickItem *tile) { return tile->findChild<MyVideoItem *>("videoItem"); }

    // Hands a picture of one colour to the item, as a decoder would.
    static void feed(MyVideoItem *item, int w, int h, int y = 128, int u = 128, int v = 128)
    {
        const std::vector<char> pic = solidPicture(w, h, y, u, v);
        item->setHasVideo(true);
        item->newYuvData(pic.data(), w, h);
    }

    std::unique_ptr<QmlTestHarness> harness;

private:
    NullFront m_engineFront;
};

} // namespace qmltest
