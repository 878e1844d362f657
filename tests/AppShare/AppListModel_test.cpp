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
