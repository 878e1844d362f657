// The QML manager: main window, registrations, context values, views and
// pop-ups, window showing and hiding, and the creation of the front.

#include "QMLManager.h"

#include "CMyKorvan.h"
#include "EventFilter.h"
#include "Helper.h"
#include "MyApp.h"
#include "MySettings.h"
#include "PayloadCipher.h"
#include "ParticipantListModel.h"
#include "PopUpCallback.h"
#include "ProxySetup.h"
#include "ItemGlow.h"
#include "RenderTimer.h"
#include "ShellValues.h"
#include "UrlHandler.h"
#include "AppShare/AppListModel.h"
#include "video/MyVideoItem.h"
#include "video/VideoBufferPool.h"
#include "video/VideoItemRegistry.h"

#include "MessageLogModel.h"

#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTimer>
#include <QtQml>

#include <cstdio>
#include <functional>
#include <optional>

const char QMLManager::kApplicationVersion[] = "4.6.4";
const char QMLManager::kRevision[] = "r1994";

namespace {

// Publishes the front's closing state to the shell core.
class FrontState : public IFrontState
{
public:
    // The front is looked up on each call, so the adapter holds no pointer that could go stale.
    // Without a front it reports false.
    bool isClosing() const override
    {
        CMyKorvan *f = QMLManager::front();
        return f && f->isClosing();
    }
    void setIsClosing(bool closing) override
    {
        if (CMyKorvan *f = QMLManager::front())
            f->setIsClosing(closing);
    }
};
// Static, because connectToServer stores its address in g_frontState, where it must outlive the
// front.
FrontState g_frontStateAdapter;

// Fits the window again when it first shows and whenever the window
// manager's frame changes in the seconds after: the frame is known only
// once the manager has reparented the window and set its extents, which
// can come after the first expose.
class FitWhileFrameSettles : public QObject
{
public:
    // Owned by the view. The caller must install it as the view's event filter before the window
    // shows, or it misses the first expose.
    FitWhileFrameSettles(QQuickView *view, std::function<void()> fit)
        : QObject(view), m_view(view), m_fit(std::move(fit))
    {
        m_poll.setInterval(100);
        connect(&m_poll, &QTimer::timeout, this, [this] {
            refitIfFrameChanged();
            // 50 ticks of 100 ms watch the frame for about five seconds; then the object deletes
            // itself.
            if (++m_ticks >= 50) {
                m_poll.stop();
                deleteLater();
            }
        });
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Expose events also arrive when a window gets hidden, hence the isExposed() test. The
        // filter is removed at the first real expose, so the watch starts once.
        if (event->type() == QEvent::Expose && m_view->isExposed() && !m_poll.isActive() && m_ticks == 0) {
            m_view->removeEventFilter(this);
            // Deferred to the event loop so that the window is not resized in the middle of its
            // own expose event. The margins are noted before the fit, so the polls refit only when
            // they change afterwards.
            QTimer::singleShot(0, this, [this] {
                m_margins = m_view->frameMargins();
                m_fit();
                m_poll.start();
            });
        }
        return false;
    }

private:
    void refitIfFrameChanged()
    {
        const QMargins margins = m_view->frameMargins();
        if (margins == m_margins)
            return;
        m_margins = margins;
        m_fit();
    }

    QQuickView *m_view;
    std::function<void()> m_fit;
    QTimer m_poll;
    QMargins m_margins;
    // Polls done so far; anything but 0 means that the watch has already begun.
    int m_ticks = 0;
};

// Leaves a name alone that the meta type system already knows, so building a second manager
// registers nothing twice.
template <typename T> void registerMetaTypeOnce(const char *name)
{
    if (QMetaType::type(name) == QMetaType::UnknownType)
        qRegisterMetaType<T>(name);
}

} // namespace

