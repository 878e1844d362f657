/*
 * Keeps two process-wide values: the factory, handed out by reference without a lock, so it must
 * be installed before other threads read it, and the server address, copied under a mutex.
 */
#include "engine/services/ServiceFactory.h"
#include "engine/services/ShellServices.h"

#include <mutex>

namespace {
ServiceFactory g_factory;

std::mutex g_uslMutex; // guards g_usl
QString g_usl;
} // namespace

void setServiceFactory(const ServiceFactory &factory)
{
    g_factory = factory;
}

const ServiceFactory &serviceFactory()
{
    return g_factory;
}

void setUslAddress(const QString &address)
{
    std::lock_guard<std::mutex> lock(g_uslMutex);
    g_usl = address;
}

QString uslAddress()
{
    std::lock_guard<std::mutex> lock(g_uslMutex);
    return g_usl;
}
