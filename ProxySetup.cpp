/*
 * Sets up the process-wide network defaults from the settings and asks for proxy credentials.
 * init_proxy_and_ssl first fills the global proxy, then builds one TLS configuration step by step
 * (authorities, client certificate, ciphers) and installs it as the default at the end. Problems
 * with the TLS files do not stop the set-up; they are logged and collected in g_tlsError, which
 * tlsSetupError hands out.
 */
#include "ProxySetup.h"

#include "MySettings.h"
#include "ProxyAuthDialog.h"
#include "ShellValues.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrl>

QNetworkProxy proxy;

bool useProcessProxy(QNetworkAccessManager *manager)
{
    // A proxy without a host (no proxy configured) would refuse every request.
    if (proxy.hostName().isEmpty())
        return false;
    manager->setProxy(proxy);
    return true;
}

namespace {

// Problems of the latest set-up; empty means none. Several are joined, as in "first; second".
QString g_tlsError;

// Writes the answer back only after OK, so a cancelled dialog leaves the caller's user name and
// password as they were.
bool askWithDialog(const QString &site, QString *user, QString *password)
{
    ProxyAuthDialog dialog;
    dialog.userEdit->setText(*user);
    dialog.passwordEdit->setText(*password);
    dialog.siteDescription->setText(site);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *user = dialog.userEdit->text();
    *password = dialog.passwordEdit->text();
    return true;
}

// Never empty: setProxyCredentialsAsker puts the dialog back when given an empty function, so
// askProxyCredentials can call it unchecked.
ProxyCredentialsAsker g_asker = askWithDialog;

void noteTlsError(const QString &what)
{
    if (!g_tlsError.isEmpty())
        g_tlsError += QLatin1String("; ");
    g_tlsError += what;
    qWarning().noquote() << "WARNING:" << what;
}

void setUpProxy(MySettings *s)
{
    if (s->useIEProxy()) {
        // The system may choose a proxy by destination, so it is asked about the program's own
        // login address. Only its first offer is used.
        const QNetworkProxyQuery query(QUrl(s->databaseURL() + QStringLiteral("data_login.php")),
                                       QNetworkProxyQuery::UrlRequest);
        QList<QNetworkProxy> offered = QNetworkProxyFactory::systemProxyForQuery(query);
        // The system answers "no proxy" with one entry of that type.
        if (!offered.isEmpty() && offered.first().type() == QNetworkProxy::NoProxy)
            offered.clear();
        if (offered.isEmpty()) {
            // A direct connection clears the stored address as well, and the empty host name makes
            // useProcessProxy return false.
            s->setProxyAddr(QString());
            s->setProxyPort(0);
            proxy = QNetworkProxy();
            proxy.setHostName(QString());
            proxy.setPort(0);
        } else {
            proxy = offered.first();
            // The system's choice is written into the settings, replacing the address and port
            // held there.
            s->setProxyAddr(proxy.hostName());
            s->setProxyPort(proxy.port());
        }
    } else {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, s->proxyAddr(), quint16(s->proxyPort()));
    }
    // Set last for both branches, because each of them assigns a whole new proxy object and would
    // drop credentials set earlier.
    proxy.setUser(s->proxyUser());
    proxy.setPassword(s->proxyPasswd());
}

