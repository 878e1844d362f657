// Saturating 16/32-bit fixed-point operators of the G.722 reference
// arithmetic. Every intermediate of the codec goes through these, so that
// overflow behaves exactly as in the reference.
#pragma once

#include <cstdint>

namespace g722 {

inline short sat16(int32_t x) {
    return static_cast<short>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
}

inline short add(short a, short b) { return sat16(int32_t(a) + b); }
inline short sub(short a, short b) { return sat16(int32_t(a) - b); }
inline short negate(short a) { return a == -32768 ? short(32767) : short(-a); }

// (a * b) >> 15, saturated (only -32768 * -32768 overflows).
inline short mult(short a, short b) { return sat16((int32_t(a) * b) >> 15); }

inline short shr(short a, int n);
inline short shl(short a, int n) {
    if (n < 0) return shr(a, -n);
    if (n > 15) return a == 0 ? short(0) : (a > 0 ? short(32767) : short(-32768));
    return sat16(int32_t(a) * (int32_t(1) << n));
}
inline short shr(short a, int n) {
    if (n < 0) return shl(a, -n);
    if (n > 15) return a < 0 ? short(-1) : short(0);
    return static_cast<short>(a >> n);
}

inline int32_t L_add(int32_t a, int32_t b) {
    int64_t s = int64_t(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : int32_t(s));
}
inline int32_t L_shr(int32_t a, int n) {
    if (n >= 31) return a < 0 ? -1 : 0;
    return a >> n;
}

}  // namespace g722
