/*
 * Takes links from the desktop and turns them into a call target of the form "name/email". Links
 * in the calling schemes go straight to startCallTo, while web call links are first looked up over
 * the network and continue in resolveEncryptedFinished when the reply arrives. If no front exists
 * yet, the target waits in a single pending slot until connectedToServer picks it up. When the
 * callee is on another server, the handler either connects there first or, if a session is already
 * running, offers a restart that carries the original link along.
 */
#include "UrlHandler.h"

#include "CMyKorvan.h"
#include "MyApp.h"
#include "MySettings.h"
#include "ProxySetup.h"
#include "QMLManager.h"
#include "ShellValues.h"
#include "StructureParser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>

UrlHandler *g_url_handler = nullptr;

namespace {

constexpr int kUslMaxBytes = 2549;
// The link and the key form travel with the request, so the finished handler reads them from its
// own reply and look-ups that overlap do not mix.
const QNetworkRequest::Attribute kLinkAttribute = QNetworkRequest::User;
const QNetworkRequest::Attribute kWithPAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
const char kSessionFile[] = "users/api/getusersession.php";
const char kSessionInfoFile[] = "users/api/getusersessioninfo.php";
const char *const kSchemes[] = {"callme", "callto", "confto", "brevonix", "brevonix-http", "brevonix-https"};

QString ownConferenceName()
{
    MySettings *s = mySettings();
    return s ? s->nameMail() : QString();
}

QString decoded(const QString &text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// The body is rich text: what a link or its look-up brought is escaped by
// the callers.
void popUp(const QString &text, const QString &title, const QVariantMap &params = {})
{
    if (QMLManager *manager = qmlManager())
        manager->showPopUp(text, QString(), title, params);
}

// A JSON value that must be a text.
bool readText(const QJsonValue &v, QString *out)
{
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

// A conference state: a whole number, also when sent as a text.
bool readState(const QJsonValue &v, qint64 *out)
{
    // A fraction is refused, so 3.5 fails while 12 and the text "12" both give 12.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d != double(qint64(d)) || d > 1e15 || d < -1e15)
            return false;
        *out = qint64(d);
        return true;
    }
    bool ok = false;
    if (v.isString())
        *out = v.toString().toLongLong(&ok);
    return ok;
}

} // namespace

UrlHandler::UrlHandler(QObject *parent) : QObject(parent)
{
    for (const char *scheme : kSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "process");
}

UrlHandler::~UrlHandler()
{
    // Removes the same schemes the constructor registered, so the desktop services keep no pointer
    // to a deleted handler.
    for (const char *scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    // The network manager is created without a parent, so it is deleted by hand.
    delete m_network;
    if (g_url_handler == this)
        g_url_handler = nullptr;
}

bool UrlHandler::isLockedState(qint64 state)
{
    // 112 leaves 12 and is locked, 105 leaves 5 and is not; -110 leaves -10, which is why both
    // signs are tested.
    const qint64 rest = state % 100; // sign of the dividend
    return rest >= 10 || rest <= -10;
}

// Built from the flags type: Qt's operator| for a formatting and a component
// option passes the component value through the formatting enum, a value
// that enum cannot hold.
static const QUrl::FormattingOptions withoutScheme = QUrl::FormattingOptions(QUrl::RemoveScheme) | QUrl::FullyEncoded;

void UrlHandler::process(QUrl url)
{
    if (url.scheme() == QLatin1String("file")) {
        QString text = url.toString(withoutScheme);
        if (text.contains(QLatin1String(":/")) && !text.contains(QLatin1String("://")))
            text.replace(QLatin1String(":/"), QLatin1String("://"));
        url = QUrl(decoded(text));
    }
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("brevonix-http")
        || scheme == QLatin1String("brevonix-https")) {
        const QString query = url.query(QUrl::FullyDecoded);
        if (url.path(QUrl::FullyEncoded).contains(QLatin1String("/call.php")) && url.hasQuery()
            && query.size() > 10) {
            // Drops the two-character prefix such as "p=". The length test above guarantees a key
            // of at least 9 characters.
            const QString key = query.mid(2);
            // Rebuilds the directory's base from the link: a path of "/brevonix/call.php" is cut
            // away entirely and "/brevonix/" is put back with its closing slash.
            QString baseText = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
            baseText.remove(QLatin1String("call.php"));
            baseText.remove(QLatin1String("/brevonix/"));
            baseText += QLatin1String("/brevonix/");
            QUrl base(baseText);
            // The program's own web schemes only wrap the real one: "brevonix-https" becomes
            // "https" before the request is made.
            if (base.scheme().startsWith(QLatin1String("brevonix-")))
                base.setScheme(base.scheme().mid(int(sizeof("brevonix-") - 1)));
            resolveEncrypted(key, url, base, query.startsWith(QLatin1String("p=")));
        } else {
            qDebug() << "process" << "()" << " WARNING: Unknown http(s)-URL. Ignoring.";
        }
        return;
    }
    if (scheme == QLatin1String("callto") || scheme == QLatin1String("confto") || scheme == QLatin1String("callme")
        || scheme == QLatin1String("brevonix")) {
        // The query names the callee when there is one; otherwise everything after the scheme
        // does.
        QString target = url.query(QUrl::FullyDecoded);
        if (target.isEmpty())
            target = decoded(url.toString(withoutScheme));
        startCallTo(target, false);
    }
}

QUrl UrlHandler::lookupUrl(const QString &key, const QUrl &base, bool withP)
{
    QUrl url;
    // Without a base the configured directory is asked, or the default one when there are no
    // settings. This branch uses the session file whatever withP says.
    if (base.isEmpty()) {
        MySettings *s = mySettings();
        url = QUrl((s ? s->databaseURL() : defaultDatabaseUrl()) + QLatin1String(kSessionFile));
    } else {
        url = base;
        QString path = url.path();
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        url.setPath(path + QLatin1String(withP ? kSessionInfoFile : kSessionFile));
    }
    // Requests to the default directory's host are moved to https whenever the SSL library is
    // available, even if the link said http.
    if (url.host() == QUrl(defaultDatabaseUrl()).host() && QSslSocket::supportsSsl())
        url.setScheme(QStringLiteral("https"));
    // The key is one value: characters such as "&" cannot add parameters.
    url.setQuery(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(key)), QUrl::StrictMode);
    return url;
}

