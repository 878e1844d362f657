#pragma once
// Helpers of the side-panel and chat tests: a stand-in for the front that
// records the operations the panels call, and a host scene that holds the
// five panels the way the conference view does (ids `topLevel`, `tools`,
// `contactList`, `chatWindow`, ...) and records the pop-ups they open.

#include "QmlTestHarness.h"
#include "tests/shellcore/ShellTestSupport.h"

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace qmltest {

// The "MyKorvan" context object as far as the panels use it. Every
// operation appends one line to `calls`, e.g. "slot_sendDtmf(10)".
class FrontStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString nameMail MEMBER nameMail CONSTANT)
    Q_PROPERTY(bool isLocked MEMBER isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool inCall READ inCall WRITE setInCall NOTIFY inCallStateChanged)
    Q_PROPERTY(bool isSip READ isSip WRITE setIsSip NOTIFY isSipStateChanged)
    Q_PROPERTY(bool isShare READ isShare WRITE setIsShare NOTIFY isShareStateChanged)
    Q_PROPERTY(bool allowAppShare MEMBER allowAppShare NOTIFY allowAppShareChanged)
    Q_PROPERTY(QString allowedLightTarget MEMBER allowedLightTarget NOTIFY allowedLightTargetChanged)
public:
    QString nameMail = QStringLiteral("Me/me@x.org");
    bool isLocked = false;
    bool allowAppShare = false;
    QString allowedLightTarget;
    QStringList calls;

    bool inCall() const { return m_inCall; }
    bool isSip() const { return m_isSip; }
    bool isShare() const { return m_isShare; }
    void setInCall(bool v);
    void setIsSip(bool v);
    void setIsShare(bool v);

    Q_INVOKABLE void create_call(QString to) { record("create_call", {to}); }
    Q_INVOKABLE void create_call(QString to, bool retry) { record("create_call", {to, retry}); }
    Q_INVOKABLE void slot_sendUpdate(bool now) { record("slot_sendUpdate", {now}); }
    Q_INVOKABLE void slot_sendRefresh(QString target, bool update) { record("slot_sendRefresh", {target, update}); }
    Q_INVOKABLE void slot_emailInvite(bool mail) { record("slot_emailInvite", {mail}); }
    Q_INVOKABLE void slot_record(bool on) { record("slot_record", {on}); }
    Q_INVOKABLE void slot_lock() { record("slot_lock", {}); }
    Q_INVOKABLE void slot_hangup() { record("slot_hangup", {}); }
    Q_INVOKABLE void slot_kickoff(int num) { record("slot_kickoff", {num}); }
    Q_INVOKABLE void slot_enableAppCtrl(int num) { record("slot_enableAppCtrl", {num}); }
    Q_INVOKABLE void slot_disableAppCtrl(int num) { record("slot_disableAppCtrl", {num}); }
    Q_INVOKABLE void slot_sendAudio(bool on) { record("slot_sendAudio", {on}); }
    Q_INVOKABLE void slot_sendVideo(bool on) { record("slot_sendVideo", {on}); }
    Q_INVOKABLE void slot_remoteAudio(int num, bool allow) { record("slot_remoteAudio", {num, allow}); }
    Q_INVOKABLE void slot_remoteVideo(int num, bool allow) { record("slot_remoteVideo", {num, allow}); }
    Q_INVOKABLE void slot_send_video(QUrl url) { record("slot_send_video", {url.toString()}); }
    Q_INVOKABLE void slot_sendDtmf(int key) { record("slot_sendDtmf", {key}); }
    Q_INVOKABLE void slot_checkAppShare() { record("slot_checkAppShare", {}); }
    Q_INVOKABLE void slot_shareApp(QString name) { record("slot_shareApp", {name}); }
    Q_INVOKABLE void slot_unshareApp(QString name) { record("slot_unshareApp", {name}); }
    Q_INVOKABLE void send_chat_message(QString to, QString text) { record("send_chat_message", {to, text}); }
    Q_INVOKABLE void slot_send_file(QString to, QUrl url) { record("slot_send_file", {to, url.toString()}); }

signals:
    void isLockedChanged(bool locked);
    void inCallStateChanged(bool state);
    void isSipStateChanged(bool state);
    void isShareStateChanged(bool state);
    void allowAppShareChanged(bool state);
    void allowedLightTargetChanged(QString target);
    void doContactListUpdate();
    void contactChangedState(QString name_mail, bool online, bool conf, bool locked, bool away);

private:
    void record(const char *name, const QVariantList &args);
    bool m_inCall = false;
    bool m_isSip = false;
    bool m_isShare = false;
};

// The panels inside a scene of their own, created from the harness's engine.
class PanelsHost
{
public:
    explicit PanelsHost(QmlTestHarness &harness);
    ~PanelsHost();

    QQuickItem *root() const { return m_root; }
    bool ok() const { return m_root != nullptr; }
    // The first item below the scene with that object name.
    QQuickItem *item(const QString &objectName) const;
    // A panel by its id-like object name ("participantList", "chatWindow", ...).
    QObject *panel(const QString &name) const { return item(name); }
    // Opens the panel of that name (empty: closes them) and waits for it.
    void setToolsState(const QString &state);

    // The pop-ups opened so far ("file caption body" per line) and the last
    // one's parameters; accept runs its "accepted" handler.
    QStringList popUps() const;
    QVariantMap lastPopUp() const;
    void acceptPopUp();

    // Calls a QML function of `object` and returns its result.
    static QVariant call(QObject *object, const char *function, const QVariantList &args = {});

private:
    QQuickItem *m_root = nullptr;
};

// The local directory server with the accounts of `accountsJson`; the
// harness's settings point at it as user `userMail`.
class TestDirectory
{
public:
    bool start(QmlTestHarness &harness, const QByteArray &accountsJson, const QString &userMail);
    void stop() { m_server.reset(); }
    // Operations asked for so far ("buddylist_select.php", ...), in order.
    QStringList operations();
    QList<QJsonObject> requests() { return m_server ? m_server->requests() : QList<QJsonObject>{}; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<shelltest::ToolProcess> m_server;
};

// The first item below `scope` (itself included) with that object name.
QQuickItem *findIn(QQuickItem *scope, const QString &objectName);

// Waits until the contact list has loaded from the directory at least once
// (its first load may end while the scene is still being shown).
bool waitForFirstContacts(QObject *contactList);

// Fails the running test when the documents wrote a QML error or warning
// since the last check.
void expectNoQmlWarnings(QmlTestHarness &harness);

// A picture's source as the documents name it ("svg/...").
QString sourceOf(QQuickItem *item);

// Clicks the centre of `item` in its window.
void clickItem(QQuickItem *item, bool doubleClick = false);

} // namespace qmltest
