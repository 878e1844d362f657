// The committed raster pictures are what their SVG sources give at the sizes
// the manifest names, and the manifest reader refuses what it cannot use.

#include "tools/renderpictures/PictureRender.h"

#include <QTemporaryDir>

#include <fstream>
#include <gtest/gtest.h>

namespace {

const QString kRoot = QStringLiteral(BREVONIX_SOURCE_DIR);

TEST(Pictures, CommittedFilesAreTheirSources)
{
    QVector<pictures::Entry> entries;
    QString error;
    ASSERT_TRUE(pictures::readManifest(kRoot + "/qml/assets/pictures.txt", &entries, &error)) << error.toStdString();
    ASSERT_FALSE(entries.isEmpty());
    for (const pictures::Entry &e : entries) {
        SCOPED_TRACE(e.output.toStdString());
        const QVector<QImage> committed = pictures::readOutput(e, kRoot);
        const int count = e.ico ? e.sizes.size() : 1;
        ASSERT_EQ(committed.size(), count) << "missing or unreadable; run renderpictures";
        for (int i = 0; i < count; ++i) {
            const int w = e.ico ? e.sizes[i] : e.sizes[0];
            const int h = e.ico ? e.sizes[i] : e.sizes[1];
            const QImage fresh = pictures::render(kRoot + "/" + e.source, w, h);
            ASSERT_FALSE(fresh.isNull()) << e.source.toStdString();
            EXPECT_EQ(committed[i].size(), QSize(w, h));
            // Rounding of the premultiplied colours allows a step or two.
            EXPECT_LE(pictures::maxDifference(fresh, committed[i]), 2) << "stale; run renderpictures";
        }
    }
}

TEST(Pictures, ManifestRefusesWhatItCannotUse)
{
    const char *bad[] = {
        "png a.svg b.png 16",          // one size short
        "png a.svg b.png 16 16 16",    // one too many
        "svg a.svg b.png 16 16",       // unknown kind
        "ico a.svg b.ico 300",         // icon images end at 256
        "png a.svg b.png 0 16",        // empty
        "png a.svg b.png sixteen 16",  // not a number
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        const QString path = dir.filePath("m.txt");
        std::ofstream(path.toStdString()) << "# fine\npng a.svg b.png 16 16\n\n" << line << "  # comment\n";
        QVector<pictures::Entry> entries;
        QString error;
        EXPECT_FALSE(pictures::readManifest(path, &entries, &error));
        EXPECT_TRUE(error.contains(":4:")) << error.toStdString();
    }
}

} // namespace
