#include "memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <sys/mman.h>

namespace vexa {

namespace {

// Sizes are counted in 64 bits: a request that cannot be counted in the
// arena's 32-bit count makes the arena short instead of wrapping.
int Carve(vexa_memhandle_struct *mh, void **p, uint64_t n) {
  if (mh->counting) {
    uint64_t total = uint64_t(mh->used) + n + 32;
    if (total > std::numeric_limits<uint32_t>::max()) {
      *p = nullptr;
      return kArenaShort;
    }
    mh->used = uint32_t(total);
    *p = nullptr;
    return 0;
  }
  uint64_t pad = 32 - (reinterpret_cast<uintptr_t>(mh->cursor) % 32);
  if (uint64_t(mh->remaining) < n + pad) {
    *p = nullptr;
    return kArenaShort;
  }
  *p = mh->cursor + pad;
  mh->cursor += n + pad;
  mh->remaining -= uint32_t(n + pad);
  mh->used += uint32_t(n + pad);
  return 0;
}

template <typename T>
int Mem1D(vexa_memhandle_struct *mh, T **p, uint64_t n) {
  void *v;
  int r = Carve(mh, &v, n * sizeof(T));
  *p = static_cast<T *>(v);
  return r;
}

// Row pointers over a data block: data first, pointer array after it.
template <typename T>
int Mem2D(vexa_memhandle_struct *mh, T ***p, uint64_t rows, uint64_t cols, uint64_t br,
          uint64_t bc) {
  *p = nullptr;
  uint64_t r = rows + 2 * br, c = cols + 2 * bc;
  T *data;
  T **ptrs;
  int e = Mem1D(mh, &data, r * c);
  if (e) return e;
  e = Mem1D(mh, &ptrs, r);
  if (e) return e;
  if (mh->counting) return 0;
  for (uint64_t i = 0; i < r; ++i) ptrs[i] = data + i * c + bc;
  *p = ptrs + br;
  return 0;
}

template <typename T>
int Mem3D(vexa_memhandle_struct *mh, T ****p, uint64_t n, uint64_t rows, uint64_t cols,
          uint64_t br, uint64_t bc) {
  *p = nullptr;
  uint64_t r = rows + 2 * br, c = cols + 2 * bc;
  T *data;
  T **rowp;
  T ***planes;
  int e = Mem1D(mh, &data, n * r * c);
  if (e) return e;
  e = Mem1D(mh, &planes, n);
  if (e) return e;
  e = Mem1D(mh, &rowp, n * r);
  if (e) return e;
  if (mh->counting) return 0;
  for (uint64_t k = 0; k < n; ++k) {
    for (uint64_t i = 0; i < r; ++i) rowp[k * r + i] = data + (k * r + i) * c + bc;
    planes[k] = rowp + k * r + br;
  }
  *p = planes;
  return 0;
}

template <typename T>
int Mem4D(vexa_memhandle_struct *mh, T *****p, uint64_t d0, uint64_t d1, uint64_t d2,
          uint64_t d3) {
  *p = nullptr;
  T ***inner;
  T ****outer;
  int e = Mem3D(mh, &inner, d0 * d1, d2, d3, 0, 0);
  if (e) return e;
  e = Mem1D(mh, &outer, d0);
  if (e) return e;
  if (mh->counting) return 0;
  for (uint64_t i = 0; i < d0; ++i) outer[i] = inner + i * d1;
  *p = outer;
  return 0;
}

template <typename T>
int Mem5D(vexa_memhandle_struct *mh, T ******p, uint64_t d0, uint64_t d1, uint64_t d2,
          uint64_t d3, uint64_t d4) {
  *p = nullptr;
  T ****inner;
  T *****outer;
  int e = Mem4D(mh, &inner, d0 * d1, d2, d3, d4);
  if (e) return e;
  e = Mem1D(mh, &outer, d0);
  if (e) return e;
  if (mh->counting) return 0;
  for (uint64_t i = 0; i < d0; ++i) outer[i] = inner + i * d1;
  *p = outer;
  return 0;
}

}  // namespace

void ArenaBeginCount(vexa_memhandle_struct *mh) {
  static uint8_t dummy;
  mh->cursor = &dummy;
  mh->remaining = 0;
  mh->used = 0;
  mh->counting = 1;
}

void ArenaBeginCarve(vexa_memhandle_struct *mh, void *block, uint32_t size) {
  mh->cursor = static_cast<uint8_t *>(block);
  mh->remaining = size;
  mh->used = 0;
  mh->counting = 0;
}

void *ArenaAllocateCounted(vexa_memhandle_struct *mh, uint32_t *size_out) {
  uint32_t size = mh->used;
  void *block = std::calloc(1, size ? size : 1);
  if (!block) return nullptr;
  ArenaBeginCarve(mh, block, size);
  if (size_out) *size_out = size;
  return block;
}

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Blocks this large get a mapping of their own, whole 2 MB pages long.
bool Mapped(size_t size) { return size >= kHugePage; }
size_t MappingOf(size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }
}  // namespace

