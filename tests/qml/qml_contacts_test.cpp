// The contact panel against the local directory server: the list as the
// directory replies it, live status changes, calls, the server search with
// its debounce, and adding and deleting contacts.

#include "MySettings.h"
#include "PanelsTestSupport.h"
#include "QmlTestHarness.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QtTest>

using namespace qmltest;

namespace {

// Ann is in a locked-free conference and idle (101), Bob has not accepted
// yet, Cem (whose name carries two of the referenced letters) is offline;
// Dan is no contact; the many@ accounts overflow a search.
QByteArray accounts()
{
    QJsonArray list;
    auto add = [&list](const char *email, const char *name, QJsonObject more) {
        more.insert(QStringLiteral("email"), QString::fromUtf8(email));
        more.insert(QStringLiteral("name"), QString::fromUtf8(name));
        list.append(more);
    };
    add("me@x.org", "Me",
        {{"contacts", QJsonArray{"ann@x.org", QJsonObject{{"email", "bob@x.org"}, {"pending", true}}, "cem@x.org"}}});
    add("ann@x.org", "Ann", {{"online", 1}, {"konferenz", 101}});
    add("bob@x.org", "Bob", {{"online", 1}});
    add("cem@x.org", "\xc3\x87" "em \xc5\x9e" "ahin", {{"online", 0}});
    add("dan@y.org", "Dan", {{"online", 1}});
    for (int i = 0; i < 21; ++i)
        add(QStringLiteral("u%1@many.org").arg(i).toUtf8().constData(), "Many", {});
    return QJsonDocument(list).toJson();
}

} // namespace

class QmlContactsTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QmlTestHarness> m_harness;
    std::unique_ptr<TestDirectory> m_directory;
    std::unique_ptr<FrontStandIn> m_front;
    std::unique_ptr<PanelsHost> m_host;
    QObject *m_contacts = nullptr;

    QQuickItem *contactRow(const QString &email) { return m_host->item(QStringLiteral("contact_") + email); }

    void typeSearch(const QString &text)
    {
        m_host->item(QStringLiteral("contactSearchField"))->setProperty("text", text);
    }

    // Waits for the next load of the own list; the rows it replaced are
    // gone afterwards.
    bool waitForLoad()
    {
        QSignalSpy loaded(m_contacts, SIGNAL(contactListUpdated()));
        const bool ok = loaded.wait(30000);
        QTest::qWait(20);
        return ok;
    }

    // Waits until the shown model (the search's) has loaded.
    void waitForSearch()
    {
        QObject *model = m_contacts->property("model").value<QObject *>();
        QTRY_COMPARE_WITH_TIMEOUT(model->property("status").toInt(), 1, 30000); // XmlListModel.Ready
        QTest::qWait(20);
    }

