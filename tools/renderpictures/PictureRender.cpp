/*
 * Turns manifest lines into picture files and reads those files back for comparison. readManifest
 * checks each line and fills entries whose paths are still relative; write joins them to the root,
 * renders the SVG at the listed sizes and encodes a PNG through Qt or an ICO assembled byte by
 * byte. readOutput takes the same entry and root and returns the stored images, which
 * maxDifference can compare with a fresh render. The ICO layout is known to both the writing
 * helpers and readOutput, so a change to one needs the same change in the other.
 */
#include "PictureRender.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace pictures {

// Accepted entries are appended as the loop goes and the vector is not cleared first, so after a
// failure it still holds the entries from before the bad line.
bool readManifest(const QString &path, QVector<Entry> *entries, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    QTextStream in(&file);
    int lineNo = 0;
    while (!in.atEnd()) {
        ++lineNo;
        QString line = in.readLine();
        // The cut comes before the split, so a comment may follow an entry on its line, and a path
        // cannot contain '#'.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // Only the space character separates words, and runs of spaces count as one, so paths
        // cannot contain spaces.
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        Entry e;
        e.line = lineNo;
        const bool known = words[0] == QLatin1String("png") || words[0] == QLatin1String("ico");
        e.ico = words[0] == QLatin1String("ico");
        // A png line has exactly five words, while an ico line has at least four and no upper
        // limit: "ico a.svg a.ico 16 32" gives sizes 16 and 32.
        bool ok = known && words.size() >= 4 && (e.ico || words.size() == 5);
        if (ok) {
            e.source = words[1];
            e.output = words[2];
            for (int i = 3; i < words.size() && ok; ++i) {
                const int v = words[i].toInt(&ok);
                // An icon side stops at 256 because the ICO directory has one byte for it. A word
                // that is not a number clears ok, which also ends the loop.
                ok = ok && v > 0 && v <= 4096 && (!e.ico || v <= 256);
                e.sizes << v;
            }
        }
        if (!ok) {
            *error = QStringLiteral("%1:%2: expected \"png SRC OUT W H\" or \"ico SRC OUT SIZE...\"")
                         .arg(path)
                         .arg(lineNo);
            return false;
        }
        entries->append(e);
    }
    return true;
}

QImage render(const QString &svgPath, int width, int height)
{
    QSvgRenderer svg(svgPath);
    if (!svg.isValid())
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so without the fill the undrawn parts would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, width, height));
    painter.end();
    return image;
}

namespace {

// Both put helpers append in little-endian order whatever the host's byte order, as the ICO format
// requires.
void put16(QByteArray *b, int v)
{
    char raw[2];
    qToLittleEndian<quint16>(quint16(v), raw);
    b->append(raw, 2);
}

void put32(QByteArray *b, quint32 v)
{
    char raw[4];
    qToLittleEndian<quint32>(v, raw);
    b->append(raw, 4);
}

// One icon image as a bottom-up 32-bit device-independent bitmap with its
// (empty) mask; the alpha channel carries the shape.
QByteArray iconBitmap(const QImage &picture)
{
    // The render is premultiplied; this conversion brings the colours back to straight alpha
    // before they are stored.
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    const int s = img.width();
    QByteArray b;
    put32(&b, 40);
    put32(&b, quint32(s));
    put32(&b, quint32(2 * s)); // the colour rows and the mask rows
    put16(&b, 1);
    put16(&b, 32);
    // Six zero fields complete the header: 3 * 4 + 2 * 2 + 6 * 4 = 40 bytes, the size stated in
    // its first field.
    for (int i = 0; i < 6; ++i)
        put32(&b, 0);
    for (int y = s - 1; y >= 0; --y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < s; ++x)
            put32(&b, row[x]); // QRgb is 0xAARRGGBB: little-endian B, G, R, A
    }
    // The mask has one bit per pixel, with rows padded to four bytes: a side of 16 gives 4 bytes a
    // row, a side of 48 gives 8.
    const int maskRow = ((s + 31) / 32) * 4;
    b.append(QByteArray(maskRow * s, '\0'));
    return b;
}

