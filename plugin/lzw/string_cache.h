// The decoder's caches of each entry's string (LzwCodec::stringLength,
// shortString, tailWord, tailLink), entered the one way CodecReset and the
// decoder both use. Private to lzw/.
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
// of its own after it. By default that part is kept off the path of short
// strings, whose registers it would otherwise take; with kEveryTail it is
// done for every entry, without the branch, which streams of mostly long
// strings would mispredict whenever a short one comes. A short entry's tail
// is never read for its own sake, and a string of 9 characters starts its
// tail afresh, so what a short entry gets there does not matter.
template <bool kEveryTail = false>
inline void CacheString(LzwCodec* codec, int code, int prefix, int suffix) {
  const int prefixLength = codec->stringLength[prefix];
  const uint64_t prefixChars = codec->shortString[prefix];
  const uint64_t ch = static_cast<uint8_t>(suffix);
  const int length = prefixLength + 1;
  codec->stringLength[code] = static_cast<uint16_t>(length);
  if (kEveryTail) {
    // The same words as below, with masks in place of the selects, which
    // the compiler would otherwise turn into branches on the length.
    const int used = prefixLength % kLzwShortString;  // 0: the prefix's last word is full
    const uint64_t inFirst = 0 - static_cast<uint64_t>(prefixLength < kLzwShortString);
    const uint64_t joins = 0 - static_cast<uint64_t>(used != 0);
    const uint64_t shifted = ch << (8 * used);
    codec->shortString[code] = prefixChars | (shifted & inFirst);
    codec->tailWord[code] = (codec->tailWord[prefix] & joins) | shifted;
    codec->tailLink[code] = static_cast<int16_t>(
        prefix ^ ((codec->tailLink[prefix] ^ prefix) & static_cast<int>(joins)));
    return;
  }
  codec->shortString[code] =
      length <= kLzwShortString ? prefixChars | (ch << (8 * (length - 1))) : prefixChars;
  if (__builtin_expect(length > kLzwShortString, 0)) {
    const int used = prefixLength % kLzwShortString;  // 0: the prefix's last word is full
    codec->tailWord[code] = used != 0 ? codec->tailWord[prefix] | (ch << (8 * used)) : ch;
    codec->tailLink[code] = used != 0 ? codec->tailLink[prefix] : static_cast<int16_t>(prefix);
  }
}

}  // namespace zerov
