#pragma once
// The shareable applications for the QML: captions and the one shared row.

#include <QAbstractListModel>
#include <QStringList>

class AppListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, IsSharedRole };

    explicit AppListModel(QObject *parent = nullptr);

    void addApp(const QString &caption, bool shared);
    void clear();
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
