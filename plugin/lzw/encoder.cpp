#include <cstring>

#include "lzw/inline.h"
#include "lzw/lzw.h"

namespace zerov {

namespace {

// Knuth's multiplicative hash: the top kHashBits bits of key * 2^32 / phi
// spread neighbouring keys (runs of similar prefixes and characters, as
// pictures have) over the whole table.
constexpr uint32_t kHashMultiplier = 2654435761u;
constexpr int kHashBits = 14;
static_assert(1 << kHashBits == kLzwHashSlots, "the hash addresses every slot");

// The slots name a code by its tag, code * kHashMultiplier mod 4096, which
// is a permutation of the 12-bit codes (the multiplier is odd). For the key
// (prevCode << 20 | ch << 12), the top 14 bits of key * kHashMultiplier are
// tag(prevCode) * 4 + ChOffset(ch) mod 2^14 (the product of prevCode's part
// keeps only its low 12 bits, and the low 20 bits of ch's part carry nothing
// into it), so a slot that holds the tag of the string it found gives the
// next probe's slot by a shift-add and a mask: the multiply is done on the
// pixels, which are known ahead, not on the loop-carried code.
constexpr uint32_t kTagMask = 0xFFF;
constexpr uint32_t kTagInverse = 3921;  // kHashMultiplier * 3921 = 1 mod 4096
static_assert(((kHashMultiplier & kTagMask) * kTagInverse & kTagMask) == 1, "tags map back to codes");

inline uint32_t CodeTag(int code) { return (static_cast<uint32_t>(code) * kHashMultiplier) & kTagMask; }
// Bits above the tag's 12 are ignored.
inline int CodeOfTag(uint32_t tag) { return static_cast<int>((tag * kTagInverse) & kTagMask); }

// A hash slot: the string's key, (tag(prevCode) << 8 | ch) above the low 12
// bits, its own code's tag in them (kTagMask). A code's tag is 0 only for
// code 0, a root, never in a slot, so a used slot is never 0.
constexpr int kKeyCharShift = 12;
constexpr int kKeyTagShift = kKeyCharShift + 8;
inline uint32_t HashKey(uint32_t prevTag, int ch) {
  return (prevTag << kKeyTagShift) | (static_cast<uint32_t>(ch) << kKeyCharShift);
}

// ch's part of the first slot, ch below 256: the top kHashBits bits of
// (ch << kKeyCharShift) * kHashMultiplier.
inline uint32_t ChOffset(int ch) {
  constexpr uint32_t kProductBits = (1u << (32 - kKeyCharShift)) - 1;
  return ((static_cast<uint32_t>(ch) * kHashMultiplier) & kProductBits) >> (32 - kHashBits - kKeyCharShift);
}

// The first slot of (prevCode, ch) from prevCode's tag; bits above the
// tag's 12 fall out of the mask.
inline uint32_t FirstSlot(uint32_t prevTag, uint32_t chOffset) {
  return ((prevTag << (kHashBits - 12)) + chOffset) & (kLzwHashSlots - 1);
}

// Alphabets of up to 4 characters (code size 2: bitmaps and 4-colour
// images, whose strings are long and whose every pixel is a lookup) use the
// same block as a direct table instead, emptied by the same reset: one
// uint16 code per (prevCode, ch), 0 while that string has no entry, in a row
// of kLzwEncoderLastCode prefixes per character, so that what a picture
// touches is sized to its colours (a bitmap's two rows are 16 KiB).
constexpr int kDirectRootBits = 2;
constexpr int kDirectAlphabet = 1 << kDirectRootBits;
// Behind those rows, the shortcut for the two characters of bitmaps: the
// code of (prevCode, c1, c2) for c1, c2 in {0, 1}, in row
// kDirectAlphabet + c1 * 2 + c2, so that a string grows by two pixels per
// lookup. It is never wrong, because only a reset removes entries.
constexpr int kPairRow = kDirectAlphabet;
static_assert(kDirectAlphabet + 4 == kLzwDirectRows, "four rows of character pairs");
static_assert(kLzwDirectRows * kLzwEncoderLastCode * sizeof(uint16_t) <= kLzwEncoderTableBytes,
              "the direct table fits the block");

// Pixels are below clearCode by contract; the mask keeps a stray one from
// reaching past the block all the same.
inline int DirectIndex(int prevCode, int ch) {
  return (ch & (kDirectAlphabet - 1)) * kLzwEncoderLastCode + prevCode;
}

inline int LookupDirect(uint32_t* slots, int prevCode, int ch, int nextCode) {
  uint16_t& child = reinterpret_cast<uint16_t*>(slots)[DirectIndex(prevCode, ch)];
  if (child == 0) {
    child = static_cast<uint16_t>(nextCode);
    return -1;
  }
  return child;
}

// The count after assigning code `nextCode`, and the width widened when
// that code is 2^width.
inline int CountedEntry(int nextCode, int* width) {
  if (nextCode >= (1 << *width) && *width < kLzwMaxCodeWidth) ++*width;
  return nextCode + 1;
}

// The table is full: back to the roots for the next clear code. The entries
// below clearCode + 2 are still as the start's reset made them (the encoder
// adds entries from clearCode + 2 up and keeps the decoder's caches out of
// it), so only the counters and the hash table start again.
void RestartTable(LzwCodec* codec) {
  CodecRestartCounters(codec);
  std::memset(*codec->hashTable, 0, kLzwEncoderTableBytes);
}

}  // namespace

void EncoderStart(LzwCodec* codec, int rootBits, Handle byteStream) {
  StartWriting(&codec->writer);
  CodecReset(codec, rootBits);
  codec->userData = byteStream;
  codec->status = LZW_OK;
  // Every code stream begins with a clear code.
  WritePackedCode(codec, codec->clearCode, codec->codeWidth);
}

namespace {

// The encoder's state while a call runs, in locals: the current string, the
// table's size and width, and the writer's bit position (the bytes are
// stored in place). Every step is inlined and the object lives on the
// caller's stack, never passed on, so that its members stay in registers:
// a member in memory would be reloaded after every byte the writer stores.
class BulkEncode {
 public:
  ZV_INLINE explicit BulkEncode(LzwCodec* codec)
      : codec_(codec),
        table_(Deref<LzwEntry>(codec->stringTable)),
        slots_(Deref<uint32_t>(codec->hashTable)),
        writer_(&codec->writer),
        bitPos_(static_cast<uint16_t>(writer_->bitPos)),
        prevCode_(codec->prevCode),
        nextCode_(codec->nextCode),
        width_(codec->codeWidth) {}

