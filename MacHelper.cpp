#include "MacHelper.h"

#include <QDebug>
#include <QTimer>

MacHelper::MacHelper() = default;
MacHelper::~MacHelper() = default;

void MacHelper::applicationCreated()
{
    if (m_armed)
        return;
    m_armed = true;
    // A zero timer fires only once the event loop runs.
    QTimer::singleShot(0, this, [this] {
        qDebug() << "application did finish launching";
        emit startupCompleted();
    });
}
