#include <cstring>

#include "lzw/inline.h"
#include "lzw/lzw.h"

namespace zerov {

namespace {

constexpr int kWord = kLzwShortString;
constexpr int kThreeWords = 3 * kWord;


ZV_INLINE void StoreWord(uint8_t* dst, uint64_t word) { std::memcpy(dst, &word, sizeof word); }

ZV_INLINE LzwDecoderTable* TableOf(const LzwCodec* codec) { return Deref<LzwDecoderTable>(codec->stringTable); }

// Entry `code` is the one-character string `ch` (the low byte of a root).
void CacheRoot(LzwCodec* codec, int16_t* links, int code) {
  const uint8_t ch = static_cast<uint8_t>(code);
  codec->stringLength[code] = 1;
  links[code] = -1;
  codec->shortString[code] = ch;
  codec->tailWord[code] = ch;
}

// Writes the string of `code`, `length` characters whose first word is
// `chars`, at `out`, which has room for its length plus 7 bytes: for a
// string longer than a word its last word, then back along the tail links
// a word per 8 characters, and its first word (the bytes past the string
// are written too, with whatever the words hold there).
ZV_INLINE void WriteWords(const LzwCodec* codec, const int16_t* links, unsigned code, unsigned length,
                          uint64_t chars, uint8_t* out) {
  if (length > kWord) {
    unsigned offset = (length - 1) & ~(kWord - 1u);  // of the last word
    StoreWord(out + offset, codec->tailWord[code]);
    int entry = links[code];
    while (offset > kWord) {
      offset -= kWord;
      StoreWord(out + offset, codec->tailWord[entry]);
      entry = links[entry];
    }
  }
  StoreWord(out, chars);
}

// The same, out of the loops' way.
void WriteWholeString(const LzwCodec* codec, int code, uint8_t* out) {
  WriteWords(codec, TableOf(codec)->tailLink, static_cast<unsigned>(code), codec->stringLength[code],
             codec->shortString[code], out);
}

// Characters [from, from + count) of `code`'s string into dst, through a
// copy of the whole string: for the rare string that the output cannot take
// whole with the words' overrun.
__attribute__((noinline)) void CopyStringPart(const LzwCodec* codec, int code, int from, int count, uint8_t* dst) {
  uint8_t* whole = TableOf(codec)->wholeString;
  WriteWholeString(codec, code, whole);
  std::memcpy(dst, whole + from, static_cast<size_t>(count));
}

// The codes of one DecoderReadPixels call after any pending string, until
// the output is full or decoding stops. The hot values live in this
// object's members; every step is inlined and the object lives on the
// caller's stack, never passed on, so that they stay in registers (a member
// in memory would be reloaded after every byte written to the output).
//
// Most codes take the fast loop, which runs a number of codes counted
// ahead: as many as the output's room (a word, or three, per code), the
// buffered bits (12 per code) and the entries before the width grows
// surely take, so that one count stands for those tests. Its code names a
// known string (the string lengths of the codes from nextCode up, and of
// the clear and end codes, are 0: one test sends every other code to the
// slow path), and the previous string's length and first word stay in
// registers for the new entry.
//
// kLongStrings is the form for streams of at most kLzwLongStringRootBits
// root bits, whose strings are mostly longer than a word: its entries all
// get their tails, and every string up to three words takes three word
// stores. kFull is the form for a full table, which takes no entries.
template <bool kLongStrings, bool kFull>
class BulkDecode {
 public:
  enum class Outcome { kDone, kTableFull, kTableCleared };

  ZV_INLINE BulkDecode(LzwCodec* codec, uint8_t* dst, int32_t count)
      : codec_(codec),
        links_(TableOf(codec)->tailLink),
        dst_(dst),
        end_(dst + count),
        clearCode_(codec->clearCode),
        pos_(static_cast<uint16_t>(codec->reader.bitPos)),
        width_(codec->codeWidth),
        mask_(LowBits(static_cast<int>(width_))),
        limit_(1u << width_),
        next_(codec->nextCode),
        prev_(codec->prevCode) {
    if (prev_ >= 0) TakePrevious(prev_);
  }

