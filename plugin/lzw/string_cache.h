// The decoder's caches of each entry's string (LzwCodec::stringLength,
// shortString, tailWord, tailLink), entered the one way CodecReset,
// CodecAddString and the bulk decoder all use. Private to lzw/.
#pragma once

#include <cstdint>

#include "lzw/lzw.h"

namespace zerov {

// Entry `code` is the one-character string `ch`: a root, or an entry on no
// prefix.
inline void CacheRoot(LzwCodec* codec, int code, int ch) {
  codec->stringLength[code] = 1;
  codec->shortString[code] = static_cast<uint8_t>(ch);
  codec->tailWord[code] = static_cast<uint8_t>(ch);
  codec->tailLink[code] = -1;
}

// Entry `code` holds the string of entry `prefix` (not -1) followed by
// `suffix`. A string longer than one word also gets its last word: the
// suffix joins the prefix's last word when that has room, or starts a word
// of its own after it. That part is kept off the path of short strings,
// whose registers it would otherwise take.
inline void CacheString(LzwCodec* codec, int code, int prefix, int suffix) {
  const int prefixLength = codec->stringLength[prefix];
  const uint64_t prefixChars = codec->shortString[prefix];
  const uint64_t ch = static_cast<uint8_t>(suffix);
  const int length = prefixLength + 1;
  codec->stringLength[code] = static_cast<uint16_t>(length);
  codec->shortString[code] =
      length <= kLzwShortString ? prefixChars | (ch << (8 * (length - 1))) : prefixChars;
  if (__builtin_expect(length > kLzwShortString, 0)) {
    const int used = prefixLength % kLzwShortString;  // 0: the prefix's last word is full
    codec->tailWord[code] = used != 0 ? codec->tailWord[prefix] | (ch << (8 * used)) : ch;
    codec->tailLink[code] = used != 0 ? codec->tailLink[prefix] : static_cast<int16_t>(prefix);
  }
}

}  // namespace zerov
