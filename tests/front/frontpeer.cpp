// A conference front without views, for tests: one CMyKorvan logged in at a
// conference server. Prints the front's signals, its models and what it
// asks of the shell and the directory, one line each; takes the QML's
// operations as commands on standard input, one a line:
//   call NAME | sipcall TARGET | cancel NAME | accept NAME | reject NAME [REASON]
//   hangup | lock | chat TO TEXT (TO "" for all) | kick SLOT | dtmf KEY
//   sendfile TO PATH | audio 0|1 | video 0|1 | participants | log | quit
// Words in double quotes may hold blanks.
//
//   frontpeer --server ADDRESS --name NAME [--ip-port N] [--role N] [--auto-accept 0|1]

#include "CMyKorvan.h"
#include "FrontDirectory.h"
#include "MessageLogModel.h"
#include "ParticipantListModel.h"
#include "PayloadCipher.h"

#include "engine/ListenTCP.h"
#include "engine/services/ServiceFactory.h"
#include "tests/support/ClientSetup.h"
#include "tests/support/ServiceDoubles.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out; // one line at a time from any thread

void line(const QString &text)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString q(const QString &text)
{
    QString t = text;
    t.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return '"' + t + '"';
}

bool splitWords(const std::string &text, std::vector<std::string> *words)
{
    std::string word;
    bool quoted = false, inWord = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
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

class PrintingShell : public IShell
{
public:
    void showView(const QString &view, const QVariantMap &params) override { print("view " + view, params); }
    void showPopUp(const QString &text, const QString &, const QString &caption, const QVariantMap &params) override
    {
        print("popup " + q(caption) + " " + q(text), params);
    }
    void killPopUp(const QString &name) override { line("shell kill " + name); }
    void showStatus(const QString &text) override { line("shell status " + q(text)); }
    void loadView(const QString &view, const QVariantMap &params) override { print("load " + view, params); }
    void restoreWindow() override { line("shell restore"); }

private:
    static void print(const QString &what, const QVariantMap &params)
    {
        QString text = "shell " + what;
        for (auto it = params.begin(); it != params.end(); ++it)
            text += " " + it.key() + "=" + q(it.value().toString());
        line(text);
    }
};

// The front, with received files counted and checked.
class PeerFront : public CMyKorvan
{
public:
    using CMyKorvan::CMyKorvan;
    void event_file_start(int slot, const char *fileName, int size) override
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        m_fileName = QString::fromUtf8(fileName);
        m_fileSize = size;
        m_file.clear();
        line("file start " + QString::number(slot) + " " + q(m_fileName) + " " + QString::number(size));
        if (size == 0)
            line("file done " + q(m_fileName) + " 0 " + digest());
    }
    void event_file(int, const unsigned char *data, int length) override
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        m_file.append(reinterpret_cast<const char *>(data), length);
        if (m_file.size() == m_fileSize)
            line("file done " + q(m_fileName) + " " + QString::number(m_file.size()) + " " + digest());
    }
    void event_file_stop(int slot) override
    {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        line(QString("file stop %1 %2").arg(slot).arg(m_file.size()));
    }

private:
    QString digest() const { return QCryptographicHash::hash(m_file, QCryptographicHash::Md5).toHex(); }
    std::mutex m_fileMutex; // guards the received file
    QString m_fileName;
    int m_fileSize = 0;
    QByteArray m_file;
};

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
        if (v(MessageLogModel::SystemMessageRole).toBool())
            line(head + " system " + q(v(MessageLogModel::TextRole).toString()) + " "
                 + q(v(MessageLogModel::ParticipantRole).toString()) + " " + own);
        else
            line(head + " chat " + q(v(MessageLogModel::FromRole).toString()) + " "
                 + q(v(MessageLogModel::ToRole).toString()) + " " + q(v(MessageLogModel::TextRole).toString())
                 + (v(MessageLogModel::DirectRole).toBool() ? " direct=1 " : " direct=0 ") + own);
    }
    line(QString("log end unread=%1").arg(message_log->unreadMessages()));
}

void connectSignals(CMyKorvan &f)
{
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

bool run(PeerFront &f, const std::vector<std::string> &w)
{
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

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::ClientOptions options;
    int role = 3, autoAccept = 0;
    options.number("--role", &role).number("--auto-accept", &autoAccept);
    if (!options.parse(argc, argv)) {
        std::fprintf(stderr, "usage: frontpeer --server ADDRESS --name NAME [--ip-port N] [--role N] "
                             "[--auto-accept 0|1]\n");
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
    testsupport::connectToServer(services, options.server, 0);
    PrintingShell shell;
    g_shell = &shell;
    setDirectorySender([](const QString &request) { line("directory " + request); });
    moderator = role;

    auto *front = new PeerFront(name.c_str(), 0);
    connectSignals(*front);
    m_korvan = front;
    front->init(uint16_t(ipPort));

    std::thread input([&app, front] {
        std::string text;
        while (std::getline(std::cin, text)) {
            std::vector<std::string> words;
            if (!splitWords(text, &words) || words.empty())
                continue;
            QMetaObject::invokeMethod(
                &app,
                [front, words] {
                    if (!run(*front, words))
                        line("error " + QString::fromStdString(words[0]));
                },
                Qt::QueuedConnection);
        }
    });
    input.detach();
    const int rc = app.exec();
    // Quitting ran the front's clean-up, which asked for its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return rc;
}
