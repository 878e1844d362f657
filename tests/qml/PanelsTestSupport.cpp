/*
 * Runs the QML panels in a real test window and lets tests drive and inspect them. PanelsHost
 * creates an inline host item in the harness's engine, opens a panel through the state of the
 * tools item and reads back the pop-ups that the host's loadView recorded. FrontStandIn supplies
 * call state and a text log, and TestDirectory starts a directory server process and points the
 * harness's settings at it. Panels unfold and contacts load over time, so the helpers wait in the
 * event loop before they go on.
 */
#include "PanelsTestSupport.h"

#include "MySettings.h"

#include <QFile>
#include <QJSValue>
#include <QJsonObject>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickView>
#include <QtTest>

namespace qmltest {

// This setter and the two below store the value before they emit, so a handler that reads the
// property back sees the new one. Setting the same value again emits nothing.
void FrontStandIn::setInCall(bool v)
{
    if (v != m_inCall) {
        m_inCall = v;
        emit inCallStateChanged(v);
    }
}

void FrontStandIn::setIsSip(bool v)
{
    if (v != m_isSip) {
        m_isSip = v;
        emit isSipStateChanged(v);
    }
}

void FrontStandIn::setIsShare(bool v)
{
    if (v != m_isShare) {
        m_isShare = v;
        emit isShareStateChanged(v);
    }
}

// The arguments 1 and true for a name f are logged as f(1,true). A value without a string form,
// such as a map, leaves an empty place between the commas.
void FrontStandIn::record(const char *name, const QVariantList &args)
{
    QStringList parts;
    for (const QVariant &a : args)
        parts << a.toString();
    calls << QString::fromLatin1(name) + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

namespace {

// The panels as the conference view holds them: each shown while `tools`
// has the state of its name. Pop-ups are recorded instead of shown.
const char kHost[] = R"(
import QtQuick 2.15
Item {
    id: topLevel
    width: 900; height: 700
    property var toolTip: null
    property var opened: []
    property var handlers: null
    function loadView(file, params, h) {
        var p = params || {}
        opened.push(file + " " + (p.caption || "") + " " + (p.body || ""))
        lastParams = p
        handlers = h || null
    }
    property var lastParams: ({})
    function acceptPopUp() { if (handlers && handlers.accepted) handlers.accepted() }
    Item {
        id: tools
        objectName: "tools"
        anchors.fill: parent
        states: [State { name: "participantList" }, State { name: "contactList" }, State { name: "chatWindow" },
                 State { name: "dialPad" }, State { name: "appList" }]
        ParticipantList { id: participantList; objectName: "participantList"; show: tools.state === "participantList" }
        ContactList { id: contactList; show: tools.state === "contactList" }
        ChatWindow { id: chatWindow; objectName: "chatWindow"; show: tools.state === "chatWindow" }
        DialPad { id: dialPad; objectName: "dialPad"; show: tools.state === "dialPad" }
        AppShareList { id: appList; objectName: "appList"; show: tools.state === "appList" }
    }
}
)";

// Follows the visual children rather than the QObject tree, because an item can be shown under one
// parent and owned by another.
void findNamed(QQuickItem *item, const QString &name, QQuickItem **found)
{
    // Once a match is stored, the calls for the remaining siblings return at once, so the first
    // match in depth-first order wins.
    if (*found || !item)
        return;
    if (item->objectName() == name) {
        *found = item;
        return;
    }
    for (QQuickItem *child : item->childItems())
        findNamed(child, name, found);
}

} // namespace

PanelsHost::PanelsHost(QmlTestHarness &harness)
{
    QQmlComponent component(harness.engine());
    // The text has no file, so this URL is its base: type names such as ParticipantList are looked
    // up in that directory.
    component.setData(kHost, QUrl(QStringLiteral("qrc:///qml/PanelsTestHost.qml")));
    QObject *o = component.create(harness.context());
    if (!o) {
        qWarning().noquote() << component.errorString();
        return;
    }
    m_root = qobject_cast<QQuickItem *>(o);
    // A created item has no visual parent; until it gets one in the window it is neither drawn nor
    // clickable.
    m_root->setParentItem(harness.view()->contentItem());
    harness.view()->show();
    if (!QTest::qWaitForWindowExposed(harness.view()))
        qWarning("the test window did not show");
}

PanelsHost::~PanelsHost()
{
    // The caller of create() owns the object. Deleting the host takes its panels along.
    delete m_root;
}

QQuickItem *PanelsHost::item(const QString &objectName) const
{
    return findIn(m_root, objectName);
}

// Gives null if no item in the scope, itself included, has the name.
QQuickItem *findIn(QQuickItem *scope, const QString &objectName)
{
    QQuickItem *found = nullptr;
    findNamed(scope, objectName, &found);
    return found;
}

void PanelsHost::setToolsState(const QString &state)
{
    // An empty state closes the panels, since each is shown only in the state of its name. Nothing
    // is waited for then.
    item(QStringLiteral("tools"))->setState(state);
    // The panel that opens unfolds first: clicks land once it stands still.
    QQuickItem *panel = state.isEmpty() ? nullptr : item(state);
    // A panel counts as open when its width reaches its own maxWidth. After 5 s there is only a
    // warning, and the test goes on.
    if (panel && !QTest::qWaitFor([panel] { return panel->width() == panel->property("maxWidth").toReal(); }, 5000))
        qWarning("the panel %s did not open", qPrintable(state));
    QTest::qWait(50);
}

QStringList PanelsHost::popUps() const
{
    // A QML array arrives wrapped in a QJSValue. Each entry is file, caption and body joined by
    // spaces, so a call without parameters leaves two spaces after the file.
    return m_root->property("opened").value<QJSValue>().toVariant().toStringList();
}

QVariantMap PanelsHost::lastPopUp() const
{
    return m_root->property("lastParams").value<QJSValue>().toVariant().toMap();
}

void PanelsHost::acceptPopUp()
{
    // Runs the accepted handler given to the latest loadView call, if there was one. The handler
    // stays set, so a second call runs it again unless another pop-up has replaced it.
    QMetaObject::invokeMethod(m_root, "acceptPopUp");
}

QVariant PanelsHost::call(QObject *object, const char *function, const QVariantList &args)
{
    QVariant result;
    QGenericArgument a[4];
    // Passes at most four arguments and drops the rest. The unset places end the argument list, so
    // a QML function with two parameters is matched by two values.
    for (int i = 0; i < args.size() && i < 4; ++i)
        a[i] = Q_ARG(QVariant, args[i]);
    QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2], a[3]);
    // Arrays and objects come back wrapped; unwrapping them lets callers compare plain variants.
    if (result.userType() == qMetaTypeId<QJSValue>())
        return result.value<QJSValue>().toVariant();
    return result;
}

