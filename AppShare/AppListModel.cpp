/*
 * Holds the captions and the single shared row, and tells attached views about each change.
 * setApps turns the present list into a new one by removing and inserting rows in place, moving
 * m_shared along, and only then switches the shared mark.
 */
#include "AppListModel.h"

AppListModel *app_list = nullptr;

AppListModel::AppListModel(QObject *parent) : QAbstractListModel(parent) {}

void AppListModel::addApp(const QString &caption, bool shared)
{
    if (caption.isEmpty())
        return;
    const int row = m_captions.size();
    beginInsertRows(QModelIndex(), row, row);
    m_captions.append(caption);
    // If several entries are added as shared, the last one wins.
    if (shared)
        m_shared = row;
    endInsertRows();
}

void AppListModel::clear()
{
    beginResetModel();
    m_captions.clear();
    m_shared = -1;
    endResetModel();
}

void AppListModel::setApps(const QList<QPair<QString, bool>> &apps)
{
    QStringList captions;
    int shared = -1;
    for (const auto &a : apps) {
        if (a.first.isEmpty())
            continue;
        // Taken before the append, so it is the row the caption will get, with empty captions not
        // counted.
        if (a.second)
            shared = captions.size();
        captions.append(a.first);
    }
    // m_shared follows its row through the edits, so that the rows kept
    // show what they showed until the end.
    auto remove = [this](int first, int last) {
        beginRemoveRows(QModelIndex(), first, last);
        // last is inclusive, the end of erase is not, hence the + 1.
        m_captions.erase(m_captions.begin() + first, m_captions.begin() + last + 1);
        // With rows 1 to 2 removed, a shared row 4 becomes 2; a shared row 2 is gone and becomes
        // -1.
        if (m_shared > last)
            m_shared -= last - first + 1;
        else if (m_shared >= first)
            m_shared = -1;
        endRemoveRows();
    };
    int row = 0;
    for (const QString &c : captions) {
        if (row < m_captions.size() && m_captions.at(row) == c) {
            ++row;
            continue;
        }
        // A caption found further down means the rows before it have gone. From A, B, C to A, C,
        // row 1 finds C at 2 and removes only B. A caption not found is inserted.
        const int later = m_captions.indexOf(c, row + 1);
        if (later > row) {
            remove(row, later - 1);
        } else {
            beginInsertRows(QModelIndex(), row, row);
            m_captions.insert(row, c);
            if (m_shared >= row)
                ++m_shared;
            endInsertRows();
        }
        ++row;
    }
    // Whatever lies beyond the last wanted caption is left over from the old list.
    if (row < m_captions.size())
        remove(row, m_captions.size() - 1);
    // Read after the edits, so it is a row number in the new list and can be compared with shared.
    const int previous = m_shared;
    if (previous == shared)
        return;
    m_shared = shared;
    if (previous >= 0)
        emit dataChanged(index(previous), index(previous));
    if (shared >= 0)
        emit dataChanged(index(shared), index(shared));
}

int AppListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_captions.size(); }

QVariant AppListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_captions.size())
        return {};
    if (role == NameRole || role == Qt::DisplayRole)
        return m_captions.at(index.row());
    if (role == IsSharedRole)
        return index.row() == m_shared;
    return {};
}

QHash<int, QByteArray> AppListModel::roleNames() const
{
    return {{NameRole, "name"}, {IsSharedRole, "isShared"}};
}

bool AppListModel::setSharedApp(int row, bool state)
{
    if (state) {
        const int previous = m_shared;
        m_shared = row;
        if (previous != row && previous >= 0 && previous < m_captions.size())
            emit dataChanged(index(previous), index(previous));
    } else {
        // Unsharing a row that is not the shared one changes nothing and emits nothing.
        if (row != m_shared)
            return false;
        m_shared = -1;
    }
    emit dataChanged(index(row), index(row));
    return true;
}
