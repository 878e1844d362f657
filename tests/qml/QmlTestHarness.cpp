/*
 * Builds a window with its own QML engine for tests, gives the documents the context values they
 * read, and shows or creates documents from the compiled resources. The constructor prepares
 * backend, types, settings and context first, because documents resolve these names while loading;
 * load() then sets the scene and create() adds further objects to it. Engine warnings, load errors
 * and component errors all gather in one list that tests read and clear. find() searches the
 * resulting tree by object name, and paintedAt() replays the paint order to tell which item ends
 * up on top at a point.
 */
#include "QmlTestHarness.h"

#include "CMyKorvan.h"
#include "MySettings.h"
#include "QMLManager.h"
#include "ItemGlow.h"
#include "RenderTimer.h"
#include "ShellValues.h"
#include "qml/QmlUnitRegistry.h"
#include "tests/shellcore/ShellTestSupport.h"
#include "video/MyVideoItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

namespace qmltest {

void ManagerStandIn::setAppShareCtrlAreaFocus(bool state)
{
    // Signals only on a real change, so a QML handler that writes the same value back does not set
    // off another round.
    if (state != m_focus) {
        m_focus = state;
        emit appShareCtrlAreaFocusChanged(state);
    }
}

void ManagerStandIn::setIsLight(bool state)
{
    if (state != m_light) {
        m_light = state;
        emit isLightChanged(state);
    }
}

void ManagerStandIn::setKeyboardHeight(int height)
{
    if (height != m_keyboard) {
        m_keyboard = height;
        emit keyboardHeightChanged(height);
    }
}

namespace {

// QML type registrations hold for the whole process, so later harnesses in the same test program
// skip them.
void registerTypesOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    MyVideoItem::registerQmlTypes();
    qmlRegisterUncreatableType<CMyKorvan>("CMyKorvan", 1, 0, "CMyKorvan",
                                          QStringLiteral("qmlRegisterUncreatableType: CMyKorvan can't be created"));
    RenderTimer::qmlRegisterType();
    ItemGlow::qmlRegisterType();
}

// `found` is both the result and the stop mark: once set, the remaining calls return at once.
// Visual children come before plain QObject children, since an item's visual parent and its owner
// may differ; an item reachable both ways is merely visited twice. An empty name matches the first
// unnamed object.
void collectChildren(QObject *o, const QString &name, QObject **found)
{
    if (*found || !o)
        return;
    if (o->objectName() == name) {
        *found = o;
        return;
    }
    if (auto *item = qobject_cast<QQuickItem *>(o))
        for (QQuickItem *child : item->childItems())
            collectChildren(child, name, found);
    for (QObject *child : o->children())
        collectChildren(child, name, found);
}

// Draws anything: an item with content, but not a rectangle without colour
// and border.
bool drawsSomething(const QQuickItem *item)
{
    if (!(item->flags() & QQuickItem::ItemHasContents))
        return false;
    // The rectangle's C++ class is private to Qt Quick, so it is recognised by name and read
    // through its properties.
    if (item->inherits("QQuickRectangle")) {
        const QColor fill = item->property("color").value<QColor>();
        const QObject *border = item->property("border").value<QObject *>();
        const qreal width = border ? border->property("width").toReal() : 0;
        return fill.alpha() > 0 || width > 0;
    }
    return true;
}

// Walks the tree as the scene is painted and overwrites `top` at each hit, so the last one drawn
// wins. With children of z 2, 0 and -1 the order is -1, the item itself, 0, 2. `clip` is passed by
// value, so narrowing it affects this subtree only.
void paintedIn(QQuickItem *item, QPointF p, QRectF clip, QQuickItem **top)
{
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    if (item->clip())
        clip = clip.intersected(rect);
    // Only the clip ends the walk here, not the item's own rectangle, because children may reach
    // outside an item that does not clip.
    if (!clip.contains(p))
        return;
    QList<QQuickItem *> children = item->childItems();
    // The sort must be stable: siblings of equal z are painted in their child order.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *c : children)
        if (c->z() < 0)
            paintedIn(c, p, clip, top);
    if (rect.contains(p) && drawsSomething(item))
        *top = item;
    for (QQuickItem *c : children)
        if (c->z() >= 0)
            paintedIn(c, p, clip, top);
}

} // namespace

QQuickItem *QmlTestHarness::paintedAt(QPointF scenePos) const
{
    QQuickItem *top = nullptr;
    QQuickItem *content = m_view->contentItem();
    // The starting clip is so large that it excludes no real scene point; only clipping items
    // narrow it.
    paintedIn(content, scenePos, QRectF(QPointF(-1e9, -1e9), QPointF(1e9, 1e9)), &top);
    return top;
}

