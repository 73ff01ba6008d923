// Variable-width LZW as GIF uses it: one codec record for either direction,
// its string table, the decoder and the encoder. The codec reads and writes
// its codes by itself, as data sub-blocks of the byte stream it is started
// on (bit_io.h; the stream is io/byte_stream.h's), or through a code source
// or sink it is given instead. It knows nothing of the document beyond that
// stream's handle, and reports in its own vocabulary (LzwStatus), which the
// read maps to result codes.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "host/read_rules.h"
#include "lzw/bit_io.h"

namespace zerov {

// kLzwTableSize, kLzwMaxCodeWidth and kLzwMaxRootBits: host/read_rules.h.
constexpr int kLzwHashSlots = 16384;      // at most a quarter filled; the probe wraps with a mask
constexpr int kLzwEncoderLastCode = 4093; // the encoder clears when nextCode reaches this
// The encoder's table block: the hash slots, or for root sizes up to 2 the
// direct table of kLzwDirectRows rows of kLzwEncoderLastCode uint16 codes
// (encoder.cpp), whichever is larger.
constexpr int kLzwDirectRows = 8;
constexpr int32_t kLzwEncoderTableBytes =
    kLzwHashSlots * 4 > kLzwDirectRows * kLzwEncoderLastCode * 2 ? kLzwHashSlots * 4
                                                                 : kLzwDirectRows * kLzwEncoderLastCode * 2;
constexpr int kLzwShortString = 8;        // strings the decoder keeps whole in one word
constexpr int kLzwByteRootBits = 8;       // roots beyond this do not fit the words' bytes
constexpr int kLzwLongStringRootBits = 2; // up to this, the decoder expects strings of 9 and more

// A code source or sink other than the codec's own bit I/O (tests, tools).
using ReadCodeFn = int16_t (*)(Handle userData, int16_t width);
using WriteCodeFn = void (*)(Handle userData, int16_t code, int16_t width);

// LzwCodec::status: LZW_OK until the decoder stops on a fault, then that
// fault until the next start.
enum LzwStatus : int16_t {
  LZW_OK = 0,
  LZW_BAD_CODE = -1,    // a code beyond the next code to be assigned (or no table at all)
  LZW_DATA_ENDED = -2,  // the own reader met a zero length (the terminator, or a failed
                        // length read) while a code was still short: the data ended
                        // inside the image, and that zero length is consumed
};

struct LzwEntry {
  int16_t prefix;  // entry this string extends; -1 for a root
  int16_t suffix;  // the character it appends
};

struct LzwCodec {
  uint16_t rootBits;    // minimum code size
  uint16_t codeWidth;   // current code width, rootBits + 1 after a reset, at most 12
  uint16_t clearCode;   // 2^rootBits
  uint16_t endCode;     // clearCode + 1
  uint16_t nextCode;    // next free code
  int16_t prevCode;     // decoder: previous code; encoder: current string; -1 when none
  int16_t chainHead;    // decoder: next entry to output; -1 none pending; endCode when stopped
  int16_t chainLink;    // decoder: the entry output last, to restore links
  ReadCodeFn readCode;  // decoder's code source; null while the own reader serves
  WriteCodeFn writeCode;  // encoder's code sink; null while the own writer serves
  Handle userData;      // passed to readCode / writeCode; for the own reader and
                        // writer the byte stream: the state block's handle
  int16_t status;       // LzwStatus
  uint8_t decoding;     // 1 decoder, 0 encoder: the step order of CodecAddString
  uint8_t resetWhenFull;  // encoder: clear and reset when the table is full
  int16_t widthBias;    // subtracted from 2^codeWidth in the width test; 0 for GIF
  Handle hashTable;     // encoder only, kLzwEncoderTableBytes: kLzwHashSlots uint32
                        // slots, 0 = empty, else (tag(prevCode) << 20 | ch << 12 |
                        // tag(code)) of a string in the table, where tag(c) is
                        // c * 2654435761 mod 4096 (encoder.cpp); for rootBits <= 2 the direct table
                        // instead: the uint16 code of (prevCode, ch) at
                        // ch * kLzwEncoderLastCode + prevCode, 0 = none, then that of
                        // (prevCode, c1, c2) for c1, c2 < 2 in row 4 + c1 * 2 + c2,
                        // where it may be 0 although the string is in the table
  Handle stringTable;   // kLzwTableSize LzwEntry
  // Decoder only, kept up to date by CodecReset and CodecAddString, so that
  // the bulk decoder writes a string a word at a time and knows the new
  // entry's character without walking `base`'s links: every entry's string
  // length and the first kLzwShortString characters of its string (all of
  // them when shorter), the first in the lowest byte, which is also the
  // character an entry on it appends. For a string longer than that, cut
  // into words of kLzwShortString characters from its start, also its last
  // word (the last ((length - 1) % 8) + 1 characters, the bytes above them
  // 0) and the entry whose string is everything before that word, whose own
  // last word is a whole one: such a string takes one word copy and one
  // dependent load per 8 characters instead of one per character. The tail
  // words and links of shorter strings are never read (stale). They live in
  // the record because the string table holds exactly the prefix tree.
  uint16_t stringLength[kLzwTableSize];
  uint64_t shortString[kLzwTableSize];
  int16_t tailLink[kLzwTableSize];
  uint64_t tailWord[kLzwTableSize];
  // The own bit I/O of the codec's direction (bit_io.h); the start of either
  // direction starts its own.
  union {
    CodeReader reader;
    CodeWriter writer;
  };
};

// --- codec record and string table ---
// Allocates the record, then (encoder only) the hash table, then the string
// table through host->allocHandle. Null when any allocation failed, with
// nothing left allocated.
Handle CodecCreate(HostBlock* host, bool forDecoding);
// Frees hash table, string table and record; nothing for a null handle.
void CodecDestroy(HostBlock* host, Handle codec);
// The bytes CodecCreate takes through allocHandle for that direction.
int32_t CodecBytes(bool forDecoding);
// Back to the empty table for `rootBits` (<= 11); empties the hash table if any.
void CodecReset(LzwCodec* codec, int rootBits);
// Back to the empty table after a clear, for the same rootBits: only the
// counters, since the roots' entries and caches that CodecReset wrote never
// change in between (both coders add entries past them only, and the
// decoder restores a pending string's reversed links before its next code).
// The hash table, if any, is the encoder's to empty.
inline void CodecRestartCounters(LzwCodec* codec) {
  codec->codeWidth = static_cast<uint16_t>(codec->rootBits + 1);
  codec->prevCode = -1;
  codec->nextCode = static_cast<uint16_t>(codec->clearCode + 2);
}
// Adds entry nextCode = (prevCode, suffix) and applies the width rule in the
// order of the codec's direction. Does nothing once nextCode is 4096.
void CodecAddString(LzwCodec* codec, int suffix);
// The width rule: one bit more (up to 12) once nextCode has reached
// 2^codeWidth - widthBias. Besides CodecAddString, the decoder applies it
// after the first code that follows a reset, which adds no entry (see
// kWidenAfterFirstCode in quirks.h).
void CodecWidenIfReached(LzwCodec* codec);

// --- decoder ---
// Resets for `rootBits` and arms the decoder on its own reader over the data
// sub-blocks of `byteStream`, nothing buffered yet; reads nothing. A
// `rootBits` above 11 leaves the decoder stopped with LZW_BAD_CODE.
void DecoderStart(LzwCodec* codec, int rootBits, Handle byteStream);
// The same with `readCode(userData, width)` as the source of every code.
void DecoderStart(LzwCodec* codec, int rootBits, ReadCodeFn readCode, Handle userData);
// The next pixel index; 0 for every call after the end code, exhausted data or a bad code.
uint8_t DecoderNextPixel(LzwCodec* codec);
// LzwStatus.
int16_t DecoderStatus(const LzwCodec* codec);
// True once the own reader has consumed the zero length that ended the
// image's data (LZW_DATA_ENDED): the sub-blocks of the image are behind it.
inline bool DecoderMetTerminator(const LzwCodec* codec) { return codec->status == LZW_DATA_ENDED; }
// The next `count` pixels into dst: exactly what `count` calls of
// DecoderNextPixel would return, with the same codes read and the same codec
// state afterwards (a string cut off at the end stays pending, its links
// reversed, for the next call of either form). Strings that fit are written
// whole; the own reader's bits are taken in place.
void DecoderReadPixels(LzwCodec* codec, uint8_t* dst, int32_t count);

// --- encoder ---
// Resets for `rootBits`, arms the encoder on its own writer over
// `byteStream`, an empty sub-block, and emits the opening clear code.
void EncoderStart(LzwCodec* codec, int rootBits, Handle byteStream);
// The same with `writeCode(userData, code, width)` as the sink of every code.
void EncoderStart(LzwCodec* codec, int rootBits, WriteCodeFn writeCode, Handle userData);
// Adds one pixel, below clearCode.
void EncoderPutPixel(LzwCodec* codec, uint8_t ch);
// The same as EncoderPutPixel for each of src[0..count-1] in turn, with the
// codec's fields in locals and the own writer's bits stored in place. For
// rootBits above 2 it stores no string-table entries: there the hash slots
// hold the strings' keys, and nothing reads the encoder's entries.
void EncoderPutPixels(LzwCodec* codec, const uint8_t* src, int32_t count);
// Emits the pending string and the end code; returns status (0).
int16_t EncoderFinish(LzwCodec* codec);
// Looks up the string prevCode + ch: the entry's code, or -1 after claiming
// its slot for nextCode (the entry the caller adds next).
int16_t CodecLookup(LzwCodec* codec, uint8_t ch);

// --- the own bit I/O over the byte stream (bit_io.h) ---
// The decoder's own code source. Refills sub-block by sub-block until the
// code is whole; when a zero length ends the data first, sets LZW_DATA_ENDED
// and returns the end code. The byte stream keeps the result of its reads.
int16_t ReadPackedCode(LzwCodec* codec, int width);
// The encoder's own code sink. Writes a 255-byte sub-block whenever one is full.
void WritePackedCode(LzwCodec* codec, int code, int width);
// Writes the bits still held as a final sub-block (not the terminator).
void FlushPackedCodes(LzwCodec* codec);

}  // namespace zerov
