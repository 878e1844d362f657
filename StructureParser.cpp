/*
 * Reads a directory reply in one pass and sorts the text of known elements into fields. The parse
 * loop gathers text until the next tag, startElement remembers which element began last, and
 * characters stores the text by that code. Nothing resets the fields, so a reused parser keeps
 * values from an earlier body. The server address does not stay in the object but goes out through
 * setUslAddress.
 */
#include "StructureParser.h"

#include "ShellValues.h"
#include "engine/Ckorvan.h"
#include "engine/services/ShellServices.h"

#include <QHash>
#include <QXmlStreamReader>

namespace {

// Longest server address kept (its buffer holds a terminating zero too).
constexpr int kUslMaxBytes = 2549;

int integerOf(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    // Text that is not a whole number, or does not fit an int, counts as 0: " 12 " gives 12, "12a"
    // gives 0.
    return ok ? v : 0;
}

} // namespace

int StructureParser::codeOf(const QString &qName)
{
    // Several names share code 0, which characters ignores, as it does the other codes without a
    // case there.
    static const QHash<QString, int> codes = {
        {QStringLiteral("error"), -1},      {QStringLiteral("status"), 0},
        {QStringLiteral("modus"), 0},       {QStringLiteral("buddyflag"), 0},
        {QStringLiteral("datum"), 1},       {QStringLiteral("name"), 2},
        {QStringLiteral("online"), 3},      {QStringLiteral("konferenz"), 4},
        {QStringLiteral("email"), 5},       {QStringLiteral("firma"), 6},
        {QStringLiteral("land"), 7},        {QStringLiteral("time_zone"), 8},
        {QStringLiteral("datei"), 9},       {QStringLiteral("moderator"), 10},
        {QStringLiteral("buddy_email"), 11}, {QStringLiteral("buddy_name"), 12},
        {QStringLiteral("buddy_firma"), 13}, {QStringLiteral("buddy_land"), 14},
        {QStringLiteral("trainer"), 15},    {QStringLiteral("usl"), 16},
        {QStringLiteral("allowsip"), 18},   {QStringLiteral("callurl"), 19},
    };
    return codes.value(qName, kUnknown);
}

QString StructureParser::unescape(QString text)
{
    // The XML reader has already decoded one level, so this catches text escaped twice: "&amp;lt;"
    // in the body arrives as "&lt;" and becomes "<".
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    static const struct {
        const char *ref;
        ushort letter;
    } letters[] = {{"&#286;", 0x011E}, {"&#287;", 0x011F}, {"&#304;", 0x0130},
                   {"&#305;", 0x0131}, {"&#350;", 0x015E}, {"&#351;", 0x015F}};
    for (const auto &l : letters)
        text.replace(QLatin1String(l.ref), QString(QChar(l.letter)));
    return text;
}

QString cutUtf8(const QString &text, int maxBytes)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= maxBytes)
        return text;
    // The text is longer than maxBytes here, so utf8[end] exists. For "aß" (3 bytes) and a limit
    // of 2, byte 2 is a continuation byte, end steps back to 1 and "a" is left.
    int end = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(utf8.constData(), end);
}

bool StructureParser::startElement(const QString &qName)
{
    currentCode = codeOf(qName);
    return true;
}

bool StructureParser::characters(const QString &raw)
{
    const QString text = unescape(raw);
    switch (currentCode) {
    case -1: errorCode = integerOf(text); break;
    case 2: name = text; break;
    case 5: email = text; break;
    case 10: moderator = integerOf(text); break;
    // Each of the four buddy fields marks the reply as a contact request, so one of them is
    // enough.
    case 11: buddyEmail = text; buddyRequest = QStringLiteral("1"); break;
    case 12: buddyName = text; buddyRequest = QStringLiteral("1"); break;
    case 13: buddyCompany = text; buddyRequest = QStringLiteral("1"); break;
    case 14: buddyCountry = text; buddyRequest = QStringLiteral("1"); break;
    case 16: setUslAddress(cutUtf8(text, kUslMaxBytes)); break;
    case 18: allowSip = integerOf(text); break;
    case 19: callurl = text; break;
    default: break;
    }
    return true;
}

void StructureParser::parse(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    startDocument();
    // Text is gathered up to the next tag so an element's text arrives whole.
    // Blank text between tags is layout, not the value of the element last
    // started.
    QString pending;
    auto flush = [&] {
        if (!pending.isEmpty() && !pending.trimmed().isEmpty())
            characters(pending);
        pending.clear();
    };
    // atEnd is also true after a parse error, which ends the loop on a broken document.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // Must come before startElement, which changes the code the gathered text is stored
            // under.
            flush();
            startElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::EndElement:
            flush();
            endElement();
            break;
        case QXmlStreamReader::Characters:
            pending += reader.text();
            break;
        default:
            break;
        }
    }
    // Delivers text still waiting when the input stopped before another tag.
    flush();
    endDocument();
}
