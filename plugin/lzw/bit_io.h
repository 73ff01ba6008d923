// The codec's own bit I/O. GIF stores an image's codes as a bit stream, each
// code lowest bit first, cut into data sub-blocks of at most 255 bytes, each
// led by its length byte. The reader refills from the byte stream one
// sub-block at a time and hands out codes of the width asked for; the writer
// packs codes and writes a sub-block of exactly 255 bytes whenever one is
// full. Each keeps its bytes in its own record inside the codec
// (LzwCodec::reader, LzwCodec::writer), so that they move with the codec's
// handle and nothing here keeps an address between calls.
//
// The records and the one code fetch and code store are here; the functions
// that need the codec (the end code, the status, the byte stream) are in
// lzw.h: ReadPackedCode, WritePackedCode, FlushPackedCodes.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace zerov {

constexpr int kSubBlockBytes = 255;
constexpr int kSubBlockBits = kSubBlockBytes * 8;
// At a refill the reader keeps the last two bytes of the sub-block before:
// the unread bits of a code never exceed 11, so they always fit.
constexpr int kKeptBytes = 2;
// The reader holds the 2 kept bytes plus up to 255 new ones, and its 4-byte
// fetch from a code's first byte (index 256 at most) reaches index 259; the
// writer may run 12 bits past byte 254 and clears the byte after the last
// one it touched. 260 covers both.
constexpr int kCodeBufferBytes = 260;

struct CodeReader {
  uint8_t bytes[kCodeBufferBytes];  // the kept bytes, then the current sub-block
  int16_t fill;                     // bytes that hold data, the kept ones included
  int16_t bitPos;                   // the next bit to take
};

struct CodeWriter {
  uint8_t bytes[kCodeBufferBytes];  // the sub-block being filled
  int16_t bitPos;                   // the next bit to fill; every bit from here on is 0
};

// Start reading: nothing buffered, every kept bit already taken, as at the
// first code of each image.
inline void StartReading(CodeReader* reader) {
  reader->fill = kKeptBytes;
  reader->bitPos = kKeptBytes * 8;
}

// Start writing: an empty sub-block.
inline void StartWriting(CodeWriter* writer) {
  writer->bitPos = 0;
  writer->bytes[0] = 0;
}

inline uint32_t LowBits(int width) { return (1u << width) - 1u; }

// The `width`-bit code at bit `bitPos` of `bytes`. The four bytes from the
// code's first one cover any code at any bit offset; those past the valid
// data are masked off, which is why the buffers have spare bytes.
inline int FetchBits(const uint8_t* bytes, int bitPos, int width) {
  const uint8_t* p = bytes + (bitPos >> 3);
  const uint32_t bits = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  return static_cast<int>((bits >> (bitPos & 7)) & LowBits(width));
}

// The one code store: appends `code` (below 2^width) at bit `bitPos` of
// `bytes` and returns the bit position after it. The bits from bitPos upward
// are 0, so the code is or-ed into its first byte and the bytes after it are
// simply stored, which also clears the byte after the last one touched for
// the next code. The caller writes out a full sub-block once the position
// reaches kSubBlockBits.
inline int StoreBits(uint8_t* bytes, int bitPos, uint32_t code, int width) {
  uint8_t* p = bytes + (bitPos >> 3);
  const uint32_t bits = p[0] | (code << (bitPos & 7));
  p[0] = static_cast<uint8_t>(bits);
  p[1] = static_cast<uint8_t>(bits >> 8);
  p[2] = static_cast<uint8_t>(bits >> 16);
  p[3] = 0;
  return bitPos + width;
}

// Takes a `width`-bit code when the reader holds that many unread bits;
// false, with nothing taken, when it must refill first.
inline bool TakeBufferedCode(CodeReader* reader, int width, int16_t* code) {
  const int bitPos = static_cast<uint16_t>(reader->bitPos);
  const uint32_t avail = static_cast<uint16_t>(reader->fill * 8 - bitPos);
  if (avail < static_cast<uint32_t>(width)) return false;
  *code = static_cast<int16_t>(FetchBits(reader->bytes, bitPos, width));
  reader->bitPos = static_cast<int16_t>(bitPos + width);
  return true;
}

// Writes bytes[0..254] to `stream` as a sub-block and moves the bits past it
// down to the start.
void WriteFullSubBlock(CodeWriter* writer, Handle stream);

}  // namespace zerov
