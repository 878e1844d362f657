// Arbitrary bytes as conference names, typed addresses and message headers:
// nothing may read outside its buffer and the table must stay consistent.
#include "Helper.h"
#include "avmux_def.h"
#include "engine/ChannelTable.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        clr_numlist("Own/own@example.org");
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char *>(data), size); // NUL-terminated copy
    (void)whatis_addr(text.c_str());
    ExtraDataType h;
    (void)readExtraData(data, int(size), &h);
    (void)calc_crc(data, int(size));

    int slot = set_cname(text.c_str());
    if (slot > 0) {
        if (num_of_cname(text.c_str()) != slot || rel_cname(text.c_str()) != slot)
            std::abort();
    } else if (slot == 0) {
        std::abort();
    }
    (void)cname_of_num(int(size) - 50);
    (void)crc_of_num(int(size) - 50);
    if (size >= 2)
        (void)video_of_num(int(int8_t(data[0])), int(int8_t(data[1])));
    return 0;
}
