#include <cstring>

#include "lzw/lzw.h"
#include "lzw/string_cache.h"
#include "quirks.h"

namespace zerov {

namespace {

// The first character of `code`'s string when roots exceed a byte: the
// root at the end of its links (intact: no string is pending while entries
// are added). Rare streams only, and no more steps than the string has pixels.
int WideFirstChar(const LzwEntry* table, int code) {
  while (table[code].prefix >= 0) code = table[code].prefix;
  return table[code].suffix;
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

}  // namespace

void DecoderStart(LzwCodec* codec, int rootBits, Handle byteStream) {
  StartReading(&codec->reader);
  codec->userData = byteStream;
  codec->chainHead = -1;
  codec->status = LZW_OK;
  if (rootBits > kLzwMaxRootBits) {
    // More roots than the table holds: no code of such a stream can be
    // decoded, so it is refused like a stream whose first code is bad.
    CodecReset(codec, kLzwMaxRootBits);
    codec->status = LZW_BAD_CODE;
    StopDecoding(codec);
    return;
  }
  CodecReset(codec, rootBits);
}

int16_t DecoderStatus(const LzwCodec* codec) { return codec->status; }

namespace {

#define ZV_INLINE inline __attribute__((always_inline))

// The codes of one DecoderReadPixels call after any pending string, until
// the output is full or decoding stops: fetch a code, sort out the codes
// that are no string after another, add the entry the code completes, emit
// its string. The hot values live in this object's members; every step is
// inlined and the object lives on the caller's stack, never passed on, so
// that they stay in registers (a member in memory would be reloaded after
// every byte written to the output): the table's size and width
// (the width test is one compare against `widenAt_`), the previous code,
// the output window and the reader's position in its bytes, taken in place
// until a refill is due.
// kLongStrings is the form for streams of at most kLzwLongStringRootBits
// root bits, whose strings are mostly longer than a word (EmitString); its
// entries all get their tails (CacheString) and its roots fit a byte.
template <bool kLongStrings>
class BulkDecode {
 public:
  ZV_INLINE BulkDecode(LzwCodec* codec, LzwEntry* table, uint8_t* dst, int32_t count)
      : codec_(codec),
        table_(table),
        dst_(dst),
        end_(dst + count),
        clearCode_(codec->clearCode),
        wideRoots_(codec->rootBits > kLzwByteRootBits),
        nextCode_(codec->nextCode),
        width_(codec->codeWidth),
        widenAt_(1 << width_),
        prevCode_(codec->prevCode),
        bitPos_(static_cast<uint16_t>(codec->reader.bitPos)),
        bitEnd_(codec->reader.fill * 8) {}

  ZV_INLINE void Run() {
    while (dst_ < end_) {
      const int code = FetchCode();
      // The common case, a known string after another, passes one test.
      if (static_cast<unsigned>(code - clearCode_) <= 1u || prevCode_ < 0 || code >= nextCode_) {
        const Control control = SortOut(code);
        if (control == Control::kNextCode) continue;
        if (control == Control::kStopped) break;
      }
      AddEntry(code);
      prevCode_ = code;
      if (!EmitString(code)) return;
    }
    SaveLocals();
    codec_->prevCode = static_cast<int16_t>(prevCode_);
    if (codec_->chainHead == codec_->endCode) std::memset(dst_, 0, static_cast<size_t>(end_ - dst_));
  }

 private:
  enum class Control { kString, kNextCode, kStopped };
  static constexpr int kThreeWords = 3 * kLzwShortString;

  ZV_INLINE int FetchCode() {
    if (__builtin_expect(bitEnd_ - bitPos_ >= width_, 1)) {
      const int code = FetchBits(codec_->reader.bytes, bitPos_, width_);
      bitPos_ += width_;
      return code;
    }
    return Refill();
  }

