// The front's media side without a server: received files and their
// progress window, voice and quality on rows and tiles, the recording state
// and its operations, and a video file played into the conference.

#include "FrontFixture.h"

#include "ShellValues.h"

#include "AppShare/AppListModel.h"
#include "tests/Recording/media_tools.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

using namespace fronttest;

namespace {

// The part before the last slash is what the transfer window shows as the sender, the part after
// it is the address. The whole string also names the member in events such as event_record().
const char kBob[] = "Bob Roe/bob@example.org";
const char kEve[] = "Eve Poe/eve@example.org";

// Collects the URLs the front hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The handler is set for the whole process and calls the slot by its name, so "open" has to
    // stay a slot of a Q_OBJECT class. While a catcher lives, file URLs land in its list and no
    // file manager starts.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // Taken back before the object goes, or a later file URL would be sent to a destroyed
    // receiver.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Gives each test its own save folder. The tests call the front's event_ functions directly, as if
// a conference had reported something, then spin() before they look at windows, models and files.
class Media : public FrontFixture
{
protected:
    void SetUp() override
    {
        FrontFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        setSaveDir(dir.path());
        inbox = dir.path() + "/My Brevonix Received Files";
    }
    void TearDown() override
    {
        // Some tests point m_korvan at their front. It is cleared before the base class tears
        // down, so that it doesn't outlast the front it points to.
        m_korvan = nullptr;
        setSaveDir(QString());
        FrontFixture::TearDown();
    }
    // Hidden windows are found as well, so a result that isn't null doesn't mean the window is on
    // screen; tests check isVisible() for that. The title has to match exactly, with its leading
    // space.
    static QProgressDialog *receiveWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QProgressDialog *>(w))
                if (d->windowTitle() == " File Transfer")
                    return d;
        return nullptr;
    }
    // Takes the first push button found in the window, so a second button added there could be
    // returned in its place.
    static QPushButton *openButton()
    {
        QProgressDialog *d = receiveWindow();
        return d ? d->findChild<QPushButton *>() : nullptr;
    }
    // Hidden files are listed too, so a partial file kept under a dot name would also show up as a
    // leftover. A folder that doesn't exist gives an empty list.
    QStringList inboxFiles() const
    {
        return QDir(inbox).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The "<missing>" text tells a file that can't be opened from one that is there but empty.
    QByteArray inboxFile(const QString &name) const
    {
        QFile file(inbox + "/" + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The length comes from the terminating zero, so only data without zero bytes can be sent this
    // way.
    static void send(CMyKorvan &f, int slot, const char *data)
    {
        f.event_file(slot, reinterpret_cast<const unsigned char *>(data), int(qstrlen(data)));
        spin();
    }

    QTemporaryDir dir;
    QString inbox;
};

TEST_F(Media, AReceivedFileShowsItsProgressAndLandsInTheFolder)
{
    CMyKorvan &f = make();
    const int bob = set_cname(kBob);
    const int eve = set_cname(kEve);
    // The directory part of the announced name must be dropped: "../../notes.txt" has to end up as
    // notes.txt inside the inbox, not two folders above it.
    f.event_file_start(bob, "../../notes.txt", 10);
    spin();
    QProgressDialog *d = receiveWindow();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->labelText(), "receive:\tnotes.txt\nfrom:\tBob Roe");
    EXPECT_EQ(d->maximum(), 10);
    EXPECT_EQ(d->value(), 0);
    EXPECT_TRUE(d->isVisible());
    ASSERT_TRUE(openButton());
    EXPECT_EQ(openButton()->text(), "open");
    EXPECT_FALSE(openButton()->isEnabled());

    // A second file while this one runs is ignored, and so is its data.
    f.event_file_start(eve, "other.txt", 4);
    spin();
    EXPECT_EQ(d->labelText(), "receive:\tnotes.txt\nfrom:\tBob Roe");
    send(f, eve, "zzzz");
    send(f, bob, "01234");
    // Only Bob's five bytes count. Had Eve's four been added, the value would be 9.
    EXPECT_EQ(d->value(), 5);
    EXPECT_FALSE(openButton()->isEnabled());
    // More than announced: the file ends at its announced length.
    send(f, bob, "56789XYZ");
    // 5 bytes are there already and 8 more arrive, 13 in all against 10 announced, so the last
    // three, "XYZ", must not reach the file.
    EXPECT_EQ(d->value(), 10);
    EXPECT_TRUE(openButton()->isEnabled());
    EXPECT_EQ(inboxFiles(), QStringList{"notes.txt"});
    EXPECT_EQ(inboxFile("notes.txt"), "0123456789");

    // "open" shows the folder and hides the window; the window serves the
    // next file, which never replaces the first.
    UrlCatcher catcher;
    openButton()->click();
    spin();
    ASSERT_EQ(catcher.urls.size(), 1);
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(catcher.urls[0].toLocalFile()).canonicalPath(), QDir(inbox).canonicalPath());
    EXPECT_FALSE(d->isVisible());
    f.event_file_start(eve, "notes.txt", 2);
    spin();
    // The same object is shown again, so receiveWindow() never has two windows to choose from
    // here.
    EXPECT_EQ(receiveWindow(), d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->labelText(), "receive:\tnotes (1).txt\nfrom:\tEve Poe");
    send(f, eve, "ab");
    EXPECT_EQ(inboxFile("notes.txt"), "0123456789");
    EXPECT_EQ(inboxFile("notes (1).txt"), "ab");
}