void UrlHandler::resolveEncrypted(const QString &key, const QUrl &link, const QUrl &base, bool withP)
{
    // Created on the first look-up and kept, so the signals are connected only once.
    if (!m_network) {
        m_network = new QNetworkAccessManager;
        useProcessProxy(m_network);
        connect(m_network, &QNetworkAccessManager::finished, this, &UrlHandler::resolveEncryptedFinished);
        connect(m_network, &QNetworkAccessManager::sslErrors, this, &UrlHandler::handleSslErrors);
        if (MySettings *s = mySettings())
            connect(m_network, &QNetworkAccessManager::proxyAuthenticationRequired, s,
                    &MySettings::proxyAuthentication);
    }
    QNetworkRequest request(lookupUrl(key, base, withP));
    request.setAttribute(kLinkAttribute, link);
    request.setAttribute(kWithPAttribute, withP);
    if (QMLManager *manager = qmlManager()) {
        // With no m_korvan yet, the session is marked as light before the look-up starts.
        if (!m_korvan)
            manager->setIsLight(true);
        manager->showStatus(tr("resolving URL..."));
    }
    QNetworkReply *reply = m_network->get(request);
    // The reply is the timer's context, so the lambda does not run once the reply is deleted. An
    // abort ends in the finished handler as OperationCanceledError, which shows the time-out
    // message.
    QTimer::singleShot(m_timeoutMs, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

void UrlHandler::resolveEncryptedFinished(QNetworkReply *reply)
{
    // Scheduled first because the function has many early returns; deletion waits for the event
    // loop, so the reply stays usable below.
    reply->deleteLater();
    QString failure;
    const bool withP = reply->request().attribute(kWithPAttribute).toBool();
    QString email, name;
    QByteArray usl;
    qint64 state = 0;
    if (reply->error() != QNetworkReply::NoError) {
        failure = QStringLiteral("Network error: ") + reply->errorString();
    } else {
        // One byte more than the limit is read, which tells a reply of exactly 64 KiB from a
        // longer one.
        const QByteArray body = reply->read(kMaxReplyBytes + 1);
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        const QJsonObject obj = doc.object();
        // Tested before the parse error, since a reply cut off at the limit would usually fail as
        // JSON too and hide the real reason.
        if (body.size() > kMaxReplyBytes) {
            failure = QStringLiteral("Data-Error: reply too long");
        } else if (parseError.error != QJsonParseError::NoError) {
            failure = QStringLiteral("JSON-Error: ") + parseError.errorString();
        } else if (!doc.isObject()) {
            failure = QStringLiteral("JSON-Error: not an object");
        } else if (obj.contains(QLatin1String("error"))) {
            const QString error = obj.value(QLatin1String("error")).toString();
            QVariantMap quit{{QStringLiteral("doQuit"), true}};
            // The same error word means "not online" for a "p=" link and "not found" for the other
            // kind. These known answers return at once with a pop-up that quits the program.
            if (error == QLatin1String("NO_SESSION") && withP) {
                popUp(tr("The user whom this link belongs to is currently not online.\nPlease try again later."),
                      tr("User not online"), quit);
                return;
            }
            if (error == QLatin1String("NO_SESSION")) {
                popUp(tr("The user whom this link belongs to could not be found."), tr("ERROR: User not found"), quit);
                return;
            }
            if (error == QLatin1String("BAD_SQL")) {
                popUp(tr("The opened link is invalid."), tr("ERROR: Invalid link"), quit);
                return;
            }
            // An empty failure text means success further down, so an error without text must get
            // one here.
            failure = error.isEmpty() ? QStringLiteral("Data-Error: empty error") : error;
        } else {
            QString uslText;
            bool ok;
            if (withP) {
                // The "p=" form answers with an array of exactly five values: email, name, one
                // that is not read, state and server address.
                const QJsonArray data = obj.value(QLatin1String("data")).toArray();
                ok = data.size() == 5 && readText(data[0], &email) && readText(data[1], &name)
                     && readState(data[3], &state) && readText(data[4], &uslText);
            } else {
                // The plain form answers with named fields. Only "usl" may be absent, which leaves
                // the address empty and the current server in use; if present, it must be a text.
                const QJsonValue u = obj.value(QLatin1String("usl"));
                ok = readText(obj.value(QLatin1String("email")), &email)
                     && readText(obj.value(QLatin1String("name")), &name)
                     && readState(obj.value(QLatin1String("inkonf")), &state)
                     && (u.isUndefined() || readText(u, &uslText));
            }
            if (!ok)
                failure = QStringLiteral("Data-Error: missing field");
            usl = uslText.toUtf8();
        }
    }
    if (!failure.isEmpty()) {
        qDebug() << "resolveEncryptedFinished" << "()" << failure;
        // NoError here means the transfer worked but the content was refused, so the message
        // blames the reply and not the connection.
        switch (reply->error()) {
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            popUp(tr("Database lookup timed out.") + QLatin1Char('\n') + tr("Are you connected to the internet?"),
                  tr("ERROR: Database timeout"));
            break;
        case QNetworkReply::NoError:
            popUp(tr("Received an invalid reply from the database."), tr("ERROR: Database error"));
            break;
        // No pop-up here, because handleSslErrors shows one with the details of the SSL errors.
        case QNetworkReply::SslHandshakeFailedError:
            break;
        default:
            popUp(tr("Database communication failed:") + QLatin1Char('\n') + reply->errorString().toHtmlEscaped()
                      + QStringLiteral("\n\n")
                      + tr("Are you connected to the internet?"),
                  tr("ERROR: Database communication failed"));
            break;
        }
        return;
    }
    // Both values come percent-encoded and are decoded before they are shown or joined into the
    // target.
    email = decoded(email);
    name = decoded(name);
    // Checked before the server comparison, so nobody is asked to restart for a conference that
    // cannot be joined now.
    if (isLockedState(state)) {
        popUp(tr("%1 is currently in a locked conference.\nPlease try again later.").arg(name.toHtmlEscaped()),
              tr("Conference locked"));
        return;
    }
    const QString target = name + QLatin1Char('/') + email;
    // Only a non-empty address that differs from the current one needs a change of server;
    // otherwise the call starts directly.
    if (!usl.isEmpty() && usl != uslAddress().toUtf8()) {
        if (m_korvan) {
            if (app) {
                // Stores the original link, not the resolved target, so it can be looked up afresh
                // after the restart. It is added before the user answers; popUpRejected empties
                // the list again.
                app->restartList << QStringLiteral("-c")
                                 << reply->request().attribute(kLinkAttribute).toUrl().toString();
            }
            QVariantMap params;
            params.insert(QStringLiteral("allowCancel"), true);
            params.insert(QStringLiteral("buttonText1"), tr("Restart"));
            params.insert(QStringLiteral("buttonText2"), tr("Cancel"));
            params.insert(QStringLiteral("callbackObject"), QVariant::fromValue<QObject *>(this));
            popUp(tr("Brevonix needs to be restarted because\n%1 is connected to a different server.")
                      .arg(name.toHtmlEscaped()),
                  tr("Restart Required"), params);
            return;
        }
        setUslAddress(cutUtf8(QString::fromUtf8(usl), kUslMaxBytes));
        // Set before connecting, because connectedToServer does nothing when no target is waiting.
        m_pendingTarget = target;
        m_pendingFlag = true;
        if (QMLManager *manager = qmlManager())
            manager->connectToServer(ownConferenceName());
        return;
    }
    startCallTo(target, true);
}

void UrlHandler::handleSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    (void)reply;
    // Only reports: the errors are not ignored, so Qt lets the request fail and the finished
    // handler still runs.
    qDebug() << "handleSslErrors" << "()" << errors;
    QString text = tr("Encrypted communication to the database failed:") + QLatin1Char('\n');
    for (const QSslError &e : errors)
        text += QStringLiteral("\n- ") + e.errorString().toHtmlEscaped();
    popUp(text, tr("ERROR: SSL-Communication failed"));
}

void UrlHandler::startCallTo(QString nameMail, bool bypassContactList)
{
    if (nameMail.isEmpty())
        return;
    qDebug() << "CALLTO: " << nameMail << (bypassContactList ? "true" : "false");
    // The empty target was ruled out above, so an own name that is empty for lack of settings
    // cannot match here.
    if (nameMail == ownConferenceName()) {
        popUp(tr("Call to %1 not possible.\nCan't call myself :)").arg(nameMail.toHtmlEscaped()),
              tr("Can't call myself"));
        return;
    }
    if (QMLManager *manager = qmlManager())
        manager->restoreWindow();
    if (CMyKorvan *f = QMLManager::front()) {
        // The target is allowed before the call is created, so the front knows it by the time
        // create_call runs.
        f->setAllowedLightTarget(nameMail);
        f->create_call(nameMail, true);
        return;
    }
    // No front yet, so the call waits for connectedToServer. There is one slot, and a newer link
    // replaces an older one.
    m_pendingTarget = nameMail;
    m_pendingFlag = bypassContactList;
}

void UrlHandler::connectedToServer()
{
    if (m_pendingTarget.isEmpty())
        return;
    // Copied and cleared before the call, because startCallTo may store the target again when
    // there is still no front; clearing afterwards would lose it.
    const QString target = m_pendingTarget;
    const bool flag = m_pendingFlag;
    m_pendingTarget.clear();
    m_pendingFlag = false;
    startCallTo(target, flag);
}

void UrlHandler::popUpAccepted()
{
    // The flag is set before quitting, so it is in place when the event loop ends.
    if (app)
        app->restartFlag = true;
    QCoreApplication::quit();
}

void UrlHandler::popUpRejected()
{
    // Drops the arguments stored for the declined restart, so a later one does not carry this
    // link.
    if (app)
        app->restartList.clear();
}
