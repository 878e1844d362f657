// The program Brevonix as a whole, on the offscreen platform, with the local
// directory and conference servers: it asks for login data when it has none
// or the directory refuses them, with no QML warning on its console; a run
// that logs in names "main.qml" as the document it shows. Both servers and the program run in a
// network namespace of their own (root only), since the client always reaches
// the conference server on its fixed ports.

#include "tests/support/ProcessFixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>

#include <fstream>
#include <string>

using namespace testsupport;

namespace {

constexpr int kWaitMs = 20000;
constexpr int kDirectoryPort = 8088;

class WindowProcess : public ServerProcessTest
{
protected:
    WindowProcess() : ServerProcessTest("Brevonix", "application did finish launching") {}

    void SetUp() override
    {
        ServerProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        home = QString::fromStdString(work);
        const std::string accounts = work + "/accounts.json";
        std::ofstream(accounts) << R"([{"email": "ann@example.org", "name": "Ann Lee", "password": "pw",)"
                                << R"( "moderator": 4, "usl": "127.0.0.1"}])";
        directory = {"dirserver", "python3",
                     {std::string(BREVONIX_SOURCE_DIR) + "/tools/dirserver/dirserver.py", "--port",
                      std::to_string(kDirectoryPort), "--accounts", accounts},
                     {},
                     "PORT "};
    }

    // The settings file: a user who has logged in before, or (without a
    // password) one who never did.
    void writeSettings(const QString &password)
    {
        const QString folder = home + "/share/Korvan GmbH/Brevonix";
        ASSERT_TRUE(QDir().mkpath(folder));
        QSettings ini(folder + "/Brevonix.ini", QSettings::IniFormat);
        ini.clear();
        if (!password.isEmpty()) {
            ini.setValue("Email", "ann@example.org");
            ini.setValue("Password", QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(),
                                                                                  QCryptographicHash::Md5).toHex()));
        }
        ini.setValue("Database Url", QStringLiteral("http://127.0.0.1:%1/").arg(kDirectoryPort));
        ini.setValue("use IE ProxySettings", 0);
        ini.setValue("IP Port", 6000);
        ini.sync();
        ASSERT_EQ(ini.status(), QSettings::NoError);
    }

    std::string run(const std::string &shown, bool reachesServer, const std::string &keyPath,
                    const std::string &console);

    LaunchSpec programSpec(const std::string &keyPath) const
    {
        LaunchSpec spec{"Brevonix", client, {}, programEnvironment(work), "application did finish launching"};
        spec.env.insert(spec.env.end(), {{"QT_QPA_PLATFORM", "offscreen"},
                                         {"QT_QUICK_BACKEND", "software"},
                                         // The import trace tells which documents the engine loaded.
                                         {"QML_IMPORT_TRACE", "1"},
                                         {"http_proxy", ""},
                                         {"HTTP_PROXY", ""}});
        for (auto &e : spec.env)
            if (e.first == "BREVONIX_PAYLOAD_KEY_FILE")
                e.second = keyPath;
        return spec;
    }

    QString home;
    LaunchSpec directory;
};

// Starts the servers and the program, waits for `shown` (a document the
// engine loads), lets it settle and judges the console. "" when all is well.
std::string WindowProcess::run(const std::string &shown, bool reachesServer, const std::string &keyPath,
                               const std::string &console)
{
    return inNetworkNamespace([&]() -> std::string {
        Launcher launcher;
        std::string error;
        LaunchedProcess *dir = launcher.start(directory, &error);
        CHECK(dir, error);
        LaunchedProcess *server = startServer(launcher, &error);
        CHECK(server, error);
        LaunchedProcess *app = launcher.start(programSpec(keyPath), &error);
        CHECK(app, error);

        CHECK(app->waitForText("QQmlImports(qrc:/qml/" + shown + ")", kWaitMs), "no " + shown + "\n" + app->output());
        // Let the view settle (bindings, the first frames) before judging the console.
        for (int i = 0; i < 20 && app->running(); ++i)
            usleep(100 * 1000);
        CHECK(app->running(), "the program ended\n" + app->output());
        CHECK(console.empty() || app->waitForText(console, kWaitMs), "no \"" + console + "\"\n" + app->output());
        // The status update announces the client again, so a login may come twice.
        CHECK((countOf(server->output(), "\"action\":\"login\"") > 0) == reachesServer,
              "conference server logins:\n" + server->output().substr(0, 4000));
        app->kill();
        const std::string problems = qmlWarnings(app->output());
        CHECK(problems.empty(), "QML problems:\n" + problems);
        return "";
    });
}

TEST_F(WindowProcess, StartsIntoTheRightScreen)
{
    struct Case {
        const char *name;
        const char *password; // stored as its MD5; null: no login data at all
        const char *shown;
        bool reachesServer;
        const char *keyBytes = nullptr; // the payload key file's content; null: the servers' key
        const char *console = "";       // a line the program must write
    };
    // Without a usable key the pop-up (its body goes to the console) says why
    // and where the key file is named; the server hears nothing.
    const char *keyHelp = "is named by the setting \"Payload Key File\"";
    const Case cases[] = {
        {"logged in before", "pw", "main.qml", true},
        {"no login data", nullptr, "PopUpLogin.qml", false},
        {"wrong password", "nope", "PopUpLogin.qml", false},
        {"key file of the wrong size", "pw", "PopUp.qml", false, "too short\n", "must hold exactly 32 bytes.\nThe key file"},
        {"no key file", "pw", "PopUp.qml", false, "", keyHelp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(c.password ? QString::fromLatin1(c.password) : QString());
        std::string keyPath = key.path();
        if (c.keyBytes) {
            keyPath = work + "/payload.key";
            if (*c.keyBytes)
                std::ofstream(keyPath) << c.keyBytes;
            else
                std::remove(keyPath.c_str());
        }
        const std::string result = run(c.shown, c.reachesServer, keyPath, c.console);
        if (result.rfind("skip", 0) == 0)
            GTEST_SKIP() << result;
        EXPECT_EQ(result, "");
    }
}

} // namespace
