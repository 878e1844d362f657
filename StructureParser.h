#pragma once
// Reader of the directory server's replies: flat XML documents of elements
// with text. The element started last decides between data and error, so the
// handler keeps the code of that element and the values it met on the way.

#include <QByteArray>
#include <QString>

class StructureParser
{
public:
    // Element codes; kUnknown for names outside the vocabulary.
    enum : int { kNone = -1, kError = -1, kUnknown = 255 };

    // Reads `body` as far as it is well-formed (a truncated or broken
    // document yields what came before the fault).
    void parse(const QByteArray &body);

    bool startDocument() { return true; }
    bool endDocument() { return true; }
    bool startElement(const QString &qName);
    bool endElement() { return true; }
    bool characters(const QString &text);

    // Code of the element most recently started; -1 before the first.
    int currentCode = kNone;
    // Integer text of the last "error" element; -1 when none came.
    int errorCode = -1;
    QString name;
    QString email;
    // Not empty when the reply carried a contact request.
    QString buddyRequest;
    QString buddyName;
    QString buddyEmail;
    QString buddyCompany;
    QString buddyCountry;

    // Code of an element name (kUnknown when not in the vocabulary).
    static int codeOf(const QString &qName);
    // The replacements the reply texts need after entity decoding.
    static QString unescape(QString text);
};

// The conference server's address from a reply, cut to at most `maxBytes`
// bytes of UTF-8 without splitting a character.
QString cutUtf8(const QString &text, int maxBytes);
