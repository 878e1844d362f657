/*
 * Turns the settings list into one typed reader per setting. Each reader passes an empty form tag,
 * its key and its default to readAs, where overload resolution on the tag picks the conversion.
 * Look-ups go through the global settings object and yield the default while that pointer is null.
 */
#include "engine/services/SettingsList.h"

#include "engine/services/ShellServices.h"

#include <QStringList>
#include <QVariant>

namespace {

QVariant stored(const char *key, const QVariant &fallback)
{
    return settings ? settings->value(QString::fromLatin1(key), fallback) : fallback;
}

int readAs(settingform::Number, const char *key, int fallback)
{
    // intValue() checks the conversion, so text that is no number gives the fallback, where a bare
    // toInt() would give 0.
    return settings ? settings->intValue(QString::fromLatin1(key), fallback) : fallback;
}

bool readAs(settingform::Flag, const char *key, bool fallback)
{
    return stored(key, fallback).toBool();
}

bool readAs(settingform::Bool, const char *key, bool fallback)
{
    return stored(key, fallback).toBool();
}

QString readAs(settingform::Text, const char *key, const QString &fallback)
{
    return stored(key, fallback).toString();
}

QString readAs(settingform::Secret, const char *key, const QString &fallback)
{
    return stored(key, fallback).toString();
}

QString readAs(settingform::Folder, const char *key, const QString &fallback)
{
    return stored(key, fallback).toString();
}

QUuid readAs(settingform::Uuid, const char *key, const QUuid &fallback)
{
    return stored(key, fallback).toUuid();
}

// The settings object holds a size; other holders may give its text.
QSize readAs(settingform::Size, const char *key, const QSize &fallback)
{
    const QVariant v = stored(key, fallback);
    QSize size;
    if (v.type() == QVariant::Size)
        size = v.toSize();
    else if (!setting::parseSize(v.toString(), &size))
        return fallback;
    // A stored QSize skips the parser's checks, so a side of 0 or less is caught here.
    return size.isEmpty() ? fallback : size;
}

} // namespace

namespace setting {

// The form is used twice, for the return type and as the tag that selects the overload; a new form
// needs both.
#define BREVONIX_SETTING_READER(form, name, key, def, writer, announce) \
    BREVONIX_SETTING_TYPE_##form name() { return readAs(settingform::form{}, key, settingdefault::name()); }
BREVONIX_SETTINGS(BREVONIX_SETTING_READER)
#undef BREVONIX_SETTING_READER

bool parseSize(const QString &text, QSize *size)
{
    // Empty parts are kept so that "800xx480" splits into three and is refused.
    const QStringList parts = text.split(QLatin1Char('x'), Qt::KeepEmptyParts, Qt::CaseInsensitive);
    if (parts.size() != 2)
        return false;
    bool okW = false, okH = false;
    const int w = parts[0].toInt(&okW);
    const int h = parts[1].toInt(&okH);
    // Refusal comes before *size is written, so the caller's value survives a malformed text.
    if (!okW || !okH || w <= 0 || h <= 0)
        return false;
    *size = QSize(w, h);
    return true;
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace setting
