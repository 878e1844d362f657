/*
 * Turns a test client's command line into stored values, then points the engine at the chosen
 * server. ClientOptions holds pairs of an option name and a callback. A client adds its own
 * options to the three built-in ones and calls parse, which runs the callbacks. The results then
 * go to connectToServer, which edits a copy of the service factory and installs it. The callbacks
 * keep raw pointers, so their targets must still exist when parse runs.
 */
#include "ClientSetup.h"

#include "PayloadCipher.h"
#include "ServiceDoubles.h"
#include "engine/ListenTCP.h"

#include <cstdio>
#include <cstdlib>

namespace testsupport {

ClientOptions::ClientOptions()
{
    text("--server", &server);
    text("--name", &name);
    number("--ip-port", &ipPort);
}

ClientOptions &ClientOptions::text(const std::string &option, std::string *to)
{
    return each(option, [to](const std::string &v) { *to = v; });
}

ClientOptions &ClientOptions::text(const std::string &option, QString *to)
{
    return each(option, [to](const std::string &v) { *to = QString::fromStdString(v); });
}

ClientOptions &ClientOptions::number(const std::string &option, int *to)
{
    // Text that is not a number becomes 0, so "--ip-port abc" is refused by the range check in
    // parse.
    return each(option, [to](const std::string &v) { *to = std::atoi(v.c_str()); });
}

ClientOptions &ClientOptions::each(const std::string &option, std::function<void(const std::string &)> take)
{
    m_options.emplace_back(option, std::move(take));
    return *this;
}

bool ClientOptions::parse(int argc, char **argv) const
{
    // Arguments are taken in pairs. With argc 4 the second pass has i = 3 and no argv[4], so parse
    // fails, although the first pair's callback has already run.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const std::string option = argv[i];
        bool known = false;
        for (const auto &o : m_options)
            if (o.first == option) {
                o.second(argv[i + 1]);
                known = true;
            }
        if (!known)
            return false;
    }
    return !server.empty() && !name.empty() && ipPort > 0 && ipPort <= 65535;
}

bool loadClientKey(const char *program, const std::string &keyFile)
{
    QString error;
    if (loadPayloadKeyFile(QString::fromStdString(keyFile), &error))
        return true;
    std::fprintf(stderr, "%s: no payload key: %s\n", program, error.toUtf8().constData());
    return false;
}

void connectToServer(ScopedServices &services, const std::string &server, int proxyPort,
                     const std::function<void(ServiceFactory &)> &more)
{
    if (proxyPort > 0) {
        services.settingsDouble.set("use IE ProxySettings", false);
        services.settingsDouble.set("Proxy Address", QString::fromStdString(server));
        services.settingsDouble.set("Proxy Port", proxyPort);
    }
    ServiceFactory factory = serviceFactory();
    factory.createServerSession = [](uint16_t port, const char *own, Ckorvan *engine) {
        return createListenSession(port, own, engine);
    };
    // `more` runs after createServerSession is set, so it can replace that too.
    if (more)
        more(factory);
    setServiceFactory(factory);
    setUslAddress(QString::fromStdString(server));
}

} // namespace testsupport
