// renderpictures MANIFEST [ROOT]: draws every picture the manifest (a path below
// ROOT, default the current folder) names from its SVG source into ROOT.
//   build/release/tools/renderpictures/renderpictures qml/assets/pictures.txt

#include "PictureRender.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Painting into images needs no display (the sources carry no text).
    QCoreApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: renderpictures MANIFEST [ROOT]\n");
        return 2;
    }
    const QString root = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(".");
    QVector<pictures::Entry> entries;
    QString error;
    if (!pictures::readManifest(root + QLatin1Char('/') + QString::fromLocal8Bit(argv[1]), &entries, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (const pictures::Entry &e : entries) {
        if (!pictures::write(e, root, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s\n", qPrintable(e.output));
    }
    return 0;
}
