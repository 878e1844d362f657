#pragma once
// A local HTTP peer for tests: keeps the request line of each request and
// answers it with a 200 carrying `body`, closing the connection, or leaves it
// unanswered while `answers` is false.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

class HttpResponder : public QTcpServer
{
public:
    HttpResponder()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    const QByteArray head = s->readAll();
                    requests << QString::fromLatin1(head.left(head.indexOf("\r\n")));
                    if (!answers)
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                             "Content-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
    }

    // `path` on this peer, e.g. "/dir/".
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()) + path;
    }

    QByteArray body;
    bool answers = true;
    QStringList requests;
};
