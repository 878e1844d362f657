#pragma once
// One request to the directory server: an HTTPS GET of the "Database Url"
// setting followed by an operation file and its query, answered by a flat XML
// document. The object sends at construction, handles its own reply and
// deletes itself.

#include "StructureParser.h"

#include <QList>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class CMyXML : public QObject
{
    Q_OBJECT
public:
    // `request` is the operation file, "?" and the query (directoryRequestText).
    explicit CMyXML(QString request);

    // Sends `request` through a new one-shot object: the directory requests'
    // sender that start-up installs (setDirectorySender).
    static void send(const QString &request);

    // Forgets the "account created" mark of this process run (tests).
    static void resetAccountCreated();

public slots:
    virtual void data(QNetworkReply *reply);
    virtual bool checkVersion();
    virtual void slotSSL(QNetworkReply *reply, const QList<QSslError> &errors);
    virtual void slotSSL(const QList<QSslError> &errors);

private:
    void handleLoginPhase();
    void handleConnected();

    StructureParser m_handler;
    QNetworkReply *m_reply = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
};
