// Portable intra prediction kernels of the encoder (see intrapred_kernels.h).
#include "intrapred_kernels.h"

#include <algorithm>

#include "kernels.h"

namespace {

// Builds intra predictions and residuals from neighbouring samples. The 16x16 kernels write
// finished predictions straight from the pixel rows. For 4x4 blocks the work runs in stages: the
// PredData pair gathers nb, the Dc kernel widens the source into wide, and the directional kernels
// subtract their predictions from wide, each filling its own modes of res. IntraPred_Luma_4x4_All
// chains these stages, recovers the predictions and picks the cheapest mode.
inline uint8_t clip1(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The 4x4 edge E[-4..8] around the block: E[-1 - y] = l_y, E[0] the
// upper-left sample, E[1 + x] = u_x. Every directional mode reads it
// through the two- and three-tap filters below.
struct Edge {
  int e[13];
  explicit Edge(const int16_t* nb) {
    // The left column is stored bottom to top, so the edge runs without a break from l3 through
    // the corner to u7.
    for (int y = 0; y < 4; ++y) e[3 - y] = nb[kNbLeft + y];
    e[4] = nb[kNbCorner];
    for (int x = 0; x < 8; ++x) e[5 + x] = nb[kNbUp + x];
  }
  int at(int k) const { return e[k + 4]; }
  int f2(int k) const { return (at(k) + at(k + 1) + 1) >> 1; }
  int f3(int k) const { return (at(k - 1) + 2 * at(k) + at(k + 1) + 2) >> 2; }
};

inline void residual(const int16_t wide[16], int16_t* res, int mode, int x, int y, int pred) {
  res[16 * mode + 4 * y + x] = static_cast<int16_t>(wide[4 * y + x] - pred);
}

}  // namespace

void IntraPred_Luma_16x16_DcVerHor(const uint8_t* up, const uint8_t* left, uint8_t* dc,
                                   uint8_t* ver, uint8_t* hor, const int avail[2]) {
  // Both sums are formed before availability is tested, so up and left must be readable even when
  // flagged unavailable.
  int su = 0, sl = 0;
  for (int i = 0; i < 16; ++i) {
    su += up[i];
    sl += left[i];
  }
  const int v = avail[0] && avail[1] ? (su + sl + 16) >> 5
                : avail[0]           ? (su + 8) >> 4
                : avail[1]           ? (sl + 8) >> 4
                                     : 128;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      dc[16 * y + x] = static_cast<uint8_t>(v);
      ver[16 * y + x] = up[x];
      hor[16 * y + x] = left[y];
    }
}

void IntraPred_Luma_16x16_Plane(const uint8_t* up, const uint8_t* left, uint8_t* plane) {
  // left[-1] would be the corner too; up[-1] is the one the caller fills.
  auto l = [&](int y) { return y < 0 ? up[-1] : left[y]; };
  int H = 0, V = 0;
  for (int i = 0; i < 8; ++i) {
    // At i = 7 this reads up[-1], the corner.
    H += (i + 1) * (up[8 + i] - up[6 - i]);
    V += (i + 1) * (l(8 + i) - l(6 - i));
  }
  const int a = 16 * (left[15] + up[15]);
  // A row rising by 1 per sample gives H = 2 * 204 = 408 and b = 2072 >> 6 = 32, which the final
  // shift by 5 turns back into 1 per sample.
  const int b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) plane[16 * y + x] = clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
}

void PredData_Block_Up_Intra_4x4(const uint8_t* lineUp, const uint8_t* mbUp, int16_t nb[kNbSize],
                                 int upAvail, int upRightAvail, int blockRow) {
  const uint8_t* row = blockRow > 0 ? mbUp : lineUp;
  for (int x = 0; x < 4; ++x) nb[kNbUp + x] = static_cast<int16_t>(upAvail ? row[x] : 128);
  // Runs after the first four samples because it copies u3; without the upper row that is already
  // 128.
  for (int x = 4; x < 8; ++x)
    nb[kNbUp + x] = static_cast<int16_t>(upAvail && upRightAvail ? row[x] : nb[kNbUp + 3]);
}

void PredData_Block_Left_Intra_4x4(const uint8_t* left, int leftStep, int16_t nb[kNbSize],
                                   const uint8_t* upRow, int leftAvail) {
  for (int y = 0; y < 4; ++y) nb[kNbLeft + y] = static_cast<int16_t>(leftAvail ? left[y * leftStep] : 128);
  // The upper flag is not consulted, so upRow[-1] must be readable whenever leftAvail is set and
  // upRow is not null.
  nb[kNbCorner] = static_cast<int16_t>(leftAvail && upRow ? upRow[-1] : 128);
}