// Every size is rendered before the file is opened, so a source that cannot be rendered leaves an
// existing output untouched.
bool writeIco(const Entry &e, const QString &path, QString *error)
{
    QVector<QByteArray> blobs;
    for (int s : e.sizes) {
        const QImage img = render(e.source, s, s);
        if (img.isNull()) {
            *error = QStringLiteral("cannot render %1").arg(e.source);
            return false;
        }
        blobs << iconBitmap(img);
    }
    QByteArray out;
    put16(&out, 0);
    put16(&out, 1);
    put16(&out, e.sizes.size());
    // Bitmaps start after the 6-byte header and one 16-byte directory entry per size. For sizes 16
    // and 32 the first lies at 38; it takes 40 + 1024 + 64 = 1128 bytes, so the second lies at
    // 1166.
    quint32 offset = 6 + 16 * quint32(e.sizes.size());
    for (int i = 0; i < e.sizes.size(); ++i) {
        const int s = e.sizes[i];
        // A side of 256 becomes 0, which is how the format writes it; readOutput turns 0 back into
        // 256.
        out.append(char(s % 256));
        out.append(char(s % 256));
        out.append('\0');
        out.append('\0');
        put16(&out, 1);
        put16(&out, 32);
        put32(&out, quint32(blobs[i].size()));
        put32(&out, offset);
        offset += quint32(blobs[i].size());
    }
    for (const QByteArray &b : blobs)
        out += b;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace

bool write(const Entry &entry, const QString &root, QString *error)
{
    Entry e = entry;
    e.source = root + QLatin1Char('/') + entry.source;
    const QString path = root + QLatin1Char('/') + entry.output;
    if (e.ico)
        return writeIco(e, path, error);
    // Relies on a png entry having two sizes, which readManifest ensures; an entry built elsewhere
    // must do the same.
    const QImage img = render(e.source, e.sizes[0], e.sizes[1]);
    if (img.isNull()) {
        *error = QStringLiteral("cannot render %1").arg(e.source);
        return false;
    }
    QImageWriter writer(path, "png");
    writer.setCompression(9);
    if (!writer.write(img.convertToFormat(QImage::Format_ARGB32))) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, writer.errorString());
        return false;
    }
    return true;
}

// Failure looks different by kind: an unreadable PNG gives one null image, an ICO that cannot be
// opened gives an empty list, and one bad bitmap drops those already read too.
QVector<QImage> readOutput(const Entry &entry, const QString &root)
{
    const QString path = root + QLatin1Char('/') + entry.output;
    QVector<QImage> images;
    if (!entry.ico) {
        images << QImage(path, "png");
        return images;
    }
    // Read the bitmaps back by hand: the toolkit's icon reader is a plug-in
    // that may be missing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return images;
    const QByteArray d = file.readAll();
    auto u16 = [&](int at) { return at + 2 <= d.size() ? qFromLittleEndian<quint16>(d.constData() + at) : 0; };
    auto u32 = [&](int at) { return at + 4 <= d.size() ? qFromLittleEndian<quint32>(d.constData() + at) : 0u; };
    const int count = u16(4);
    for (int i = 0; i < count; ++i) {
        const int dir = 6 + 16 * i;
        const int s = quint8(dir < d.size() ? d[dir] : 0) == 0 ? 256 : quint8(d[dir]);
        const quint32 at = u32(dir + 12);
        // Header and pixels only, 1064 bytes for a side of 16; the mask behind them is neither
        // required nor read.
        const quint64 need = 40 + quint64(s) * s * 4;
        if (u32(int(at)) != 40 || at + need > quint64(d.size()))
            return {};
        QImage img(s, s, QImage::Format_ARGB32);
        for (int y = 0; y < s; ++y) {
            // Rows are stored bottom-up, so the first stored row goes to the last scan line.
            QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(s - 1 - y));
            for (int x = 0; x < s; ++x)
                row[x] = u32(int(at + 40 + (quint64(y) * s + x) * 4));
        }
        images << img;
    }
    return images;
}

// Two null images count as equal in size and give 0.
int maxDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int da = std::abs(qAlpha(p[col]) - qAlpha(q[col]));
            // Alpha counts at every pixel, so one that is opaque in one image and clear in the
            // other gives 255 although its colours are skipped.
            worst = std::max(worst, da);
            // Colour hardly matters where almost nothing is drawn.
            if (qAlpha(p[col]) > 8 && qAlpha(q[col]) > 8)
                worst = std::max({worst, std::abs(qRed(p[col]) - qRed(q[col])),
                                  std::abs(qGreen(p[col]) - qGreen(q[col])),
                                  std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
    }
    return worst;
}

} // namespace pictures
