// Slice headers read back field by field by the test reader.
#include <gtest/gtest.h>

#include "tests/src/VEXALibStatic/comp_lib/enc_test_slices.h"

using namespace enc_test;

namespace {

TEST(SliceHeader, FieldsInOrder) {
  for (const Case &k : Cases()) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> rbsp;
    Build(k, &rbsp);
    Reader r(rbsp);
    for (const Field &f : k.fields) {
      long long v = f.desc == kU1 ? r.U(1) : f.desc == kU8 ? r.U(8) : f.desc == kUe ? static_cast<long long>(r.Ue()) : r.Se();
      EXPECT_EQ(v, f.value) << f.name;
    }
    EXPECT_LE(rbsp.size() * 8 - r.pos(), 7u) << "nothing follows the last field";
  }
}

}  // namespace
