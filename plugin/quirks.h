// Behaviours the module keeps on purpose where a reader might take them for
// faults, or for accidents of the code: each is named here once, with its
// reason, and the code uses the name where the behaviour applies. The codes
// a host sees for them are listed in docs/quirks.md.
#pragma once

#include <cstdint>

#include "host/read_rules.h"
#include "host/results.h"

namespace zerov {

// ---- Codes a host is given ----

// A continue or end that nothing begun allows (before any begin, a continue
// after a failed begin, anything after its end, a call of the other
// direction's run) gets the code of a selector the module does not serve:
// this document cannot serve it now, and as for an unknown selector nothing
// at all changes.
constexpr int16_t kOutOfSequence = ERR_UNSUPPORTED;

// A file reference that is 0 or cannot be positioned at 0 at read-begin or
// write-begin gets the memory code: the code hosts have always been given
// for it.
constexpr int16_t kBadFileReference = ERR_NO_MEMORY;

// MemError must answer nonzero after a failed allocation; one that answers 0
// would turn the failure into success, so the memory code stands in.
inline int16_t AllocationFailureCode(int16_t memError) {
  return memError != 0 ? memError : static_cast<int16_t>(ERR_NO_MEMORY);
}

// A band buffer granted with id 0 is no buffer (id 0 means none): with
// nowhere to put pixels an empty transfer would pass for a finished read or
// a save of nothing, so it counts as refused.
constexpr int16_t kBufferWithoutId = ERR_NO_MEMORY;

// ---- What the host contract can carry ----

// Rows, columns and band edges travel as int16 (kMaxHostExtent). A logical
// screen beyond that is refused as something the host cannot take; an image
// whose far edge passes it, as a file the module cannot read (its band would
// wrap).
constexpr int16_t kCanvasTooLarge = ERR_UNSUPPORTED;
constexpr int16_t kImageBeyondHostExtent = ERR_BAD_GIF;

// File positions and lengths are int32, and a host reports INT32_MAX for any
// longer file (ours does): a file of that length or more cannot be addressed
// to its end, so read-begin refuses it, like a canvas the host cannot take,
// before any position could wrap.
constexpr int32_t kUnaddressableFileLength = INT32_MAX;
constexpr int16_t kFileTooLarge = ERR_UNSUPPORTED;

// Row counts (the progress total and numerator) saturate at INT32_MAX
// instead of wrapping: enough images of 32767 rows pass it.
inline int32_t AddRows(int32_t rows, int32_t more) {
  const int64_t sum = static_cast<int64_t>(rows) + more;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// ---- Reading ----

// Rows per band of a read are held in 16 bits, as the host block carries
// rows: for rows of 1 and 2 bytes the quotients 65536 and 32768 wrap below 1,
// and such images travel one row per band, as hosts have always had them.
inline int32_t ReadRowsHeldIn16Bits(int32_t rowsThatFit) { return static_cast<int16_t>(rowsThatFit); }

// A byte that starts no known block: the inventory refuses the file, while
// the image search, which meets one only after the blocks the inventory
// accepted (bytes a writer left after an image, say), ends the read there
// quietly with every image before it delivered.
constexpr int16_t kScanUnknownBlock = ERR_BAD_GIF;
constexpr int16_t kSearchUnknownBlock = RESULT_OK;

// A canvas of width or height 0 (a handed-back info block can hold one):
// every band layout divides by the row stride.
constexpr int16_t kEmptyCanvas = ERR_BAD_GIF;

// An LZW minimum code size above 11: its roots, clear and end code do not fit
// the 4096-entry string table.
constexpr int16_t kCodeSizeTooLarge = ERR_BAD_GIF;

// The code reader does not test its reads: a short sub-block still counts
// the bytes its length byte promised, and a failed length read counts as the
// zero length that ends the data. Data that then runs out inside a code is
// reported with this code, which replaces the -19 those reads left.
constexpr int16_t kImageDataEnded = ERR_BAD_GIF;

// A code may cross any number of data sub-blocks, since GIF allows them 1 to
// 255 bytes long: the code reader reads on until the code is whole or a zero
// length ends the data, not just one sub-block per refill.
constexpr bool kCodesCrossSubBlocks = true;

// With code sizes 0 and 1 the first free code after a reset is already
// 2^codeWidth: the decoder applies the width rule after the first code that
// follows a reset too, where encoders widen as they assign that code.
constexpr bool kWidenAfterFirstCode = true;

// After an image the read skips the data sub-blocks its decoder never needed
// (often just the one with the end code), unless the code reader consumed the
// terminator already: the search would otherwise take their length bytes for
// block introducers and lose every later image.
constexpr bool kSkipUnreadImageData = true;

// Without the file buffer (the host refused it) a read goes on unbuffered, one
// platform call per transfer, as the byte I/O is made to work; write-begin
// fails instead, as it always has.
constexpr bool kReadNeedsFileBuffer = false;
constexpr bool kWriteNeedsFileBuffer = true;

// ---- Saving ----

// An indexed pixel past the colour table the analysis wrote is saved as the
// lowest index whose entry has the colour that pads the palette: every entry
// past the table has that colour, and the table always holds its lowest one,
// so the pixel keeps its colour.
inline uint8_t IndexInTable(uint8_t index, uint8_t lastIndex, uint8_t paddingIndex) {
  return index > lastIndex ? paddingIndex : index;
}

// An image without rows or columns: every band layout divides by the row stride.
constexpr int16_t kEmptyImage = ERR_UNSUPPORTED;

// Write-end reports the first failure any call of its save met
// (PluginState::saveFailure), so that a truncated file never ends as saved;
// write-continue records its write failure before it reports a cancel. At
// write-begin any nonzero code fails the save, an allocator's positive one
// included; later, 1 is a cancel and only negative codes are failures.
inline bool IsSaveFailure(int16_t code, bool atBegin) { return atBegin ? code != 0 : code < 0; }

}  // namespace zerov
