#include "FrontSettings.h"

#include "engine/Ckorvan.h"

#include <QDateTime>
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
    // The settings object offers the login address under its property name;
    // the file's "Email" holds the login name.
    QString mail = value("user_mail").toString();
    return mail.isEmpty() ? value("Email").toString() : mail;
}

QString password()
{
    return value("Password").toString();
}

bool isDialogDisabled(int dialog)
{
    return (value("Disabled Dialogs", 0).toInt() & dialog) != 0;
}

int timeZone()
{
    return QDateTime::currentDateTime().offsetFromUtc() / 3600;
}

QString callUrl()
{
    return value("callurl").toString();
}

QString saveDir()
{
    QString dir = value("Save Dir").toString();
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
}

} // namespace frontsetting
