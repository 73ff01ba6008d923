// Variable-width LZW as GIF uses it: one codec record for either direction,
// its string table, the decoder and the encoder. The codec reads and writes
// its codes by itself, as data sub-blocks of the byte stream it is started
// on (bit_io.h; the stream is io/byte_stream.h's). It knows nothing of the
// document beyond that stream's handle, and reports in its own vocabulary
// (LzwStatus), which the read maps to result codes. README.md in this
// folder tells how the coders work.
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

// LzwCodec::status: LZW_OK until the decoder stops on a fault, then that
// fault until the next start.
enum LzwStatus : int16_t {
  LZW_OK = 0,
  LZW_BAD_CODE = -1,    // a code beyond the next code to be assigned (or no table at all)
  LZW_DATA_ENDED = -2,  // the reader met a zero length (the terminator, or a failed
                        // length read) while a code was still short: the data ended
                        // inside the image, and that zero length is consumed
};

// The encoder's string table entry.
struct LzwEntry {
  int16_t prefix;  // entry this string extends; -1 for a root
  int16_t suffix;  // the character it appends
};

// The decoder's use of the same handle: for each entry whose string is
// longer than kLzwShortString, the entry whose string ends just before its
// last word (LzwCodec::tailWord); then room for one whole string, where a
// string cut off by a call is spelled out for its rest.
struct LzwDecoderTable {
  int16_t tailLink[kLzwTableSize];
  uint8_t wholeString[kLzwTableSize + kLzwShortString];
};
static_assert(sizeof(LzwDecoderTable) <= kLzwTableSize * sizeof(LzwEntry), "the decoder's table fits the handle");

// One record for either direction; README.md in this folder describes the
// tables and how the loops use them.
struct LzwCodec {
  uint16_t rootBits;    // minimum code size
  uint16_t codeWidth;   // current code width, rootBits + 1 after a reset, at most 12
  uint16_t clearCode;   // 2^rootBits
  uint16_t endCode;     // clearCode + 1
  uint16_t nextCode;    // next free code
  int16_t prevCode;     // decoder: previous code; encoder: current string; -1 when none
  int16_t pendingCode;  // decoder: the string a call cut off, -1 none
  uint16_t pendingDone; // decoder: its characters given so far
  uint8_t stopped;      // decoder: after the end code, exhausted data or a bad code
  Handle userData;      // the byte stream the codes are read from or written to:
                        // the state block's handle
  int16_t status;       // LzwStatus
  Handle hashTable;     // encoder only, kLzwEncoderTableBytes: the hash slots, or
                        // for rootBits <= 2 the direct table (encoder.cpp)
  Handle stringTable;   // kLzwTableSize LzwEntry (encoder), or an LzwDecoderTable
  // Decoder only: each entry's string length (0 for the clear and end codes
  // and every code from nextCode up), its first kLzwShortString characters
  // (all of them when shorter; the first in the lowest byte) and, for
  // strings longer than that, their last word.
  uint16_t stringLength[kLzwTableSize];
  uint64_t shortString[kLzwTableSize];
  uint64_t tailWord[kLzwTableSize];
  // Decoder only: 256^k, which a character is multiplied by to place it in
  // byte k of a word. Here so that the loop reaches it from the record's
  // address, with no register of its own and the shift-count register left
  // to the code fetch.
  uint64_t bytePlace[kLzwShortString];
  // The bit I/O of the codec's direction (bit_io.h); the start of either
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
// Back to the empty table for `rootBits` (<= 11): the counters, and for the
// encoder its roots and empty hash table (the decoder enters its own).
void CodecReset(LzwCodec* codec, int rootBits);
// Back to the empty table after a clear, for the same rootBits: only the
// counters, since the roots' entries never change in between (both coders
// add entries past them only). The hash table, if any, is the encoder's to
// empty.
inline void CodecRestartCounters(LzwCodec* codec) {
  codec->codeWidth = static_cast<uint16_t>(codec->rootBits + 1);
  codec->prevCode = -1;
  codec->nextCode = static_cast<uint16_t>(codec->clearCode + 2);
}

// --- decoder ---
// Resets for `rootBits` and arms the decoder on its reader over the data
// sub-blocks of `byteStream`, nothing buffered yet; reads nothing. A
// `rootBits` above 11 leaves the decoder stopped with LZW_BAD_CODE.
void DecoderStart(LzwCodec* codec, int rootBits, Handle byteStream);
// LzwStatus.
int16_t DecoderStatus(const LzwCodec* codec);
// True once the reader has consumed the zero length that ended the image's
// data (LZW_DATA_ENDED): the sub-blocks of the image are behind it.
inline bool DecoderMetTerminator(const LzwCodec* codec) { return codec->status == LZW_DATA_ENDED; }
// The next `count` pixel indices into dst; 0 for every pixel after the end
// code, exhausted data or a bad code. However a picture's pixels are cut
// into calls, the calls give the same pixels, read the same codes and leave
// the same state: the rest of a string cut off at the end of a call is
// pending for the next call. A code is read only when a pixel needs it, so
// the reader never takes a sub-block ahead of the pixels.
void DecoderReadPixels(LzwCodec* codec, uint8_t* dst, int32_t count);

// --- encoder ---
// Resets for `rootBits`, arms the encoder on its writer over `byteStream`,
// an empty sub-block, and emits the opening clear code.
void EncoderStart(LzwCodec* codec, int rootBits, Handle byteStream);
// Adds src[0..count-1], each below clearCode. However the pixels are cut
// into calls, the codes written are the same. For rootBits above 2 it
// stores no string-table entries: there the hash slots hold the strings'
// keys, and nothing reads the encoder's entries.
void EncoderPutPixels(LzwCodec* codec, const uint8_t* src, int32_t count);
// Emits the pending string and the end code; returns status (0).
int16_t EncoderFinish(LzwCodec* codec);

// --- the bit I/O over the byte stream (bit_io.h) ---
// The decoder's code source. Refills sub-block by sub-block until the
// code is whole; when a zero length ends the data first, sets LZW_DATA_ENDED
// and returns the end code. The byte stream keeps the result of its reads.
int16_t ReadPackedCode(LzwCodec* codec, int width);
// The encoder's code sink. Writes a 255-byte sub-block whenever one is full.
void WritePackedCode(LzwCodec* codec, int code, int width);
// Writes the bits still held as a final sub-block (not the terminator).
void FlushPackedCodes(LzwCodec* codec);

}  // namespace zerov
