/*
 * Forwards each settings query of the front to the place that holds the value: the setting
 * functions, a global variable, or the settings object when there is one. Nothing is cached here,
 * so a changed value shows at the next call.
 */
#include "FrontSettings.h"

#include "MySettings.h"
#include "ShellValues.h"
#include "engine/Ckorvan.h"

#include <QStandardPaths>

namespace frontsetting {

namespace {

QVariant value(const char *key, const QVariant &fallback = QVariant())
{
    return settings ? settings->value(QString::fromLatin1(key), fallback) : fallback;
}

} // namespace

bool autoAccept()
{
    return setting::autoAccept();
}

int useTarvel()
{
    return setting::useTarvel();
}

QString videoInDev()
{
    return setting::videoInDev();
}

QSize videoSize()
{
    return setting::videoSize();
}

QString audioInDev()
{
    return setting::audioInDev();
}

QString audioOutDev()
{
    return setting::audioOutDev();
}

QString userMail()
{
    if (MySettings *s = mySettings())
        return s->userMail();
    return value("user_mail").toString();
}

QString password()
{
    if (MySettings *s = mySettings())
        return s->password();
    return setting::password();
}

bool isDialogDisabled(int dialog)
{
    // True when the mask shares at least one bit with the argument: mask 6 and dialog 4 give true,
    // dialog 1 gives false.
    return (setting::disabledDialogs() & dialog) != 0;
}

int timeZone()
{
    return time_zone;
}

QString callUrl()
{
    return callurl;
}

QString saveDir()
{
    // The leading :: is needed: a plain saveDir() would call this function itself without end.
    const QString dir = ::saveDir();
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
}

} // namespace frontsetting
