#pragma once
// What the test clients (brevoclient, sessiondriver, frontpeer) share at
// start-up: their "--option VALUE" command line and the engine's session to
// the conference server.

#include "engine/services/ServiceFactory.h"
#include "engine/services/ShellServices.h"

#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class ScopedServices;

class ClientOptions
{
public:
    // --server ADDRESS, --name NAME and --ip-port N are always known.
    ClientOptions();

    ClientOptions &text(const std::string &option, std::string *to);
    ClientOptions &text(const std::string &option, QString *to);
    ClientOptions &number(const std::string &option, int *to);
    // Called with every value given (options that may repeat or set more).
    ClientOptions &each(const std::string &option, std::function<void(const std::string &)> take);

    // False on an unknown option, one without its value, no server or name,
    // or an "IP Port" outside 1..65535.
    bool parse(int argc, char **argv) const;

    std::string server, name;
    int ipPort = settingdefault::ipPort();

private:
    std::vector<std::pair<std::string, std::function<void(const std::string &)>>> m_options;
};

// Loads the payload key (the environment's file, else `keyFile`); says why
// not on standard error.
bool loadClientKey(const char *program, const std::string &keyFile);

// The engine's sessions go to `server` through the real listen session; with
// `proxyPort` > 0 over the HTTP proxy at that address. `more` adds to the
// service factory before it is installed.
void connectToServer(ScopedServices &services, const std::string &server, int proxyPort,
                     const std::function<void(ServiceFactory &)> &more = {});

} // namespace testsupport