  uint8_t* dst() const { return dst_; }

  ZV_INLINE Outcome Run() {
    Outcome outcome = Outcome::kDone;
    for (;;) {
      const int codes = FastCodes();
      const bool goOn = codes > 0 ? FastLoop(codes, &outcome) : SlowCode(&outcome);
      if (!goOn) break;
    }
    SaveLocals();
    return outcome;
  }

 private:
  // Output bytes a fast code may write and advance by: one word, or three
  // in the long-string form.
  static constexpr int kFastRoom = kLongStrings ? kThreeWords : kWord;

  // How many codes the fast loop can take without testing room, bits or
  // the width; none after a start or a clear, whose first code is special,
  // and in the short-string form none after a string longer than 7
  // characters, whose entry takes a tail.
  ZV_INLINE int FastCodes() const {
    if (prev_ < 0 || (!kLongStrings && prevLength_ >= kWord)) return 0;
    int codes = static_cast<int>(end_ - dst_) / kFastRoom;
    const int bits = (codec_->reader.fill * 8 - static_cast<int>(pos_)) / kLzwMaxCodeWidth;
    if (bits < codes) codes = bits;
    if (!kFull && static_cast<int>(limit_ - next_) < codes) codes = static_cast<int>(limit_ - next_);
    return codes;
  }

  // `codes` codes by the fast path. False when the call is over; true when
  // the count ran out or a code took the slow path, which may have used up
  // the room or the bits the count stood for.
  ZV_INLINE bool FastLoop(int codes, Outcome* outcome) {
    // The previous code is prev_ only where the loop leaves, and in the
    // short-string form not even held in a register while it runs: the
    // way out that needs it, a code that names no string, reads it again
    // from the bits, unless it is the code the loop started after. (In the
    // long-string form prev_ follows every code.)
    const int firstCount = codes;
    unsigned code = static_cast<unsigned>(prev_);
    do {
      code = Fetch();
      const unsigned length = codec_->stringLength[code];
      // In the short-string form one test sends both the codes that name
      // no string and the strings of 8 or more off the fast path.
      if (__builtin_expect(kLongStrings ? length == 0 : length - 1 >= kWord - 1, 0)) {
        if (length == 0) {
          if (!kLongStrings && codes != firstCount) prev_ = static_cast<int>(FetchedBefore());
          return SpecialCode(static_cast<int>(code), outcome);
        }
        if constexpr (!kLongStrings) {
          const uint64_t chars = codec_->shortString[code];
          if constexpr (!kFull) AddShortEntry(static_cast<uint8_t>(chars));
          count_ = codes;
          const After after = LongStrings(code, length, chars, outcome);
          if (after != After::kFastLoop) return after == After::kBatchOver;
          codes = count_;
          code = static_cast<unsigned>(prev_);
          continue;
        }
      }
      const uint64_t chars = codec_->shortString[code];
      if constexpr (!kFull) {
        if constexpr (kLongStrings) {
          AddEntry(static_cast<uint8_t>(chars));
        } else {
          AddShortEntry(static_cast<uint8_t>(chars));
        }
      }
      if constexpr (kLongStrings) {
        if (__builtin_expect(length > kThreeWords, 0)) {
          // A string of more than three words, word by word from its end,
          // when the output has room for its words' overrun; the count then
          // stands for the room that is left.
          const int32_t room = static_cast<int32_t>(end_ - dst_);
          if (room < static_cast<int32_t>(length) + kWord - 1) {
            const bool whole = EmitKnown(static_cast<int>(code), static_cast<int>(length), chars);
            return WidenAtCount(outcome) && whole;
          }
          WriteWords(code, length, chars);
          // This code is still in the count.
          const int left = (room - static_cast<int>(length)) / kFastRoom;
          if (left < codes) codes = left + 1;
          if (codes <= 1) {
            prev_ = static_cast<int>(code);
            prevLength_ = length;
            prevChars_ = chars;
            return WidenAtCount(outcome);
          }
        } else {
          EmitThreeWords(code, length, chars);
        }
      } else {
        // One store of the whole word; the bytes past the string lie within
        // the output and are overwritten by the strings that follow.
        StoreWord(dst_, chars);
        dst_ += length;
      }
      if (kLongStrings) prev_ = static_cast<int>(code);
      prevLength_ = length;
      prevChars_ = chars;
    } while (--codes != 0);
    prev_ = static_cast<int>(code);
    return WidenAtCount(outcome);
  }