// Names that other people chose show as typed in the transfer window: no
// font, colour or picture of theirs.
TEST_F(Media, MarkupInAReceivedFileAndItsSendersNameStaysText)
{
    CMyKorvan &f = make();
    // The name itself holds a slash, in "</b>". The label expected below keeps that tag whole, so
    // the name has to be split from the address at the last slash, not the first.
    const int mal = set_cname("<b>Mal<img src=x.png></b>/mal@example.org");
    const QString name = "<font size=7 color=red>VIRUS FOUND.txt";
    f.event_file_start(mal, name.toUtf8().constData(), 4);
    spin();
    QProgressDialog *d = receiveWindow();
    ASSERT_TRUE(d);
    auto *label = d->findChild<QLabel *>();
    ASSERT_TRUE(label);
    // Left at its default, a QLabel guesses the format from the text and would render these tags.
    // The text alone would compare equal either way, so the format is checked separately.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(d->labelText(), "receive:\t" + name + "\nfrom:\t<b>Mal<img src=x.png></b>");
}

TEST_F(Media, StoppedAbandonedEmptyAndUnwritableFiles)
{
    CMyKorvan &f = make();
    const int bob = set_cname(kBob);
    const int eve = set_cname(kEve);

    // The sender cancels: the window goes, nothing stays.
    f.event_file_start(bob, "big.bin", 100);
    send(f, bob, "part");
    f.event_file_stop(eve); // not the sender
    spin();
    EXPECT_TRUE(receiveWindow()->isVisible());
    f.event_file_stop(bob);
    spin();
    EXPECT_FALSE(receiveWindow()->isVisible());
    // The four bytes already received must be gone, not just the window.
    EXPECT_TRUE(inboxFiles().isEmpty()) << inboxFiles().join(",").toStdString();

    // The sender leaves half-way: the partial file goes and the next
    // member's file is accepted.
    f.event_file_start(bob, "big.bin", 100);
    send(f, bob, "part");
    f.event_leave_conference(kBob, bob);
    spin();
    EXPECT_TRUE(inboxFiles().isEmpty()) << inboxFiles().join(",").toStdString();
    f.event_file_start(eve, "empty.txt", 0);
    spin();
    // An empty file is complete at once.
    EXPECT_EQ(inboxFiles(), QStringList{"empty.txt"});
    EXPECT_TRUE(openButton()->isEnabled());

    // A folder that cannot be made: the path is shown, the data ignored.
    QFile blocker(dir.path() + "/blocked");
    // A plain file now stands where the save folder should be, so no folder can be created below
    // it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setSaveDir(blocker.fileName());
    f.event_file_start(eve, "x.txt", 3);
    spin();
    EXPECT_EQ(receiveWindow()->labelText(), "could not write to:\n" + blocker.fileName()
                                                + "/My Brevonix Received Files/x.txt\n\nYou can close this dialog now.");
    // Not the 3 bytes announced: the failed transfer has no progress to count.
    EXPECT_EQ(receiveWindow()->maximum(), 1);
    EXPECT_FALSE(openButton()->isEnabled());
    send(f, eve, "abc");
    // The failure left no transfer behind: the next file is taken.
    setSaveDir(dir.path());
    f.event_file_start(bob, "y.txt", 1);
    send(f, bob, "y");
    EXPECT_EQ(inboxFile("y.txt"), "y");
}

