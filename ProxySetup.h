#pragma once
// The process proxy and the default TLS configuration that every HTTPS
// request of the program uses, fixed once at start-up from the settings.

#include <QList>
#include <QNetworkProxy>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QString>

#include <functional>

// The process proxy; its host name stays empty for direct connections, and
// network managers use it only when the host name is set.
extern QNetworkProxy proxy;

class QNetworkAccessManager;
// Hands the process proxy to `manager` when it names a host; otherwise the
// manager keeps its own (direct) connections. Returns whether it did.
bool useProcessProxy(QNetworkAccessManager *manager);

// Takes the proxy from the system or from the settings, and sets the default
// TLS configuration: the installation's certificate authorities, client
// certificate and key, and the strong ciphers only. Call after the settings
// are read.
void init_proxy_and_ssl();

// Ciphers kept by the TLS set-up: at least 128 key bits, no RC4/RC5
// encryption, no MD5 in the name. *tlsList gets those of TLS 1.0 to 1.2,
// *sslList those of SSL 3.
void filterCiphers(const QList<QSslCipher> &supported, QList<QSslCipher> *tlsList, QList<QSslCipher> *sslList);

// Puts the TLS list into `config`; when it is empty, warns, falls back to
// TLS 1.0 and uses the SSL 3 list.
void applyCipherLists(QSslConfiguration *config, const QList<QSslCipher> &tlsList,
                      const QList<QSslCipher> &sslList);

// Asks the user for proxy credentials: `site` is the proxy's realm, `user`
// and `password` come in with the values last entered and go out with the
// answer; false when the user cancelled. The default shows the modal
// "Http authentication required" dialog; tests and the QML replace it.
using ProxyCredentialsAsker = std::function<bool(const QString &site, QString *user, QString *password)>;
ProxyCredentialsAsker setProxyCredentialsAsker(ProxyCredentialsAsker asker);
bool askProxyCredentials(const QString &site, QString *user, QString *password);

// Why the installation's TLS material could not be used, empty when it was
// (or when none is configured).
QString tlsSetupError();