private slots:
    void initTestCase() { m_harness = std::make_unique<QmlTestHarness>(); }
    void init()
    {
        m_directory = std::make_unique<TestDirectory>();
        QVERIFY(m_directory->start(*m_harness, accounts(), QStringLiteral("me@x.org")));
        m_front = std::make_unique<FrontStandIn>();
        m_harness->setContextObject(QStringLiteral("MyKorvan"), m_front.get());
        m_host = std::make_unique<PanelsHost>(*m_harness);
        QVERIFY(m_host->ok());
        m_contacts = m_host->panel(QStringLiteral("contactList"));
        QVERIFY(waitForFirstContacts(m_contacts));
        QSignalSpy reloaded(m_contacts, SIGNAL(contactListUpdated()));
        m_host->setToolsState(QStringLiteral("contactList"));
        QVERIFY(reloaded.count() > 0 || reloaded.wait(30000)); // opening the panel reloads
        QTest::qWait(20);
    }
    void cleanup()
    {
        expectNoQmlWarnings(*m_harness);
        m_host.reset();
        m_harness->setContextObject(QStringLiteral("MyKorvan"), nullptr);
        m_front.reset();
        m_directory.reset();
    }
    void cleanupTestCase() { m_harness.reset(); }

    // The rows as the directory sent them: names turned back into letters,
    // status icons from the three digits, offline rows hidden until asked.
    void listFromDirectory()
    {
        const QList<QJsonObject> first = m_directory->requests();
        QVERIFY(!first.isEmpty());
        QCOMPARE(first[0].value("operation").toString(), QStringLiteral("buddylist_select.php"));
        QCOMPARE(first[0].value("raw_query").toString(), QStringLiteral("teilnehmer_mail=me%40x.org"));
        QCOMPARE(m_front->calls.count(QStringLiteral("slot_sendUpdate(true)")), 1);

        const QVariantList contacts = PanelsHost::call(m_contacts, "getContacts").toList();
        QCOMPARE(contacts.size(), 3);
        QCOMPARE(contacts[2].toMap().value("name").toString(), QStringLiteral("\u00c7em \u015eahin"));
        // As the shell's contact look-up reads it.
        QVariant online;
        QMetaObject::invokeMethod(m_contacts, "getStringOnlineContacts", Q_RETURN_ARG(QVariant, online));
        QCOMPARE(online.toStringList(), QStringList{"Ann/ann@x.org"});

        struct Row {
            const char *email;
            bool shown;
            const char *icon; // status icon, empty: none
        };
        const Row rows[] = {{"ann@x.org", true, "svg/contact_conf_away.svg"},
                            {"bob@x.org", true, "svg/contact.svg"},
                            {"cem@x.org", false, ""}};
        // The list's rows are made asynchronously after a load.
        for (const Row &r : rows) {
            QTRY_VERIFY2_WITH_TIMEOUT(contactRow(QLatin1String(r.email)), r.email, 15000);
            QQuickItem *row = contactRow(QLatin1String(r.email));
            QTRY_COMPARE_WITH_TIMEOUT(row->property("show").toBool(), r.shown, 15000);
            QQuickItem *icon = findIn(row, QStringLiteral("statusIcon"));
            QTRY_COMPARE_WITH_TIMEOUT(icon->property("show").toBool(), *r.icon != 0, 15000);
            if (*r.icon)
                QCOMPARE(sourceOf(icon), QLatin1String(r.icon));
        }
        QCOMPARE(findIn(contactRow("bob@x.org"), QStringLiteral("nameText"))->property("color").value<QColor>(),
                 QColor(QStringLiteral("#555555")));

        QQuickItem *footer = m_host->item(QStringLiteral("contactFooter"));
        QCOMPARE(footer->property("text").toString(), QStringLiteral("show offline contacts"));
        clickItem(footer);
        QVERIFY(contactRow("cem@x.org")->property("show").toBool());
        QCOMPARE(footer->property("text").toString(), QStringLiteral("show online contacts only"));
    }

    // Status changes from the front show at once and until the next load.
    void liveStatus()
    {
        emit m_front->contactChangedState(QStringLiteral("\u00c7em \u015eahin/cem@x.org"), true, true, true, false);
        QQuickItem *row = contactRow("cem@x.org");
        QVERIFY(row->property("show").toBool());
        QQuickItem *icon = findIn(row, QStringLiteral("statusIcon"));
        QCOMPARE(sourceOf(icon), QStringLiteral("svg/contact_conf.svg"));
        QTRY_VERIFY(findIn(icon, QStringLiteral("lockBadge"))->isVisible()); // once the row has unfolded
        QCOMPARE(PanelsHost::call(m_contacts, "getStringOnlineContacts").toStringList().size(), 2);

        emit m_front->doContactListUpdate();
        QVERIFY(waitForLoad());
        QTRY_VERIFY(!contactRow("cem@x.org")->property("show").toBool());
    }

    // Calls go to accepted contacts only; the others get a pop-up.
    void calls()
    {
        PanelsHost::call(m_contacts, "startCall", {QStringLiteral("Ann"), QStringLiteral("ann@x.org"), 1});
        PanelsHost::call(m_contacts, "startCall", {QStringLiteral("Bob"), QStringLiteral("bob@x.org"), 0});
        QCOMPARE(m_front->calls.filter(QStringLiteral("create_call")), QStringList{"create_call(Ann/ann@x.org)"});
        QCOMPARE(m_host->lastPopUp().value("body").toString(),
                 QStringLiteral("This participant has to accept your contact request first!"));

        // From the row: select, then the call icon.
        clickItem(contactRow("ann@x.org"));
        QCOMPARE(m_contacts->property("selectedContact").toString(), QStringLiteral("ann@x.org"));
        QmlTestHarness::wait(200);
        clickItem(findIn(contactRow("ann@x.org"), QStringLiteral("callIcon")));
        QCOMPARE(m_front->calls.filter(QStringLiteral("create_call")).size(), 2);
        QCOMPARE(m_contacts->property("selectedContact").toString(), QString());
    }

    // Reloads with only_if_old wait for a quarter of the interval.
    void reloadOnlyIfOld()
    {
        QCOMPARE(PanelsHost::call(m_contacts, "reloadContacts", {true}).toBool(), false);
        QCOMPARE(PanelsHost::call(m_contacts, "reloadContacts", {false}).toBool(), true);
        QCOMPARE(PanelsHost::call(m_contacts, "reloadContacts", {false}).toBool(), false); // still loading
        QVERIFY(waitForLoad());
    }

    // The server search: started from the footer, narrowed after the
    // debounce, widened or replacing an error row at once.
    void serverSearch()
    {
        typeSearch(QStringLiteral("a&\u015e"));
        QCOMPARE(m_host->item(QStringLiteral("contactFooter"))->property("text").toString(),
                 QStringLiteral("search on server"));
        clickItem(m_host->item(QStringLiteral("contactFooter")));
        QVERIFY(m_contacts->property("searchOnServer").toBool());
        waitForSearch();
        const QJsonObject search = m_directory->requests().last();
        QCOMPARE(search.value("operation").toString(), QStringLiteral("data_select_xml.php"));
        QCOMPARE(search.value("query").toObject().value("default_search").toString(), QStringLiteral("a&&#350;"));

        typeSearch(QStringLiteral("many"));
        QCOMPARE(m_contacts->property("searchString").toString(), QStringLiteral("many")); // not contained: at once
        waitForSearch();
        QQuickItem *error = m_host->item(QStringLiteral("errorText"));
        QVERIFY(error);
        QCOMPARE(error->property("text").toString(), QStringLiteral("Too many results."));
        typeSearch(QStringLiteral("many1"));
        QCOMPARE(m_contacts->property("searchString").toString(), QStringLiteral("many1")); // error row: at once

        typeSearch(QStringLiteral("u1"));
        QCOMPARE(m_contacts->property("searchString").toString(), QStringLiteral("u1"));
        QElapsedTimer typed;
        typed.start();
        typeSearch(QStringLiteral("u1@many"));
        QCOMPARE(m_contacts->property("searchString").toString(), QStringLiteral("u1")); // narrower: waits
        QTRY_COMPARE_WITH_TIMEOUT(m_contacts->property("searchString").toString(), QStringLiteral("u1@many"), 15000);
        QVERIFY2(typed.elapsed() >= 450, qPrintable(QString::number(typed.elapsed()))); // the debounce, not at once

        typeSearch(QString());
        QVERIFY(!m_contacts->property("searchOnServer").toBool());
    }

    // Adding a found account and deleting a contact, each after asking; a
    // failed request says so and changes nothing.
    void addAndDelete()
    {
        typeSearch(QStringLiteral("dan"));
        PanelsHost::call(m_contacts, "footerClicked");
        waitForSearch();
        QQuickItem *dan = contactRow("dan@y.org");
        QVERIFY(dan);
        clickItem(dan);
        QQuickItem *change = findIn(dan, QStringLiteral("changeIcon"));
        QCOMPARE(sourceOf(change), QStringLiteral("svg/plus.svg"));
        QCOMPARE(findIn(dan, QStringLiteral("callIcon"))->property("show").toBool(), false);
        QmlTestHarness::wait(200);
        clickItem(change);
        QCOMPARE(m_host->lastPopUp().value("body").toString(), QStringLiteral("Really add Dan to contact list?"));
        // The list reloads after the save's reply: watched from before the save.
        QSignalSpy reloaded(m_contacts, SIGNAL(contactListUpdated()));
        m_host->acceptPopUp();
        QTRY_VERIFY_WITH_TIMEOUT(m_front->calls.contains(QStringLiteral("slot_sendRefresh(Dan/dan@y.org,false)")), 30000);
        QVERIFY(!m_contacts->property("searchOnServer").toBool());
        const QJsonObject save = m_directory->requests().at(m_directory->operations().indexOf("buddylist_save.php"));
        QCOMPARE(save.value("raw_query").toString(), QStringLiteral("teilnehmer_mail=me%40x.org&buddy_mail=dan%40y.org"));
        QVERIFY(reloaded.count() > 0 || reloaded.wait(30000));
        QTest::qWait(20);
        QCOMPARE(PanelsHost::call(m_contacts, "getContacts").toList().size(), 4);

        PanelsHost::call(m_contacts, "changeContact", {QStringLiteral("delete"), QStringLiteral("Ann"),
                                                        QStringLiteral("ann@x.org")});
        QCOMPARE(m_host->lastPopUp().value("body").toString(), QStringLiteral("Really delete Ann from contact list?"));
        m_host->acceptPopUp();
        QTRY_VERIFY_WITH_TIMEOUT(m_front->calls.contains(QStringLiteral("slot_sendRefresh(Ann/ann@x.org,true)")), 30000);
        QVERIFY(m_directory->operations().contains(QStringLiteral("buddylist_delete.php")));

        m_directory->stop();
        const QStringList before = m_front->calls;
        PanelsHost::call(m_contacts, "changeContact", {QStringLiteral("delete"), QStringLiteral("Bob"),
                                                        QStringLiteral("bob@x.org")});
        m_host->acceptPopUp();
        QTRY_COMPARE_WITH_TIMEOUT(m_host->lastPopUp().value("caption").toString(), QStringLiteral("Error"), 30000);
        QCOMPARE(m_host->lastPopUp().value("body").toString(),
                 QStringLiteral("Communication to database failed.\n\nCould not delete 'Bob'."));
        QCOMPARE(m_front->calls, before);
    }
};

QTEST_MAIN(QmlContactsTest)
#include "qml_contacts_test.moc"