QmlTestHarness::QmlTestHarness()
{
    // The backend has to be chosen before the first Quick window exists; a value already in the
    // environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    brevonixQmlInit();
    registerTypesOnce();
    QMLManager::applyPalette();
    m_home = std::make_unique<shelltest::PrivateHome>();
    m_settings = std::make_unique<MySettings>();
    ::settings = m_settings.get();

    m_view = std::make_unique<QQuickView>();
    m_view->engine()->addImportPath(QStringLiteral("qrc:/imports"));
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(960, 640);
    connect(m_view->engine(), &QQmlEngine::warnings, this, [this](const QList<QQmlError> &list) {
        for (const QQmlError &e : list)
            m_warnings << e.toString();
    });
    // An empty receiver lets Qt.quit() in a document pass without ending the test or logging that
    // nobody handles it.
    connect(m_view->engine(), &QQmlEngine::quit, this, [] {});

    QQmlContext *ctx = m_view->rootContext();
    ctx->setContextProperty(QStringLiteral("IMAGE_SCALE"), 1.0);
    ctx->setContextProperty(QStringLiteral("SCREEN_SCALE"), 1);
    ctx->setContextProperty(QStringLiteral("ApplicationVersion"), QStringLiteral("4.6.4"));
    ctx->setContextProperty(QStringLiteral("SvnRevision"), QStringLiteral("r1994"));
    ctx->setContextProperty(QStringLiteral("QtVersion"), QString::fromLatin1(qVersion()));
    ctx->setContextProperty(QStringLiteral("CPUNumBits"), 64);
    ctx->setContextProperty(QStringLiteral("QMLManager"), &m_manager);
    ctx->setContextProperty(QStringLiteral("Settings"), m_settings.get());
    ctx->setContextProperty(QStringLiteral("enabledRecord"), true);
    ctx->setContextProperty(QStringLiteral("canSendVideo"), true);
    ctx->setContextProperty(QStringLiteral("defaultDB_URL"), defaultDatabaseUrl());
    ctx->setContextProperty(QStringLiteral("TouchUi"), false);
    ctx->setContextProperty(QStringLiteral("HITBOX_WORKAROUND"), false);
    // The values published after login; tests set real or fake objects.
    ctx->setContextProperty(QStringLiteral("MyKorvan"), nullptr);
    ctx->setContextProperty(QStringLiteral("moderator"), 3);
    // Names set to null still exist, so documents read null instead of raising a ReferenceError.
    ctx->setContextProperty(QStringLiteral("AppListModel"), nullptr);
    ctx->setContextProperty(QStringLiteral("ParticipantListModel"), nullptr);
    ctx->setContextProperty(QStringLiteral("MessageLogModel"), nullptr);
    ctx->setContextProperty(QStringLiteral("MAX_NUM_VIDEO_ITEMS"), 18);
    ctx->setContextProperty(QStringLiteral("allowSip"), false);
    ctx->setContextProperty(QStringLiteral("VideoIn"), nullptr);
    ctx->setContextProperty(QStringLiteral("AudioIO"), nullptr);
}

QmlTestHarness::~QmlTestHarness()
{
    // The view goes first, while the settings, the manager and the warning list its documents and
    // handlers use are still alive.
    m_view.reset();
    // Clears the global only if it still points at this harness's settings, so another harness's
    // pointer survives.
    if (::settings == m_settings.get())
        ::settings = nullptr;
}

QQmlEngine *QmlTestHarness::engine() const
{
    return m_view->engine();
}

QQmlContext *QmlTestHarness::context() const
{
    return m_view->rootContext();
}

bool QmlTestHarness::load(const QString &file)
{
    m_view->setSource(QUrl(QStringLiteral("qrc:///qml/") + file));
    for (const QQmlError &e : m_view->errors())
        m_warnings << e.toString();
    if (m_view->status() != QQuickView::Ready || !m_view->rootObject())
        return false;
    m_view->show();
    return true;
}

QQuickItem *QmlTestHarness::root() const
{
    return m_view->rootObject();
}

QObject *QmlTestHarness::create(const QString &file, const QVariantMap &props, QQuickItem *parent)
{
    QQmlComponent component(m_view->engine(), QUrl(QStringLiteral("qrc:///qml/") + file));
    if (!component.isReady()) {
        m_warnings << component.errorString();
        qWarning().noquote() << component.errorString();
        return nullptr;
    }
    // Properties and parents are set between beginCreate() and completeCreate(), so
    // Component.onCompleted already sees them.
    QObject *o = component.beginCreate(m_view->rootContext());
    if (!o)
        return nullptr;
    for (auto it = props.begin(); it != props.end(); ++it)
        o->setProperty(it.key().toUtf8().constData(), it.value());
    if (auto *item = qobject_cast<QQuickItem *>(o)) {
        QQuickItem *p = parent ? parent : root();
        if (p)
            item->setParentItem(p);
        else
            item->setParentItem(m_view->contentItem());
    }
    // The QObject parent decides the lifetime: without a given parent the object lives until the
    // view is destroyed, though it is shown under the root item.
    o->setParent(parent ? static_cast<QObject *>(parent) : static_cast<QObject *>(m_view.get()));
    component.completeCreate();
    return o;
}

QObject *QmlTestHarness::find(const QString &objectName) const
{
    QObject *found = nullptr;
    collectChildren(m_view->contentItem(), objectName, &found);
    return found;
}

void QmlTestHarness::setContextObject(const QString &name, QObject *object)
{
    // The context does not take ownership, so the caller keeps the object alive while documents
    // use it.
    m_view->rootContext()->setContextProperty(name, object);
}

void QmlTestHarness::wait(int ms)
{
    QElapsedTimer t;
    t.start();
    // Each pass handles events for at most about 10 ms before the clock is checked again; with
    // zero or less, no events run at all.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace qmltest
