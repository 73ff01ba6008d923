#include <cstring>

#include "lzw/lzw.h"
#include "lzw/packed_codes.h"

namespace zerov {

namespace {

inline int ReadCode(LzwCodec* codec, int width) {
  if (codec->readCode == ReadPackedCode) return ReadPackedCode(codec->userData, static_cast<int16_t>(width));
  return codec->readCode(codec->userData, static_cast<int16_t>(width));
}

// The first character of `code`'s string when roots exceed a byte: the
// root at the end of its links (intact: no string is pending while entries
// are added). Rare streams only, and no more steps than the string has pixels.
int WideFirstChar(const LzwEntry* table, int code) {
  while (table[code].prefix >= 0) code = table[code].prefix;
  return table[code].suffix;
}

// The character a new entry on `base` appends: the first of base's string,
// which for byte-sized roots is the low byte of its first word.
inline int FirstCharOf(const LzwCodec* codec, const LzwEntry* table, int base) {
  if (codec->rootBits > kLzwByteRootBits) return WideFirstChar(table, base);
  return static_cast<uint8_t>(codec->shortString[base]);
}

// Decoding has stopped: after the end code or a bad code every further pixel is 0.
inline void StopDecoding(LzwCodec* codec) { codec->chainHead = static_cast<int16_t>(codec->endCode); }

// True when `code` names no string of the current table: beyond nextCode, or
// equal to it with no previous code to define it from (after a start or a
// clear entry nextCode holds an older table's string, or nothing).
inline bool IsBadCode(int code, int nextCode, int prevCode) {
  return code >= kLzwTableSize || static_cast<unsigned>(code) > static_cast<unsigned>(nextCode) ||
         (code == nextCode && prevCode < 0);
}

// Reverses the links of `code`'s chain in place so that it can be output from
// its first character on, and makes it the pending string.
void BeginPendingString(LzwCodec* codec, LzwEntry* table, int code) {
  int back = -1;
  int entry = code;
  while (entry >= 0) {
    const int prefix = table[entry].prefix;
    table[entry].prefix = static_cast<int16_t>(back);
    back = entry;
    entry = prefix;
  }
  codec->chainHead = static_cast<int16_t>(back);
  codec->chainLink = -1;  // the root's former prefix
  codec->prevCode = static_cast<int16_t>(code);
}

// One character of the pending string, restoring the link it came by: after
// the last one (entry `code`, reversed link -1) the chain is as it was.
inline uint8_t EmitPendingChar(LzwCodec* codec, LzwEntry* table) {
  LzwEntry& entry = table[codec->chainHead];
  const int16_t towardsCode = entry.prefix;
  entry.prefix = codec->chainLink;
  codec->chainLink = codec->chainHead;
  codec->chainHead = towardsCode;
  return static_cast<uint8_t>(entry.suffix);
}

// Reads up to the next data code and enters the string it completes. False
// when decoding stopped instead (end code, exhausted data, bad code).
bool StartNextString(LzwCodec* codec, LzwEntry* table) {
  int code = ReadCode(codec, codec->codeWidth);
  // There might be a sequence of clear codes, so process them all.
  while (code == codec->clearCode) {
    CodecReset(codec, codec->rootBits);
    code = ReadCode(codec, codec->codeWidth);
  }
  if (code == codec->endCode) {
    StopDecoding(codec);
    return false;
  }
  if (IsBadCode(code, codec->nextCode, codec->prevCode)) {
    codec->status = ERR_BAD_CODE;
    StopDecoding(codec);
    return false;
  }
  // The decoder adds each entry one code late: this code's first character
  // completes the previous string's entry. For code == nextCode that entry is
  // this code itself, previous string plus its own first character.
  if (codec->prevCode < 0) {
    // The first code after a reset adds no entry, but the width rule still
    // applies: see CodecWidenIfReached.
    CodecWidenIfReached(codec);
  } else if (codec->nextCode < kLzwTableSize) {
    const int base = code < codec->nextCode ? code : codec->prevCode;
    CodecAddString(codec, FirstCharOf(codec, table, base));
  }
  BeginPendingString(codec, table, code);
  return true;
}

}  // namespace

void DecoderStart(LzwCodec* codec, int rootBits, ReadCodeFn readCode, Handle userData) {
  codec->decoding = 1;
  codec->widthBias = 0;
  codec->readCode = readCode;
  codec->userData = userData;
  codec->chainHead = -1;
  codec->status = 0;
  if (rootBits > kLzwMaxRootBits) {
    // More roots than the table holds: no code of such a stream can be
    // decoded, so it is refused like a stream whose first code is bad.
    CodecReset(codec, kLzwMaxRootBits);
    codec->status = ERR_BAD_CODE;
    StopDecoding(codec);
    return;
  }
  CodecReset(codec, rootBits);
}

uint8_t DecoderNextPixel(LzwCodec* codec) {
  LzwEntry* table = Deref<LzwEntry>(codec->stringTable);
  if (codec->chainHead < 0 && !StartNextString(codec, table)) return 0;
  if (codec->chainHead == codec->endCode) return 0;
  return EmitPendingChar(codec, table);
}

int16_t DecoderStatus(const LzwCodec* codec) { return codec->status; }

namespace {

// The codes of DecoderReadPixels after any pending string, until `count`
// pixels are out or decoding stops. kPacked: the reader is ReadPackedCode,
// whose position in packBuf lives in locals between refills; otherwise each
// code comes from codec->readCode. The loop keeps few values live (the
// arrays are reached from `codec`, the width test is one compare against
// `widenAt`), so that they stay in registers.
template <bool kPacked>
void DecodeCodes(LzwCodec* codec, LzwEntry* table, uint8_t* dst, int32_t count) {
  PluginState* const packState = kPacked ? StateOf(codec->userData) : nullptr;
  int bitPos = 0;
  int bitEnd = 0;
  if (kPacked) {
    bitPos = static_cast<uint16_t>(packState->packBitPos);
    bitEnd = packState->packFill * 8;
  }
  const int clearCode = codec->clearCode;
  const bool wideRoots = codec->rootBits > kLzwByteRootBits;
  int nextCode = codec->nextCode;
  int width = codec->codeWidth;
  int widenAt = (1 << width) - codec->widthBias;
  int prevCode = codec->prevCode;
  uint8_t* const end = dst + count;
  auto saveLocals = [&]() {
    if (kPacked) packState->packBitPos = static_cast<int16_t>(bitPos);
    codec->nextCode = static_cast<uint16_t>(nextCode);
    codec->codeWidth = static_cast<uint16_t>(width);
  };

  while (dst < end) {
    int code;
    if (kPacked && bitEnd - bitPos >= width) {
      // A code starts at byte 256 at most, so the four bytes stay in packBuf;
      // those past the valid data are masked off.
      uint32_t bits;
      std::memcpy(&bits, packState->packBuf + (bitPos >> 3), sizeof bits);
      code = static_cast<int>((bits >> (bitPos & 7)) & LowBits(width));
      bitPos += width;
    } else if (kPacked) {
      packState->packBitPos = static_cast<int16_t>(bitPos);
      code = ReadPackedCode(codec->userData, static_cast<int16_t>(width));
      bitPos = static_cast<uint16_t>(packState->packBitPos);
      bitEnd = packState->packFill * 8;
    } else {
      code = codec->readCode(codec->userData, static_cast<int16_t>(width));
    }
    // The common case, a known string after another, passes one test; the
    // rest are sorted out below in their order.
    if (static_cast<unsigned>(code - clearCode) <= 1u || prevCode < 0 || code >= nextCode) {
      if (code < clearCode && prevCode < 0) {
        // The first code after a start or a clear: a root, nothing to add,
        // but the width rule applies (it widens here for root bits 0 and 1).
        *dst++ = static_cast<uint8_t>(code);
        prevCode = code;
        if (nextCode >= widenAt && width < kLzwMaxCodeWidth) {
          ++width;
          widenAt = (1 << width) - codec->widthBias;
        }
        continue;
      }
      if (code == clearCode) {
        CodecReset(codec, codec->rootBits);
        nextCode = codec->nextCode;
        width = codec->codeWidth;
        widenAt = (1 << width) - codec->widthBias;
        prevCode = -1;
        continue;
      }
      if (code == clearCode + 1) {  // the end code
        StopDecoding(codec);
        break;
      }
      if (IsBadCode(code, nextCode, prevCode)) {
        codec->status = ERR_BAD_CODE;
        StopDecoding(codec);
        break;
      }
    }
    if (nextCode < kLzwTableSize) {
      // CodecAddString in the decoder's order, on the locals. For
      // code == nextCode the new entry's character is prevCode's first.
      const int base = code < nextCode ? code : prevCode;
      const int suffix =
          wideRoots ? WideFirstChar(table, base) : static_cast<uint8_t>(codec->shortString[base]);
      const int length = codec->stringLength[prevCode] + 1;
      table[nextCode].prefix = static_cast<int16_t>(prevCode);
      table[nextCode].suffix = static_cast<int16_t>(suffix);
      codec->stringLength[nextCode] = static_cast<uint16_t>(length);
      const uint64_t prefixChars = codec->shortString[prevCode];
      codec->shortString[nextCode] =
          length <= kLzwShortString
              ? prefixChars | (uint64_t{static_cast<uint8_t>(suffix)} << (8 * (length - 1)))
              : prefixChars;
      ++nextCode;
      if (nextCode >= widenAt && width < kLzwMaxCodeWidth) {
        ++width;
        widenAt = (1 << width) - codec->widthBias;
      }
    }
    prevCode = code;
    const int length = codec->stringLength[code];
    const int32_t room = static_cast<int32_t>(end - dst);
    if (length <= kLzwShortString && room >= kLzwShortString) {
      // One store of the whole word; the bytes past the string lie within
      // dst[0..count) and are overwritten by the strings that follow.
      const uint64_t chars = codec->shortString[code];
      std::memcpy(dst, &chars, sizeof chars);
      dst += length;
      continue;
    }
    if (length > room) {
      // Only part of the string fits: leave it pending with its links
      // reversed, exactly as the pixel-at-a-time form would.
      saveLocals();
      BeginPendingString(codec, table, code);
      while (dst < end) *dst++ = EmitPendingChar(codec, table);
      return;
    }
    // The whole string fits: write it back to front along the prefix links,
    // which stay untouched, down to its first kLzwShortString characters,
    // which are one word (or, with no room for a word, to the root).
    uint8_t* out = dst + length - 1;
    int entry = code;
    if (room >= kLzwShortString) {
      for (int left = length; left > kLzwShortString; --left) {
        *out-- = static_cast<uint8_t>(table[entry].suffix);
        entry = table[entry].prefix;
      }
      // The same first characters as shortString[entry].
      const uint64_t chars = codec->shortString[code];
      std::memcpy(dst, &chars, sizeof chars);
    } else {
      for (int left = length; left > 1; --left) {
        *out-- = static_cast<uint8_t>(table[entry].suffix);
        entry = table[entry].prefix;
      }
      *dst = static_cast<uint8_t>(table[entry].suffix);
    }
    dst += length;
  }

  saveLocals();
  codec->prevCode = static_cast<int16_t>(prevCode);
  if (codec->chainHead == codec->endCode) std::memset(dst, 0, static_cast<size_t>(end - dst));
}

}  // namespace

void DecoderReadPixels(LzwCodec* codec, uint8_t* dst, int32_t count) {
  LzwEntry* table = Deref<LzwEntry>(codec->stringTable);
  // First the rest of a string that an earlier call cut off.
  while (count > 0 && codec->chainHead >= 0 && codec->chainHead != codec->endCode) {
    *dst++ = EmitPendingChar(codec, table);
    --count;
  }
  if (count <= 0) return;
  if (codec->chainHead == codec->endCode) {
    std::memset(dst, 0, static_cast<size_t>(count));
    return;
  }
  if (codec->readCode == ReadPackedCode) {
    DecodeCodes<true>(codec, table, dst, count);
  } else {
    DecodeCodes<false>(codec, table, dst, count);
  }
}

}  // namespace zerov
