/*
 * Decides for key, close and file-open events whether they go on to their normal receiver.
 * Returning true from eventFilter ends an event here, false lets it pass. Keys are taken only
 * while forwardKey finds remote control active, and a close only when the window is to be hidden.
 */
#include "EventFilter.h"

#include "CMyKorvan.h"
#include "QMLManager.h"
#include "ShellValues.h"
#include "UrlHandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QQuickView>
#include <QSystemTrayIcon>

// The modifiers must match as a whole: code 24 gives an acute accent alone, a grave accent with
// Shift and nothing with Alt. The texts are UTF-8 bytes.
QString EventFilter::deadKeyText(quint32 nativeVirtualKey, Qt::KeyboardModifiers modifiers)
{
    struct DeadKey {
        quint32 key;
        Qt::KeyboardModifiers modifiers;
        const char *text;
    };
    static const DeadKey table[] = {
        {10, Qt::NoModifier, "^"},
        {22, Qt::ShiftModifier | Qt::AltModifier, "^"},
        {24, Qt::NoModifier, "\xC2\xB4"},
        {24, Qt::ShiftModifier, "`"},
        {32, Qt::AltModifier, "\xC2\xA8"},
        {45, Qt::AltModifier, "~"},
    };
    for (const DeadKey &d : table)
        if (d.key == nativeVirtualKey && d.modifiers == modifiers)
            return QString::fromUtf8(d.text);
    return QString();
}

// The front is reached through its meta-object, so a front without remote
// control simply has nothing to receive the keys.
bool EventFilter::forwardKey(QKeyEvent *event)
{
    // A null m_korvan gives a null pointer here too, and the key then passes on as usual.
    QObject *front = dynamic_cast<QObject *>(m_korvan);
    if (!front || !front->property("isAppCtrl").toBool() || !m_manager->hasAppShareCtrlAreaFocus())
        return false;
    int key = event->key();
    QString text = event->text();
    if (text.isEmpty() && key == Qt::Key_unknown)
        text = deadKeyText(event->nativeVirtualKey(), event->modifiers());
    const bool release = event->type() == QEvent::KeyRelease;
    QMetaObject::invokeMethod(front, "slot_sendAppShareKey", Q_ARG(int, key), Q_ARG(QString, text),
                              Q_ARG(bool, release));
    // Consumed, so the key does not also act in the local window.
    return true;
}

bool EventFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return forwardKey(static_cast<QKeyEvent *>(event));
    case QEvent::Close:
        if (watched != m_manager->getView())
            return false;
        // ignore() and the result true together keep the window from closing; it is only hidden.
        // The preview is stopped only outside a conference, while the hang-up is called in both
        // cases.
        if (mini && QSystemTrayIcon::isSystemTrayAvailable()) {
            m_manager->getView()->hide();
            if (CMyKorvan *f = QMLManager::front()) {
                if (!Ckorvan::inConnection())
                    f->stop_preview_video(0);
                f->slot_hangup();
            }
            event->ignore();
            return true;
        }
        QCoreApplication::quit();
        return false;
    case QEvent::FileOpen: {
        const QUrl url = static_cast<QFileOpenEvent *>(event)->url();
        qDebug() << url;
        if (g_url_handler)
            g_url_handler->process(url);
        return false;
    }
    default:
        return false;
    }
}
