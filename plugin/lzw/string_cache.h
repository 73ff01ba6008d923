// The decoder's caches of each entry's string (LzwCodec::stringLength,
// shortString), entered the one way CodecAddString and the bulk decoder
// both use. Private to lzw/.
#pragma once

#include <cstdint>

#include "lzw/lzw.h"

namespace zerov {

// Entry `code` holds a string of `prefixLength` characters, whose first
// (up to kLzwShortString) are `prefixChars`, followed by `suffix`.
inline void CacheString(LzwCodec* codec, int code, int prefixLength, uint64_t prefixChars, int suffix) {
  const int length = prefixLength + 1;
  codec->stringLength[code] = static_cast<uint16_t>(length);
  codec->shortString[code] =
      length <= kLzwShortString
          ? prefixChars | (uint64_t{static_cast<uint8_t>(suffix)} << (8 * (length - 1)))
          : prefixChars;
}

}  // namespace zerov
