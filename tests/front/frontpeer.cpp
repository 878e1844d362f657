// A conference front without views, for tests: one CMyKorvan logged in at a
// conference server. Prints the front's signals, its models and what it
// asks of the shell and the directory, one line each; takes the QML's
// operations as commands on standard input, one a line:
//   call NAME | sipcall TARGET | cancel NAME | accept NAME | reject NAME [REASON]
//   hangup | lock | chat TO TEXT (TO "" for all) | kick SLOT | dtmf KEY
//   sendfile TO PATH | audio 0|1 | video 0|1 | participants | log | quit
//   remoteaudio SLOT 0|1 | remotevideo SLOT 0|1 (a moderator's order) | allowed
//   record 0|1 | recording | playfile PATH | stopfile | media
// Words in double quotes may hold blanks. Received files and recordings go
// below --save-dir; the received-file window is printed as "file window"
// lines when it changes (ending in "as=rich" when its label draws markup). With --media 1 the front runs on the real audio hub
// (PulseAudio), video sessions, recorder (of a window of its own, painted
// anew for each picture) and the real viewer of shared pictures.
//
//   frontpeer --server ADDRESS --name NAME [--ip-port N] [--role N] [--auto-accept 0|1]
//             [--save-dir DIR] [--media 0|1]

#include "CMyKorvan.h"
#include "DirectoryRequest.h"
#include "FrontViews.h"
#include "MessageLogModel.h"
#include "ParticipantListModel.h"
#include "PayloadCipher.h"
#include "ShellValues.h"

#include "AppShare/AppItem.h"
#include "AppShare/AppListModel.h"
#include "AppShare/AppSharing.h"
#include "Recording/NewRecording.h"
#include "Recording/RecordingFactory.h"
#include "audio/AudioFactory.h"
#include "engine/ListenTCP.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/ClientSetup.h"
#include "tests/support/ServiceDoubles.h"
#include "video/ColorConv.h"
#include "video/VideoFactory.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QQuickWindow>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out; // one line at a time from any thread

// Flushes after each line, because output into a pipe would otherwise stay in the buffer and a
// program waiting for the line would not see it.
void line(const QString &text)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Backslashes are doubled first. In the other order the backslashes put before quotes and line
// breaks would be doubled as well. A text of a"b comes out as "a\"b", and a text of several lines
// stays on one output line.
QString q(const QString &text)
{
    QString t = text;
    t.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n").replace('\t', "\\t");
    return '"' + t + '"';
}

// Splits at blanks outside double quotes. The input chat "" "good day" gives three words: chat, an
// empty one, and good day. There is no escape sign, so a word cannot contain a double quote. An
// odd number of quotes returns false, though the words found so far are already in the list.
bool splitWords(const std::string &text, std::vector<std::string> *words)
{
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            // A quote begins a word even if nothing follows inside it. This is how "" becomes an
            // empty word, which the chat command needs for a message to everybody.
            inWord = true;
        } else if (c == ' ' && !quoted) {
            // Several blanks in a row do not make empty words, since no word has begun between
            // them.
            if (inWord)
                words->push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words->push_back(word);
    return !quoted;
}

// Stands in for the window side of the front. Calls a test may want to check become output lines,
// while the window title, the buddy dialog and the server connection are ignored without a trace.
class PrintingShell : public IFrontViews
{
public:
    void showView(const QString &view, const QVariantMap &params) override { print("view " + view, params); }
    void showPopUp(const QString &text, const QString &, const QString &caption, const QVariantMap &params) override
    {
        print("popup " + q(caption) + " " + q(text), params);
    }
    // Reports success for whatever name is given, as no pop-ups are kept here to look it up in.
    bool killPopUp(const QString &name) override
    {
        line("shell kill " + name);
        return true;
    }
    void showStatus(const QString &text) override { line("shell status " + q(text)); }
    void loadView(const QString &view, const QVariantMap &params) override { print("load " + view, params); }
    void restoreWindow() override { line("shell restore"); }
    void setWindowTitle(const QString &) override {}
    void showPopUpBuddyAdd(const QString &, const QString &, const QString &, const QString &) override {}
    void connectToServer(const QString &) override {}
    bool isLight() const override { return false; }

private:
    // A QVariantMap is sorted by key, so the parameters come out in the same order whatever order
    // the front set them in, and a test can compare whole lines.
    static void print(const QString &what, const QVariantMap &params)
    {
        QString text = "shell " + what;
        for (auto it = params.begin(); it != params.end(); ++it)
            text += " " + it.key() + "=" + q(it.value().toString());
        line(text);
    }
};

