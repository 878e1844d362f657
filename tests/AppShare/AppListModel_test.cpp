/*
 * Checks the list model behind application sharing through its public calls, in two tests. The
 * first fills a model row by row, reads it back by role number and then moves the shared flag
 * about while a signal spy counts the notifications. The second runs a table of before and after
 * lists through setApps() and compares the outcome with a second model built by addApp() alone.
 * The signal counts matter as much as the contents, because they show which rows were kept.
 */
#include "AppShare/AppListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(AppListModel, RowsRolesAndSharedRow)
{
    AppListModel m;
    m.addApp("Desktop", false);
    m.addApp("", true); // ignored
    m.addApp("Editor", true);
    m.addApp("Viewer", false);
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.roleNames().value(257), "name");
    EXPECT_EQ(m.roleNames().value(258), "isShared");
    EXPECT_EQ(m.data(m.index(1), 0).toString(), "Editor");
    EXPECT_EQ(m.data(m.index(1), 257).toString(), "Editor");
    EXPECT_TRUE(m.data(m.index(1), 258).toBool());
    EXPECT_FALSE(m.data(m.index(2), 258).toBool());
    EXPECT_FALSE(m.data(m.index(7), 257).isValid());
    EXPECT_FALSE(m.data(m.index(0), 999).isValid());

    // Attached once the rows are in, and never cleared: the counts below are running totals, so
    // the 2 after sharing row 2 comes from that call alone.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // Unsharing a row that is not the shared one changes nothing.
    EXPECT_FALSE(m.setSharedApp(2, false));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m.sharedRow(), 1);
    // Sharing another row notifies the old and the new row.
    EXPECT_TRUE(m.setSharedApp(2, true));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m.sharedRow(), 2);
    EXPECT_TRUE(m.setSharedApp(2, false));
    EXPECT_EQ(m.sharedRow(), -1);
    m.clear();
    EXPECT_EQ(m.rowCount(), 0);
}

// A refresh keeps the rows that stay (their items with them) and ends with
// what clear() and addApp() would have built.
TEST(AppListModel, SetAppsKeepsTheRowsThatStay)
{
    using Apps = QList<QPair<QString, bool>>;
    // removed and inserted count signals, not rows: when the last two applications quit, both rows
    // go in one rowsRemoved. From empty, the entry without a caption is skipped, so three entries
    // give two insertions.
    const struct {
        const char *what;
        Apps before, after;
        int removed, inserted;
    } cases[] = {
        {"the same list", {{"Desktop", false}, {"Editor", true}}, {{"Desktop", false}, {"Editor", true}}, 0, 0},
        {"a new window in the middle", {{"Desktop", false}, {"Viewer", false}},
         {{"Desktop", false}, {"Editor", false}, {"Viewer", false}}, 0, 1},
        {"an application quit", {{"Desktop", false}, {"Editor", true}, {"Viewer", false}},
         {{"Desktop", false}, {"Viewer", false}}, 1, 0},
        {"the last ones quit", {{"Desktop", false}, {"Editor", false}, {"Viewer", false}}, {{"Desktop", false}}, 1, 0},
        {"the order changed", {{"Desktop", false}, {"Editor", false}, {"Viewer", false}},
         {{"Desktop", false}, {"Viewer", false}, {"Editor", false}}, 1, 1},
        {"sharing moved", {{"Desktop", true}, {"Editor", false}}, {{"Desktop", false}, {"Editor", true}}, 0, 0},
        {"from empty", {}, {{"Desktop", false}, {"", false}, {"Editor", true}}, 0, 2},
        {"a caption twice", {{"Desktop", false}, {"xterm", false}}, {{"Desktop", false}, {"xterm", false}, {"xterm", true}}, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppListModel m, built;
        for (const auto &a : c.before)
            m.addApp(a.first, a.second);
        for (const auto &a : c.after)
            built.addApp(a.first, a.second);
        // A persistent index follows its row through insertions and removals and turns invalid,
        // with row -1, once that row is removed or the model is reset.
        const QPersistentModelIndex desktop = m.index(0);
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset), removed(&m, &QAbstractItemModel::rowsRemoved),
            inserted(&m, &QAbstractItemModel::rowsInserted);
        m.setApps(c.after);
        EXPECT_EQ(reset.count(), 0);
        EXPECT_EQ(removed.count(), c.removed);
        EXPECT_EQ(inserted.count(), c.inserted);
        // Must hold before the loop, which uses the same row number in both models.
        ASSERT_EQ(m.rowCount(), built.rowCount());
        for (int row = 0; row < m.rowCount(); ++row) {
            EXPECT_EQ(m.data(m.index(row), AppListModel::NameRole), built.data(built.index(row), AppListModel::NameRole));
            EXPECT_EQ(m.data(m.index(row), AppListModel::IsSharedRole).toBool(),
                      built.data(built.index(row), AppListModel::IsSharedRole).toBool())
                << "row " << row;
        }
        if (!c.before.isEmpty()) {
            EXPECT_EQ(desktop.row(), 0) << "the desktop's row was made anew";
        }
    }
}
