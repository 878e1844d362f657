/*
 * Runs a front inside one test process with its surroundings replaced by recorders. SetUp installs
 * the audio hub factory, shell, video items and directory sender, then make() builds the front
 * against them. What the front asks for lands in the shell's log, the items array and the requests
 * list, which a test reads after driving the front or emitting a hub signal. Queued work only runs
 * while spin() or spinUntil() pumps events, and TearDown removes the front before the recorders it
 * may still call.
 */
#pragma once
// A front under test: the engine's service doubles, a recording shell, a
// recording registry of video items, a recording directory client, and an
// audio hub whose running signals the test raises.

#include "CMyKorvan.h"
#include "DirectoryRequest.h"
#include "FrontVideo.h"
#include "FrontViews.h"
#include "MessageLogModel.h"
#include "ParticipantListModel.h"

#include "engine/ChannelTable.h"
#include "tests/support/ServiceDoubles.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fronttest {

// One application for the whole test program, on the offscreen platform.
inline QApplication *app()
{
    static QApplication *a = [] {
        // Must run before the QApplication is constructed, which picks its platform then. A value
        // already set in the environment wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv for its whole life, so these are static
        // rather than locals of the lambda.
        static int argc = 1;
        static char name[] = "front_test";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return a;
}

// Pumps events for at least ms milliseconds. The loop tests its condition last, so spin(0) still
// makes one pass.
inline void spin(int ms = 0)
{
    QElapsedTimer t;
    t.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

// Checks the condition before pumping, so one that already holds returns true without handling any
// event.
inline bool spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Asked once more, so a condition met in the last pass before the timeout still counts. The
    // predicate therefore has to be repeatable.
    return done();
}

// The views as the front asks for them, one line each.
class RecordingShell : public IFrontViews
{
public:
    void showView(const QString &view, const QVariantMap &params) override
    {
        add("view " + view, params);
    }
    void showPopUp(const QString &text, const QString &, const QString &caption, const QVariantMap &params) override
    {
        add("popup " + caption + " | " + text, params);
        // Keeps the values themselves, since the log line holds only their text form.
        lastParams = params;
    }
    bool killPopUp(const QString &name) override
    {
        log.add("kill " + name.toStdString());
        return true;
    }
    void showStatus(const QString &text) override { log.add("status " + text.toStdString()); }
    void showKorvanView(QObject *) override { log.add("korvanview"); }
    void loadView(const QString &view, const QVariantMap &params) override { add("load " + view, params); }
    void restoreWindow() override { log.add("restore"); }
    int getNumEmptyFrames() const override { return emptyFrames; }
    QStringList getContacts() const override { return contacts; }
    bool isLight() const override { return light; }
    bool isViewVisible() const override { return visible; }
    // This call and the two below leave no trace in the log, so a test cannot observe them.
    void setWindowTitle(const QString &) override {}
    void showPopUpBuddyAdd(const QString &, const QString &, const QString &, const QString &) override {}
    void connectToServer(const QString &) override {}

    // QVariantMap iterates in key order, so the line does not depend on insertion order: view
    // "chat" with b=2 and a=1 logs "view chat a=1 b=2".
    void add(const QString &what, const QVariantMap &params)
    {
        QString line = what;
        for (auto it = params.begin(); it != params.end(); ++it)
            line += " " + it.key() + "=" + it.value().toString();
        log.add(line.toStdString());
    }
    testsupport::CallLog log;
    QVariantMap lastParams;
    int emptyFrames = 0;
    QStringList contacts;
    bool light = false;
    bool visible = false;
};

// Items 0..17 and the sharing item (kAppItem).
class RecordingItems : public IVideoItems
{
public:
    struct Item {
        bool exists = false;
        bool hasVideo = false;
        int num = 0;
        QString name;
        int quality = 0;
        bool voice = false;
        int pictures = 0;
        int width = 0, height = 0;
        unsigned char y = 0, u = 0, v = 0;
    };
    bool exists(int i) override { return valid(i) && items[i].exists; }
    bool hasVideo(int i) override { return valid(i) && items[i].hasVideo; }
    QString name(int i) override { return valid(i) ? items[i].name : QString(); }
    void setNum(int i, int num) override { if (valid(i)) items[i].num = num; }
    void setName(int i, const QString &n) override { if (valid(i)) items[i].name = n; }
    void setHasVideo(int i, bool on) override { if (valid(i)) items[i].hasVideo = on; }
    void setQuality(int i, int q) override { if (valid(i)) items[i].quality = q; }
    void setVoiceActivity(int i, bool a) override { if (valid(i)) items[i].voice = a; }
    void newYuvData(int i, const unsigned char *p, int w, int h) override
    {
        if (!valid(i))
            return;
        Item &it = items[i];
        ++it.pictures;
        it.width = w;
        it.height = h;
        // Samples the first byte of each plane and does not keep the pointer. For 640x480 the
        // planes start at 0, 307200 and 307200 + 320 * 240 = 384000.
        it.y = p[0];
        it.u = p[w * h];
        it.v = p[w * h + (w / 2) * (h / 2)];
    }
    // The upper bound is inclusive, matching the kAppItem + 1 entries of the array. Other indices
    // read as absent and writes to them are ignored.
    static bool valid(int i) { return i >= 0 && i <= kAppItem; }

    Item items[kAppItem + 1];
};

// An audio hub whose running signals the test emits.
class SignallingHub : public QObject, public IAudioHub
{
    Q_OBJECT
public:
    void setSpeechQuality(int) override {}
    QObject *hubObject() override { return this; }
signals:
    void isInRunningChanged(bool running);
    void isOutRunningChanged(bool running);
};

class FrontFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        moderator = 3;
        // Works on a copy of the installed factory, so replacing the hub creator leaves its other
        // creators as they were.
        ServiceFactory f = serviceFactory();
        f.createAudioHub = [this](Ckorvan *) {
            hub = new SignallingHub;
            return static_cast<IAudioHub *>(hub);
        };
        setServiceFactory(f);
        g_shell = &shell;
        setVideoItems(&items);
        // The lambda captures this fixture, so TearDown has to put the previous sender back before
        // the fixture goes away.
        previousSender = setDirectorySender([this](const QString &r) { requests.push_back(r.toStdString()); });
        clr_numlist(kOwn);
        clr_videolist();
        // Created once and kept, so later tests share the same log model.
        if (!message_log)
            message_log = new MessageLogModel(nullptr);
    }
    void TearDown() override
    {
        front.reset();
        spin();
        setDirectorySender(previousSender);
        setVideoItems(nullptr);
        moderator = 3;
    }
    // The role is set before construction so the constructor already sees it. On a second call the
    // new front is built before the old one is destroyed, and earlier references become invalid.
    CMyKorvan &make(int role = 3)
    {
        moderator = role;
        front = std::make_unique<CMyKorvan>(kOwn, 0);
        spin();
        return *front;
    }
    // Requests of one operation file.
    std::vector<std::string> requestsOf(const std::string &op) const
    {
        std::vector<std::string> out;
        // A prefix test including the question mark: "a.php" matches "a.php?x=1" but not
        // "ba.php?x=1".
        for (const auto &r : requests)
            if (r.rfind(op + "?", 0) == 0)
                out.push_back(r);
        return out;
    }
    int logRows() const { return message_log->rowCount(); }
    QVariant logData(int row, int role) const { return message_log->data(message_log->index(row), role); }

    static constexpr const char *kOwn = "Ann Lee/ann@example.org";
    // Declared ahead of the recorders and the front, so it is constructed before them and
    // destroyed after them.
    testsupport::ScopedServices services; // installs the factory, settings and sharing doubles
    testsupport::FakeSoundPlayer quiet;
    RecordingShell shell;
    RecordingItems items;
    // Null until the factory is asked for a hub, then the latest one created.
    SignallingHub *hub = nullptr;
    std::vector<std::string> requests;
    DirectorySender previousSender;
    std::unique_ptr<CMyKorvan> front;
};

} // namespace fronttest
