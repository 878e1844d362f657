#pragma once
// Raster pictures from SVG sources: one manifest line per output file.
//
// Manifest (text, one entry a line, '#' starts a comment):
//   png SOURCE.svg OUTPUT.png WIDTH HEIGHT
//   ico SOURCE.svg OUTPUT.ico SIZE...
// Paths are relative to the repository root.

#include <QImage>
#include <QString>
#include <QVector>

namespace pictures {

struct Entry {
    bool ico = false;
    QString source;
    QString output;
    QVector<int> sizes; // png: width, height; ico: one square size each
    int line = 0;
};

// Reads the manifest; false with `error` set on a malformed line.
bool readManifest(const QString &path, QVector<Entry> *entries, QString *error);

// The SVG drawn anti-aliased over its whole view box into width x height
// (premultiplied ARGB); a null image when the source cannot be read.
QImage render(const QString &svgPath, int width, int height);

// Writes the entry's output below `root`: a PNG, or an ICO holding one
// 32-bit image per size.
bool write(const Entry &entry, const QString &root, QString *error);

// The images an output file holds (one for a PNG, one per size for an ICO).
QVector<QImage> readOutput(const Entry &entry, const QString &root);

// The largest difference of any channel between two images of one size
// (straight alpha), or -1 when the sizes differ.
int maxDifference(const QImage &a, const QImage &b);

} // namespace pictures