// The installation's TLS material, from the files the deployment names.
// Without a CA file the system's authorities stay; a CA file that gives no
// certificate trusts nobody rather than everybody.
void setUpTlsMaterial(MySettings *s, QSslConfiguration *config)
{
    if (!s)
        return;
    if (!s->tlsCaFile().isEmpty()) {
        const QList<QSslCertificate> cas = QSslCertificate::fromPath(s->tlsCaFile(), QSsl::Pem);
        if (cas.isEmpty())
            noteTlsError(QStringLiteral("no certificate authority in \"%1\"; no server is trusted").arg(s->tlsCaFile()));
        config->setCaCertificates(cas);
    }
    // The certificate and key are used as a pair or not at all. Each early return below leaves the
    // configuration without a client certificate but keeps the authorities set above.
    const bool wantCert = !s->tlsCertFile().isEmpty();
    const bool wantKey = !s->tlsKeyFile().isEmpty();
    if (!wantCert && !wantKey)
        return;
    if (wantCert != wantKey) {
        noteTlsError(QStringLiteral("the client certificate and its key must be configured together"));
        return;
    }
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(s->tlsCertFile(), QSsl::Pem);
    if (certs.isEmpty()) {
        noteTlsError(QStringLiteral("no client certificate in \"%1\"").arg(s->tlsCertFile()));
        return;
    }
    QFile keyFile(s->tlsKeyFile());
    if (!keyFile.open(QIODevice::ReadOnly)) {
        noteTlsError(QStringLiteral("cannot read the client key \"%1\"").arg(s->tlsKeyFile()));
        return;
    }
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        noteTlsError(QStringLiteral("\"%1\" holds no RSA private key without pass phrase").arg(s->tlsKeyFile()));
        return;
    }
    // Reached only when both files were read, so the configuration never holds one half of the
    // pair. Only the first certificate in the file is used.
    config->setLocalCertificate(certs.first());
    config->setPrivateKey(key);
}

} // namespace

ProxyCredentialsAsker setProxyCredentialsAsker(ProxyCredentialsAsker asker)
{
    // Copied before g_asker is overwritten, so the caller can pass the result back later to
    // restore it.
    ProxyCredentialsAsker previous = g_asker;
    g_asker = asker ? std::move(asker) : ProxyCredentialsAsker(askWithDialog);
    return previous;
}

bool askProxyCredentials(const QString &site, QString *user, QString *password)
{
    return g_asker(site, user, password);
}

QString tlsSetupError()
{
    return g_tlsError;
}

void filterCiphers(const QList<QSslCipher> &supported, QList<QSslCipher> *tlsList, QList<QSslCipher> *sslList)
{
    tlsList->clear();
    sslList->clear();
    for (const QSslCipher &c : supported) {
        // One failed test is enough: a 128-bit RC4 cipher is dropped for its method, a 112-bit one
        // for its length alone.
        if (c.supportedBits() < 128 || c.encryptionMethod().contains(QLatin1String("RC4")) ||
            c.encryptionMethod().contains(QLatin1String("RC5")) || c.name().contains(QLatin1String("MD5")))
            continue;
        switch (c.protocol()) {
        case QSsl::TlsV1_0:
        case QSsl::TlsV1_1:
        case QSsl::TlsV1_2:
            tlsList->append(c);
            break;
        case QSsl::SslV3:
            sslList->append(c);
            break;
        // Ciphers reported for another protocol value go into neither list.
        default:
            break;
        }
    }
}

void applyCipherLists(QSslConfiguration *config, const QList<QSslCipher> &tlsList,
                      const QList<QSslCipher> &sslList)
{
    if (!tlsList.isEmpty()) {
        config->setCiphers(tlsList);
        return;
    }
    qWarning().noquote() << "WARNING: only SSLv3 is supported! Trying TLSv1.0 anyways...";
    config->setProtocol(QSsl::TlsV1_0);
    config->setCiphers(sslList);
}

void init_proxy_and_ssl()
{
    MySettings *s = mySettings();
    if (s)
        setUpProxy(s);

    // Cleared on each set-up, so an error from an earlier run does not outlive a corrected
    // configuration.
    g_tlsError.clear();
    // Always from the toolkit's own default, so a second set-up keeps nothing
    // of the first.
    static const QSslConfiguration toolkitDefault = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = toolkitDefault;
    setUpTlsMaterial(s, &config);
    QList<QSslCipher> tlsList, sslList;
    filterCiphers(QSslConfiguration::supportedCiphers(), &tlsList, &sslList);
    applyCipherLists(&config, tlsList, sslList);
    // Installed once complete, so a socket created later does not pick up a half-built
    // configuration.
    QSslConfiguration::setDefaultConfiguration(config);
}
