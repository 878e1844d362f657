// Proxy and TLS set-up against real peers: the local proxy (plain requests
// and CONNECT tunnels, Basic credentials asked through the credentials
// callback), the system's proxy, and a python/OpenSSL HTTPS directory server
// with certificates made by openssl for the test (certificate authorities,
// client certificate and key, refused handshakes).

#include "CMyXML.h"
#include "DirectoryRequest.h"
#include "MySettings.h"
#include "ProxySetup.h"
#include "ShellTestSupport.h"
#include "ShellValues.h"
#include "engine/Ckorvan.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QSslConfiguration>
#include <QTest>

namespace {

// Runs the command line tool inside `dir`, so the bare file names in `args` are read and written
// there. False means it did not start, took over 30 seconds or exited with an error; its output is
// then logged.
bool openssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        qWarning() << "openssl" << args << p.readAll();
        return false;
    }
    return true;
}

// A certificate authority and a certificate it issued, in `dir`.
bool makeAuthority(const QString &dir, const QString &name)
{
    // `-x509` makes the certificate self-signed and `-nodes` leaves the key without a passphrase,
    // so nothing waits for input. The results are `name`.pem and `name`.key, the names issue()
    // looks for.
    return openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
                    "-days", "2", "-subj", "/CN=" + name},
                   dir);
}
// Needs makeAuthority() to have run for `ca` in the same folder. Leaves `name`.key and `name`.pem,
// signed with the authority's key.
bool issue(const QString &dir, const QString &ca, const QString &name, const QString &subject)
{
    QFile ext(dir + "/" + name + ".ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    // The tests reach the servers by IP address, and a TLS client matches that address against
    // this extension.
    ext.write("subjectAltName=IP:127.0.0.1\n");
    // Closing flushes the text to disk before the second openssl run reads it.
    ext.close();
    // The first run makes the key and the signing request, the second signs that request. `&&`
    // keeps the second from running without its input.
    return openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj",
                    "/CN=" + subject},
                   dir) &&
           openssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
                   dir);
}

} // namespace

// All tests share two directory servers, one set of certificates and the global settings, proxy
// and TLS configuration. A test writes a settings file and calls login(), which rebuilds the
// settings object and the global set-up from that file, then returns the last view call as the
// outcome.
class ProxyTlsTest : public QObject
{
    Q_OBJECT

    shelltest::PrivateHome *m_home = nullptr;
    shelltest::ToolProcess m_http;
    // Same accounts as `m_http`, but over TLS and with an authority for client certificates.
    shelltest::ToolProcess m_https;
    shelltest::RecordingViews m_views;
    // Owned here and replaced by each login(); the global `settings` points at the same object.
    MySettings *m_settings = nullptr;
    // Sites the credentials callback was asked about. Its length also decides whether the callback
    // answers or cancels.
    QStringList m_asked;
    QString m_dir;

    // Replaces the whole file, so no key of an earlier test survives. The values are on disk once
    // `f` goes out of scope, before login() reads them.
    void writeSettings(const QVariantMap &values)
    {
        QSettings f(MySettings::filePath(), QSettings::IniFormat);
        f.clear();
        f.setValue("Email", "ann@example.org");
        for (auto it = values.begin(); it != values.end(); ++it)
            f.setValue(it.key(), it.value());
    }
    // Reads the settings, sets up proxy and TLS and logs in; the views' last call.
    QString login(const QString &database)
    {
        // From here until the assignment below, the global `settings` still holds the address of
        // the deleted object.
        delete m_settings;
        m_settings = new MySettings;
        settings = m_settings;
        m_settings->read();
        m_settings->setDatabase(database);
        m_settings->setPassword(QStringLiteral("5f933566e6a228758725650790720349")); // MD5 of "password"
        // Has to follow read(), whose values it applies, and precede startLogin(), whose
        // connection depends on them.
        init_proxy_and_ssl();
        // Drops the calls of an earlier login, so the count below covers this one alone.
        m_views.calls.clear();
        m_settings->startLogin();
        // Runs the event loop until two view calls have arrived; the outcome is taken from the
        // last. "timeout" matches none of the results the tests expect.
        if (!QTest::qWaitFor([&] { return m_views.calls.size() >= 2; }, 15000))
            return QStringLiteral("timeout");
        return m_views.calls.last();
    }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_http.port()); }
    QString httpsBase() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_https.port()); }

