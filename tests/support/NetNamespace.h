#pragma once
// Runs a scenario in a child process inside a network namespace of its own,
// with loopback up, so local servers may take fixed ports (the client always
// uses 3443 and 443). Needs root; the result text comes back from the child.

#include <functional>
#include <string>

namespace testsupport {

// "" = passed, "skip ..." = could not run here, anything else = the failure.
std::string inNetworkNamespace(const std::function<std::string()> &scenario);

} // namespace testsupport
