/*
 * Decides through a lock file whether this process is the first instance, and carries a message
 * from a later start to it. isRunning takes the lock and opens the local server; in the later
 * process sendMessage connects, sends a length-prefixed text and waits for a confirming byte.
 * acceptConnection and readMessage collect the pieces of each connection in m_pending until the
 * text is whole, then confirm it and emit messageReceived.
 */
#include "MyApp.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

MyApp *app = nullptr;

namespace {
// A message is its UTF-8 length as 4 bytes (big-endian), then the text; the
// receiver confirms with one byte.
constexpr char kAck = 'A';

// QDataStream writes big-endian by default, so a text of 3 UTF-8 bytes goes out as 00 00 00 03 and
// then those bytes, 7 in all.
QByteArray frame(const QString &message)
{
    const QByteArray utf8 = message.toUtf8();
    QByteArray out;
    QDataStream(&out, QIODevice::WriteOnly) << quint32(utf8.size());
    return out + utf8;
}
} // namespace

MyApp::MyApp(const QString &id, int &argc, char **argv) : QApplication(argc, argv), m_id(id)
{
}

MyApp::~MyApp()
{
    releaseChannel();
}

// The server closes while the lock is still held, so a new instance cannot put its socket at the
// path before this one has removed its own. A second call, as from the destructor, finds m_lock
// null.
void MyApp::releaseChannel()
{
    if (m_server)
        m_server->close();
    delete m_lock;
    m_lock = nullptr;
}

namespace {

// A folder fit for the channel: a real folder (no link), this user's, and
// closed to everybody else. A folder of this user's with wider rights is
// narrowed.
bool privateFolder(const QByteArray &path)
{
    struct stat st;
    if (path.isEmpty() || path[0] != '/' || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || st.st_uid != ::getuid())
        return false;
    // 0755 & 077 = 055, so such a folder is narrowed; 0700 & 077 = 0 is left as it is.
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString MyApp::channelFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (privateFolder(runtime))
        return QFile::decodeName(runtime);
    const QByteArray own = QFile::encodeName(QDir::tempPath()) + "/brevonix-" + QByteArray::number(uint(::getuid()));
    // An existing folder is no error yet, but another user may have made it, so privateFolder
    // still decides whether it is used.
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return privateFolder(own) ? QFile::decodeName(own) : QString();
}

QString MyApp::channelName(const QString &id)
{
    const QString folder = channelFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + id + QStringLiteral(".socket");
}

bool MyApp::peerIsThisUser(qintptr socketDescriptor)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (socketDescriptor < 0
        || ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0
        || length != sizeof peer)
        return false;
    return peer.uid == ::getuid();
}

bool MyApp::isRunning()
{
    if (m_decided)
        return m_running;
    m_decided = true;
    const QString name = channelName(m_id);
    if (name.isEmpty()) {
        // Anywhere else another user could take the names first.
        qWarning("WARNING: no private runtime folder; this instance runs without the single-instance channel");
        return false;
    }
    m_lock = new QLockFile(name + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over.
    if (!m_lock->tryLock(0)) {
        m_running = true;
        return true;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would make listen fail. It may be removed only with the lock
    // in hand, or a running instance would lose its socket.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        qWarning("WARNING: single-instance channel %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &MyApp::acceptConnection);
    return false;
}

void MyApp::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            qWarning("WARNING: a connection to the single-instance channel from another user is refused");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        // Data may have arrived before readyRead was connected, and no further signal need come
        // for it.
        readMessage(socket);
    }
}

void MyApp::readMessage(QLocalSocket *socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    it->append(socket->readAll());
    if (it->size() < 4)
        return;
    quint32 length = 0;
    QDataStream(*it) >> length;
    if (length > quint32(kMaxMessageBytes)) {
        qWarning("WARNING: a message of %u bytes from a later start is refused", length);
        // The entry goes before abort, because the disconnected handler also removes from
        // m_pending and could leave the iterator dangling.
        m_pending.erase(it);
        socket->abort();
        return;
    }
    // The limit checked above keeps 4 + length within int. A text of 10 bytes is complete at 14.
    if (it->size() < int(4 + length))
        return;
    const QString message = QString::fromUtf8(it->constData() + 4, int(length));
    m_pending.erase(it);
    // Confirmed before the signal, so the sender does not have to wait for the slots connected to
    // it.
    socket->write(&kAck, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool MyApp::sendMessage(const QString &message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // One budget covers all the waits: of 1000 ms with 300 used by connecting, 700 remain.
    // Stopping at 0 matters because Qt takes -1 as a wait without end.
    auto left = [&] { return std::max(0, timeoutMs - int(timer.elapsed())); };
    const QString name = channelName(m_id);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(left()))
        return false;
    // The command line may hold a password: only to this user's instance.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        qWarning("WARNING: the single-instance channel belongs to another user; nothing was handed over");
        socket.abort();
        return false;
    }
    socket.write(frame(message));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(left()))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(left()))
            return false;
    }
    char ack = 0;
    return socket.read(&ack, 1) == 1 && ack == kAck;
}