  // The entry of a previous string of at most 7 characters plus `ch`.
  ZV_INLINE void AddShortEntry(uint8_t ch) {
    codec_->stringLength[next_] = static_cast<uint16_t>(prevLength_ + 1);
    codec_->shortString[next_] = prevChars_ | ch * codec_->bytePlace[prevLength_];
    ++next_;
  }

  // How LongStrings leaves.
  enum class After { kFastLoop, kBatchOver, kCallOver };

  // The short-string form's detour from its fast loop: a string of 8 or
  // more characters (`code`, its entry added), and while the string before
  // is that long, the next codes, whose entries take a tail. Back in the
  // fast loop with prev_ a short string's code and count_ (the fast
  // loop's count, which counts that code) cut to the room that is left, or
  // the batch or the call is over.
  ZV_INLINE After LongStrings(unsigned code, unsigned length, uint64_t chars, Outcome* outcome) {
    for (;;) {
      if (!EmitKnown(static_cast<int>(code), static_cast<int>(length), chars)) {
        WidenAtCount(outcome);
        return After::kCallOver;
      }
      const int room = static_cast<int>(end_ - dst_) / kFastRoom;
      if (room + 1 < count_) count_ = room + 1;
      if (prevLength_ < kWord) return After::kFastLoop;
      if (count_ == 1) return WidenAtCount(outcome) ? After::kBatchOver : After::kCallOver;
      --count_;
      code = Fetch();
      length = codec_->stringLength[code];
      if (length == 0) return SpecialCode(static_cast<int>(code), outcome) ? After::kBatchOver : After::kCallOver;
      chars = codec_->shortString[code];
      if (!kFull) AddEntry(static_cast<uint8_t>(chars));
    }
  }

  // The fast loop's count stops where nextCode reaches 2^width, so that only
  // its last entry can call for the width rule.
  ZV_INLINE bool WidenAtCount(Outcome* outcome) {
    if (!kFull && next_ >= limit_) return Widen(outcome);
    return true;
  }

  ZV_INLINE void TakePrevious(int code) {
    prev_ = code;
    prevLength_ = codec_->stringLength[code];
    prevChars_ = codec_->shortString[code];
  }

  // The code fetched before the last one, in the same batch: within a
  // batch the bits stay where they are and the width does not change.
  ZV_INLINE unsigned FetchedBefore() const {
    const unsigned at = pos_ - 2 * width_;
    const uint8_t* p = codec_->reader.bytes + (at >> 3);
    const uint32_t bits = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return (bits >> (at & 7)) & mask_;
  }

  // The next code, its bits all buffered.
  ZV_INLINE unsigned Fetch() {
    const uint8_t* p = codec_->reader.bytes + (pos_ >> 3);
    const uint32_t bits = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    const unsigned code = (bits >> (pos_ & 7)) & mask_;
    pos_ += width_;
    return code;
  }

  // A string of up to 24 characters with room for three words: its words
  // stored without a loop, whose trip count a bitmap's mix of lengths makes
  // the branch predictor miss. Up to 16 characters the link is stale (masked
  // into the table) and its word lands where the last word overwrites it.
  ZV_INLINE void EmitThreeWords(int code, int length, uint64_t chars) {
    const int link = links_[code] & (kLzwTableSize - 1);
    const uint64_t middle = codec_->tailWord[link];
    const uint64_t last = codec_->tailWord[code];
    StoreWord(dst_ + kWord, middle);
    StoreWord(dst_ + ((length - 1) & ~(kWord - 1)), last);
    StoreWord(dst_, chars);
    dst_ += length;
  }

