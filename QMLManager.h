#pragma once
// The one object between the QML scene and the rest of the program: owns the
// main window, publishes the context values the QML binds to, opens views and
// pop-ups by file name, shows, hides and alerts the window, and creates the
// conference front after the directory login. Lives on the GUI thread.

#include "FrontViews.h"

#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariantMap>

class CMyKorvan;
class EventFilter;
class QQuickView;
class QScreen;

// The remote pointer of application sharing, for "image://myimageprovider/cursor.png".
class MyImageProvider : public QQuickImageProvider
{
public:
    MyImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

class QMLManager : public QObject, public IFrontViews
{
    Q_OBJECT
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool isLight READ isLight NOTIFY isLightChanged)
    Q_PROPERTY(bool hasAppShareCtrlAreaFocus READ hasAppShareCtrlAreaFocus WRITE setAppShareCtrlAreaFocus NOTIFY
                   appShareCtrlAreaFocusChanged)
    Q_PROPERTY(int keyboardHeight READ keyboardHeight NOTIFY keyboardHeightChanged)

public:
    static const char kApplicationVersion[];
    static const char kRevision[];

    // `source` is the root scene; tests give a fixture of their own.
    explicit QMLManager(QObject *parent = nullptr, const QUrl &source = QUrl(QStringLiteral("qrc:///qml/manager.qml")));
    ~QMLManager() override;

    QString info() const { return m_info; }
    bool isLight() const override { return m_isLight; }
    bool hasAppShareCtrlAreaFocus() const { return m_hasAppShareCtrlAreaFocus; }
    int keyboardHeight() const { return m_keyboardHeight; }
    int screenScale() const { return m_screenScale; }

    Q_INVOKABLE void setAppShareCtrlAreaFocus(bool state);
    Q_INVOKABLE void setIsLight(bool state);
    Q_INVOKABLE void setKeyboardHeight(int height);

    static QString getGpuVendor();
    // Whether an OpenGL renderer string (GL_RENDERER) names a rasteriser that
    // runs on the CPU.
    static bool isSoftwareRasterizer(const QString &renderer);
    // Before the first window: when OpenGL would be drawn by the CPU and
    // nobody chose a scene graph backend, chooses Qt Quick's software
    // renderer, which repaints only what changed where OpenGL redraws the
    // whole window each frame.
    static void chooseSceneGraphBackend();
    // The class of the scene graph's render loop for a QSG_RENDER_LOOP
    // request, a scene graph backend ("" the default), whether an OpenGL
    // context can be made and whether the platform renders OpenGL off the
    // GUI thread.
    static QString renderLoopName(const QByteArray &asked, const QString &backend, bool openGL, bool threadedGL);
    void setWindowTitle(const QString &title) override;
    QStringList getContacts() const override;
    int getNumEmptyFrames() const override;
    QQuickView *getView() const { return m_view; }
    // Placeholder tiles for a window of w x h logical pixels.
    static int numEmptyFrames(int w, int h, int useTarvel);
    // "SCREEN_SCALE" for a screen of that many logical dots per inch.
    static int scaleForDpi(qreal logicalDpi);
    // The application palette the scene's rich text reads: links in the
    // window's own blue instead of the toolkit's default.
    static void applyPalette();
    // The window (without the manager's frame) of size `wanted` on a screen
    // whose free area is `free`: where it fits, `wanted` at a null
    // position (the window manager places it); otherwise as large as the
    // free area less the frame allows, centred on that area.
    static QRect fittedGeometry(const QSize &wanted, const QRect &free, const QMargins &frame);

    // The conference front, or null.
    static CMyKorvan *front();

    // ---- the front's views beyond the slots
    void resizeView(int width, int height) override;
    bool isViewVisible() const override;

signals:
    // The root scene creates the named document with the parameters as its
    // initial property values.
    void loadView(const QString &file_name, const QVariantMap &parameters) override;
    void statusUpdate(QString display);
    void infoChanged();
    void appShareCtrlAreaFocusChanged(bool state);
    void isLightChanged(bool state);
    void keyboardHeightChanged(int kbdHeight);

public slots:
    void appStateChanged(Qt::ApplicationState state);
    void connectToServer(const QString &nameMail) override;
    void showKorvanView(QObject *korvan) override;
    void connectedToServer() override;
    void showView(const QString &file_name, const QVariantMap &parameters = QVariantMap()) override;
    void showPopUp(const QString &content, const QString &url = QString(),
                   const QString &title = QStringLiteral("Brevonix"),
                   const QVariantMap &parameters = QVariantMap()) override;
    void showPopUpBuddyAdd(const QString &email, const QString &name, const QString &company,
                           const QString &country) override;
    // Closes the first scene item of that object name; false when none.
    bool killPopUp(const QString &name) override;
    void showStatus(const QString &text) override;
    int handleMessage(const QString &message);
    bool hideWindow();
    void restoreWindow() override { restoreWindow(QSystemTrayIcon::DoubleClick); }
    void restoreWindow(QSystemTrayIcon::ActivationReason reason);
    void cleanupOnQuit();
    void slot_startCapture();
    void alert(int duration = 0) override;
    void restartApplication();

private:
    QObject *findItem(const QString &name) const;
    static void reportOrientations(QScreen *screen);
    // Shrinks and places the window onto its screen's free area where the
    // screen is smaller; once more when it first shows, with its frame.
    void fitToScreen();
    // Stops the camera preview while nobody else is in the conference.
    static void stopIdlePreview();

    bool m_hasAppShareCtrlAreaFocus = false;
    bool m_isLight = false;
    int m_keyboardHeight = 0;
    QQuickView *m_view = nullptr;
    QString m_info;
    int m_screenScale = 1;
    EventFilter *m_eventFilter = nullptr;
};

// The QML manager, the shell object behind g_shell (null before start-up
// created it).
inline QMLManager *qmlManager()
{
    return dynamic_cast<QMLManager *>(g_shell);
}