  // The alphabets of up to 4 characters: strings are long, so whether a
  // pixel ends its string is well predicted and the loop branches on it.
  // Two pixels of 0 and 1 that continue the string take one lookup in the
  // pair rows; any other pixel takes one of its own.
  ZV_INLINE void PutDirect(const uint8_t* src, int32_t count) {
    const uint16_t* pairs = reinterpret_cast<const uint16_t*>(slots_) + kPairRow * kLzwEncoderLastCode;
    for (const uint8_t* end = src + count; src != end; ++src) {
      const int ch = *src;
      if (end - src >= 2 && (ch | src[1]) < 2) {
        const int found = pairs[(ch * 2 + src[1]) * kLzwEncoderLastCode + prevCode_];
        if (found != 0) {
          prevCode_ = found;
          ++src;
          continue;
        }
      }
      const int found = LookupDirect(slots_, prevCode_, ch, nextCode_);
      if (found != -1) {
        prevCode_ = found;
        continue;
      }
      Put(prevCode_, width_);
      if (nextCode_ < kLzwEncoderLastCode) {
        AddPair(ch);
        LzwEntry& entry = table_[nextCode_];
        entry.prefix = static_cast<int16_t>(prevCode_);
        entry.suffix = static_cast<int16_t>(ch);
        CountEntry();
      } else {
        Restart();
      }
      prevCode_ = ch;
    }
    SaveLocals();
  }

  // A pixel that continues its string costs a probe and nothing more; one
  // that ends it claims the slot and stores the code. The string table is
  // not kept here: the probe finds strings by the keys in the slots, so
  // nothing on this path reads it. The path carried from pixel to pixel is
  // the current string's tag: slot load, shift-add, mask. The continuing
  // path is marked likely although on photographs it is not: that lays it
  // out as its own short loop with the loop's end kept in a register
  // (bench/README.md has what the other layouts measured).
  ZV_INLINE void PutHashed(const uint8_t* src, int32_t count) {
    // The current string by its tag (the slot found for it, or a root's
    // tag), in the low 12 bits.
    uint32_t prevTag = CodeTag(prevCode_);
    for (const uint8_t* end = src + count; src != end; ++src) {
      const int ch = *src;
      const uint32_t key = HashKey(prevTag, ch);
      uint32_t h;
      const uint32_t slot = ProbeHashed(key, FirstSlot(prevTag, ChOffset(ch)), &h);
      if (__builtin_expect(slot != 0, 1)) {
        prevTag = slot;
        continue;
      }
      prevCode_ = CodeOfTag(prevTag);
      slots_[h] = key | CodeTag(nextCode_);
      Put(prevCode_, width_);
      if (nextCode_ >= kLzwEncoderLastCode) {
        Restart();
      } else {
        CountEntry();
      }
      prevTag = CodeTag(ch);
    }
    prevCode_ = CodeOfTag(prevTag);
    SaveLocals();
  }

