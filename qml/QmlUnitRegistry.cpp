#include "QmlUnitRegistry.h"
#include "QmlUnitTable.h"

#include <QDir>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace {

std::mutex g_mutex;                          // guards creation and g_gone
std::atomic<QmlUnitRegistry *> g_registry{}; // read by look-ups on any thread
bool g_gone = false;

// Ends the registry at process end: withdraws the engine's hook and keeps the
// registry from coming back.
struct Teardown
{
    ~Teardown()
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        delete g_registry.exchange(nullptr);
        g_gone = true;
    }
};

} // namespace

QmlUnitRegistry::QmlUnitRegistry()
{
    for (const QmlUnitEntry *e = qmlUnitTable(); e->path; ++e) {
        QQmlPrivate::CachedQmlUnit unit = {reinterpret_cast<const QV4::CompiledData::Unit *>(e->data), nullptr,
                                           nullptr};
        m_units.insert(QString::fromLatin1(e->path), unit);
    }
    QQmlPrivate::RegisterQmlUnitCacheHook hook = {0, &QmlUnitRegistry::lookup};
    QQmlPrivate::qmlregister(QQmlPrivate::QmlUnitCacheHookRegistration, &hook);
}

QmlUnitRegistry::~QmlUnitRegistry()
{
    QQmlPrivate::qmlunregister(QQmlPrivate::QmlUnitCacheHookRegistration,
                               quintptr(&QmlUnitRegistry::lookup));
}

QmlUnitRegistry *QmlUnitRegistry::instance()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_registry.load() && !g_gone) {
        g_registry.store(new QmlUnitRegistry);
        // Declared after the engine's type data came to life in the
        // constructor, so it runs before that data is torn down.
        static Teardown teardown;
    }
    return g_registry.load();
}

const QQmlPrivate::CachedQmlUnit *QmlUnitRegistry::lookup(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) != 0)
        return nullptr;
    QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    if (path.isEmpty())
        return nullptr;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // No lock: the table never changes once built.
    const QmlUnitRegistry *r = g_registry.load();
    return r ? r->unitForPath(path) : nullptr;
}

const QQmlPrivate::CachedQmlUnit *QmlUnitRegistry::unitForPath(const QString &path) const
{
    auto it = m_units.constFind(path);
    return it == m_units.constEnd() ? nullptr : &it.value();
}

QStringList QmlUnitRegistry::paths() const
{
    QStringList list = m_units.keys();
    list.sort();
    return list;
}

void brevonixQmlInit()
{
    Q_INIT_RESOURCE(brevonix_documents);
    Q_INIT_RESOURCE(brevonix_assets);
    QmlUnitRegistry::instance();
}

namespace {
// Before main: the registry and the resource trees.
struct StartUp
{
    StartUp() { brevonixQmlInit(); }
} g_startUp;
} // namespace
