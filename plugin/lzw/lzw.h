// Variable-width LZW as GIF uses it: one codec record for either direction,
// its string table, the decoder, the encoder, and the code reader/writer that
// pack codes into data sub-blocks. The codec never touches the file itself.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"
#include "host/host.h"

namespace zerov {

constexpr int kLzwMaxCodeWidth = 12;
constexpr int kLzwTableSize = 4096;       // string-table entries
constexpr int kLzwHashSlots = 8191;       // prime: every probe step visits every slot
constexpr int kLzwEncoderLastCode = 4093; // the encoder clears when nextCode reaches this
constexpr int kLzwMaxRootBits = 11;       // roots, clear and end must fit the table
constexpr int kLzwShortString = 8;        // strings the decoder keeps whole in one word
constexpr int kLzwByteRootBits = 8;       // roots beyond this do not fit the words' bytes

using ReadCodeFn = int16_t (*)(Handle userData, int16_t width);
using WriteCodeFn = void (*)(Handle userData, int16_t code, int16_t width);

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
  ReadCodeFn readCode;  // decoder's code source
  WriteCodeFn writeCode;  // encoder's code sink
  Handle userData;      // passed to readCode / writeCode: the state block's handle
  int16_t status;       // 0, or -1 once the decoder met a code beyond the table
  uint8_t decoding;     // 1 decoder, 0 encoder: the step order of CodecAddString
  uint8_t resetWhenFull;  // encoder: clear and reset when the table is full
  int16_t widthBias;    // subtracted from 2^codeWidth in the width test; 0 for GIF
  Handle hashTable;     // encoder only: kLzwHashSlots uint32 slots, 0 = empty, else
                        // (prevCode << 20 | ch << 12 | code) of a string in the table;
                        // for rootBits <= 2 the same block is a direct uint16 table of
                        // the code of (prevCode, ch) at prevCode * 4 + ch, 0 = none
  Handle stringTable;   // kLzwTableSize LzwEntry
  // Decoder only, kept up to date by CodecReset and CodecAddString, so that
  // the bulk decoder writes a whole string at once and knows the new entry's
  // character without walking `base`'s links: every entry's string length
  // and the first kLzwShortString characters of its string (all of them when
  // shorter), the first in the lowest byte, which is also the character an
  // entry on it appends. They live in the record because the string table
  // holds exactly the prefix tree.
  uint16_t stringLength[kLzwTableSize];
  uint64_t shortString[kLzwTableSize];
};

// --- codec record and string table ---
// Allocates the record, then (encoder only) the hash table, then the string
// table through host->allocHandle. Null when any allocation failed, with
// nothing left allocated.
Handle CodecCreate(PluginState* state, bool forDecoding);
// Frees hash table, string table and record; nothing for a null handle.
void CodecDestroy(PluginState* state, Handle codec);
// The bytes CodecCreate takes through allocHandle for that direction.
int32_t CodecBytes(bool forDecoding);
// Back to the empty table for `rootBits` (<= 11); empties the hash table if any.
void CodecReset(LzwCodec* codec, int rootBits);
// Adds entry nextCode = (prevCode, suffix) and applies the width rule in the
// order of the codec's direction. Does nothing once nextCode is 4096.
void CodecAddString(LzwCodec* codec, int suffix);
// The width rule: one bit more (up to 12) once nextCode has reached
// 2^codeWidth - widthBias. Besides CodecAddString, the decoder applies it
// after the first code that follows a reset, which adds no entry: with root
// bits 0 and 1 the first free code is already 2^codeWidth there, and the
// encoder widens when it assigns that code.
void CodecWidenIfReached(LzwCodec* codec);

// --- decoder ---
// Resets for `rootBits` and arms the decoder; reads nothing.
void DecoderStart(LzwCodec* codec, int rootBits, ReadCodeFn readCode, Handle userData);
// The next pixel index; 0 for every call after the end code, exhausted data or a bad code.
uint8_t DecoderNextPixel(LzwCodec* codec);
// 0, or -1 once a code beyond the table was met.
int16_t DecoderStatus(const LzwCodec* codec);
// The next `count` pixels into dst: exactly what `count` calls of
// DecoderNextPixel would return, with the same codes read and the same codec
// state afterwards (a string cut off at the end stays pending, its links
// reversed, for the next call of either form). Strings that fit are written
// whole; the code reader is called directly when it is ReadPackedCode.
void DecoderReadPixels(LzwCodec* codec, uint8_t* dst, int32_t count);

// --- encoder ---
// Resets for `rootBits`, arms the encoder and emits the opening clear code.
void EncoderStart(LzwCodec* codec, int rootBits, WriteCodeFn writeCode, Handle userData);
// Adds one pixel, below clearCode.
void EncoderPutPixel(LzwCodec* codec, uint8_t ch);
// The same as EncoderPutPixel for each of src[0..count-1] in turn, with the
// codec's fields in locals and the code writer called directly when it is
// WritePackedCode.
void EncoderPutPixels(LzwCodec* codec, const uint8_t* src, int32_t count);
// Emits the pending string and the end code; returns status (0).
int16_t EncoderFinish(LzwCodec* codec);
// Looks up the string prevCode + ch: the entry's code, or -1 after claiming
// its slot for nextCode (the entry the caller adds next).
int16_t CodecLookup(LzwCodec* codec, uint8_t ch);

// --- data sub-block packing over state->packBuf ---
// The decoder's readCode. Refills sub-block by sub-block until the code is
// whole; when a zero length (the terminator, or a failed length read) ends the
// data first, sets dataTerminatorRead and -30501 and returns the end code.
int16_t ReadPackedCode(Handle selfHandle, int16_t width);
// The encoder's writeCode. Writes a 255-byte sub-block whenever one is full.
void WritePackedCode(Handle selfHandle, int16_t code, int16_t width);
// Writes the bits still held as a final sub-block (not the terminator).
void FlushPackedCodes(PluginState* state);

}  // namespace zerov