 private:
  // Open addressing with linear probing from slot `h`: the slot that holds
  // `key`, or the empty one where it goes (0), and its index in *at. At most
  // 4093 of the 16384 slots are filled between resets, so an empty slot is
  // always found and probes rarely collide. A slot holds the string's key
  // beside its code's tag, so that a probe compares without reaching into
  // the string table. One test, taken on a collision only: `&`, not `&&`,
  // so that the empty-or-found outcome is no branch of its own.
  ZV_INLINE uint32_t ProbeHashed(uint32_t key, uint32_t h, uint32_t* at) const {
    uint32_t slot = slots_[h];
    while ((slot != 0) & ((slot ^ key) > kTagMask)) {
      h = (h + 1) & (kLzwHashSlots - 1);
      slot = slots_[h];
    }
    *at = h;
    return slot;
  }

  ZV_INLINE void Put(int code, int width) {
    bitPos_ = StoreBits(writer_->bytes, bitPos_, static_cast<uint32_t>(code), width);
    if (bitPos_ >= kSubBlockBits) WriteFull();
  }

  ZV_INLINE void WriteFull() {
    writer_->bitPos = static_cast<int16_t>(bitPos_);
    WriteFullSubBlock(writer_, codec_->userData);
    bitPos_ = writer_->bitPos;
  }

  // The width rule and count in the encoder's order, on the locals: one bit
  // more when the code it assigns is 2^width (the decoder, one code behind,
  // widens when its next code reaches it); the entry itself is the caller's
  // to store.
  ZV_INLINE void CountEntry() {
    nextCode_ = CountedEntry(nextCode_, &width_);
  }

  // The entry nextCode = (prevCode, ch) about to be added, when prevCode is
  // itself (p, c1) and c1 and ch are 0 or 1, goes into the pair rows as
  // (p, c1, ch).
  ZV_INLINE void AddPair(int ch) {
    const LzwEntry& base = table_[prevCode_];
    if (base.prefix < 0 || (base.suffix | ch) >= 2) return;
    uint16_t* pairs = reinterpret_cast<uint16_t*>(slots_) + kPairRow * kLzwEncoderLastCode;
    pairs[(base.suffix * 2 + ch) * kLzwEncoderLastCode + base.prefix] = static_cast<uint16_t>(nextCode_);
  }

  // The table is full: a clear code, then the empty table.
  ZV_INLINE void Restart() {
    Put(codec_->clearCode, width_);
    RestartTable(codec_);
    nextCode_ = codec_->nextCode;
    width_ = codec_->codeWidth;
  }

  ZV_INLINE void SaveLocals() {
    writer_->bitPos = static_cast<int16_t>(bitPos_);
    codec_->prevCode = static_cast<int16_t>(prevCode_);
    codec_->nextCode = static_cast<uint16_t>(nextCode_);
    codec_->codeWidth = static_cast<uint16_t>(width_);
  }

  LzwCodec* const codec_;
  LzwEntry* const table_;
  uint32_t* const slots_;
  CodeWriter* const writer_;
  int bitPos_;
  int prevCode_;
  int nextCode_;
  int width_;
};

// One function per loop, so that each has the registers to itself, each
// on a 64-byte line: where the loops fall against those lines moves a save
// by a few per cent, and any change elsewhere in the module would move them.
__attribute__((noinline, aligned(64))) void PutPixelsDirect(LzwCodec* codec, const uint8_t* src, int32_t count) {
  BulkEncode encode(codec);
  encode.PutDirect(src, count);
}

__attribute__((noinline, aligned(64))) void PutPixelsHashed(LzwCodec* codec, const uint8_t* src, int32_t count) {
  BulkEncode encode(codec);
  encode.PutHashed(src, count);
}

}  // namespace

void EncoderPutPixels(LzwCodec* codec, const uint8_t* src, int32_t count) {
  if (count <= 0) return;
  if (codec->prevCode == -1) {
    codec->prevCode = *src++;
    --count;
  }
  if (codec->rootBits <= kDirectRootBits) {
    PutPixelsDirect(codec, src, count);
  } else {
    PutPixelsHashed(codec, src, count);
  }
}

int16_t EncoderFinish(LzwCodec* codec) {
  int width = codec->codeWidth;
  if (codec->prevCode != -1) {
    WritePackedCode(codec, codec->prevCode, width);
    // A placeholder entry: the decoder adds one when it receives that last
    // code, and may widen the end code with it.
    codec->nextCode = static_cast<uint16_t>(CountedEntry(codec->nextCode, &width));
    codec->codeWidth = static_cast<uint16_t>(width);
  }
  WritePackedCode(codec, codec->endCode, width);
  return codec->status;
}

}  // namespace zerov
