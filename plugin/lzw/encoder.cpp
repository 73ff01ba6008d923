#include "lzw/lzw.h"
#include "lzw/packed_codes.h"

namespace zerov {

namespace {

// Knuth's multiplicative hash: the top kHashBits bits of key * 2^32 / phi
// spread neighbouring keys (runs of similar prefixes and characters, as
// pictures have) over the whole table.
constexpr uint32_t kHashMultiplier = 2654435761u;
constexpr int kHashBits = 13;

// A hash slot: the string's (prevCode, ch) above the low 12 bits, its code in
// them. Codes in slots are never below 4, so a used slot is never 0.
constexpr uint32_t kHashCodeMask = 0xFFF;
inline uint32_t HashKey(int prevCode, int ch) {
  return ((static_cast<uint32_t>(prevCode) << 8) | static_cast<uint32_t>(ch)) << 12;
}

inline uint32_t FirstSlot(uint32_t key) {
  const uint32_t h = (key * kHashMultiplier) >> (32 - kHashBits);
  return h >= kLzwHashSlots ? h - kLzwHashSlots : h;
}

inline void EmitCode(LzwCodec* codec, int code, int width) {
  if (codec->writeCode == WritePackedCode) {
    WritePackedCode(codec->userData, static_cast<int16_t>(code), static_cast<int16_t>(width));
  } else {
    codec->writeCode(codec->userData, static_cast<int16_t>(code), static_cast<int16_t>(width));
  }
}

// The probe of CodecLookup on plain values: open addressing with linear
// probing from a multiplicative hash of the key. Fewer than half of the 8191
// slots are ever filled between resets, so an empty slot is always found.
// A slot holds the string's key beside its code, so that a probe compares
// without reaching into the string table.
inline int LookupString(uint32_t* slots, int prevCode, int ch, int nextCode) {
  const uint32_t key = HashKey(prevCode, ch);
  uint32_t h = FirstSlot(key);
  for (;;) {
    const uint32_t slot = slots[h];
    if (slot == 0) {
      slots[h] = key | static_cast<uint32_t>(nextCode);  // claimed for the entry about to be added
      return -1;
    }
    if ((slot & ~kHashCodeMask) == key) return static_cast<int>(slot & kHashCodeMask);
    if (++h == kLzwHashSlots) h = 0;
  }
}

// Alphabets of up to 4 characters (code size 2: bitmaps and 4-colour
// images, whose strings are long and whose every pixel is a lookup) use the
// same block as a direct table instead: one uint16 code per (prevCode, ch),
// 0 while that string has no entry. It needs 4093 x 4 x 2 bytes, which the
// 8191 uint32 slots hold, and is emptied by the same reset.
constexpr int kDirectRootBits = 2;
constexpr int kDirectAlphabet = 1 << kDirectRootBits;
static_assert(kLzwEncoderLastCode * kDirectAlphabet * sizeof(uint16_t) <= kLzwHashSlots * sizeof(uint32_t),
              "the direct table fits the hash table's block");

inline int LookupDirect(uint32_t* slots, int prevCode, int ch, int nextCode) {
  // Pixels are below clearCode by contract; the mask keeps a stray one from
  // reaching past the block all the same.
  uint16_t& child = reinterpret_cast<uint16_t*>(slots)[prevCode * kDirectAlphabet + (ch & (kDirectAlphabet - 1))];
  if (child == 0) {
    child = static_cast<uint16_t>(nextCode);
    return -1;
  }
  return child;
}

void PutPixelsDirect(LzwCodec* codec, const uint8_t* src, int32_t count);
void PutPixelsHashed(LzwCodec* codec, const uint8_t* src, int32_t count);

}  // namespace

int16_t CodecLookup(LzwCodec* codec, uint8_t ch) {
  uint32_t* slots = Deref<uint32_t>(codec->hashTable);
  if (codec->rootBits <= kDirectRootBits) {
    return static_cast<int16_t>(LookupDirect(slots, codec->prevCode, ch, codec->nextCode));
  }
  return static_cast<int16_t>(LookupString(slots, codec->prevCode, ch, codec->nextCode));
}

void EncoderStart(LzwCodec* codec, int rootBits, WriteCodeFn writeCode, Handle userData) {
  CodecReset(codec, rootBits);
  codec->decoding = 0;
  codec->resetWhenFull = 1;
  codec->writeCode = writeCode;
  codec->userData = userData;
  codec->status = 0;
  codec->widthBias = 0;
  // Every code stream begins with a clear code.
  EmitCode(codec, codec->clearCode, codec->codeWidth);
}

void EncoderPutPixel(LzwCodec* codec, uint8_t ch) {
  if (codec->prevCode == -1) {
    codec->prevCode = ch;
    return;
  }
  const int found = CodecLookup(codec, ch);
  if (found != -1) {
    codec->prevCode = static_cast<int16_t>(found);
    return;
  }
  EmitCode(codec, codec->prevCode, codec->codeWidth);
  if (codec->nextCode < kLzwEncoderLastCode) {
    CodecAddString(codec, ch);
  } else {
    EmitCode(codec, codec->clearCode, codec->codeWidth);
    CodecReset(codec, codec->rootBits);
  }
  codec->prevCode = ch;
}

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

namespace {

// The encoder adds entries below kLzwEncoderLastCode only, so the table's
// last entry is free: a pixel that continues its string writes its would-be
// entry there, and PutPixelsHashed puts the entry's old contents back at the
// end.
constexpr int kScratchEntry = kLzwTableSize - 1;
static_assert(kScratchEntry >= kLzwEncoderLastCode + 1, "the scratch entry is never a string");

// Alphabets of up to 4 characters: strings are long, so whether a pixel
// ends its string is well predicted and the loop branches on it.
void PutPixelsDirect(LzwCodec* codec, const uint8_t* src, int32_t count) {
  uint32_t* const slots = Deref<uint32_t>(codec->hashTable);
  LzwEntry* const table = Deref<LzwEntry>(codec->stringTable);
  // The code writer's bit position lives in a local while the writer is
  // ours; it goes back to the state block around every sub-block write.
  PluginState* packState = codec->writeCode == WritePackedCode ? StateOf(codec->userData) : nullptr;
  int bitPos = packState != nullptr ? static_cast<uint16_t>(packState->packBitPos) : 0;
  const int widthBias = codec->widthBias;
  int prevCode = codec->prevCode;
  int nextCode = codec->nextCode;
  int width = codec->codeWidth;

  for (const uint8_t* end = src + count; src != end; ++src) {
    const int ch = *src;
    const int found = LookupDirect(slots, prevCode, ch, nextCode);
    if (found != -1) {
      prevCode = found;
      continue;
    }
    if (packState != nullptr) {
      uint8_t* p = packState->packBuf + (bitPos >> 3);
      const uint32_t bits = p[0] | (static_cast<uint32_t>(prevCode) << (bitPos & 7));
      p[0] = static_cast<uint8_t>(bits);
      p[1] = static_cast<uint8_t>(bits >> 8);
      p[2] = static_cast<uint8_t>(bits >> 16);
      p[3] = 0;
      bitPos += width;
      if (bitPos >= kSubBlockBits) {
        packState->packBitPos = static_cast<int16_t>(bitPos);
        WriteFullSubBlock(packState);
        bitPos = packState->packBitPos;
      }
    } else {
      EmitCode(codec, prevCode, width);
    }
    if (nextCode < kLzwEncoderLastCode) {
      // CodecAddString in the encoder's order (width test, then the count),
      // on the locals.
      table[nextCode].prefix = static_cast<int16_t>(prevCode);
      table[nextCode].suffix = static_cast<int16_t>(ch);
      if (nextCode >= (1 << width) - widthBias && width < kLzwMaxCodeWidth) ++width;
      ++nextCode;
    } else {
      if (packState != nullptr) packState->packBitPos = static_cast<int16_t>(bitPos);
      EmitCode(codec, codec->clearCode, width);
      if (packState != nullptr) bitPos = packState->packBitPos;
      CodecReset(codec, codec->rootBits);
      nextCode = codec->nextCode;
      width = codec->codeWidth;
    }
    prevCode = ch;
  }
  if (packState != nullptr) packState->packBitPos = static_cast<int16_t>(bitPos);
  codec->prevCode = static_cast<int16_t>(prevCode);
  codec->nextCode = static_cast<uint16_t>(nextCode);
  codec->codeWidth = static_cast<uint16_t>(width);
}

// Whether a pixel continues its string or ends it cannot be predicted on
// pictures of more than 4 colours, so both outcomes make the same stores:
// the code of the ended string is stored whether or not it counts (bits
// above the writer's position are zero and stay so when it does not), and
// the entry goes to nextCode or to the scratch entry. What is left to tell
// apart is a few selects, not an emit-and-add block behind a mispredicted
// branch; the probe loop tests only for collisions.
void PutPixelsHashed(LzwCodec* codec, const uint8_t* src, int32_t count) {
  uint32_t* const slots = Deref<uint32_t>(codec->hashTable);
  LzwEntry* const table = Deref<LzwEntry>(codec->stringTable);
  const LzwEntry scratchKept = table[kScratchEntry];
  // The code writer's bit position lives in a local while the writer is
  // ours; it goes back to the state block around every sub-block write.
  PluginState* packState = codec->writeCode == WritePackedCode ? StateOf(codec->userData) : nullptr;
  int bitPos = packState != nullptr ? static_cast<uint16_t>(packState->packBitPos) : 0;
  const int widthBias = codec->widthBias;
  int prevCode = codec->prevCode;
  int nextCode = codec->nextCode;
  int width = codec->codeWidth;

  for (const uint8_t* end = src + count; src != end; ++src) {
    const int ch = *src;
    if (src + 1 != end) {
      // Should this pixel end the string, the next probe starts at the slot
      // of (ch, next pixel): fetch it while this probe runs.
      __builtin_prefetch(&slots[FirstSlot(HashKey(ch, src[1]))]);
    }
    // As LookupString.
    const uint32_t key = HashKey(prevCode, ch);
    uint32_t h = FirstSlot(key);
    uint32_t slot = slots[h];
    // One test, taken on a collision only: `&`, not `&&`, so that the
    // empty-or-found outcome is no branch of its own.
    while ((slot != 0) & ((slot ^ key) > kHashCodeMask)) {
      if (++h == kLzwHashSlots) h = 0;
      slot = slots[h];
    }
    const bool ended = slot == 0;
    slots[h] = ended ? key | static_cast<uint32_t>(nextCode) : slot;
    const int found = static_cast<int>(slot & kHashCodeMask);
    if (packState != nullptr) {
      uint8_t* p = packState->packBuf + (bitPos >> 3);
      const uint32_t code = ended ? static_cast<uint32_t>(prevCode) : 0u;
      const uint32_t bits = p[0] | (code << (bitPos & 7));
      p[0] = static_cast<uint8_t>(bits);
      p[1] = static_cast<uint8_t>(bits >> 8);
      p[2] = static_cast<uint8_t>(bits >> 16);
      p[3] = 0;
      bitPos += ended ? width : 0;
      if (bitPos >= kSubBlockBits) {
        packState->packBitPos = static_cast<int16_t>(bitPos);
        WriteFullSubBlock(packState);
        bitPos = packState->packBitPos;
      }
    } else if (ended) {
      EmitCode(codec, prevCode, width);
    }
    if (ended && nextCode >= kLzwEncoderLastCode) {
      if (packState != nullptr) packState->packBitPos = static_cast<int16_t>(bitPos);
      EmitCode(codec, codec->clearCode, width);
      if (packState != nullptr) bitPos = packState->packBitPos;
      CodecReset(codec, codec->rootBits);
      nextCode = codec->nextCode;
      width = codec->codeWidth;
      prevCode = ch;
      continue;
    }
    // CodecAddString in the encoder's order (width test, then the count),
    // on the locals.
    LzwEntry& entry = table[ended ? nextCode : kScratchEntry];
    entry.prefix = static_cast<int16_t>(prevCode);
    entry.suffix = static_cast<int16_t>(ch);
    if (ended && nextCode >= (1 << width) - widthBias && width < kLzwMaxCodeWidth) ++width;
    nextCode += ended ? 1 : 0;
    prevCode = ended ? ch : found;
  }
  table[kScratchEntry] = scratchKept;
  if (packState != nullptr) packState->packBitPos = static_cast<int16_t>(bitPos);
  codec->prevCode = static_cast<int16_t>(prevCode);
  codec->nextCode = static_cast<uint16_t>(nextCode);
  codec->codeWidth = static_cast<uint16_t>(width);
}

}  // namespace

int16_t EncoderFinish(LzwCodec* codec) {
  if (codec->prevCode != -1) {
    EmitCode(codec, codec->prevCode, codec->codeWidth);
    // A placeholder entry: the decoder adds one when it receives that last
    // code, and may widen the end code with it.
    CodecAddString(codec, 0);
  }
  EmitCode(codec, codec->endCode, codec->codeWidth);
  return codec->status;
}

}  // namespace zerov
