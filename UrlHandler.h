#pragma once
// Turns links into calls: links in the program's schemes name the callee,
// web call links are looked up at the directory's JSON interface first. The
// call goes out at once, after the front has connected, in a session without
// directory login, or after a restart for another conference server.
// GUI thread only.

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UrlHandler : public QObject
{
    Q_OBJECT
public:
    // Longest look-up reply read; a longer one is refused as invalid.
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;
    static constexpr int kLookupTimeoutMs = 30000;

    explicit UrlHandler(QObject *parent = nullptr);
    ~UrlHandler() override;

    void resolveEncrypted(const QString &key, const QUrl &link, const QUrl &base, bool withP);
    // The look-up URL for a key (exposed for tests).
    static QUrl lookupUrl(const QString &key, const QUrl &base, bool withP);

    QString pendingTarget() const { return m_pendingTarget; }
    void clearPendingCall()
    {
        m_pendingTarget.clear();
        m_pendingFlag = false;
    }
    void setLookupTimeoutMs(int ms) { m_timeoutMs = ms; }
    // The conference state's lock rule: its tens digit is not 0.
    static bool isLockedState(qint64 state);

public slots:
    void process(QUrl url);
    void resolveEncryptedFinished(QNetworkReply *reply);
    void handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);
    void startCallTo(QString nameMail, bool bypassContactList);
    void connectedToServer();
    void popUpAccepted();
    void popUpRejected();

private:
    QNetworkAccessManager *m_network = nullptr;
    QString m_pendingTarget;
    bool m_pendingFlag = false;
    int m_timeoutMs = kLookupTimeoutMs;
};

// The link handler (null before start-up created it).
extern UrlHandler *g_url_handler;