  // A string of more than one word with room for its length plus 7 bytes,
  // at dst_, which moves past it.
  ZV_INLINE void WriteWords(unsigned code, unsigned length, uint64_t chars) {
    zerov::WriteWords(codec_, links_, code, length, chars, dst_);
    dst_ += length;
  }

  // Any known string, with whatever room is left; the code becomes the
  // previous one. False when only part of it fits: the rest is then
  // pending for the next call, and this call is over.
  ZV_INLINE bool EmitKnown(int code, int length, uint64_t chars) {
    prev_ = code;
    prevLength_ = length;
    prevChars_ = chars;
    const int32_t room = static_cast<int32_t>(end_ - dst_);
    if (length <= kWord && room >= kWord) {
      StoreWord(dst_, chars);
    } else if (length <= kThreeWords && room >= kThreeWords) {
      EmitThreeWords(code, length, chars);
      return true;
    } else if (room >= length + kWord - 1) {
      WriteWholeString(codec_, code, dst_);
    } else if (room >= length) {
      CopyStringPart(codec_, code, 0, length, dst_);
    } else {
      CopyStringPart(codec_, code, 0, room, dst_);
      codec_->pendingCode = static_cast<int16_t>(code);
      codec_->pendingDone = static_cast<uint16_t>(room);
      dst_ = end_;
      return false;
    }
    dst_ += length;
    return true;
  }

  // The entry the previous string plus `ch` makes (ch is the first
  // character of this code's string, or of the previous one for a code
  // equal to nextCode), and the width rule in the decoder's order: one bit
  // more once nextCode has reached 2^width. False when that entry filled the
  // table; the form without entries then goes on.
  ZV_INLINE bool AddEntryAndWiden(uint8_t ch, Outcome* outcome) {
    AddEntry(ch);
    if (__builtin_expect(next_ >= limit_, 0)) return Widen(outcome);
    return true;
  }

  ZV_INLINE void AddEntry(uint8_t ch) {
    const unsigned code = next_;
    codec_->stringLength[code] = static_cast<uint16_t>(prevLength_ + 1);
    if (kLongStrings) {
      // Every entry gets its tail, with masks in place of the selects,
      // which the compiler would otherwise turn into branches on the length.
      const int used = prevLength_ & (kWord - 1);  // 0: the previous string's last word is full
      const uint64_t placed = ch * codec_->bytePlace[used];
      const uint64_t inFirst = 0 - static_cast<uint64_t>(prevLength_ < kWord);
      const uint64_t joins = 0 - static_cast<uint64_t>(used != 0);
      codec_->shortString[code] = prevChars_ | (placed & inFirst);
      codec_->tailWord[code] = (codec_->tailWord[prev_] & joins) | placed;
      links_[code] =
          static_cast<int16_t>(prev_ ^ ((links_[prev_] ^ prev_) & static_cast<int>(joins)));
    } else if (__builtin_expect(prevLength_ < kWord, 1)) {
      codec_->shortString[code] = prevChars_ | ch * codec_->bytePlace[prevLength_];
    } else {
      // Longer than a word: the first word is the previous string's, and
      // the character joins the previous string's last word when that has
      // room, or starts a word of its own after it.
      const int used = prevLength_ & (kWord - 1);
      codec_->shortString[code] = prevChars_;
      codec_->tailWord[code] = used != 0 ? codec_->tailWord[prev_] | ch * codec_->bytePlace[used] : ch;
      links_[code] = used != 0 ? links_[prev_] : static_cast<int16_t>(prev_);
    }
    next_ = code + 1;
  }

  // nextCode reached 2^width: one bit more, or at 12 bits a full table.
  ZV_INLINE bool Widen(Outcome* outcome) {
    if (width_ < kLzwMaxCodeWidth) {
      SetWidth(width_ + 1);
      return true;
    }
    *outcome = Outcome::kTableFull;
    return false;
  }

  ZV_INLINE void SetWidth(unsigned width) {
    width_ = width;
    mask_ = LowBits(static_cast<int>(width));
    limit_ = 1u << width;
  }