TEST_F(Media, VoiceQualityAndRecordingStatesReachRowsTilesAndLog)
{
    CMyKorvan &f = make();
    const int bob = set_cname(kBob);
    const int eve = set_cname(kEve);
    f.event_new_participant(kBob, 0, bob, false);
    f.event_new_participant(kEve, 0, eve, false);
    spin();
    // set_video() returns a video number, and the tile for it sits one place further on in items,
    // since place 0 is the user's own. Video number 0 would be items[1].
    const int bobVideo = set_video(bob, 0);
    ASSERT_GE(bobVideo, 0);
    items.items[0].exists = true;
    items.items[bobVideo + 1].exists = true;
    // Finds the row by member number, so the order of rows doesn't matter. An unknown number gives
    // an invalid QVariant, which reads as false or 0 and fails the checks below.
    const auto row = [&](int num, int role) {
        ParticipantListModel *m = f.participants();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r), ParticipantListModel::NumRole).toInt() == num)
                return m->data(m->index(r), role);
        return QVariant();
    };
    for (int num : {0, bob, eve}) {
        f.event_voice_activity(num, true);
        f.event_conn_quality(num, 3);
    }
    spin();
    for (int num : {0, bob, eve}) {
        EXPECT_TRUE(row(num, ParticipantListModel::IsSpeakingRole).toBool()) << num;
        EXPECT_EQ(row(num, ParticipantListModel::QualityRole).toInt(), 3) << num;
    }
    EXPECT_TRUE(items.items[0].voice);
    EXPECT_EQ(items.items[0].quality, 3);
    EXPECT_TRUE(items.items[bobVideo + 1].voice);
    EXPECT_EQ(items.items[bobVideo + 1].quality, 3);
    // Eve has no tile: no other item changed.
    for (int i = 1; i <= IVideoItems::kAppItem; ++i) {
        if (i != bobVideo + 1) {
            EXPECT_FALSE(items.items[i].voice) << i;
        }
    }

    QSignalSpy recorded(&f, &CMyKorvan::isRecordedChanged);
    quiet.log.clear();
    const int lines = logRows();
    f.event_record(kBob, 1);
    // A repeated start changes no state but is still logged: three events give two signals and
    // three log rows.
    f.event_record(kBob, 1);
    f.event_record(kBob, 0);
    spin();
    ASSERT_EQ(recorded.count(), 2);
    EXPECT_TRUE(recorded[0][0].toBool());
    EXPECT_FALSE(recorded[1][0].toBool());
    EXPECT_EQ(quiet.log.entries().size(), 3u);
    ASSERT_EQ(logRows(), lines + 3);
    // Row `lines` is the first start, `lines + 1` the repeated one and `lines + 2` the stop. The
    // text keeps its %1 unfilled, and the name is held in ParticipantRole.
    EXPECT_EQ(logData(lines + 1, MessageLogModel::TextRole).toString(), "Recording started by %1");
    EXPECT_EQ(logData(lines + 2, MessageLogModel::TextRole).toString(), "Recording stopped by %1");
    EXPECT_EQ(logData(lines + 2, MessageLogModel::ParticipantRole).toString(), kBob);
}

TEST_F(Media, RecordingFollowsTheOperationsAndOpensWhatItMade)
{
    CMyKorvan &f = make();
    QSignalSpy recorded(&f, &CMyKorvan::isRecordedChanged);
    f.slot_record(true); // no front published yet: nothing
    EXPECT_FALSE(f.isRecorded());
    EXPECT_FALSE(g_recording.get());
    m_korvan = &f;
    f.slot_record(true);
    EXPECT_TRUE(f.isRecorded());
    EXPECT_TRUE(g_recording.get());
    f.slot_record(false);
    spin();
    EXPECT_FALSE(f.isRecorded());
    EXPECT_FALSE(g_recording.get());
    // One change on and one off; the call made before m_korvan was set must not have signalled.
    EXPECT_EQ(recorded.count(), 2);

    UrlCatcher catcher;
    f.slot_openRecordFolder();
    f.slot_playRecord(); // no recording made in this process: the folder
    ASSERT_EQ(catcher.urls.size(), 2);
    // absolutePath() also works for a folder that doesn't exist, where canonicalPath() would
    // return an empty string.
    const QString folder = QDir(dir.path() + "/My Brevonix Recordings").absolutePath();
    for (const QUrl &url : catcher.urls)
        EXPECT_EQ(QDir(url.toLocalFile()).absolutePath(), folder) << url.toString().toStdString();
}

TEST_F(Media, RemoteOrdersNeedModeratorRights)
{
    for (int role : {3, 4}) {
        CMyKorvan &f = make(role);
        const int bob = set_cname(kBob);
        f.event_new_participant(kBob, 0, bob, false);
        spin();
        // Bob was added last, so his is the last row.
        const QModelIndex at = f.participants()->index(f.participants()->rowCount() - 1);
        const auto states = [&] {
            return std::make_pair(f.participants()->data(at, ParticipantListModel::AudioStateRole).toInt(),
                                  f.participants()->data(at, ParticipantListModel::VideoStateRole).toInt());
        };
        const auto before = states();
        // A stop is obeyed and shows at once; an allow only permits, and the
        // row waits for what the member reports.
        const auto muted = std::make_pair(int(CMyKorvan::AV_STATE_MUTE), int(CMyKorvan::AV_STATE_MUTE));
        // Off comes first. With role 4 the row turns to mute and must stay so after the allow;
        // with role 3 neither order changes it.
        for (bool on : {false, true}) {
            f.slot_remoteAudio(bob, on);
            f.slot_remoteVideo(bob, on);
            spin();
            EXPECT_EQ(states(), role > 3 ? muted : before) << role << on;
        }
        // The next round makes a front with the other role, so this one and its own entry are
        // cleared first. The index `at` belongs to this front's model and ends with it.
        front.reset();
        clr_numlist(kOwn);
    }
}