QImage MyImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    (void)requestedSize;
    if (id != QLatin1String("cursor.png"))
        return QImage();
    // The item is loaded once into a local, so the null test and the use below see the same
    // pointer.
    MyVideoItem *item = myappitem.load();
    if (!item)
        return QImage();
    // A deep copy: the returned image shares no pixels with the item, which may change its cursor
    // later. The requested size is ignored and the real one reported.
    QImage image = item->cursorImage().copy();
    if (size)
        *size = image.size();
    return image;
}

// Null when no front is set or when m_korvan points to an object of another type, so callers must
// test the result.
CMyKorvan *QMLManager::front()
{
    return dynamic_cast<CMyKorvan *>(m_korvan);
}

// Returns the client area for a window inside the free screen area. A size that fits comes back
// unchanged at (0, 0), which tells fitToScreen to do nothing. Otherwise the window is cut down and
// centred: 960x640 wanted, 1920x600 free at the origin, frame 4 left, 4 right, 30 top, 4 bottom
// leaves room for 1912x566, so the size becomes 960x566, the frame starts at (476, 0) and the
// client area at (480, 30).
QRect QMLManager::fittedGeometry(const QSize &wanted, const QRect &free, const QMargins &frame)
{
    const QSize room(free.width() - frame.left() - frame.right(), free.height() - frame.top() - frame.bottom());
    if (wanted.width() <= room.width() && wanted.height() <= room.height())
        return QRect(QPoint(), wanted);
    // The lower bound of 1x1 keeps the size valid when the frame alone is larger than the free
    // area.
    const QSize size = wanted.boundedTo(room).expandedTo(QSize(1, 1));
    const QPoint frameAt(free.x() + std::max(0, room.width() - size.width()) / 2,
                         free.y() + std::max(0, room.height() - size.height()) / 2);
    return QRect(frameAt + QPoint(frame.left(), frame.top()), size);
}

void QMLManager::fitToScreen()
{
    const QScreen *screen = m_view->screen();
    if (!screen)
        return;
    const QSize wanted(960 * m_screenScale, 640 * m_screenScale);
    const QMargins frame = m_view->frameMargins();
    const QRect fitted = fittedGeometry(wanted, screen->availableGeometry(), frame);
    // Both tests are needed: a frameless window cut down on a screen at the origin also lands at
    // (0, 0), but its size differs from the wanted one.
    if (fitted.topLeft().isNull() && fitted.size() == wanted)
        return;
    m_view->resize(fitted.size());
    // fittedGeometry gives the client area's corner while setFramePosition expects the frame's, so
    // the margins come off again.
    m_view->setFramePosition(fitted.topLeft() - QPoint(frame.left(), frame.top()));
}

// Whole steps only, rounded down and at least 1: 72 dpi gives 1, 96 dpi gives 1.33 and so 1, 144
// dpi gives 2.
int QMLManager::scaleForDpi(qreal logicalDpi)
{
    return int(std::max<qreal>(1.0, logicalDpi / 72.0));
}

void QMLManager::applyPalette()
{
    // A darker step of the style's blue, readable on the panels' light grey.
    const QColor link(0x3d, 0x7f, 0xa6);
    // Starts from the current palette so that the other colour roles keep their values.
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    QGuiApplication::setPalette(palette);
}