  // The reader's slow path: too few bits left for the next code.
  ZV_INLINE int Refill() {
    codec_->reader.bitPos = static_cast<int16_t>(bitPos_);
    const int code = ReadPackedCode(codec_, width_);
    bitPos_ = static_cast<uint16_t>(codec_->reader.bitPos);
    bitEnd_ = codec_->reader.fill * 8;
    return code;
  }

  // The codes that are no known string after another, in their order: the
  // first code after a start or a clear (a root: output, nothing to add), a
  // clear, the end code, a bad code; left over is a code equal to nextCode
  // after a string, which defines itself.
  ZV_INLINE Control SortOut(int code) {
    if (code < clearCode_ && prevCode_ < 0) {
      *dst_++ = static_cast<uint8_t>(code);
      prevCode_ = code;
      if (kWidenAfterFirstCode) WidenIfReached();
      return Control::kNextCode;
    }
    if (code == clearCode_) {
      CodecRestartCounters(codec_);
      nextCode_ = codec_->nextCode;
      width_ = codec_->codeWidth;
      widenAt_ = 1 << width_;
      prevCode_ = -1;
      return Control::kNextCode;
    }
    if (code == clearCode_ + 1) {  // the end code
      StopDecoding(codec_);
      return Control::kStopped;
    }
    if (IsBadCode(code, nextCode_, prevCode_)) {
      codec_->status = LZW_BAD_CODE;
      StopDecoding(codec_);
      return Control::kStopped;
    }
    return Control::kString;
  }

  ZV_INLINE void WidenIfReached() {
    if (nextCode_ >= widenAt_ && width_ < kLzwMaxCodeWidth) {
      ++width_;
      widenAt_ = 1 << width_;
    }
  }

  // The entry the previous string plus this code's first character makes,
  // and the width rule in the decoder's order (one bit more once nextCode
  // has reached 2^width), on the locals. For code == nextCode that
  // character is prevCode's first.
  ZV_INLINE void AddEntry(int code) {
    if (nextCode_ >= kLzwTableSize) return;
    const int base = code < nextCode_ ? code : prevCode_;
    const int suffix = !kLongStrings && wideRoots_ ? WideFirstChar(table_, base)
                                                   : static_cast<uint8_t>(codec_->shortString[base]);
    table_[nextCode_].prefix = static_cast<int16_t>(prevCode_);
    table_[nextCode_].suffix = static_cast<int16_t>(suffix);
    CacheString<kLongStrings>(codec_, nextCode_, prevCode_, suffix);
    ++nextCode_;
    WidenIfReached();
  }

  // Writes `code`'s string. False when only part of it fits: the rest is
  // then pending for the next call, and this call is over.
  // Streams of few roots (kLongStrings) make mostly strings of 9 to 24
  // characters and a mix of lengths around them, which the branch between
  // one word and three would mispredict: there every string of up to 24
  // takes the three words. Elsewhere most strings fit one word, and the
  // loads of the two tail words would slow them.
  ZV_INLINE bool EmitString(int code) {
    const int length = codec_->stringLength[code];
    const int32_t room = static_cast<int32_t>(end_ - dst_);
    if (kLongStrings) {
      if (length <= kThreeWords && room >= kThreeWords) {
        EmitUpToThreeWords(code, length);
        return true;
      }
    } else if (length <= kLzwShortString && room >= kLzwShortString) {
      // One store of the whole word; the bytes past the string lie within
      // the output and are overwritten by the strings that follow.
      const uint64_t chars = codec_->shortString[code];
      std::memcpy(dst_, &chars, sizeof chars);
      dst_ += length;
      return true;
    }
    if (!kLongStrings && length <= kThreeWords && room >= kThreeWords) {
      EmitUpToThreeWords(code, length);
      return true;
    }
    if (length > room) {
      EmitCutOff(code);
      return false;
    }
    EmitWhole(code, length, room);
    return true;
  }

