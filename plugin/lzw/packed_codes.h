// The common cases of the code reader and writer, inline so that the bulk
// coder loops and the out-of-line ReadPackedCode / WritePackedCode share one
// definition. Private to lzw/.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"

namespace zerov {

constexpr int kSubBlockBytes = 255;
constexpr int kSubBlockBits = kSubBlockBytes * 8;
// The reader keeps the last two bytes of a sub-block: the unread bits of a
// code never exceed 11, so they always fit.
constexpr int kKeptBytes = 2;

inline uint32_t LowBits(int width) { return (1u << width) - 1u; }

// Takes a `width`-bit code from packBuf when it holds that many unread bits;
// false (nothing consumed) when a refill is needed first.
inline bool TakeBufferedCode(PluginState* state, int width, int16_t* code) {
  const uint32_t bitPos = static_cast<uint16_t>(state->packBitPos);
  const uint32_t avail = static_cast<uint16_t>(state->packFill * 8 - bitPos);
  if (avail < static_cast<uint32_t>(width)) return false;
  // Three bytes cover any code at any bit offset; the third may lie past the
  // valid data (index 257 at most), which is why packBuf has spare bytes.
  const uint8_t* p = state->packBuf + (bitPos >> 3);
  const uint32_t bits = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
  *code = static_cast<int16_t>((bits >> (bitPos & 7)) & LowBits(width));
  state->packBitPos = static_cast<int16_t>(bitPos + static_cast<uint32_t>(width));
  return true;
}

// Appends a `width`-bit code at packBitPos. The bits of packBuf from
// packBitPos upward are zero, so the code is or-ed into its first byte and the
// bytes after it are simply stored, which also clears the byte after the last
// one touched for the next code. Leaves packBitPos possibly at or past 2040;
// the caller then writes the full sub-block.
inline void PutBufferedCode(PluginState* state, int code, int width) {
  const uint32_t bitPos = static_cast<uint16_t>(state->packBitPos);
  uint8_t* p = state->packBuf + (bitPos >> 3);
  const uint32_t bits = p[0] | ((static_cast<uint32_t>(code) & LowBits(width)) << (bitPos & 7));
  p[0] = static_cast<uint8_t>(bits);
  p[1] = static_cast<uint8_t>(bits >> 8);
  p[2] = static_cast<uint8_t>(bits >> 16);
  p[3] = 0;
  state->packBitPos = static_cast<int16_t>(bitPos + static_cast<uint32_t>(width));
}

// Writes packBuf[0..254] as a sub-block and moves the overflow bits down.
void WriteFullSubBlock(PluginState* state);

}  // namespace zerov