  // One code with every test: the output nearly full, the bits run out (a
  // refill first), the first code of a table. False when the call is over.
  ZV_INLINE bool SlowCode(Outcome* outcome) {
    if (dst_ >= end_) return false;
    const int code =
        static_cast<int>(pos_ + width_) <= codec_->reader.fill * 8 ? static_cast<int>(Fetch()) : Refill();
    if (prev_ < 0) return FirstCode(code, outcome);
    const int length = codec_->stringLength[code];
    if (length == 0) return SpecialCode(code, outcome);
    const uint64_t chars = codec_->shortString[code];
    if (!kFull && !AddEntryAndWiden(static_cast<uint8_t>(chars), outcome)) {
      // The table just filled: this code's string goes out, and the form
      // that takes no entries goes on.
      EmitKnown(code, length, chars);
      return false;
    }
    return EmitKnown(code, length, chars);
  }

  // The reader's slow path: too few bits left for the next code.
  ZV_INLINE int Refill() {
    codec_->reader.bitPos = static_cast<int16_t>(pos_);
    const int code = ReadPackedCode(codec_, width_);
    pos_ = static_cast<uint16_t>(codec_->reader.bitPos);
    return code;
  }

  // The first code after a start or a clear: a root (output, nothing to
  // add), a clear again, the end code, or a bad code.
  ZV_INLINE bool FirstCode(int code, Outcome* outcome) {
    if (code == clearCode_) return Clear(outcome);
    if (code == clearCode_ + 1) {
      codec_->stopped = 1;
      return false;
    }
    if (code > clearCode_) {
      // nextCode is clearCode + 2: after a start or a clear entry nextCode
      // holds an older table's string, or nothing.
      codec_->status = LZW_BAD_CODE;
      codec_->stopped = 1;
      return false;
    }
    *dst_++ = static_cast<uint8_t>(code);
    TakePrevious(code);
    // The first code of a table adds no entry, but the width rule still
    // applies: with code sizes 0 and 1 the first free code after a reset is
    // already 2^codeWidth, and encoders widen as they assign that code.
    if (!kFull && next_ >= limit_ && width_ < kLzwMaxCodeWidth) SetWidth(width_ + 1);
    return true;
  }

  ZV_INLINE bool Clear(Outcome* outcome) {
    Restart();
    if (kFull) {
      *outcome = Outcome::kTableCleared;
      return false;
    }
    return true;
  }

  // The codes after a string that name no known string: a clear, the end
  // code, a code equal to nextCode, which defines itself, and a bad code.
  // False when the call is over.
  ZV_INLINE bool SpecialCode(int code, Outcome* outcome) {
    if (code == clearCode_) return Clear(outcome);
    if (code == clearCode_ + 1) {
      codec_->stopped = 1;
      return false;
    }
    if (kFull || static_cast<unsigned>(code) != next_) {
      // Beyond nextCode.
      codec_->status = LZW_BAD_CODE;
      codec_->stopped = 1;
      return false;
    }
    const bool more = AddEntryAndWiden(static_cast<uint8_t>(prevChars_), outcome);
    const int length = codec_->stringLength[code];
    const uint64_t chars = codec_->shortString[code];
    return EmitKnown(code, length, chars) && more;
  }

  // A clear: back to the empty table for the same root size. The roots'
  // entries never change in between; the lengths of the entries the table
  // had become 0 again.
  ZV_INLINE void Restart() {
    const unsigned first = static_cast<unsigned>(clearCode_) + 2;
    if (next_ > first) {
      std::memset(&codec_->stringLength[first], 0, static_cast<size_t>(next_ - first) * sizeof(uint16_t));
    }
    next_ = first;
    SetWidth(codec_->rootBits + 1);
    prev_ = -1;
  }

  ZV_INLINE void SaveLocals() {
    codec_->reader.bitPos = static_cast<int16_t>(pos_);
    codec_->nextCode = static_cast<uint16_t>(next_);
    codec_->codeWidth = static_cast<uint16_t>(width_);
    codec_->prevCode = static_cast<int16_t>(prev_);
  }

