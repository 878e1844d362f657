#include "FrontSettings.h"

#include "MySettings.h"
#include "ShellValues.h"
#include "engine/Ckorvan.h"

#include <QRegularExpression>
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
    return value("Auto Accept Calls", false).toBool();
}

int useTarvel()
{
    return settings ? settings->intValue(QStringLiteral("use Tarvel"), 0) : 0;
}

QString videoInDev()
{
    return value("Video Capture").toString();
}

QSize parseSize(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,5})\\s*x\\s*(\\d{1,5})\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return {};
    return QSize(m.captured(1).toInt(), m.captured(2).toInt());
}

QSize videoSize()
{
    const QSize fallback(480, 288);
    const QVariant v = value("Video Size");
    QSize size = v.type() == QVariant::Size ? v.toSize() : parseSize(v.toString());
    return size.isValid() && !size.isEmpty() ? size : fallback;
}

QString audioInDev()
{
    return value("Audio Record").toString();
}

QString audioOutDev()
{
    return value("Audio Play").toString();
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
    return value("Password").toString();
}

bool isDialogDisabled(int dialog)
{
    return (value("Disabled Dialogs", 0).toInt() & dialog) != 0;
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
    const QString dir = ::saveDir();
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
}

} // namespace frontsetting