void IntraPred_Luma_4x4_Dc(const uint8_t* src, int pitch, int16_t res[9 * 16], int16_t wide[16],
                           const int16_t nb[kNbSize], int upAvail, int leftAvail) {
  // The directional kernels take wide as input, so this kernel has to run before them.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) wide[4 * y + x] = src[y * pitch + x];
  int su = 0, sl = 0;
  for (int i = 0; i < 4; ++i) {
    su += nb[kNbUp + i];
    sl += nb[kNbLeft + i];
  }
  const int dc = upAvail && leftAvail ? (su + sl + 4) >> 3
                 : upAvail            ? (su + 2) >> 2
                 : leftAvail          ? (sl + 2) >> 2
                                      : 128;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) residual(wide, res, 2, x, y, dc);
}

void IntraPred_Luma_4x4_Vert(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]) {
  const Edge e(nb);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      residual(wide, res, 0, x, y, e.at(1 + x));
      // Diagonal down-left: u[x+y..x+y+2], the last sample repeats u7.
      residual(wide, res, 3, x, y,
               x == 3 && y == 3 ? (e.at(7) + 3 * e.at(8) + 2) >> 2 : e.f3(2 + x + y));
      // Vertical-left: even rows two-tap, odd rows three-tap.
      const int k = 1 + x + (y >> 1);
      // For x = 0, y = 2, k is 2 and the prediction is (u1 + u2 + 1) >> 1.
      residual(wide, res, 7, x, y, (y & 1) ? e.f3(k + 1) : e.f2(k));
    }
}

void IntraPred_Luma_4x4_Hor(const int16_t wide[16], int16_t res[9 * 16], const int16_t nb[kNbSize]) {
  auto l = [&](int y) { return static_cast<int>(nb[kNbLeft + std::min(y, 3)]); };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      residual(wide, res, 1, x, y, l(y));
      // Samples with equal z share a prediction: (3, 0) and (1, 1) both have z = 3 and k = 1,
      // giving (l1 + 2 * l2 + l3 + 2) >> 2. Past z = 5 only l3 is left.
      const int z = x + 2 * y, k = y + (x >> 1);
      int p;
      if (z > 5) p = l(3);
      else if (z == 5) p = (l(2) + 3 * l(3) + 2) >> 2;
      else if (z & 1) p = (l(k) + 2 * l(k + 1) + l(k + 2) + 2) >> 2;
      else p = (l(k) + l(k + 1) + 1) >> 1;
      residual(wide, res, 8, x, y, p);
    }
}

void IntraPred_Luma_4x4_Hor_Vert(const int16_t wide[16], int16_t res[9 * 16],
                                 const int16_t nb[kNbSize]) {
  const Edge e(nb);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      residual(wide, res, 4, x, y, e.f3(x - y));
      // Negative zvr means the direction meets the left column: x = 0, y = 3 gives f3(-2), centred
      // on l1, while -1 falls on the corner.
      const int zvr = 2 * x - y, kv = x - (y >> 1);
      residual(wide, res, 5, x, y,
               zvr >= 0 ? ((zvr & 1) ? e.f3(kv) : e.f2(kv)) : zvr == -1 ? e.f3(0) : e.f3(1 - y));
      // Mirrors the previous mode with the axes swapped: x = 3, y = 0 gives zhd = -3 and f3(2),
      // centred on u1.
      const int zhd = 2 * y - x, kh = -(y - (x >> 1));
      residual(wide, res, 6, x, y,
               zhd >= 0 ? ((zhd & 1) ? e.f3(kh) : e.f2(kh - 1)) : zhd == -1 ? e.f3(0) : e.f3(x - 1));
    }
}

uint32_t IntraPred_Luma_4x4_All(const uint8_t* src, int pitch, const uint8_t* rec, int recPitch, int avail,
                                uint32_t skip, uint8_t pred[9 * 16], int satd[9]) {
  const int up = avail & kAvailUp, left = avail & kAvailLeft;
  int16_t nb[kNbSize] = {}, res[9 * 16], wide[16];
  // Both row pointers are the same, so blockRow has no influence here.
  PredData_Block_Up_Intra_4x4(rec - recPitch, rec - recPitch, nb, up, avail & kAvailUpRight, 0);
  PredData_Block_Left_Intra_4x4(rec - 1, recPitch, nb, rec - recPitch, left);
  IntraPred_Luma_4x4_Dc(src, pitch, res, wide, nb, up, left);
  IntraPred_Luma_4x4_Vert(wide, res, nb);
  IntraPred_Luma_4x4_Hor(wide, res, nb);
  IntraPred_Luma_4x4_Hor_Vert(wide, res, nb);
  // The residual is source minus prediction, so subtracting it from the source restores the
  // prediction; i & 15 reuses the one source block for all nine modes.
  for (int i = 0; i < 9 * 16; ++i) pred[i] = static_cast<uint8_t>(wide[i & 15] - res[i]);
  satd_4x4x9(res, satd);
  uint32_t key = UINT32_MAX;
  for (int m = 0; m < 9; ++m)
    if (!(skip >> m & 1)) key = std::min(key, static_cast<uint32_t>((satd[m] + 1) >> 1) << 4 | static_cast<uint32_t>(m));
  return key;
}