// The front, with received files counted and checked on their way to the
// front's own handling.
class PeerFront : public CMyKorvan
{
public:
    using CMyKorvan::CMyKorvan;
    // Starts a new file and forgets the bytes of the one before. The inner block releases the
    // mutex before the front's own handler is called, so that handler runs without it.
    void event_file_start(int slot, const char *fileName, int size) override
    {
        {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            m_fileName = QString::fromUtf8(fileName);
            m_fileSize = size;
            m_file.clear();
            line("file start " + QString::number(slot) + " " + q(m_fileName) + " " + QString::number(size));
            // An empty file brings no data whose arrival could complete it, so its "file done"
            // line has to be printed here.
            if (size == 0)
                line("file done " + q(m_fileName) + " 0 " + digest());
        }
        CMyKorvan::event_file_start(slot, fileName, size);
    }
    // Collects the data and prints "file done" with the checksum when the collected size equals
    // the announced one. The line comes before the front handles the last piece, so it tells that
    // the bytes have arrived, not that they are already stored.
    void event_file(int slot, const unsigned char *data, int length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            m_file.append(reinterpret_cast<const char *>(data), length);
            if (m_file.size() == m_fileSize)
                line("file done " + q(m_fileName) + " " + QString::number(m_file.size()) + " " + digest());
        }
        CMyKorvan::event_file(slot, data, length);
    }
    void event_file_stop(int slot) override
    {
        {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            // Prints the number of bytes received up to the stop, which tells a transfer broken
            // off halfway from one that was complete.
            line(QString("file stop %1 %2").arg(slot).arg(m_file.size()));
        }
        CMyKorvan::event_file_stop(slot);
    }

private:
    // Reads m_file without locking; both callers already hold m_fileMutex, which is not recursive.
    QString digest() const { return QCryptographicHash::hash(m_file, QCryptographicHash::Md5).toHex(); }
    std::mutex m_fileMutex; // guards the received file
    QString m_fileName;
    int m_fileSize = 0;
    QByteArray m_file;
};

// The received-file window as the user sees it, printed when it changes: at
// its showing, at each progress step and otherwise within 10 ms.
class ReceiveWindowWatcher : public QObject
{
public:
    explicit ReceiveWindowWatcher(QObject *parent) : QObject(parent)
    {
        // A filter on the application object sees the events of the GUI thread's objects, so a
        // dialog created somewhere inside the front is noticed without being handed over. The
        // timer covers what sends no signal here, such as a new label text or an enabled button.
        qApp->installEventFilter(this);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QProgressDialog *>(w))
                    print(d);
        });
        timer->start(10);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *d = qobject_cast<QProgressDialog *>(object)) {
                // A dialog can be shown more than once, and the list keeps its bar from being
                // connected twice. The entries are QPointers, which turn null when a bar is
                // deleted, so a later bar at the same address is not taken for the old one.
                if (auto *bar = d->findChild<QProgressBar *>(); bar && !m_bars.contains(bar)) {
                    m_bars.append(bar);
                    connect(bar, &QProgressBar::valueChanged, this, [this, d] { print(d); });
                }
                print(d);
            }
        // Events are only watched. Returning true would keep them from their objects, and the
        // dialogs would not work.
        return false;
    }

