// The directory reply reader: element codes, the values it keeps, the text
// replacements and documents that are truncated or broken.

#include "ShellValues.h"
#include "StructureParser.h"
#include "engine/Ckorvan.h"
#include "engine/services/ShellServices.h"

#include <gtest/gtest.h>

namespace {

// Feeds reply texts to StructureParser and checks what they leave behind. A table covers the last
// element code, the error code and the name; the other tests cover values that go to globals, such
// as moderator and uslAddress(), and the byte limit of the server address.
struct ParseCase {
    const char *what;
    QByteArray body;
    int lastCode;
    int errorCode;
    const char *name;
};

TEST(StructureParser, LastStartedElementAndErrorCode)
{
    // In the codes, -1 means that nothing was set and 255 stands for an unknown element. An error
    // element sets only errorCode, so the code before it stays. Text after an end tag still
    // belongs to the last element, which is why "Bob" replaces "Ann". In the entity row the XML
    // reader turns &amp;lt; into &lt; and the parser's own replacement then makes it a plain
    // bracket.
    const ParseCase cases[] = {
        {"empty body", "", -1, -1, ""},
        {"only an error", "<data><error>5</error></data>", -1, 5, ""},
        {"login data", "<data><name>Ann</name><email>a@b.org</email><moderator>2</moderator></data>", 10, -1, "Ann"},
        {"error then unknown element", "<data><error>14</error><foo>x</foo></data>", 255, 14, ""},
        {"error text no number", "<data><error>five</error></data>", -1, 0, ""},
        {"status last", "<data><status>1</status></data>", 0, -1, ""},
        {"case-sensitive names", "<data><Name>Ann</Name></data>", 255, -1, ""},
        {"entity then replacement", "<data><name>&amp;lt;b&amp;gt; &amp;#286;&amp;#351;</name></data>", 2, -1,
         "<b> \xC4\x9E\xC5\x9F"},
        {"reader's own entities", "<data><name>A &amp; B &lt;c&gt;</name></data>", 2, -1, "A & B <c>"},
        {"text after an end tag", "<data><name>Ann</name>Bob</data>", 2, -1, "Bob"},
        {"layout blanks ignored", "<data>\n  <name>Ann</name>\n  <status>1</status>\n</data>\n", 0, -1, "Ann"},
        {"truncated inside a tag", "<data><name>Ann</name><email>a@b.org</em", 5, -1, "Ann"},
        {"not XML at all", "<html><body>500 Internal Server Error</body></html>", 255, -1, ""},
        {"garbage", "\x01\x02<<<>>>", -1, -1, ""},
    };
    for (const ParseCase &c : cases) {
        // Each row needs a new parser, since the codes and the name stay in the object.
        StructureParser p;
        p.parse(c.body);
        EXPECT_EQ(c.lastCode, p.currentCode) << c.what;
        EXPECT_EQ(c.errorCode, p.errorCode) << c.what;
        EXPECT_EQ(QString::fromUtf8(c.name), p.name) << c.what;
    }
}

TEST(StructureParser, DirectoryValuesAndContactRequest)
{
    // Set to values other than those in the reply, so the checks show that parse() wrote them.
    moderator = 3;
    allowSip = 0;
    callurl.clear();
    StructureParser p;
    p.parse("<data><callurl>https://x.example/call.php?id=1&amp;k=2</callurl><usl>conf.example.org</usl>"
            "<allowsip>1</allowsip><moderator>-1</moderator><email>ann@example.org</email>"
            "<buddy_email>bob@example.org</buddy_email><buddy_name>Bob</buddy_name>"
            "<buddy_firma>Bob &amp; Co</buddy_firma><buddy_land>DE</buddy_land></data>");
    EXPECT_EQ(-1, moderator.load());
    EXPECT_EQ(1, allowSip);
    EXPECT_EQ(QStringLiteral("https://x.example/call.php?id=1&k=2"), callurl);
    EXPECT_EQ(QStringLiteral("conf.example.org"), uslAddress());
    EXPECT_EQ(QStringLiteral("ann@example.org"), p.email);
    EXPECT_FALSE(p.buddyRequest.isEmpty());
    EXPECT_EQ(QStringLiteral("Bob & Co"), p.buddyCompany);
    EXPECT_EQ(QStringLiteral("DE"), p.buddyCountry);

    // A reply without the elements leaves the values as they were.
    StructureParser q;
    // A new parser does not reset the globals, so these still hold what p read.
    q.parse("<data><status>1</status></data>");
    EXPECT_EQ(-1, moderator.load());
    EXPECT_EQ(QStringLiteral("conf.example.org"), uslAddress());
    EXPECT_TRUE(q.buddyRequest.isEmpty());
}

TEST(StructureParser, ServerAddressIsCutToItsBuffer)
{
    StructureParser p;
    p.parse("<data><usl>" + QByteArray(3000, 'h') + "</usl></data>");
    // 3000 bytes go in and 2549 are kept.
    EXPECT_EQ(2549, uslAddress().toUtf8().size());
    // Cut before a character that would not fit whole.
    const QString wide = QString(2548, QLatin1Char('a')) + QChar(0x00E9);
    // The text is 2548 + 2 = 2550 bytes long. At 2549 the last character would be split, so it is
    // dropped whole; at 2550 everything fits.
    EXPECT_EQ(2548, cutUtf8(wide, 2549).toUtf8().size());
    EXPECT_EQ(wide, cutUtf8(wide, 2550));
}

} // namespace
