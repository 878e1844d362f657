#include "MyApp.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

MyApp *app = nullptr;

namespace {
// A message is its UTF-8 length as 4 bytes (big-endian), then the text; the
// receiver confirms with one byte.
constexpr char kAck = 'A';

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
    if (m_server)
        m_server->close();
    delete m_lock;
}

QString MyApp::channelName(const QString &id)
{
    return id + QStringLiteral("-") + QString::number(uint(getuid()));
}

bool MyApp::isRunning()
{
    if (m_decided)
        return m_running;
    m_decided = true;
    const QString name = channelName(m_id);
    m_lock = new QLockFile(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // A lock left by a process that died is taken over.
    if (!m_lock->tryLock(0)) {
        m_running = true;
        return true;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!m_server->listen(name))
        qWarning("WARNING: single-instance channel %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, &MyApp::acceptConnection);
    return false;
}

void MyApp::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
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
        m_pending.erase(it);
        socket->abort();
        return;
    }
    if (it->size() < int(4 + length))
        return;
    const QString message = QString::fromUtf8(it->constData() + 4, int(length));
    m_pending.erase(it);
    socket->write(&kAck, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(message);
}

bool MyApp::sendMessage(const QString &message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    auto left = [&] { return std::max(0, timeoutMs - int(timer.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(channelName(m_id));
    if (!socket.waitForConnected(left()))
        return false;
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