  // A string of 9 to 24 characters with room for three words: its words
  // stored without a loop, whose trip count a bitmap's mix of lengths makes
  // the branch predictor miss. Up to 16 characters the link is stale (masked
  // into the table) and its word lands where the last word overwrites it.
  ZV_INLINE void EmitUpToThreeWords(int code, int length) {
    const int link = codec_->tailLink[code] & (kLzwTableSize - 1);
    const uint64_t middle = codec_->tailWord[link];
    const uint64_t last = codec_->tailWord[code];
    const uint64_t first = codec_->shortString[code];
    std::memcpy(dst_ + kLzwShortString, &middle, sizeof middle);
    std::memcpy(dst_ + ((length - 1) & ~(kLzwShortString - 1)), &last, sizeof last);
    std::memcpy(dst_, &first, sizeof first);
    dst_ += length;
  }

  // Only part of the string fits: it becomes pending with its links
  // reversed, and its first characters fill the output.
  ZV_INLINE void EmitCutOff(int code) {
    SaveLocals();
    BeginPendingString(codec_, table_, code);
    while (dst_ < end_) *dst_++ = EmitPendingChar(codec_, table_);
  }

  // The whole string fits. With room for a word past its end: its last
  // word, then back along the tail links a whole word per 8 characters,
  // and its first word (the bytes past the string are overwritten by the
  // strings that follow). Without: back to front along the prefix links,
  // a character at a time, at the end of the output only.
  ZV_INLINE void EmitWhole(int code, int length, int32_t room) {
    int offset = (length - 1) & ~(kLzwShortString - 1);  // of the last word
    if (room - offset >= kLzwShortString) {
      const uint64_t last = codec_->tailWord[code];
      std::memcpy(dst_ + offset, &last, sizeof last);
      int entry = codec_->tailLink[code];
      while (offset > kLzwShortString) {
        offset -= kLzwShortString;
        const uint64_t word = codec_->tailWord[entry];
        std::memcpy(dst_ + offset, &word, sizeof word);
        entry = codec_->tailLink[entry];
      }
      const uint64_t first = codec_->shortString[code];
      std::memcpy(dst_, &first, sizeof first);
    } else {
      uint8_t* out = dst_ + length - 1;
      int entry = code;
      for (int left = length; left > 1; --left) {
        *out-- = static_cast<uint8_t>(table_[entry].suffix);
        entry = table_[entry].prefix;
      }
      *dst_ = static_cast<uint8_t>(table_[entry].suffix);
    }
    dst_ += length;
  }

  ZV_INLINE void SaveLocals() {
    codec_->reader.bitPos = static_cast<int16_t>(bitPos_);
    codec_->nextCode = static_cast<uint16_t>(nextCode_);
    codec_->codeWidth = static_cast<uint16_t>(width_);
  }

  LzwCodec* const codec_;
  LzwEntry* const table_;
  uint8_t* dst_;
  uint8_t* const end_;
  const int clearCode_;
  const bool wideRoots_;
  int nextCode_;
  int width_;
  int widenAt_;
  int prevCode_;
  int bitPos_;
  int bitEnd_;
};

#undef ZV_INLINE

static_assert(kLzwLongStringRootBits < kLzwByteRootBits,
              "the long-string form takes first characters from the words");

// One function per form of the loop, so that each has the registers to
// itself. Where the loop falls against 64-byte lines of code moves every
// read by several per cent, and any change elsewhere in the module would
// move it: each form starts on a 64-byte line with its code 32 bytes in,
// where the loops run fastest (bench/README.md). The 32 bytes before the
// code are one-byte no-ops, run once a call (a call decodes a band of rows).
template <bool kLongStrings>
__attribute__((noinline, aligned(64), patchable_function_entry(32))) void DecodeCodes(
    LzwCodec* codec, LzwEntry* table, uint8_t* dst, int32_t count) {
  BulkDecode<kLongStrings> decode(codec, table, dst, count);
  decode.Run();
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
  if (codec->rootBits <= kLzwLongStringRootBits) {
    DecodeCodes<true>(codec, table, dst, count);
  } else {
    DecodeCodes<false>(codec, table, dst, count);
  }
}

}  // namespace zerov
