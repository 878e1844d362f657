#include "CMyXML.h"

#include "Helper.h"
#include "MySettings.h"
#include "ProxySetup.h"
#include "ShellValues.h"
#include "ShellViews.h"
#include "engine/Ckorvan.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace {
constexpr int kHiddenRetryMs = 2000;
// Set by a registration reply; an inactive account is then the new one.
bool g_accountCreated = false;
} // namespace

void CMyXML::resetAccountCreated()
{
    g_accountCreated = false;
}

QString CMyXML::query(const QString &operation, const Params &params)
{
    QString text = operation + QLatin1Char('?');
    for (int i = 0; i < params.size(); ++i) {
        if (i)
            text += QLatin1Char('&');
        text += params[i].first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(params[i].second));
    }
    return text;
}

CMyXML::CMyXML(QString request)
{
    MySettings *s = mySettings();
    const QString base = s ? s->databaseURL() : defaultDatabaseUrl();
    const QUrl url(base + request, QUrl::TolerantMode);
    QNetworkRequest netRequest(url);

    m_manager = new QNetworkAccessManager(this);
    useProcessProxy(m_manager);
    if (s)
        connect(m_manager, &QNetworkAccessManager::proxyAuthenticationRequired, s, &MySettings::proxyAuthentication);
    connect(m_manager, &QNetworkAccessManager::finished, this, &CMyXML::data);
    connect(m_manager, &QNetworkAccessManager::sslErrors, this,
            qOverload<QNetworkReply *, const QList<QSslError> &>(&CMyXML::slotSSL));
    m_reply = m_manager->get(netRequest);
    connect(m_reply, &QNetworkReply::sslErrors, this, qOverload<const QList<QSslError> &>(&CMyXML::slotSSL));
}

void CMyXML::slotSSL(QNetworkReply *, const QList<QSslError> &errors)
{
    slotSSL(errors);
}

void CMyXML::slotSSL(const QList<QSslError> &errors)
{
    // Logged and never ignored: the request fails and counts as no contact.
    qDebug() << "slotSSL" << " WARNING: SSL-Error " << errors;
}

bool CMyXML::checkVersion()
{
    if (g_views) {
        QString title = tr("Brevonix");
        if (moderator < 0)
            title = tr("Brevonix - Viewer only");
        else if (moderator >= 4)
            title = tr("Brevonix - Moderator");
        g_views->setWindowTitle(title);
        if (!m_handler.buddyRequest.isEmpty())
            g_views->showPopUpBuddyAdd(m_handler.buddyEmail, m_handler.buddyName, m_handler.buddyCompany,
                                       m_handler.buddyCountry);
    }
    return true;
}

namespace {
// "PopUp.qml" pop-ups that end the program; `linkText` offers the login view instead.
void quittingPopUp(const QString &caption, const QString &body, const QString &linkText = QString())
{
    QVariantMap params = {{QStringLiteral("caption"), caption},
                          {QStringLiteral("body"), body},
                          {QStringLiteral("doQuit"), true}};
    if (!linkText.isEmpty()) {
        params.insert(QStringLiteral("linkText"), linkText);
        params.insert(QStringLiteral("linkedView"), QStringLiteral("PopUpLogin.qml"));
    }
    g_views->showView(QStringLiteral("PopUp.qml"), params);
}
} // namespace

void CMyXML::handleLoginPhase()
{
    const int last = m_handler.currentCode;
    MySettings *s = mySettings();
    if (last != -1 && last != StructureParser::kUnknown) {
        if (s)
            s->setUserMail(m_handler.email);
        const QString conferenceName = m_handler.name + QLatin1Char('/') + m_handler.email;
        if (checkVersion() && g_views)
            g_views->connectToServer(conferenceName);
        return;
    }
    const int error = m_handler.errorCode;
    if (error == -1 && mini) {
        // Started hidden, perhaps before the network is up: try again, after
        // a pause so an unreachable directory does not spin the loop.
        if (s)
            QTimer::singleShot(kHiddenRetryMs, s, &MySettings::startLogin);
        return;
    }
    if (!g_views)
        return;
    switch (error) {
    case -1:
        MyPlaySound(QStringLiteral("hand.wav"));
        quittingPopUp(tr("Login failed"), tr("Can't communicate with the database.\nAre you connected to the Internet?"),
                      tr("Please click here to check the database URL."));
        break;
    case 3:
    case 5:
        MyPlaySound(QStringLiteral("hand.wav"));
        g_views->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), true}});
        g_views->showPopUp(tr("Please check your user configuration."), QString(), tr("Login failed"), {});
        break;
    case 10:
    case 12:
        MyPlaySound(QStringLiteral("hand.wav"));
        if (g_accountCreated) {
            g_views->showView(QStringLiteral("PopUpAccountCreated.qml"), {});
        } else {
            quittingPopUp(tr("Login failed"), tr("Perhaps your account isn't active."),
                          tr("Please click here to check your user configuration."));
        }
        break;
    case 14:
        MyPlaySound(QStringLiteral("hand.wav"));
        quittingPopUp(tr("Login failed"),
                      tr("You are logged in already.\nTry to close the old session or\nwait a few minutes and start again."));
        break;
    case 15:
        MyPlaySound(QStringLiteral("hand.wav"));
        if (s)
            s->setUserLogin(QString());
        g_views->showView(QStringLiteral("PopUpCreateAccount.qml"), {});
        g_views->showPopUp(tr("Email already exist. Please change it."), QString(), tr("Create failed"), {});
        break;
    case 16:
        MyPlaySound(QStringLiteral("hand.wav"));
        g_accountCreated = true;
        g_views->showView(QStringLiteral("PopUpAccountCreated.qml"), {});
        break;
    default:
        break;
    }
}

void CMyXML::handleConnected()
{
    if (frontClosing())
        return;
    const int last = m_handler.currentCode;
    if (last == 0)
        return;
    if (last == -1) {
        const int error = m_handler.errorCode;
        if (error == 5 || error == 10 || error == 12) {
            if (g_frontState)
                g_frontState->setIsClosing(true);
            MyPlaySound(QStringLiteral("hand.wav"));
            if (g_views)
                quittingPopUp(tr("Login failed"), tr("Perhaps our account was deleted.\nBrevonix will be closed."));
        }
        return;
    }
    checkVersion();
}

void CMyXML::data(QNetworkReply *reply)
{
    m_handler.parse(reply->readAll());
    if (!frontExists())
        handleLoginPhase();
    else
        handleConnected();
    reply->deleteLater();
    deleteLater();
}