// The order matters here: QML types and the rendering backend come before the view, context values
// before the source is loaded, and the event filters and application signals last, once the view
// they work on is ready.
QMLManager::QMLManager(QObject *parent, const QUrl &source) : QObject(parent)
{
    applyPalette();
    MyVideoItem::registerQmlTypes();
    qmlRegisterUncreatableType<CMyKorvan>("CMyKorvan", 1, 0, "CMyKorvan",
                                          QStringLiteral("qmlRegisterUncreatableType: CMyKorvan can't be created"));
    registerMetaTypeOnce<CMyKorvan::AVState>("CMyKorvan::AVState");
    registerMetaTypeOnce<Ckorvan::REJECT_REASONS>("CMyKorvan::REJECT_REASONS");
    registerMetaTypeOnce<VideoBufferPool::VideoBufferHandle>("VideoBufferPool::VideoBufferHandle");
    registerMetaTypeOnce<MySettings::Dialogs>("MySettings::Dialogs");
    RenderTimer::qmlRegisterType();
    ItemGlow::qmlRegisterType();

    // Must run before the first QQuickView, because the toolkit takes its backend choice when the
    // first Quick window is created.
    chooseSceneGraphBackend();
    m_view = new QQuickView;
    m_view->engine()->addImportPath(QStringLiteral("qrc:/imports"));

    if (!m_info.isEmpty())
        m_info += QLatin1Char('\n');
    const QString gpu = getGpuVendor();
    m_info += QStringLiteral("GPU: ") + gpu;
    m_info += QLatin1Char('\n');
    // A backend set through the API wins over the environment. QMLSCENE_DEVICE counts only when
    // QT_QUICK_BACKEND is not set at all.
    QString backend = QQuickWindow::sceneGraphBackend();
    if (backend.isEmpty())
        backend = qEnvironmentVariable("QT_QUICK_BACKEND", qEnvironmentVariable("QMLSCENE_DEVICE"));
    // This odd spelling is the marker getGpuVendor returns when no OpenGL context can be made;
    // both places must use the same text. The translated "<unknown>" means that OpenGL works but
    // names no vendor.
    m_info += renderLoopName(qgetenv("QSG_RENDER_LOOP"), backend, gpu != QLatin1String("<unkown>"),
                             QOpenGLContext::supportsThreadedOpenGL());
    emit infoChanged();

    const QScreen *screen = m_view->screen();
    m_screenScale = scaleForDpi(screen ? screen->logicalDotsPerInch() : 72.0);
    // Set before setSource below, so the bindings of the loaded document find these values on
    // their first evaluation.
    QQmlContext *ctx = m_view->rootContext();
    ctx->setContextProperty(QStringLiteral("IMAGE_SCALE"), double(m_view->devicePixelRatio()));
    ctx->setContextProperty(QStringLiteral("SCREEN_SCALE"), m_screenScale);
    ctx->setContextProperty(QStringLiteral("ApplicationVersion"), QString::fromLatin1(kApplicationVersion));
    ctx->setContextProperty(QStringLiteral("SvnRevision"), QString::fromLatin1(kRevision));
    ctx->setContextProperty(QStringLiteral("QtVersion"), QString::fromLatin1(qVersion()));
    ctx->setContextProperty(QStringLiteral("CPUNumBits"), 64);
    ctx->setContextProperty(QStringLiteral("QMLManager"), this);
    ctx->setContextProperty(QStringLiteral("Settings"), mySettings());
    ctx->setContextProperty(QStringLiteral("enabledRecord"), true);
    ctx->setContextProperty(QStringLiteral("canSendVideo"), true);
    ctx->setContextProperty(QStringLiteral("defaultDB_URL"), defaultDatabaseUrl());
    ctx->setContextProperty(QStringLiteral("TouchUi"), false);
    ctx->setContextProperty(QStringLiteral("HITBOX_WORKAROUND"), false);
    // The engine takes ownership of the provider.
    m_view->engine()->addImageProvider(QStringLiteral("myimageprovider"), new MyImageProvider);

    m_view->setIcon(QIcon(QStringLiteral(":res/korvan3.ico")));
    m_view->setSource(source);
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    // Qt.quit() in QML only emits this signal; without the connection it would not end the
    // program.
    connect(m_view->engine(), &QQmlEngine::quit, qApp, &QCoreApplication::quit);
    // A screen reports (and shows as its orientation) only the orientations
    // in its mask, which starts empty; the portrait layout follows them.
    reportOrientations(m_view->screen());
    connect(m_view, &QWindow::screenChanged, this, &QMLManager::reportOrientations);

    // The size is multiplied by the scale, so scale 2 asks for 1920x1280; fitToScreen then cuts it
    // down where the screen is smaller.
    m_view->resize(960 * m_screenScale, 640 * m_screenScale);

    MySettings *s = mySettings();
    if (s && s->useTarvel() != 0) {
        m_view->showMaximized();
    } else {
        fitToScreen();
        m_view->installEventFilter(new FitWhileFrameSettles(m_view, [this] { fitToScreen(); }));
        // With a tray icon available, mini mode starts hidden. The fitting filter then waits until
        // the window is first exposed.
        if (mini && QSystemTrayIcon::isSystemTrayAvailable())
            stopIdlePreview();
        else
            m_view->show();
    }

    m_eventFilter = new EventFilter(this);
    m_view->installEventFilter(m_eventFilter);
    qApp->installEventFilter(m_eventFilter);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &QMLManager::appStateChanged);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QMLManager::cleanupOnQuit);
}

