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
        if (row != m_shared)
            return false;
        m_shared = -1;
    }
    emit dataChanged(index(row), index(row));
    return true;
}