namespace {
// Mappings given back are kept for the next block of the same mapping size
// (a decoder started again, another tile of the same size): a fresh mapping
// costs a page fault, a huge-page allocation and its zeroing in the system,
// a kept one a memset. At most kKept of them, the newest.
constexpr int kKept = 2;
struct KeptMappings {
  std::mutex lock;
  void *block[kKept] = {};
  size_t length[kKept] = {};
};
// Picture blocks, and separate allocations (AllocAlignedMem) apart: neither
// pushes the other's out.
KeptMappings &Kept(bool separate = false) {
  static KeptMappings blocks, allocations;
  return separate ? allocations : blocks;
}

void *TakeKept(size_t length, bool separate = false) {
  KeptMappings &k = Kept(separate);
  std::lock_guard<std::mutex> g(k.lock);
  for (int i = 0; i < kKept; ++i)
    if (k.block[i] && k.length[i] == length) {
      void *b = k.block[i];
      k.block[i] = nullptr;
      return b;
    }
  return nullptr;
}

// Keeps the mapping, or hands back the one it replaces (the oldest).
void *Keep(void *block, size_t length, size_t *out_length, bool separate = false) {
  KeptMappings &k = Kept(separate);
  std::lock_guard<std::mutex> g(k.lock);
  void *out = k.block[kKept - 1];
  *out_length = k.length[kKept - 1];
  for (int i = kKept - 1; i > 0; --i) {
    k.block[i] = k.block[i - 1];
    k.length[i] = k.length[i - 1];
  }
  k.block[0] = block;
  k.length[0] = length;
  return out;
}

void *MapAligned(size_t n) {
  // Over-mapped by a page, then the head before the 2 MB boundary and the
  // rest of that page behind the block are given back; fresh mappings are
  // zeroed by the system.
  void *raw = mmap(nullptr, n + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uint8_t *const start = static_cast<uint8_t *>(raw);
  const size_t head = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
  uint8_t *const block = start + head;
  if (head) munmap(start, head);
  munmap(block + n, kHugePage - head);
#ifdef MADV_HUGEPAGE
  madvise(block, n, MADV_HUGEPAGE);  // advice only: without it the block keeps small pages
#endif
  return block;
}
}  // namespace

void *ArenaAllocateCountedLarge(vexa_memhandle_struct *mh, uint32_t *size_out) {
  const size_t size = mh->used;
  if (!Mapped(size)) return ArenaAllocateCounted(mh, size_out);
  const size_t n = MappingOf(size);
  void *block = TakeKept(n);
  if (block)
    std::memset(block, 0, size);
  else
    block = MapAligned(n);
  if (!block) return nullptr;
  ArenaBeginCarve(mh, block, uint32_t(size));
  if (size_out) *size_out = uint32_t(size);
  return block;
}

void ArenaFreeLarge(void *block, uint32_t size) {
  if (!block) return;
  if (!Mapped(size)) {
    std::free(block);
    return;
  }
  size_t length = 0;
  if (void *old = Keep(block, MappingOf(size), &length)) munmap(old, length);
}

int GetMem1D_byte(vexa_memhandle_struct *mh, uint8_t **p, size_t n) { return Mem1D(mh, p, n); }
int GetMem1D_short(vexa_memhandle_struct *mh, int16_t **p, size_t n) { return Mem1D(mh, p, n); }
int GetMem1D_int(vexa_memhandle_struct *mh, int32_t **p, size_t n) { return Mem1D(mh, p, n); }
int GetMem2D_byte(vexa_memhandle_struct *mh, uint8_t ***p, size_t rows, size_t cols) {
  return Mem2D(mh, p, rows, cols, 0, 0);
}
int GetMem2D_short(vexa_memhandle_struct *mh, int16_t ***p, size_t rows, size_t cols) {
  return Mem2D(mh, p, rows, cols, 0, 0);
}
int GetMem2D_int(vexa_memhandle_struct *mh, int32_t ***p, size_t rows, size_t cols) {
  return Mem2D(mh, p, rows, cols, 0, 0);
}
int GetExtMem2D_int(vexa_memhandle_struct *mh, int32_t ***p, size_t rows, size_t cols, size_t br,
                    size_t bc) {
  return Mem2D(mh, p, rows, cols, br, bc);
}
int GetMem3D_byte(vexa_memhandle_struct *mh, uint8_t ****p, size_t n, size_t rows, size_t cols) {
  return Mem3D(mh, p, n, rows, cols, 0, 0);
}
int GetMem3D_short(vexa_memhandle_struct *mh, int16_t ****p, size_t n, size_t rows, size_t cols) {
  return Mem3D(mh, p, n, rows, cols, 0, 0);
}
int GetMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t cols) {
  return Mem3D(mh, p, n, rows, cols, 0, 0);
}
int GetExtMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t cols,
                    size_t br, size_t bc) {
  return Mem3D(mh, p, n, rows, cols, br, bc);
}
int GetRingMem3D_int(vexa_memhandle_struct *mh, int32_t ****p, size_t n, size_t rows, size_t ring,
                     size_t cols) {
  *p = nullptr;
  if (ring == 0 || (ring & (ring - 1))) return kArenaShort;
  const uint64_t stored = ring + 2, c = cols + 2, r = rows + 2;
  int32_t *data;
  int32_t **rowp;
  int32_t ***planes;
  int e = Mem1D(mh, &data, n * stored * c);
  if (!e) e = Mem1D(mh, &planes, n);
  if (!e) e = Mem1D(mh, &rowp, n * r);
  if (e || mh->counting) return e;
  for (uint64_t k = 0; k < n; ++k) {
    int32_t *const base = data + k * stored * c + 1;
    int32_t **const row = rowp + k * r + 1;  // row[-1] .. row[rows]
    row[-1] = base;
    row[rows] = base + c;
    for (uint64_t i = 0; i < rows; ++i) row[i] = base + (2 + (i & (ring - 1))) * c;
    planes[k] = row;
  }
  *p = planes;
  return 0;
}
int GetMem4D_byte(vexa_memhandle_struct *mh, uint8_t *****p, size_t d0, size_t d1, size_t d2,
                  size_t d3) {
  return Mem4D(mh, p, d0, d1, d2, d3);
}
int GetMem4D_short(vexa_memhandle_struct *mh, int16_t *****p, size_t d0, size_t d1, size_t d2,
                   size_t d3) {
  return Mem4D(mh, p, d0, d1, d2, d3);
}
int GetMem4D_int(vexa_memhandle_struct *mh, int32_t *****p, size_t d0, size_t d1, size_t d2,
                 size_t d3) {
  return Mem4D(mh, p, d0, d1, d2, d3);
}
int GetMem5D_short(vexa_memhandle_struct *mh, int16_t ******p, size_t d0, size_t d1, size_t d2,
                   size_t d3, size_t d4) {
  return Mem5D(mh, p, d0, d1, d2, d3, d4);
}
int GetMem5D_int(vexa_memhandle_struct *mh, int32_t ******p, size_t d0, size_t d1, size_t d2,
                 size_t d3, size_t d4) {
  return Mem5D(mh, p, d0, d1, d2, d3, d4);
}