// The filter is taken off the application and the view before it is deleted, and the view goes
// last because that step still needs it. g_shell is cleared only if it still points here, so a
// newer manager stays registered.
QMLManager::~QMLManager()
{
    if (m_eventFilter) {
        qApp->removeEventFilter(m_eventFilter);
        if (m_view)
            m_view->removeEventFilter(m_eventFilter);
        delete m_eventFilter;
    }
    if (g_shell == this)
        g_shell = nullptr;
    delete m_view;
}

// Stores and announces a value only when it changes.
template <typename T, typename Signal> static void store(QMLManager *m, T &field, T value, Signal signal)
{
    // Without this return, a QML binding that writes back the value it was just told about could
    // set off signals in a loop.
    if (field == value)
        return;
    // Stored before the signal goes out, so a slot that reads the property already gets the new
    // value.
    field = value;
    emit(m->*signal)(value);
}

void QMLManager::setAppShareCtrlAreaFocus(bool state)
{
    store(this, m_hasAppShareCtrlAreaFocus, state, &QMLManager::appShareCtrlAreaFocusChanged);
}

void QMLManager::setIsLight(bool state)
{
    store(this, m_isLight, state, &QMLManager::isLightChanged);
}

void QMLManager::setKeyboardHeight(int height)
{
    store(this, m_keyboardHeight, height, &QMLManager::keyboardHeightChanged);
}

// The checks run by priority: software rendering, then any other named backend, then the loop
// asked for, then what the driver supports. With nothing asked, no backend, OpenGL present and
// threading supported the answer is QSGThreadedRenderLoop; without threading it is
// QSGGuiThreadRenderLoop.
QString QMLManager::renderLoopName(const QByteArray &asked, const QString &backend, bool openGL, bool threadedGL)
{
    // The loop object is the toolkit's private one; its class follows from
    // these public inputs, except where the toolkit itself refuses a
    // threaded loop for a driver it distrusts, which shows nowhere.
    if (backend == QLatin1String("software") || (backend.isEmpty() && !openGL))
        return asked == "threaded" ? QStringLiteral("QSGSoftwareThreadedRenderLoop")
                                   : QStringLiteral("QSGSoftwareRenderLoop");
    if (!backend.isEmpty())
        return QStringLiteral("render loop of the %1 backend").arg(backend);
    if (asked == "basic")
        return QStringLiteral("QSGGuiThreadRenderLoop");
    if (asked == "windows")
        return QStringLiteral("QSGWindowsRenderLoop");
    if (asked == "threaded" || threadedGL)
        return QStringLiteral("QSGThreadedRenderLoop");
    return QStringLiteral("QSGGuiThreadRenderLoop");
}

namespace {
// A string of the default OpenGL driver (GL_VENDOR, GL_RENDERER), empty when
// it gives none; nothing when no context can be made current.
std::optional<QString> glString(GLenum name)
{
    // The offscreen surface lets a context become current before any window exists.
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return std::nullopt;
    // The driver owns the returned text, so it is copied into a QString while the context is still
    // current.
    QString value;
    if (QOpenGLFunctions *gl = context.functions())
        if (const auto *text = reinterpret_cast<const char *>(gl->glGetString(name)))
            value = QString::fromLatin1(text);
    context.doneCurrent();
    surface.destroy();
    return value;
}
} // namespace