private:
    void print(QProgressDialog *d)
    {
        // Other progress dialogs are passed over by title. The blank at the front of the title is
        // part of the comparison.
        if (d->windowTitle() != " File Transfer")
            return;
        const QPushButton *open = d->findChild<QPushButton *>();
        // How the label draws its text: as written, or as markup.
        const QLabel *label = d->findChild<QLabel *>();
        // Follows QLabel's own rule: rich text is drawn as markup, and automatic text is when
        // Qt::mightBeRichText() takes it for such. A file name with tags in it thus shows up as
        // "as=rich" if the label would interpret it.
        const bool rich = label
                          && (label->textFormat() == Qt::RichText
                              || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())));
        const QString state = QString("%1/%2 open=%3 shown=%4 ")
                                  .arg(d->value())
                                  .arg(d->maximum())
                                  .arg(open && open->isEnabled())
                                  .arg(d->isVisible())
                              + q(d->labelText()) + (rich ? " as=rich" : "");
        // The timer calls this about a hundred times a second, so a state equal to the last one is
        // dropped. A single last state is kept for all dialogs.
        if (state != m_last)
            line("file window " + state);
        m_last = state;
    }

    QString m_last;
    QList<QPointer<QProgressBar>> m_bars;
};

// Sound bytes the members sent to this client: speech (message 18) and the
// sound of a played file (message 41), summed over the members.
std::atomic<long> g_speechBytes{0};
std::atomic<long> g_fileSoundBytes{0};

// Wraps the real receiver and passes every call on to it, so playback stays as it is while the
// bytes are counted. The two counters are shared by the wrappers of all members, and they are
// atomic because several threads may add to them.
class CountingReceiver : public IAudioReceiver
{
public:
    explicit CountingReceiver(std::shared_ptr<IAudioReceiver> inner) : m_inner(std::move(inner)) {}
    void AddBuffer(unsigned char *data, int length, unsigned short stamp) override
    {
        g_speechBytes += length;
        m_inner->AddBuffer(data, length, stamp);
    }
    void AddSIPBuffer(unsigned char *data, int length, unsigned short stamp) override
    {
        g_fileSoundBytes += length;
        m_inner->AddSIPBuffer(data, length, stamp);
    }
    short *GetFrame() override { return m_inner->GetFrame(); }
    int GetDelay() override { return m_inner->GetDelay(); }

private:
    std::shared_ptr<IAudioReceiver> m_inner;
};

// The viewer's application-sharing item: counts the decoded pictures.
class CountingAppItem : public AppItem
{
public:
    bool exists() override { return true; }
    bool hasVideo() override { return m_hasVideo; }
    void setHasVideo(bool on) override { m_hasVideo = on; }
    void setName(const QString &) override {}
    void newYuvData(const uint8_t *i420, int width, int height) override
    {
        // Calls without a picture or with an empty size are not counted, so a count above zero
        // proves that a usable picture was delivered.
        if (!i420 || width <= 0 || height <= 0)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pictures;
        m_size = QString("%1x%2").arg(width).arg(height);
    }
    void setCursorImage(const QImage &) override {}
    void setCursorOffs(QPointF) override {}
    void setCursorPos(QPointF) override {}
    // Gives, for example, "pictures=3 size=1280x720", with the size of the latest picture. Before
    // the first one it is "pictures=0 size=none".
    QString report()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return QString("pictures=%1 size=%2").arg(m_pictures).arg(m_size.isEmpty() ? "none" : m_size);
    }

private:
    std::atomic<bool> m_hasVideo{false};
    std::mutex m_mutex; // guards the counts
    int m_pictures = 0;
    QString m_size;
};

// Global, so the pointer handed to setAppItem() stays valid until the process ends.
CountingAppItem g_appItem;

// The sound figures are byte totals since the start. To find out whether sound is flowing now,
// compare two readings.
void printMedia()
{
    line("media " + g_appItem.report() + QString(" speech=%1 filesound=%2").arg(g_speechBytes.load()).arg(g_fileSoundBytes.load()));
}

// The running recorder's blocks and file, or "recording none".
void printRecording()
{
    // Gives null when nothing is being recorded, and then the path of the last recording is
    // printed instead. The shared pointer keeps the recorder alive while its figures are read,
    // even if the recording ends meanwhile.
    const auto rec = std::dynamic_pointer_cast<NewRecording>(g_recording.get());
    if (!rec)
        line("recording none " + q(NewRecording::recordingsPath(saveDir()) + NewRecording::lastFileName()));
    else
        line(QString("recording blocks=%1 pictures=%2 ").arg(rec->blocksRecorded()).arg(rec->picturesGrabbed())
             + q(rec->filePath()));
}

