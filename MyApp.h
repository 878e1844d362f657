#pragma once
// The single-instance application: one instance per user and application
// id. A later start finds the first one through a lock file and hands it a
// message over a local socket that only this user can open.

#include <QApplication>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QLockFile;

class MyApp : public QApplication
{
    Q_OBJECT
public:
    MyApp(const QString &id, int &argc, char **argv);
    ~MyApp() override;

    // True when another instance of this user and id holds the lock. The
    // first call decides: an instance that gets the lock starts listening.
    bool isRunning();
    // Hands `message` to the running instance; false when it was not
    // confirmed within timeoutMs.
    bool sendMessage(const QString &message, int timeoutMs);

    // The arguments a restarted process receives, and whether to restart
    // once the event loop has ended.
    QStringList restartList;
    bool restartFlag = false;

    // Name of the local socket and base of the lock file for an id.
    static QString channelName(const QString &id);

    // Longest message accepted from a later start.
    static constexpr int kMaxMessageBytes = 1 << 20;

signals:
    // A message from a later start (GUI thread).
    void messageReceived(const QString &message);

private:
    void acceptConnection();
    void readMessage(QLocalSocket *socket);

    QString m_id;
    QLockFile *m_lock = nullptr;
    QLocalServer *m_server = nullptr;
    bool m_decided = false;
    bool m_running = false;
    QHash<QLocalSocket *, QByteArray> m_pending; // partial messages by connection
};

// The application object of the process (null before start-up made it).
extern MyApp *app;