private slots:
    void initTestCase()
    {
        m_home = new shelltest::PrivateHome;
        m_dir = m_home->path();
        QVERIFY(makeAuthority(m_dir, "serverca"));
        QVERIFY(makeAuthority(m_dir, "clientca"));
        // Signs nothing: a valid authority file that does not vouch for the server.
        QVERIFY(makeAuthority(m_dir, "strangerca"));
        QVERIFY(issue(m_dir, "serverca", "server", "127.0.0.1"));
        QVERIFY(issue(m_dir, "clientca", "client", "Brevonix client"));
        const QString accounts = m_dir + "/accounts.json";
        QFile f(accounts);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"([{"email": "ann@example.org", "name": "Ann", "password": "password"}])");
        // The servers started next read this file, so it must be complete on disk.
        f.close();
        QVERIFY(m_http.start("dirserver.py", {"--accounts", accounts}));
        QVERIFY(m_https.start("dirserver.py", {"--accounts", accounts, "--tls-cert", m_dir + "/server.pem", "--tls-key",
                                               m_dir + "/server.key", "--client-ca", m_dir + "/clientca.pem"}));
        g_shell = &m_views;
        setDirectorySender(&CMyXML::send);
        setProxyCredentialsAsker([this](const QString &site, QString *user, QString *password) {
            m_asked << site;
            // The site is added before the count, so the first three questions are answered and
            // the fourth is cancelled. This also ends the exchange with a proxy that keeps
            // refusing the answer.
            if (m_asked.size() > 3)
                return false;
            *user = QStringLiteral("proxy user");
            *password = QStringLiteral("pr0xy & pass");
            return true;
        });
    }
    // Runs before each test and each data row, so proxy variables left by a test that stopped
    // early, or set outside, do not leak in.
    void init()
    {
        m_asked.clear();
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        qunsetenv("no_proxy");
    }
    void cleanupTestCase()
    {
        // The callback captures `this`, and the globals point at members, so they are unhooked as
        // those objects go.
        setProxyCredentialsAsker(nullptr);
        settings = nullptr;
        delete m_settings;
        g_shell = nullptr;
        setDirectorySender(nullptr);
        delete m_home;
    }

    void onlyStrongTlsCiphersAreOffered()
    {
        writeSettings({{"use IE ProxySettings", 0}});
        // Called only for its set-up of the default TLS configuration; the outcome of the login
        // does not matter here.
        login(httpBase());
        const QList<QSslCipher> offered = QSslConfiguration::defaultConfiguration().ciphers();
        QVERIFY(!offered.isEmpty());
        for (const QSslCipher &c : offered) {
            QVERIFY2(c.supportedBits() >= 128, qPrintable(c.name()));
            QVERIFY2(!c.name().contains("MD5") && !c.encryptionMethod().contains("RC4"), qPrintable(c.name()));
            QVERIFY2(c.protocol() == QSsl::TlsV1_0 || c.protocol() == QSsl::TlsV1_1 || c.protocol() == QSsl::TlsV1_2,
                     qPrintable(c.name()));
        }
        QList<QSslCipher> tls, ssl;
        filterCiphers(QSslConfiguration::supportedCiphers(), &tls, &ssl);
        // The comparison includes the order, so the preference among the ciphers must be kept too.
        QCOMPARE(offered, tls);
    }

    void onlySsl3CiphersFallBackToTls10()
    {
        QList<QSslCipher> ssl;
        for (const QSslCipher &c : QSslConfiguration::supportedCiphers())
            if (c.protocol() == QSsl::SslV3 && c.supportedBits() >= 128)
                ssl << c;
        if (ssl.isEmpty())
            QSKIP("the TLS library names no SSL 3 cipher");
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Must come before the call that warns; the test also fails if the warning never appears.
        QTest::ignoreMessage(QtWarningMsg, "WARNING: only SSLv3 is supported! Trying TLSv1.0 anyways...");
        // An empty TLS list with a filled SSL list selects the fallback. `config` is a copy, so
        // the default configuration stays as it was.
        applyCipherLists(&config, {}, ssl);
        QCOMPARE(config.protocol(), QSsl::TlsV1_0);
        QCOMPARE(config.ciphers(), ssl);
    }

    void configuredProxyAsksForCredentials()
    {
        shelltest::ToolProcess proxyPeer;
        // The space and the ampersand check that neither value is mangled on its way to the proxy
        // or through the settings file.
        QVERIFY(proxyPeer.start("httpproxy.py", {"--user", "proxy user", "--password", "pr0xy & pass"}));
        writeSettings({{"use IE ProxySettings", 0}, {"Proxy Address", "127.0.0.1"}, {"Proxy Port", proxyPeer.port()}});
        QCOMPARE(login(httpBase()), QStringLiteral("connect Ann/ann@example.org"));
        QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_asked, QStringList{"test proxy"});
        QCOMPARE(m_settings->proxyUser(), QStringLiteral("proxy user"));
        QCOMPARE(proxy.password(), QStringLiteral("pr0xy & pass"));
        const QList<QJsonObject> seen = proxyPeer.requests();
        QVERIFY(seen.size() >= 2);
        // The first request goes out without credentials and is turned down; the last one carries
        // the callback's answer.
        QCOMPARE(seen.first().value("authorised").toBool(), false);
        QCOMPARE(seen.last().value("authorised").toBool(), true);
        QVERIFY(seen.last().value("target").toString().contains("data_login.php"));

        // Remembered: saved enciphered and used without asking again.
        m_settings->save();
        m_asked.clear();
        // login() builds a new settings object from the file, so credentials that work without a
        // question can only come from what save() wrote.
        QCOMPARE(login(httpBase()), QStringLiteral("connect Ann/ann@example.org"));
        QCOMPARE(m_asked, QStringList());
    }

    void cancelledCredentialsFailTheRequest()
    {
        shelltest::ToolProcess proxyPeer;
        QVERIFY(proxyPeer.start("httpproxy.py", {"--user", "someone", "--password", "else"}));
        writeSettings({{"use IE ProxySettings", 0}, {"Proxy Address", "127.0.0.1"}, {"Proxy Port", proxyPeer.port()}});
        // The first question makes the list four long, and 4 > 3 returns false.
        m_asked = QStringList{"1", "2", "3"}; // the asker now cancels
        QVERIFY(login(httpBase()).startsWith(QStringLiteral("view PopUp.qml body=Can't communicate")));
    }

    void systemProxyIsTakenAndRemembered()
    {
        shelltest::ToolProcess proxyPeer;
        QVERIFY(proxyPeer.start("httpproxy.py"));
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(proxyPeer.port());
        // Set before login(), because the system's proxy is looked up during its set-up.
        qputenv("http_proxy", url);
        qputenv("https_proxy", url);
        writeSettings({{"use IE ProxySettings", 1}});
        QCOMPARE(login(httpBase()), QStringLiteral("connect Ann/ann@example.org"));
        QCOMPARE(m_settings->proxyAddr(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_settings->proxyPort(), proxyPeer.port());
        QVERIFY(!proxyPeer.requests().isEmpty());

        // A system without proxy: direct, and saved as empty address and port 0.
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        // The first login was not saved, so the file still holds just the switch and the e-mail,
        // and the proxy found earlier must not linger.
        QCOMPARE(login(httpBase()), QStringLiteral("connect Ann/ann@example.org"));
        QCOMPARE(proxy.hostName(), QString());
        m_settings->save();
        QSettings f(MySettings::filePath(), QSettings::IniFormat);
        QCOMPARE(f.value("Proxy Address").toString(), QString());
        QCOMPARE(f.value("Proxy Port").toInt(), 0);
    }

    // `setupError` marks files that cannot be used at all. A handshake that fails with usable
    // files leaves it false, so a row can fail to connect without a set-up error.
    void tlsUsesTheInstallationsAuthoritiesAndClientCertificate_data()
    {
        QTest::addColumn<QString>("ca");
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<bool>("setupError");
        QTest::newRow("installation's material") << "serverca.pem" << "client.pem" << "client.key" << true << false;
        // The client refuses here: the server's certificate comes from an authority it was not
        // given.
        QTest::newRow("server of another authority") << "strangerca.pem" << "client.pem" << "client.key" << false << false;
        QTest::newRow("system authorities only") << "" << "client.pem" << "client.key" << false << false;
        // Having no client certificate is a valid set-up; the connection fails because the server
        // asks for one.
        QTest::newRow("no client certificate") << "serverca.pem" << "" << "" << false << false;
        QTest::newRow("certificate without key") << "serverca.pem" << "client.pem" << "" << false << true;
        // The file exists but holds JSON, which tests unusable content rather than a missing file.
        QTest::newRow("CA file without certificates") << "accounts.json" << "client.pem" << "client.key" << false << true;
    }
    void tlsUsesTheInstallationsAuthoritiesAndClientCertificate()
    {
        QFETCH(QString, ca);
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(bool, connects);
        QFETCH(bool, setupError);
        // An empty name stays empty; otherwise it would become the folder's own path and count as
        // a configured file.
        auto path = [&](const QString &name) { return name.isEmpty() ? QString() : m_dir + "/" + name; };
        writeSettings({{"use IE ProxySettings", 0},
                       {"TLS CA File", path(ca)},
                       {"TLS Certificate File", path(cert)},
                       {"TLS Key File", path(key)}});
        const QString result = login(httpsBase());
        // Read after login(), which runs the set-up. With `setupError` false the text must be
        // empty, with true it must not be.
        QCOMPARE(tlsSetupError().isEmpty(), !setupError);
        if (connects)
            QCOMPARE(result, QStringLiteral("connect Ann/ann@example.org"));
        else
            QVERIFY2(result.startsWith(QStringLiteral("view PopUp.qml body=Can't communicate")), qPrintable(result));
    }

    void tlsThroughTheProxyTunnel()
    {
        shelltest::ToolProcess proxyPeer;
        // Started without a user, so this test covers the tunnel alone. The TLS session, client
        // certificate included, runs through it to the directory server.
        QVERIFY(proxyPeer.start("httpproxy.py"));
        writeSettings({{"use IE ProxySettings", 0},
                       {"Proxy Address", "127.0.0.1"},
                       {"Proxy Port", proxyPeer.port()},
                       {"TLS CA File", m_dir + "/serverca.pem"},
                       {"TLS Certificate File", m_dir + "/client.pem"},
                       {"TLS Key File", m_dir + "/client.key"}});
        QCOMPARE(login(httpsBase()), QStringLiteral("connect Ann/ann@example.org"));
        const QList<QJsonObject> seen = proxyPeer.requests();
        QVERIFY(!seen.isEmpty());
        // For an https address the proxy is first asked to open a tunnel, not to fetch the page as
        // in the plain HTTP tests.
        QCOMPARE(seen.first().value("method").toString(), QStringLiteral("CONNECT"));
    }
};

// Gives the tests an event loop, which the waits and network replies need, without requiring a
// display.
QTEST_GUILESS_MAIN(ProxyTlsTest)
#include "proxy_tls_test.moc"
