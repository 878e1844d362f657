#pragma once
// Start-up helper: tells when the application has finished launching, the
// moment the directory login starts. On this platform that is the first
// turn of the event loop after the application object exists.

#include <QObject>

class MacHelper : public QObject
{
    Q_OBJECT
public:
    MacHelper();
    ~MacHelper() override;

    // Called once the application object exists: arms the notification.
    void applicationCreated();

signals:
    // Emitted once, on the GUI thread.
    void startupCompleted();

private:
    bool m_armed = false;
};
