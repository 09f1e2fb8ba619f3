// SHA-1 of a byte range, for the digests that -info -json reports (as Apple's tools do); not
// used for anything that needs a secure hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 40 lower-case hexadecimal digits of the SHA-1 of data[0, size), with the processor's SHA
// instructions where it has them.
std::string Sha1_HexDigest(const uint8_t* data, size_t size);
// The same without them (what a processor without them runs), and whether this one has them.
std::string Sha1_HexDigestPortable(const uint8_t* data, size_t size);
bool Sha1_HasHardware();