// A mapping of its own: zero pages from the system, only those touched
// become resident. (The heap gave a block of this size back zeroed by a
// memset of all of it at every decoder start, the stream buffer's 2.7 MB
// of which a stream touches a few pages.) One given back is kept for the
// next allocation of its size with the part written cleared again, which
// spares the mapping, its page faults and the unmapping.
int AllocAlignedMem(vexa_memhandle_struct *mh, size_t n, uint8_t **p) {
  *p = nullptr;
  void *a = TakeKept(n, true);
  if (!a) {
    a = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (a == MAP_FAILED) return kArenaShort;
  }
  mh->allocation = a;
  mh->allocation_size = n;
  mh->used = 0;
  *p = static_cast<uint8_t *>(a);  // page-aligned
  return 0;
}
void MarkAlignedMemWritten(vexa_memhandle_struct *mh, size_t n) {
  if (n > mh->allocation_size) n = mh->allocation_size;
  if (n > mh->used) mh->used = uint32_t(n);
}
void FreeAlignedMem(vexa_memhandle_struct *mh) {
  if (mh->allocation) {
    std::memset(mh->allocation, 0, mh->used);
    size_t length = 0;
    if (void *old = Keep(mh->allocation, mh->allocation_size, &length, true)) munmap(old, length);
  }
  mh->allocation = nullptr;
  mh->allocation_size = 0;
  mh->used = 0;
}

void StoreErrorIntern(const char *, int, const char *, int) {}

}  // namespace vexa
