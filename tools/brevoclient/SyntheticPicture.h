#pragma once
// The generated camera of the headless client, also read back by the tests
// that compare what a window shows with what the client sent.

#include <cstdint>

namespace brevo {

// The generated camera pictures: I420, a moving smooth pattern with the
// picture number coded as bright and dark 16x16 blocks in the top rows (the
// number modulo 2 to the power of the bits the width has room for).
namespace synthetic {
// Bits of the number a picture of that width and height carries (0: too small).
int numberBits(int width, int height);
void picture(uint32_t number, int width, int height, uint8_t *out);
// The number coded in a (possibly coded and decoded) picture.
uint32_t readNumber(const uint8_t *picture, int width, int height);
// PSNR over all three planes against the generated picture of `number`; 99 when equal.
double psnr(const uint8_t *picture, int width, int height, uint32_t number);
} // namespace synthetic

} // namespace brevo
