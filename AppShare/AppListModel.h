#pragma once
// The shareable applications for the QML: captions and the one shared row.

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QStringList>

class AppListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, IsSharedRole };

    explicit AppListModel(QObject *parent = nullptr);

    void addApp(const QString &caption, bool shared);
    void clear();
    // The list becomes `apps` (caption, shared) as addApp would build it, but
    // rows that stay are kept: their items live on, and one refresh after
    // another changes nothing that did not change.
    void setApps(const QList<QPair<QString, bool>> &apps);
    int sharedRow() const { return m_shared; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE bool setSharedApp(int row, bool state);

private:
    QStringList m_captions;
    int m_shared = -1;
};

extern AppListModel *app_list;