  LzwCodec* const codec_;
  int16_t* const links_;
  uint8_t* dst_;
  uint8_t* const end_;
  const int clearCode_;
  unsigned pos_;  // the reader's next bit
  unsigned width_;
  unsigned mask_;
  unsigned limit_;  // 2^width
  unsigned next_;
  int prev_;
  unsigned prevLength_ = 0;
  uint64_t prevChars_ = 0;
  int count_ = 0;  // the fast loop's count while LongStrings runs
};

static_assert(kLzwLongStringRootBits < kLzwByteRootBits,
              "the long-string form takes first characters from the words");

// One function per form of the loop, so that each has the registers to
// itself. Where the loop falls against 64-byte lines of code moves every
// read by several per cent, and any change elsewhere in the module would
// move it: each form starts on a 64-byte line with its code 32 bytes in,
// where the loops run fastest (bench/README.md). The 32 bytes before the
// code are one-byte no-ops, run once a call (a call decodes a band of rows).
template <bool kLongStrings, bool kFull>
__attribute__((noinline, aligned(64), patchable_function_entry(32))) bool DecodeCodes(LzwCodec* codec,
                                                                                       uint8_t** dst,
                                                                                       int32_t count) {
  BulkDecode<kLongStrings, kFull> decode(codec, *dst, count);
  const auto outcome = decode.Run();
  *dst = decode.dst();
  return outcome != BulkDecode<kLongStrings, kFull>::Outcome::kDone;
}

}  // namespace

void DecoderStart(LzwCodec* codec, int rootBits, Handle byteStream) {
  StartReading(&codec->reader);
  codec->userData = byteStream;
  codec->pendingCode = -1;
  codec->pendingDone = 0;
  codec->stopped = 0;
  codec->status = LZW_OK;
  // More roots than the table holds: no code of such a stream can be
  // decoded, so it is refused like a stream whose first code is bad.
  const bool tooWide = rootBits > kLzwMaxRootBits;
  CodecReset(codec, tooWide ? kLzwMaxRootBits : rootBits);
  for (int k = 0; k < kWord; ++k) codec->bytePlace[k] = uint64_t{1} << (8 * k);
  int16_t* links = TableOf(codec)->tailLink;
  for (int k = 0; k < codec->clearCode; ++k) CacheRoot(codec, links, k);
  std::memset(&codec->stringLength[codec->clearCode], 0,
              static_cast<size_t>(kLzwTableSize - codec->clearCode) * sizeof(uint16_t));
  if (tooWide) {
    codec->status = LZW_BAD_CODE;
    codec->stopped = 1;
  }
}

int16_t DecoderStatus(const LzwCodec* codec) { return codec->status; }

void DecoderReadPixels(LzwCodec* codec, uint8_t* dst, int32_t count) {
  if (count <= 0) return;
  // First the rest of a string that an earlier call cut off.
  if (codec->pendingCode >= 0) {
    const int left = codec->stringLength[codec->pendingCode] - codec->pendingDone;
    const int n = left < count ? left : count;
    CopyStringPart(codec, codec->pendingCode, codec->pendingDone, n, dst);
    dst += n;
    count -= n;
    codec->pendingDone = static_cast<uint16_t>(codec->pendingDone + n);
    if (n < left) return;
    codec->pendingCode = -1;
  }
  uint8_t* const end = dst + count;
  const bool longStrings = codec->rootBits <= kLzwLongStringRootBits;
  while (dst < end && !codec->stopped && codec->pendingCode < 0) {
    const int32_t left = static_cast<int32_t>(end - dst);
    // A table takes no entries once full, until the next clear.
    const bool full = codec->nextCode >= kLzwTableSize;
    if (longStrings) {
      full ? DecodeCodes<true, true>(codec, &dst, left) : DecodeCodes<true, false>(codec, &dst, left);
    } else {
      full ? DecodeCodes<false, true>(codec, &dst, left) : DecodeCodes<false, false>(codec, &dst, left);
    }
  }
  if (codec->stopped && dst < end) std::memset(dst, 0, static_cast<size_t>(end - dst));
}

}  // namespace zerov
