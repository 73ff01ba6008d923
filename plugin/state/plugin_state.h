// The per-document state block. It lives in a host handle whose reference the
// host keeps in the data slot between calls; the plug-in creates it on the
// first non-about call and never frees it.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "host/results.h"

namespace zerov {

// What the host has begun and not ended yet; the dispatcher's call sequence
// (entry/call_sequence.h) checks every call against it and moves it on.
enum Running : int16_t {
  RUNNING_NOTHING = 0,       // no begin yet, or the last run ended
  RUNNING_READ = 1,          // read-begin succeeded: read-continue and read-end may follow
  RUNNING_FAILED_READ = 2,   // read-begin failed: only read-end, which releases the codec
  RUNNING_WRITE = 3,         // write-begin succeeded: write-continue and write-end may follow
  RUNNING_FAILED_WRITE = 4,  // write-begin failed: only write-end, which writes nothing and
                             // reports the begin's failure
};

// Read continuation phases (PluginState::phase).
enum ReadPhase : int16_t {
  PHASE_BACKDROP = 0,  // the band buffer holds background pixels; bands move down the canvas
  PHASE_SEARCH = 1,    // walk blocks from nextBlockPos to the next image descriptor
  PHASE_IMAGE = 2,     // deliver rows of the current image
  PHASE_FINISHED = 3,  // no more images
};

// The size of packBuf, kept from the record's fixed field list. The codec
// keeps its own code buffer (LzwCodec::reader, writer), so these bytes, with
// packFill and packBitPos, are not used.
constexpr int kPackBufSize = 260;

struct PluginState {
  HostBlock* host;         // parameter block of the current call
  int16_t result;          // result of the current call; first failure sticks
  Handle selfHandle;       // this block's own handle; the codec's byte stream (io/byte_stream.h)
  Handle codec;            // LZW codec of the running read or write, or null
  uint16_t imgWidth;       // current image: width
  int16_t imgHeight;       //   height
  int16_t imgTop;          //   top
  int16_t imgLeft;         //   left
  int16_t imgBottom;       //   imgTop + imgHeight
  int16_t imgRight;        //   imgLeft + imgWidth
  int16_t interlacePass;   // 0 progressive, 1..4 current pass, 5 passes done
  uint16_t codeSize;       // LZW minimum code size of the current image
  int32_t file;            // file reference validated at read-begin / write-begin
  int32_t nextBlockPos;    // where the next block search starts; -1 when Tell failed
  int16_t phase;           // ReadPhase
  uint8_t* bandPixels;     // locked address of the band buffer, or null
  int32_t bandBufferId;    // host buffer id of the band buffer, or 0
  uint8_t packBuf[kPackBufSize];  // not used: the codec's own bit I/O has its bytes
  int16_t packFill;        // not used
  int16_t packBitPos;      // not used
  int16_t rowsPerBand;     // rows the band buffer holds
  int16_t bandRows;        // rows in the current band
  int32_t rowsDone;        // rows delivered or consumed so far (progress numerator)
  int16_t usedColors;      // palette entries the colour analysis counts as used
  int16_t saveFailure;     // first failure of the running write (begin, continue, end); 0 none.
                           // Each call starts with a clear result, so write-end needs this to
                           // report a failure that an earlier call of the same save met.
  Handle fileBuffer;       // file buffer of the running read or write (io/), or null
  uint8_t paddingIndex;    // colour analysis: the lowest index of the colour that pads the
                           // palette past usedColors; indices past the written table become it
  int16_t running;         // Running
};

// The block behind a state handle, valid for the current call only.
inline PluginState* StateOf(Handle selfHandle) {
  return Deref<PluginState>(selfHandle);
}

// Records a failure unless one is already recorded: the first failure of a run
// of operations stays until a documented point overwrites it.
inline void SetResultIfClear(PluginState* state, int16_t code) {
  if (state->result == 0) state->result = code;
}

}  // namespace zerov