bool TestDirectory::start(QmlTestHarness &harness, const QByteArray &accountsJson, const QString &userMail)
{
    QFile file(m_dir.filePath(QStringLiteral("accounts.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(accountsJson) != accountsJson.size())
        return false;
    // Closing writes out the buffered data before the server reads the file.
    file.close();
    m_server = std::make_unique<shelltest::ToolProcess>();
    if (!m_server->start(QStringLiteral("dirserver.py"), {QStringLiteral("--accounts"), file.fileName()}))
        return false;
    // The port is known only once the server runs, so the settings stay untouched if the start
    // fails.
    harness.settings()->setDatabase(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port()));
    harness.settings()->setUserMail(userMail);
    return true;
}

QStringList TestDirectory::operations()
{
    QStringList ops;
    // A request without an operation adds an empty string, which keeps one entry per request.
    for (const QJsonObject &r : requests())
        ops << r.value(QStringLiteral("operation")).toString();
    return ops;
}

bool waitForFirstContacts(QObject *contactList)
{
    // Set at every completed load.
    return QTest::qWaitFor([contactList] { return contactList->property("lastUpdated").isValid(); }, 30000);
}

void expectNoQmlWarnings(QmlTestHarness &harness)
{
    const QStringList warnings = harness.warnings();
    // Cleared before the check, so that a failure here does not repeat in the next check. QVERIFY2
    // leaves only this function; the calling test continues.
    harness.clearWarnings();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
}

QString sourceOf(QQuickItem *item)
{
    return item->property("source").toUrl().toString().remove(QStringLiteral("qrc:/qml/"));
}

void clickItem(QQuickItem *item, bool doubleClick)
{
    QVERIFY(item);
    // Icons that were just shown unfold first: wait until the size settles.
    QSizeF size(-1, -1);
    // Ends when two readings 20 ms apart agree and the width is positive, or after 100 rounds.
    // With widths 12, 24, 24 the third reading ends it; the initial -1 forces at least one wait.
    for (int i = 0; i < 100 && (item->size() != size || item->width() <= 0); ++i) {
        size = item->size();
        QTest::qWait(20);
    }
    // Taken after the size has settled, so that the click lands in the middle of the final shape.
    const QPoint p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (doubleClick)
        QTest::mouseDClick(item->window(), Qt::LeftButton, Qt::NoModifier, p);
    else
        QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, p);
}

} // namespace qmltest
