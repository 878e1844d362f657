#include "src/VEXALibStatic/comp_lib/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace vexa;

namespace {

// A set-up routine as the codec writes them: the same calls in both passes.
int CarveAll(vexa_memhandle_struct *mh, uint8_t **a, int32_t ***b, int32_t ****c) {
  int e = GetMem1D_byte(mh, a, 0);
  if (!e) e = GetExtMem2D_int(mh, b, 3, 5, 1, 1);
  if (!e) e = GetExtMem3D_int(mh, c, 2, 4, 6, 1, 1);
  return e;
}

TEST(Arena, CountThenCarveAlignsEveryPieceInsideTheBlock) {
  vexa_memhandle_struct mh{};
  uint8_t *a;
  int32_t **b;
  int32_t ***c;
  ArenaBeginCount(&mh);
  ASSERT_EQ(CarveAll(&mh, &a, &b, &c), 0);
  uint32_t size = 0;
  void *block = ArenaAllocateCounted(&mh, &size);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(CarveAll(&mh, &a, &b, &c), 0);
  auto inside = [&](const void *p) {
    return p >= block && p < static_cast<uint8_t *>(block) + size;
  };
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
  EXPECT_TRUE(inside(a));
  // Bordered 2-D: indexes -1 .. rows and -1 .. cols are valid and inside.
  for (int y = -1; y <= 3; ++y)
    for (int x = -1; x <= 5; ++x) {
      EXPECT_TRUE(inside(&b[y][x]));
      b[y][x] = y * 10 + x;
    }
  EXPECT_EQ(b[-1][-1], -11);
  EXPECT_EQ(b[3][5], 35);
  for (int k = 0; k < 2; ++k)
    for (int y = -1; y <= 4; ++y)
      for (int x = -1; x <= 6; ++x) EXPECT_TRUE(inside(&c[k][y][x]));
  // Planes do not overlap.
  EXPECT_LT(&c[0][4][6], &c[1][-1][-1]);
  std::free(block);
}

// Below 2 MB the large-block path is the plain one; above, a mapping of its
// own on a 2 MB boundary. Either comes back zeroed after a dirty block of
// the same size was freed, and each is freed by ArenaFreeLarge.
TEST(Arena, LargeBlocksAreZeroedAlignedAndCarvedLikeSmallOnes) {
  for (const size_t n : {size_t(1) << 20, size_t(9) << 20}) {
    SCOPED_TRACE(n);
    for (int round = 0; round < 2; ++round) {
      vexa_memhandle_struct mh{};
      uint8_t *a = nullptr;
      ArenaBeginCount(&mh);
      ASSERT_EQ(GetMem1D_byte(&mh, &a, n), 0);
      uint32_t size = 0;
      void *block = ArenaAllocateCountedLarge(&mh, &size);
      ASSERT_NE(block, nullptr);
      EXPECT_GE(size, n);
      if (n >= (size_t(2) << 20)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % (size_t(2) << 20), 0u);
      }
      ASSERT_EQ(GetMem1D_byte(&mh, &a, n), 0);
      size_t nonzero = 0;
      for (size_t i = 0; i < n; ++i) nonzero += a[i] != 0;
      EXPECT_EQ(nonzero, 0u);
      std::memset(a, 0xAB, n);  // dirty for the next round
      ArenaFreeLarge(block, size);
    }
  }
}

TEST(Arena, ZeroByteRequestStillConsumesPaddingAndShortBlockFailsOnLastCall) {
  alignas(32) static uint8_t block[256];
  vexa_memhandle_struct mh{};
  ArenaBeginCarve(&mh, block, sizeof block);
  uint8_t *p = nullptr;
  ASSERT_EQ(GetMem1D_byte(&mh, &p, 0), 0);
  EXPECT_EQ(mh.used, 32u);  // a cursor on a 32-byte boundary still skips 32

  // Counted size less one byte: the last call whose worst case cannot be met fails.
  uint8_t *a, *b;
  ArenaBeginCount(&mh);
  GetMem1D_byte(&mh, &a, 32);
  GetMem1D_byte(&mh, &b, 32);
  const uint32_t counted = mh.used;
  ArenaBeginCarve(&mh, block, counted - 1);
  EXPECT_EQ(GetMem1D_byte(&mh, &a, 32), 0);
  EXPECT_EQ(GetMem1D_byte(&mh, &b, 32), kArenaShort);
  EXPECT_EQ(b, nullptr);
}

TEST(Arena, AlignedAllocationAndUncountableSizes) {
  vexa_memhandle_struct mh{};
  uint8_t *p = nullptr;
  ASSERT_EQ(AllocAlignedMem(&mh, 1000, &p), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
  p[999] = 1;  // the whole request lies behind the aligned start
  FreeAlignedMem(&mh);
  EXPECT_EQ(mh.allocation, nullptr);

  // A size that cannot be counted in 32 bits makes the arena short, never wraps.
  ArenaBeginCount(&mh);
  uint8_t **rows;
  EXPECT_EQ(GetMem2D_byte(&mh, &rows, 70000, 70000), kArenaShort);
}

}  // namespace
