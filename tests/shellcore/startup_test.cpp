// Start-up as processes: the first start runs and logs in, later starts hand
// their command text to it and end with 0, a restart starts the program again
// with exactly the restart list, and a lock left by a killed instance does
// not block the next start.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Starts the helper program as real processes and follows them through the JSON lines they append
// to one log file. startHelper() points the log, lock and home at a temporary folder made anew for
// each test, and the tests poll the log by event count, since the processes run at their own pace.
// A test waits for the "start" event of its first process before it launches another; otherwise
// either one could become the first instance. cleanup() ends what still runs before the folder
// goes.
class StartupTest : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;
    QString logPath() const { return m_dir->filePath(QStringLiteral("events.log")); }

    // Reads the whole log again at each call. A log that does not exist yet gives an empty list,
    // so polling may begin before the first event is written.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        QFile f(logPath());
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        }
        return out;
    }
    // Keeps the order of the log, so first() is the oldest event of its kind and last() the
    // newest.
    QList<QJsonObject> eventsOf(const QString &kind) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events())
            if (e.value("event").toString() == kind)
                out << e;
        return out;
    }
    // Returns without waiting for the process to start or end. The process is a child of the test
    // object, which is how cleanup() finds it, and runMs ends a run that nobody stops.
    QProcess *startHelper(const QStringList &args, int runMs = 20000)
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SHELLTEST_LOG", logPath());
        env.insert("SHELLTEST_RUN_MS", QString::number(runMs));
        env.insert("TMPDIR", m_dir->path()); // the instance lock and channel of this test only
        env.insert("HOME", m_dir->path());
        env.insert("XDG_DATA_HOME", m_dir->filePath("data"));
        env.insert("XDG_RUNTIME_DIR", m_dir->path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LSAN_OPTIONS", "suppressions=" SHELLTEST_LSAN_SUPP);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(QStringLiteral(SHELLTEST_HELPER), args);
        return p;
    }
    // Runs a later start to its end; its exit code.
    int runSecondStart(const QStringList &args)
    {
        QProcess *p = startHelper(args);
        // A start that hangs gives -1 and a crash gives -2, so neither can pass for exit code 0.
        if (!p->waitForFinished(15000))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    }

private slots:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
    }
    // Also runs after a failed test, when processes may still be up. If no instance is left, the
    // "quit" start becomes the first instance itself, takes its own command text and ends.
    void cleanup()
    {
        for (QProcess *p : findChildren<QProcess *>()) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
            delete p;
        }
        // Restarted instances are detached: ask whichever runs to end.
        runSecondStart({QStringLiteral("quit")});
        // The log and the lock lie in this folder, so it goes last.
        delete m_dir;
    }

    void laterStartsHandOverTheirCommandText()
    {
        QProcess *first = startHelper({});
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("start").size(), 1, 10000);
        // No arguments: nothing handed to the views; the login starts and,
        // without login data, opens the login view.
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("view").size(), 1, 10000);
        QCOMPARE(eventsOf("view").first().value("view").toString(), QStringLiteral("PopUpLogin.qml"));
        QVERIFY(eventsOf("message").isEmpty());

        // Arguments are joined with " ,;, " into one text. A lone -m gives the same empty text as
        // no arguments, but together with others it is kept.
        const struct {
            QStringList args;
            QString text;
        } cases[] = {
            {{"-c", "callto:bob@example.org"}, "-c ,;, callto:bob@example.org"},
            {{"-m"}, ""},
            {{}, ""},
            {{"-m", "-e", "ann@example.org"}, "-m ,;, -e ,;, ann@example.org"},
            {{"a", "b c", "\xC3\xBC"}, QString::fromUtf8("a ,;, b c ,;, \xC3\xBC")},
        };
        // The log is not cleared between cases, so the expected number of messages grows by one
        // with each start.
        int expected = 0;
        for (const auto &c : cases) {
            QCOMPARE(runSecondStart(c.args), 0);
            ++expected;
            QTRY_COMPARE_WITH_TIMEOUT(eventsOf("message").size(), expected, 10000);
            QCOMPARE(eventsOf("message").last().value("text").toString(), c.text);
        }
        // The later starts ended before creating views, so none of them logged a start of its own.
        QCOMPARE(eventsOf("start").size(), 1);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(runSecondStart({"quit"}), 0);
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitCode(), 0);
        // Quitting saved the settings.
        QVERIFY(QFile::exists(m_dir->filePath("data/Korvan GmbH/Brevonix/Brevonix.ini")));
    }

    void hiddenStartAndOwnCommandText()
    {
        QProcess *hidden = startHelper({"-m"}, 1500);
        QVERIFY(hidden->waitForFinished(10000));
        QCOMPARE(eventsOf("start").first().value("mini").toBool(), true);
        QVERIFY(eventsOf("message").isEmpty());

        // The first process has ended, so this one is a first instance too. With a second
        // argument, -m no longer hides the start but becomes part of the command text.
        QProcess *withArgs = startHelper({"-m", "x"}, 1500);
        QVERIFY(withArgs->waitForFinished(10000));
        QCOMPARE(eventsOf("start").last().value("mini").toBool(), false);
        QCOMPARE(eventsOf("message").last().value("text").toString(), QStringLiteral("-m ,;, x"));
    }

    void restartStartsAgainWithTheRestartList_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("args");
        // The command is split into three arguments, which the second start joins again. The
        // helper drops "-restart" and leaves -c and brevonix:room as the restart list.
        QTest::newRow("two arguments") << "-restart ,;, -c ,;, brevonix:room" << QStringList{"-c", "brevonix:room"};
        QTest::newRow("none") << "-restart" << QStringList();
    }
    void restartStartsAgainWithTheRestartList()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, args);
        QProcess *first = startHelper({});
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("start").size(), 1, 10000);
        QCOMPARE(runSecondStart(command.split(QStringLiteral(" ,;, "))), 0);
        QVERIFY(first->waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("start").size(), 2, 10000);
        const QJsonObject restarted = eventsOf("start").last();
        QVERIFY(restarted.value("pid").toInt() != int(first->processId()));
        QCOMPARE(restarted.value("args").toVariant().toStringList(), args);
        // It runs as the first instance: it takes messages.
        QCOMPARE(runSecondStart({"quit"}), 0);
        // The restarted process is detached, so there is no QProcess to wait for. Its exit event
        // is picked by pid, because the first instance logs one as well.
        auto exited = [&] {
            for (const QJsonObject &e : eventsOf("exit"))
                if (e.value("pid") == restarted.value("pid"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(exited(), 10000);
    }

    void lockOfAKilledInstanceIsTakenOver()
    {
        QProcess *first = startHelper({});
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("start").size(), 1, 10000);
        // kill() leaves the process no chance to release its lock, and waiting for its end makes
        // sure that the lock's owner is gone before the next start.
        first->kill();
        QVERIFY(first->waitForFinished(5000));
        QProcess *next = startHelper({});
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf("start").size(), 2, 10000);
        QCOMPARE(runSecondStart({"quit"}), 0);
        QVERIFY(next->waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"