// Prints the names in row order, then a bar, then number/audio/video for each row in the same
// order, so the second name belongs to the second group of figures.
void printParticipants(const CMyKorvan &f)
{
    const ParticipantListModel *m = f.participants();
    QString names, states;
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex at = m->index(row);
        names += " " + q(m->data(at, ParticipantListModel::NameRole).toString());
        states += QString(" %1/%2/%3")
                      .arg(m->data(at, ParticipantListModel::NumRole).toInt())
                      .arg(m->data(at, ParticipantListModel::AudioStateRole).toInt())
                      .arg(m->data(at, ParticipantListModel::VideoStateRole).toInt());
    }
    line("participants" + names + " |" + states);
}

void printLog()
{
    // The log may not exist yet; "log none" tells this apart from an empty log, which prints just
    // the end line.
    if (!message_log) {
        line("log none");
        return;
    }
    for (int row = 0; row < message_log->rowCount(); ++row) {
        const QModelIndex at = message_log->index(row);
        const auto v = [&](int role) { return message_log->data(at, role); };
        // Built by joining: the texts may hold "%1" themselves.
        const QString head = "log " + QString::number(row);
        const QString own = v(MessageLogModel::IsOwnRole).toBool() ? "own=1" : "own=0";
        // A system line is printed as its stored pattern with "%1" left in, followed by the
        // participant it refers to. A chat line gives sender, receiver, text and whether it was
        // direct.
        if (v(MessageLogModel::SystemMessageRole).toBool())
            line(head + " system " + q(v(MessageLogModel::TextRole).toString()) + " "
                 + q(v(MessageLogModel::ParticipantRole).toString()) + " " + own);
        else
            line(head + " chat " + q(v(MessageLogModel::FromRole).toString()) + " "
                 + q(v(MessageLogModel::ToRole).toString()) + " " + q(v(MessageLogModel::TextRole).toString())
                 + (v(MessageLogModel::DirectRole).toBool() ? " direct=1 " : " direct=0 ") + own);
    }
    // Closes the listing, so a reader knows that no more rows follow.
    line(QString("log end unread=%1").arg(message_log->unreadMessages()));
}

