#pragma once
// Free loopback ports for tests that start servers and clients side by side.

#include <cstdint>

namespace testsupport {

// A port free for both TCP and UDP on 127.0.0.1 at the time of the call.
uint16_t freeLoopbackPort();

// The first of `count` consecutive ports that were all free for TCP and UDP
// (a client's "IP Port" plus its offsets, say). 0 when none was found.
uint16_t freeLoopbackPortRange(int count);

} // namespace testsupport