QString QMLManager::getGpuVendor()
{
    const std::optional<QString> vendor = glString(GL_VENDOR);
    if (!vendor)
        return QStringLiteral("<unkown>");
    return vendor->isEmpty() ? tr("<unknown>") : *vendor;
}

// Looks for a known name anywhere in the text, whatever its case, because drivers add details
// around it: "Mesa LLVMPIPE" matches "llvmpipe".
bool QMLManager::isSoftwareRasterizer(const QString &renderer)
{
    static const char *const names[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader",
                                        "gdi generic"};
    for (const char *name : names)
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

void QMLManager::chooseSceneGraphBackend()
{
    // An explicit choice, by API or environment, is left alone. A variable that is set but empty
    // counts as no choice.
    if (!QQuickWindow::sceneGraphBackend().isEmpty() || !qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")
        || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return;
    // Without OpenGL the toolkit falls back to software rendering itself.
    const std::optional<QString> renderer = glString(GL_RENDERER);
    if (renderer && isSoftwareRasterizer(*renderer))
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
}

void QMLManager::reportOrientations(QScreen *screen)
{
    if (screen)
        screen->setOrientationUpdateMask(Qt::PortraitOrientation | Qt::LandscapeOrientation
                                         | Qt::InvertedPortraitOrientation | Qt::InvertedLandscapeOrientation);
}

void QMLManager::setWindowTitle(const QString &title)
{
    m_view->setTitle(title);
}

// findChild searches only below the object it is called on, so the root's own name is compared
// first. Null also when no document is loaded.
QObject *QMLManager::findItem(const QString &name) const
{
    QQuickItem *root = m_view->rootObject();
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    return root->findChild<QObject *>(name, Qt::FindChildrenRecursively);
}

QStringList QMLManager::getContacts() const
{
    if (!m_view->rootObject())
        return {};
    QObject *list = findItem(QStringLiteral("contactList"));
    if (!list) {
        std::fprintf(stderr, "WARNING (getContacts:%d): qml-item \"contactList\" not found\n", __LINE__);
        return {};
    }
    // QML functions return their value as a QVariant. If the call fails this stays invalid and
    // becomes an empty list.
    QVariant result;
    QMetaObject::invokeMethod(list, "getStringOnlineContacts", Q_RETURN_ARG(QVariant, result));
    return result.toStringList();
}

// Examples with useTarvel 0: 1280x720 gives 5, 480x400 gives 2, 640x360 gives 640 / 360 = 1 in
// whole numbers, and 1920x200 gives 9, capped to 5. With useTarvel 2 the cap is 4. Swapping width
// and height changes nothing.
int QMLManager::numEmptyFrames(int w, int h, int useTarvel)
{
    const int shortSide = std::min(w, h);
    const int longSide = std::max(w, h);
    const int limit = useTarvel == 2 ? 4 : 5;
    if (shortSide > 360)
        return longSide <= 480 ? 2 : limit;
    // Guards the division below against a view that has no size yet.
    if (shortSide <= 0)
        return limit;
    const int ratio = longSide / shortSide;
    return ratio < limit ? ratio : limit;
}

int QMLManager::getNumEmptyFrames() const
{
    MySettings *s = mySettings();
    // Dividing by the scale compares unscaled sizes: a view 1920 wide at scale 2 counts as 960.
    return numEmptyFrames(m_view->width() / m_screenScale, m_view->height() / m_screenScale,
                          s ? s->useTarvel() : settingdefault::useTarvel());
}

void QMLManager::appStateChanged(Qt::ApplicationState state)
{
    (void)state;
}

// Creates the front, at most one at a time. Without an account name it opens the account pop-up
// instead and creates nothing.
void QMLManager::connectToServer(const QString &nameMail)
{
    if (nameMail.isEmpty()) {
        showView(QStringLiteral("PopUpCreateAccount.qml"));
        return;
    }
    if (m_korvan) {
        qDebug() << "WARNING: CMyKorvan instance exists already. This should never happen!";
        return;
    }
    // winId() creates the native window if there is none yet. The UTF-8 bytes live only until this
    // statement ends.
    auto *korvan = new CMyKorvan(nameMail.toUtf8().constData(), static_cast<unsigned long long>(m_view->winId()));
    m_korvan = korvan;
    g_frontState = &g_frontStateAdapter;
    m_view->rootContext()->setContextProperty(QStringLiteral("MyKorvan"), korvan);
    showStatus(tr("connecting to server..."));
    MySettings *s = mySettings();
    // Without the installation's key nothing reaches the server: say so
    // rather than wait on the connection for ever (it keeps retrying).
    if (!payloadKeyInstalled()) {
        const QString reason = s && !s->payloadKeyError().isEmpty() ? s->payloadKeyError()
                                                                     : QStringLiteral("no payload key is installed");
        // The reason and the path are escaped so that characters such as "<" or "&" show as
        // written. The object name lets findItem and killPopUp reach this pop-up.
        showPopUp(tr("Brevonix cannot reach the conference server: %1.\n"
                     "The key file (exactly %2 bytes) is named by the setting \"Payload Key File\" in %3 "
                     "or by the environment variable BREVONIX_PAYLOAD_KEY_FILE.")
                      .arg(reason.toHtmlEscaped())
                      .arg(kPayloadKeyBytes)
                      .arg(MySettings::filePath().toHtmlEscaped()),
                  QString(), tr("No payload key"), {{QStringLiteral("objectName"), QStringLiteral("payloadKeyPopUp")}});
    }
    // Runs even without a key; the pop-up above only informs the user.
    korvan->init(uint16_t(s ? s->ipPort() : settingdefault::ipPort()));
}

void QMLManager::showKorvanView(QObject *korvan)
{
    showStatus(tr("loading user interface..."));
    // Gives the QML engine's own network requests the process proxy as well; without a configured
    // host the manager stays as it is.
    useProcessProxy(m_view->engine()->networkAccessManager());
    auto *f = qobject_cast<CMyKorvan *>(korvan);
    // These values must be in place before loadView goes out at the end, since the main view is
    // loaded in answer to that signal.
    QQmlContext *ctx = m_view->rootContext();
    ctx->setContextProperty(QStringLiteral("moderator"), moderator.load());
    // The shareable applications, filled by the front's periodic check.
    if (!app_list)
        app_list = new AppListModel(this);
    ctx->setContextProperty(QStringLiteral("AppListModel"), app_list);
    ctx->setContextProperty(QStringLiteral("ParticipantListModel"), f ? f->participants() : nullptr);
    ctx->setContextProperty(QStringLiteral("MessageLogModel"), message_log);
    ctx->setContextProperty(QStringLiteral("MAX_NUM_VIDEO_ITEMS"), int(MAX_NUM_VIDEO_ITEMS));
    ctx->setContextProperty(QStringLiteral("allowSip"), allowSip != 0);
    // A cross cast that yields null when there is no video input or its object is not a QObject.
    ctx->setContextProperty(QStringLiteral("VideoIn"), dynamic_cast<QObject *>(g_videoIn));
    ctx->setContextProperty(QStringLiteral("AudioIO"), g_audioIO ? g_audioIO->hubObject() : nullptr);
    MySettings *s = mySettings();
    const int tarvel = s ? s->useTarvel() : settingdefault::useTarvel();
    emit loadView(tarvel == 2   ? QStringLiteral("mainTarvel2.qml")
                  : tarvel == 1 ? QStringLiteral("mainTarvel.qml")
                                : QStringLiteral("main.qml"),
                  QVariantMap());
}

void QMLManager::connectedToServer()
{
    // Start-up creates the link handler before any front exists.
    Q_ASSERT(g_url_handler);
    // Q_ASSERT is compiled out of release builds, so the pointer is tested again here.
    if (g_url_handler)
        g_url_handler->connectedToServer();
}

void QMLManager::showView(const QString &file_name, const QVariantMap &parameters)
{
    emit loadView(file_name, parameters);
}

void QMLManager::showPopUp(const QString &content, const QString &url, const QString &title,
                           const QVariantMap &parameters)
{
    // A copy, so the caller's map stays untouched. The three inserts replace entries of the same
    // name in the given parameters.
    QVariantMap params = parameters;
    params.insert(QStringLiteral("caption"), title);
    params.insert(QStringLiteral("body"), content);
    params.insert(QStringLiteral("url"), url);
    emit loadView(QStringLiteral("PopUp.qml"), params);
}

void QMLManager::showPopUpBuddyAdd(const QString &email, const QString &name, const QString &company,
                                   const QString &country)
{
    // Only one such pop-up at a time: while an item of that name exists, further requests are
    // dropped without a sound.
    if (!m_view->rootObject() || findItem(QStringLiteral("popUpBuddyAdd")))
        return;
    MyPlaySound(QStringLiteral("hand.wav"));
    QVariantMap params;
    params.insert(QStringLiteral("buddy_email"), email);
    params.insert(QStringLiteral("buddy_name"), name);
    params.insert(QStringLiteral("buddy_company"), company);
    params.insert(QStringLiteral("buddy_country"), country);
    showView(QStringLiteral("PopUpBuddyAdd.qml"), params);
}

// True means that the item was found and asked to close, not that it is already gone.
bool QMLManager::killPopUp(const QString &name)
{
    QObject *item = findItem(name);
    if (!item)
        return false;
    QMetaObject::invokeMethod(item, "close");
    return true;
}

void QMLManager::showStatus(const QString &text)
{
    emit statusUpdate(text);
}

// A preview is stopped only outside a connection; during one the video keeps running.
void QMLManager::stopIdlePreview()
{
    if (CMyKorvan *f = front())
        if (!Ckorvan::inConnection())
            f->stop_preview_video(0);
}

bool QMLManager::hideWindow()
{
    // Without a tray icon the user could not bring the window back, so it stays visible and the
    // caller gets false.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_view->hide();
    stopIdlePreview();
    return true;
}

void QMLManager::restoreWindow(QSystemTrayIcon::ActivationReason reason)
{
    // A single click and the context menu request do not restore the window; other reasons, such
    // as a double click, do.
    if (reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::Trigger)
        return;
    // Clears only the minimised bit, so a window that was maximised before comes back maximised.
    m_view->setWindowStates(m_view->windowStates() & ~Qt::WindowMinimized);
    // Not show(): on most platforms it also takes a maximised or full-screen
    // window back to its normal size.
    m_view->setVisible(true);
    m_view->raise();
    m_view->requestActivate();
    alert(0);
    if (CMyKorvan *f = front()) {
        if (mini) {
            // A view 640 high is reported as 639 here and as 641 by slot_startCapture 100 ms
            // later, so the front gets two different sizes before the preview starts again.
            f->event_resize(m_view->width(), m_view->height() - 1);
            QTimer::singleShot(100, this, &QMLManager::slot_startCapture);
        }
    }
}

void QMLManager::cleanupOnQuit()
{
    m_view->close();
    // Deletion is deferred so that the manager is not destroyed inside its own slot.
    deleteLater();
}

void QMLManager::slot_startCapture()
{
    // Looked up again, because the front may have gone during the 100 ms delay.
    CMyKorvan *f = front();
    if (!f)
        return;
    f->event_resize(m_view->width(), m_view->height() + 1);
    MySettings *s = mySettings();
    const QSize size = s ? s->videoSize() : settingdefault::videoSize();
    f->start_preview_video(size.width(), size.height(), s ? s->videoInDev() : QString(), 0);
}

void QMLManager::alert(int duration)
{
    m_view->alert(duration);
}

void QMLManager::resizeView(int width, int height)
{
    m_view->resize(width, height);
}

bool QMLManager::isViewVisible() const
{
    return m_view->isVisible();
}

void QMLManager::restartApplication()
{
    // Set before quit(), so the flag is in place by the time the event loop ends.
    if (app)
        app->restartFlag = true;
    QCoreApplication::quit();
}
