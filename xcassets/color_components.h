// Colour components as Contents.json writes them, and back.
//
// Xcode writes a component in three forms: a fraction ("0.302"), an 8-bit hexadecimal byte
// ("0x4D") and an 8-bit integer ("77"). Catalogs hold a fraction as the single-precision number
// widened to 64 bits, and an 8-bit value as the exact quotient n / 255; the two readings here
// give exactly those numbers, and the text written for a stored number reads back to it.
#pragma once

#include <cstddef>

// The number a component text stands for: "0x" and hexadecimal digits, n / 255; a whole number
// without sign, decimal point or exponent, n / 255 when above 1 (so "0" and "1" stay 0 and 1);
// any other decimal number, rounded to single precision. False for a null text, a text that is
// not wholly one number, and an infinite or not-a-number result.
bool ColorComponent_Parse(const char* text, double* value);

// The text for a stored component: "%.3f" when that reads back to it; else a quoted hexadecimal
// byte ("\"0x4D\"") for an exact n / 255; else, for a single-precision number, the shortest
// decimal text that reads back to it; else "%.3f". False (nothing written) for a value that is
// not finite or a text that does not fit size bytes.
bool ColorComponent_Format(double value, char* text, size_t size);
