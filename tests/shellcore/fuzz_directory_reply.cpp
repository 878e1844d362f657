// Directory replies of any bytes: the reader never crashes and keeps the
// server address within its buffer.
#include "StructureParser.h"
#include "engine/services/ShellServices.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    StructureParser p;
    p.parse(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (uslAddress().toUtf8().size() > 2549)
        std::abort();
    return 0;
}
