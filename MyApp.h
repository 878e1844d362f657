#pragma once
// The single-instance application: one instance per user and application
// id. A later start finds the first one through a lock file and hands it a
// message over a local socket. Both live in a folder only this user can
// enter (the runtime folder), and each end checks that the other runs as the
// same user before anything is sent or taken.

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
    // At the end of the run: the channel's socket and lock file go, so
    // nothing is left in the runtime folder.
    void releaseChannel();

    // The arguments a restarted process receives, and whether to restart
    // once the event loop has ended.
    QStringList restartList;
    bool restartFlag = false;

    // The folder of the lock file and the socket: XDG_RUNTIME_DIR when it is
    // the user's own and closed to others, else a folder of the user's own
    // in the temporary folder (made 0700). Empty when neither is safe: the
    // instance then runs without the channel.
    static QString channelFolder();
    // Path of the local socket for an id (empty without a safe folder); the
    // lock file is the same path with ".lock".
    static QString channelName(const QString &id);
    // Whether the far end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr socketDescriptor);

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
