#pragma once
// The process-wide registry of the compiled QML documents and scripts: the QML
// engine asks it for the compiled unit of each URL it loads, so documents are
// not parsed at run time.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlprivate.h>

class QUrl;

class QmlUnitRegistry
{
public:
    // Created on first use (under a lock, once); null after its destruction at
    // process end.
    static QmlUnitRegistry *instance();

    // The engine's look-up: the unit for a "qrc" URL whose cleaned path the
    // table knows, else null (the engine then loads the resource's text).
    static const QQmlPrivate::CachedQmlUnit *lookup(const QUrl &url);

    const QQmlPrivate::CachedQmlUnit *unitForPath(const QString &path) const;
    QStringList paths() const;

    ~QmlUnitRegistry();
    QmlUnitRegistry(const QmlUnitRegistry &) = delete;
    QmlUnitRegistry &operator=(const QmlUnitRegistry &) = delete;

private:
    QmlUnitRegistry();

    QHash<QString, QQmlPrivate::CachedQmlUnit> m_units; // read-only after construction
};

// Registers the resource trees of the user interface (also done before main);
// for static links that would otherwise drop them.
void brevonixQmlInit();