// The lambdas have no receiver object, so they run directly in the thread that emits, and line()
// keeps the outputs apart. Booleans print as 0 or 1. Names and texts are joined with + and not
// filled in with arg(), so a "%1" inside them stays as it is.
void connectSignals(CMyKorvan &f)
{
    QObject::connect(&f, &CMyKorvan::isRecordedChanged, [](bool s) { line(QString("signal isRecorded %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::isVideoplayChanged,
                     [](bool s) { line(QString("signal isVideoplay %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::isShareStateChanged, [](bool s) { line(QString("signal isShare %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::invited, [](QString c) { line("signal invited " + q(c)); });
    QObject::connect(&f, &CMyKorvan::callCreated, [](QString c) { line("signal callCreated " + q(c)); });
    QObject::connect(&f, &CMyKorvan::callCreationEnded, [] { line("signal callCreationEnded"); });
    QObject::connect(&f, &CMyKorvan::callFailed, [](QString n, Ckorvan::REJECT_REASONS r, QString t) {
        line("signal callFailed " + q(n) + " " + QString::number(int(r)) + " " + q(t));
    });
    QObject::connect(&f, &CMyKorvan::isConnectedChanged, [](bool s) { line(QString("signal isConnected %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::isLockedChanged, [](bool s) { line(QString("signal isLocked %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::inCallStateChanged, [](bool s) { line(QString("signal inCall %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::isSipStateChanged, [](bool s) { line(QString("signal isSip %1").arg(s)); });
    QObject::connect(&f, &CMyKorvan::ownAudioStateChanged,
                     [](CMyKorvan::AVState s) { line(QString("signal ownAudioState %1").arg(int(s))); });
    QObject::connect(&f, &CMyKorvan::ownVideoStateChanged,
                     [](CMyKorvan::AVState s) { line(QString("signal ownVideoState %1").arg(int(s))); });
    QObject::connect(f.participants(), &ParticipantListModel::audioStateChanged,
                     [](int n, CMyKorvan::AVState s) { line(QString("signal rowAudio %1 %2").arg(n).arg(int(s))); });
}

// Runs one command on the GUI thread; the words must not be empty, as the first is read unchecked.
// It returns false for an unknown command, which the caller prints as "error", and otherwise
// prints "done". That line means the call has returned, while effects that arrive as events may be
// printed later.
bool run(PeerFront &f, const std::vector<std::string> &w)
{
    // A word left out reads as an empty text, which becomes 0 as a number and "off" for a switch.
    // So "kick" without a slot asks for slot 0, and "audio" without a value switches the audio
    // off.
    const auto arg = [&](size_t i) { return i < w.size() ? QString::fromStdString(w[i]) : QString(); };
    const std::string &c = w[0];
    if (c == "call")
        f.slot_start_call(arg(1));
    else if (c == "sipcall")
        f.slot_start_sipcall(arg(1));
    else if (c == "cancel")
        f.slot_cancel_call(arg(1));
    else if (c == "accept")
        f.slot_accept_call(arg(1));
    else if (c == "reject")
        f.slot_reject_call(arg(1), w.size() > 2 ? arg(2).toInt() : 0);
    else if (c == "hangup")
        f.slot_hangup();
    else if (c == "lock")
        f.slot_lock();
    else if (c == "chat")
        f.send_chat_message(arg(1), arg(2));
    else if (c == "kick")
        f.slot_kickoff(arg(1).toInt());
    else if (c == "dtmf")
        f.slot_sendDtmf(arg(1).toInt());
    else if (c == "sendfile")
        f.slot_send_file(arg(1), QUrl::fromLocalFile(arg(2)));
    else if (c == "audio")
        f.slot_sendAudio(arg(1) == "1");
    else if (c == "video")
        f.slot_sendVideo(arg(1) == "1");
    else if (c == "remoteaudio")
        f.slot_remoteAudio(arg(1).toInt(), arg(2) == "1");
    else if (c == "remotevideo")
        f.slot_remoteVideo(arg(1).toInt(), arg(2) == "1");
    else if (c == "allowed")
        line(QString("allowed %1 %2").arg(int(f.allowAudio())).arg(int(f.allowVideo())));
    else if (c == "record")
        f.slot_record(arg(1) == "1");
    else if (c == "recording")
        printRecording();
    else if (c == "playfile")
        f.slot_send_video(QUrl::fromLocalFile(arg(1)));
    else if (c == "stopfile")
        f.slot_stop_videoplay();
    else if (c == "media")
        printMedia();
    else if (c == "participants")
        printParticipants(f);
    else if (c == "log")
        printLog();
    else if (c == "quit")
        QCoreApplication::quit();
    else
        return false;
    line("done " + QString::fromStdString(c));
    return true;
}

} // namespace

// The order matters: options and key first, then settings, server connection and shell, and the
// front last, as it uses all of them. Return code 2 stands for unusable options, 1 for a key that
// could not be loaded.
int main(int argc, char **argv)
{
    // Qt chooses its platform when the QApplication is constructed, so this must come before it. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::ClientOptions options;
    int role = 3, autoAccept = 0, media = 0;
    QString saveDirectory;
    options.number("--role", &role).number("--auto-accept", &autoAccept).number("--media", &media);
    options.text("--save-dir", &saveDirectory);
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: frontpeer --server ADDRESS --name NAME [--ip-port N] [--role N] "
                             "[--auto-accept 0|1] [--save-dir DIR] [--media 0|1]\n");
        return 2;
    }
    const std::string &name = options.name;
    const int ipPort = options.ipPort;
    if (!testsupport::loadClientKey("frontpeer", std::string()))
        return 1;
    testsupport::ScopedServices services;
    testsupport::FakeSoundPlayer sounds;
    services.settingsDouble.set("IP Port", ipPort);
    services.settingsDouble.set("Auto Accept Calls", autoAccept != 0);
    services.settingsDouble.set("user_mail", QString::fromStdString(name).section('/', -1));
    if (!saveDirectory.isEmpty() && !setSaveDir(saveDirectory)) {
        std::fprintf(stderr, "frontpeer: unusable --save-dir\n");
        return 2;
    }
    // The window a recording takes; its picture changes colour each time.
    std::unique_ptr<QQuickWindow> recordWindow;
    if (media) {
        // The window is not shown. It serves as the object to record and gives the size, while its
        // pictures are painted by the function passed to addRecordingServices() below.
        recordWindow = std::make_unique<QQuickWindow>();
        recordWindow->resize(320, 240);
        win = appSharing();
        setAppItem(&g_appItem);
        // The conference view's application list, which the sharing checks fill.
        app_list = new AppListModel(&app);
    }
    testsupport::connectToServer(services, options.server, 0, [&](ServiceFactory &factory) {
        if (media) {
            initColorLUT();
            addAudioServices(factory);
            addVideoServices(factory);
            // A plain pointer is enough for the functions below, because recordWindow belongs to
            // main() and lives until after the event loop has ended.
            QQuickWindow *window = recordWindow.get();
            addRecordingServices(
                factory, [window] { return window; }, [] { return saveDir(); },
                [](QQuickWindow *w) {
                    // The hue moves on by 7 degrees for each picture and wraps at 360: pictures 0,
                    // 1 and 2 get 0, 7 and 14, and picture 52 gets 364 - 360 = 4. Neighbouring
                    // pictures therefore differ, and a recording that stands still can be noticed.
                    static int n = 0;
                    QImage picture(w->size(), QImage::Format_RGB32);
                    picture.fill(QColor::fromHsv((n++ * 7) % 360, 200, 220));
                    return picture;
                });
        }
        // The present maker is copied before it is replaced; a function that looked it up in the
        // factory later would find itself and call itself without end. Without a maker, as when
        // media is off and none was set, or when it yields nothing, no receiver is made.
        auto inner = factory.createAudioReceiver;
        factory.createAudioReceiver = [inner](Ckorvan *engine, int slot) -> std::shared_ptr<IAudioReceiver> {
            std::shared_ptr<IAudioReceiver> r = inner ? inner(engine, slot) : nullptr;
            return r ? std::make_shared<CountingReceiver>(r) : nullptr;
        };
    });
    PrintingShell shell;
    // Set before the front is created, so whatever the front shows from its construction on
    // reaches this shell.
    g_shell = &shell;
    setDirectorySender([](const QString &request) { line("directory " + request); });
    // The front takes its own audio and video states from the role while it is constructed, so the
    // role must be set before that.
    moderator = role;

    auto *front = new PeerFront(name.c_str(), 0);
    // Connected before init(), so signals raised during the start are printed too.
    connectSignals(*front);
    new ReceiveWindowWatcher(&app);
    m_korvan = front;
    front->init(uint16_t(ipPort));

    // Reading standard input blocks, so it has its own thread, and the commands are queued to the
    // GUI thread, where they run in the order of the lines. The end of the input ends this thread
    // but not the program; that takes the quit command.
    std::thread input([&app, front] {
        std::string text;
        while (std::getline(std::cin, text)) {
            std::vector<std::string> words;
            // Empty lines and lines with an unclosed quote are skipped without an answer, so a
            // caller should not wait for a "done" after them.
            if (!splitWords(text, &words) || words.empty())
                continue;
            // The words are captured by value, because the loop has moved on to the next line by
            // the time the command runs.
            QMetaObject::invokeMethod(
                &app,
                [front, words] {
                    if (!run(*front, words))
                        line("error " + QString::fromStdString(words[0]));
                },
                Qt::QueuedConnection);
        }
    });
    // The thread may be stuck in getline() when the program quits, and a join would then wait for
    // another line of input.
    input.detach();
    const int rc = app.exec();
    // Quitting ran the front's clean-up, which asked for its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}
