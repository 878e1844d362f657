#pragma once
// Watches the main window and the application: keys go to a remotely
// controlled application while this user has control and the sharing area
// has the focus, closing the window hides it after a hidden start (else
// quits), and file-open events hand their URL to the link handler.

#include <QObject>
#include <QString>

class QKeyEvent;
class QMLManager;

class EventFilter : public QObject
{
public:
    explicit EventFilter(QMLManager *manager) : m_manager(manager) {}
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Text of a dead key that gives no text of its own, by the native key
    // code and the exact modifiers; empty when the table has no such key.
    static QString deadKeyText(quint32 nativeVirtualKey, Qt::KeyboardModifiers modifiers);

private:
    bool forwardKey(QKeyEvent *event);

    QMLManager *m_manager;
};
