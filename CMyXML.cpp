/*
 * Sends one request to the directory server and turns the answer into what the user sees. The
 * constructor starts the GET, and its finished signal leads to data(), which parses the answer
 * into m_handler. Before a front exists the answer decides the login: connect, retry or show a
 * pop-up. With a front it can only refresh the window title and buddy request, or announce the end
 * of the session. Each object serves one request, so what must outlast it is kept in a file-wide
 * flag.
 */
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

// Nobody keeps the pointer: the object lives until data() has handled the reply and calls
// deleteLater.
void CMyXML::send(const QString &request)
{
    new CMyXML(request); // sends itself, handles its reply and goes
}

CMyXML::CMyXML(QString request)
{
    // Without a settings object the request still goes out, to the default URL, but nothing
    // answers a proxy that asks for a login.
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
    // The manager and the reply both report SSL errors, and both connections end in the same
    // logging slot. qOverload picks the overload that fits each signal.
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

// Sets the title by moderator level: below 0 viewer only, 4 and above moderator, 0 to 3 the plain
// name. Then it offers a buddy request that came with the answer. The result is true on every path
// here; being virtual, an override returning false would keep handleLoginPhase from connecting.
bool CMyXML::checkVersion()
{
    if (IShellViews *views = shellViews()) {
        QString title = tr("Brevonix");
        if (moderator < 0)
            title = tr("Brevonix - Viewer only");
        else if (moderator >= 4)
            title = tr("Brevonix - Moderator");
        views->setWindowTitle(title);
        if (!m_handler.buddyRequest.isEmpty())
            views->showPopUpBuddyAdd(m_handler.buddyEmail, m_handler.buddyName, m_handler.buddyCompany,
                                     m_handler.buddyCountry);
    }
    return true;
}

namespace {
// "PopUp.qml" pop-ups that end the program; `linkText` offers the login view instead.
void quittingPopUp(IShellViews *views, const QString &caption, const QString &body,
                   const QString &linkText = QString())
{
    if (linkText.isEmpty()) {
        views->showFatalPopUp(caption, body);
        return;
    }
    views->showView(QStringLiteral("PopUp.qml"), {{QStringLiteral("caption"), caption},
                                                  {QStringLiteral("body"), body},
                                                  {QStringLiteral("doQuit"), true},
                                                  {QStringLiteral("linkText"), linkText},
                                                  {QStringLiteral("linkedView"), QStringLiteral("PopUpLogin.qml")}});
}
} // namespace

void CMyXML::handleLoginPhase()
{
    const int last = m_handler.currentCode;
    MySettings *s = mySettings();
    IShellViews *views = shellViews();
    // Any code but -1 and kUnknown counts as a successful login. The address the directory
    // returned is then stored and becomes part of the conference name, as "name/address".
    if (last != -1 && last != StructureParser::kUnknown) {
        if (s)
            s->setUserMail(m_handler.email);
        const QString conferenceName = m_handler.name + QLatin1Char('/') + m_handler.email;
        if (checkVersion() && views)
            views->connectToServer(conferenceName);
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
    if (!views)
        return;
    switch (error) {
    case -1:
        MyPlaySound(QStringLiteral("hand.wav"));
        quittingPopUp(views, tr("Login failed"), tr("Can't communicate with the database.\nAre you connected to the Internet?"),
                      tr("Please click here to check the database URL."));
        break;
    case 3:
    case 5:
        MyPlaySound(QStringLiteral("hand.wav"));
        views->showView(QStringLiteral("PopUpLogin.qml"), {{QStringLiteral("showRegister"), true}});
        views->showPopUp(tr("Please check your user configuration."), QString(), tr("Login failed"), {});
        break;
    case 10:
    case 12:
        MyPlaySound(QStringLiteral("hand.wav"));
        // The same codes have two readings: after a registration in this run the new account is
        // expected to be inactive, so the user sees the "created" view instead of a failure that
        // quits.
        if (g_accountCreated) {
            views->showView(QStringLiteral("PopUpAccountCreated.qml"), {});
        } else {
            quittingPopUp(views, tr("Login failed"), tr("Perhaps your account isn't active."),
                          tr("Please click here to check your user configuration."));
        }
        break;
    case 14:
        MyPlaySound(QStringLiteral("hand.wav"));
        quittingPopUp(views, tr("Login failed"),
                      tr("You are logged in already.\nTry to close the old session or\nwait a few minutes and start again."));
        break;
    case 15:
        MyPlaySound(QStringLiteral("hand.wav"));
        // The stored login is cleared before the form opens, since the address was refused as
        // already taken.
        if (s)
            s->setUserLogin(QString());
        views->showView(QStringLiteral("PopUpCreateAccount.qml"), {});
        views->showPopUp(tr("Email already exist. Please change it."), QString(), tr("Create failed"), {});
        break;
    case 16:
        MyPlaySound(QStringLiteral("hand.wav"));
        // The login that follows runs in another CMyXML object, so a member could not carry this
        // mark to it.
        g_accountCreated = true;
        views->showView(QStringLiteral("PopUpAccountCreated.qml"), {});
        break;
    default:
        break;
    }
}

// Handles answers during a session. Code 0 needs no action. Of the errors only 5, 10 and 12 end
// the program; others, such as -1 for no contact, are passed over so that a short network failure
// does not close a running session.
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
            // Marked as closing before the pop-up appears, so that later answers stop at the check
            // at the top.
            if (g_frontState)
                g_frontState->setIsClosing(true);
            MyPlaySound(QStringLiteral("hand.wav"));
            if (IShellViews *views = shellViews())
                quittingPopUp(views, tr("Login failed"), tr("Perhaps our account was deleted.\nBrevonix will be closed."));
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
    // Both deletions are deferred because this slot runs inside a signal of m_manager, which is a
    // child of this object.
    reply->deleteLater();
    deleteLater();
}