TEST_F(Media, AVideoFileIsPlayedAsTheSecondStreamUntilItStops)
{
    const std::string movie = dir.path().toStdString() + "/clip.mp4";
    ASSERT_TRUE(mediatest::ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=48000:duration=3 -c:v libx264 -pix_fmt yuv420p "
                                  "-c:a aac -shortest '" + movie + "'"));
    CMyKorvan &f = make(4);
    m_korvan = &f;
    items.items[IVideoItems::kOwnSecondStream].exists = true;
    items.items[IVideoItems::kAppItem].exists = true;
    AppListModel list;
    app_list = &list;
    QSignalSpy playing(&f, &CMyKorvan::isVideoplayChanged);
    QSignalSpy sharing(&f, &CMyKorvan::isShareStateChanged);
    QSignalSpy duration(&f, &CMyKorvan::videoplayDurationChanged);
    QSignalSpy time(&f, &CMyKorvan::videoplayTimeChanged);

    f.slot_send_video(QUrl::fromLocalFile(QString::fromStdString(movie)));
    ASSERT_TRUE(f.isVideoplay());
    EXPECT_TRUE(f.isShareState());
    EXPECT_TRUE(m_avf.get());
    ASSERT_EQ(duration.count(), 1);
    // The clip lasts 3 seconds and the front counts in milliseconds. The margin of 100 allows for
    // sound and picture frames that don't end exactly at 3 seconds.
    EXPECT_NEAR(duration[0][0].toDouble(), 3000, 100);
    EXPECT_NEAR(f.getVideoplayDuration(), 3000, 100);
    const auto encoders = services.encoders();
    ASSERT_FALSE(encoders.empty());
    EXPECT_EQ(encoders.back()->stream, 1);
    // A reference, so the checks after the stop read the tile's new state.
    const auto &app = items.items[IVideoItems::kAppItem];
    EXPECT_EQ(app.name, "Video " + QString::fromStdString(movie) + "/");
    EXPECT_TRUE(app.hasVideo);
    EXPECT_EQ(app.width, 160);
    EXPECT_EQ(app.height, 120);

    f.slot_pause_videoplay();
    f.slot_resume_videoplay();
    f.setVideoplayTime(1000);
    f.tickVideoplayTime();
    // Pausing and resuming send no time of their own; the two signals come from the seek and the
    // tick. Only the first has a value known beforehand.
    ASSERT_EQ(time.count(), 2);
    EXPECT_EQ(time[0][0].toDouble(), 1000);

    // The end: player gone, second preview cleared, sharing reported over.
    f.slot_stop_videoplay();
    spin(50);
    EXPECT_FALSE(f.isVideoplay());
    EXPECT_FALSE(m_avf.get());
    EXPECT_FALSE(app.hasVideo);
    EXPECT_EQ(app.name, "");
    EXPECT_FALSE(f.isShareState());
    // One signal for the start and one for the stop, with none in between for pause, resume or
    // seek.
    EXPECT_EQ(playing.count(), 2);
    EXPECT_EQ(sharing.count(), 2);
    time.clear();
    f.tickVideoplayTime();
    ASSERT_EQ(time.count(), 1);
    // With no player left, a tick reports 0, not the last position.
    EXPECT_EQ(time[0][0].toDouble(), 0);
    EXPECT_EQ(f.getVideoplayDuration(), 0);
    app_list = nullptr;
}

TEST_F(Media, AFileWithoutPicturesIsRefusedWithItsName)
{
    CMyKorvan &f = make(4);
    m_korvan = &f;
    const QString path = dir.path() + "/song.txt";
    QFile text(path);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();
    QString shown;
    QTimer poll;
    // slot_send_video() doesn't return until its message box is closed. The timer keeps firing
    // inside the box's own event loop, notes title and text and accepts it, so it must be started
    // before the call.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + "|" + box->text();
            box->accept();
        }
    });
    poll.start(20);
    f.slot_send_video(QUrl::fromLocalFile(path));
    // `shown` stays empty if no box appeared, so this also proves that the user was told.
    EXPECT_EQ(shown, "Brevonix|" + path + " wrong mp4 format");
    EXPECT_FALSE(f.isVideoplay());
    EXPECT_FALSE(f.isShareState());
    EXPECT_FALSE(m_avf.get());
    // An empty URL only stops what runs.
    f.slot_send_video(QUrl());
    EXPECT_FALSE(f.isVideoplay());
}

} // namespace

#include "media_test.moc"
