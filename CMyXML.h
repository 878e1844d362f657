#pragma once
// One request to the directory server: an HTTPS GET of the "Database Url"
// setting followed by an operation file and its query, answered by a flat XML
// document. The object sends at construction, handles its own reply and
// deletes itself.

#include "StructureParser.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class CMyXML : public QObject
{
    Q_OBJECT
public:
    using Params = QList<QPair<QString, QString>>;

    // `request` is the operation file, "?" and the query (see query()).
    explicit CMyXML(QString request);

    // "<operation>?key=value&..." with every value percent-encoded as a
    // query component; keys are plain ASCII.
    static QString query(const QString &operation, const Params &params);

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
