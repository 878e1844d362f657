#pragma once
// A window for QML tests: the user interface's compiled documents and
// resources, "qrc:/imports", the program's QML types and the context values
// the QML manager publishes (stand-ins or null where the real object needs a
// running engine). Needs a QGuiApplication; tests run on the offscreen
// platform (QT_QUICK_BACKEND=software is set when nothing else is asked for).

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class MySettings;
class QQmlContext;
class QQmlEngine;

namespace shelltest {
class PrivateHome;
}

namespace qmltest {

// The "QMLManager" context object: its properties and signals, recording the
// calls the QML makes.
class ManagerStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(bool isLight READ isLight NOTIFY isLightChanged)
    Q_PROPERTY(bool hasAppShareCtrlAreaFocus READ hasAppShareCtrlAreaFocus WRITE setAppShareCtrlAreaFocus NOTIFY
                   appShareCtrlAreaFocusChanged)
    Q_PROPERTY(int keyboardHeight READ keyboardHeight NOTIFY keyboardHeightChanged)
public:
    QString info() const { return m_info; }
    bool isLight() const { return m_light; }
    bool hasAppShareCtrlAreaFocus() const { return m_focus; }
    int keyboardHeight() const { return m_keyboard; }

    Q_INVOKABLE void setAppShareCtrlAreaFocus(bool state);
    Q_INVOKABLE void setIsLight(bool state);
    Q_INVOKABLE void setKeyboardHeight(int height);
    Q_INVOKABLE void restartApplication() { ++restarts; }
    Q_INVOKABLE void showView(const QString &file, const QVariantMap &params = {}) { emit loadView(file, params); }

    int restarts = 0;

signals:
    void loadView(QString file_name, QVariantMap parameters);
    void statusUpdate(QString display);
    void infoChanged();
    void appShareCtrlAreaFocusChanged(bool state);
    void isLightChanged(bool state);
    void keyboardHeightChanged(int kbdHeight);

private:
    QString m_info = QStringLiteral("GPU: test");
    bool m_light = false;
    bool m_focus = false;
    int m_keyboard = 0;
};

// The camera front ("VideoIn") as far as its list of cameras goes.
class CameraList : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList captureDevices READ captureDevices NOTIFY captureDevicesChanged)
public:
    QStringList captureDevices() const { return m_devices; }
    void setDevices(const QStringList &devices)
    {
        m_devices = devices;
        emit captureDevicesChanged();
    }
signals:
    void captureDevicesChanged();

private:
    QStringList m_devices;
};

class QmlTestHarness : public QObject
{
    Q_OBJECT
public:
    QmlTestHarness();
    ~QmlTestHarness() override;

    QQuickView *view() const { return m_view.get(); }
    QQmlEngine *engine() const;
    QQmlContext *context() const;
    ManagerStandIn *manager() { return &m_manager; }
    MySettings *settings() const { return m_settings.get(); }

    // Shows "qrc:///qml/" + file as the scene; true when it loaded without
    // errors. The root item is then root().
    bool load(const QString &file);
    QQuickItem *root() const;

    // Creates "qrc:///qml/" + file as a child of `parent` (the root item when
    // null) with `props` as initial properties; null (and a warning) when it
    // fails.
    QObject *create(const QString &file, const QVariantMap &props = {}, QQuickItem *parent = nullptr);

    // The first object below the root (items and plain children, depth
    // first) with that object name.
    QObject *find(const QString &objectName) const;
    template <typename T> T *find(const QString &objectName) const { return qobject_cast<T *>(find(objectName)); }

    // The item drawn last at a point of the scene: children in paint order
    // (by z, then in order; negative z under the parent), skipping invisible
    // and fully transparent items, clipped-away parts and empty rectangles.
    QQuickItem *paintedAt(QPointF scenePos) const;

    // Sets a context value ("MyKorvan", "ParticipantListModel", ...).
    void setContextObject(const QString &name, QObject *object);

    // QML warnings and errors since the start or the last clear.
    QStringList warnings() const { return m_warnings; }
    void clearWarnings() { m_warnings.clear(); }

    // Spins the event loop for `ms` milliseconds.
    static void wait(int ms);

private:
    std::unique_ptr<shelltest::PrivateHome> m_home;
    std::unique_ptr<MySettings> m_settings;
    ManagerStandIn m_manager;
    std::unique_ptr<QQuickView> m_view;
    QStringList m_warnings;
};

} // namespace qmltest
