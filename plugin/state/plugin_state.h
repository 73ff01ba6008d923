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
enum class Running : int16_t {
  kNothing = 0,      // no begin yet, or the last run ended
  kRead = 1,         // read-begin succeeded: read-continue and read-end may follow
  kFailedRead = 2,   // read-begin failed: only read-end, which releases the codec
  kWrite = 3,        // write-begin succeeded: write-continue and write-end may follow
  kFailedWrite = 4,  // write-begin failed: only write-end, which writes nothing and
                     // reports the begin's failure
};

// Read continuation phases (ReadState::phase).
enum class ReadPhase : int16_t {
  kBackdrop = 0,  // the band buffer holds background pixels; bands move down the canvas
  kSearch = 1,    // walk blocks from nextBlockPos to the next image descriptor
  kImage = 2,     // deliver rows of the current image
  kFinished = 3,  // no more images
};

// What only a read uses, from read-begin to its end.
struct ReadState {
  ReadPhase phase;
  int16_t interlacePass;  // 0 progressive, 1..4 current pass, 5 passes done
  int32_t nextBlockPos;   // where the next block search starts; -1 when Tell failed
};

// What only a save uses: the colour analysis (options-begin, estimate-begin
// and write-begin each redo it) and the write run.
struct WriteState {
  int16_t usedColors;    // palette entries the colour analysis counts as used
  uint8_t paddingIndex;  // the lowest index of the colour that pads the palette past
                         // usedColors; indices past the written table become it
  uint16_t codeSize;     // LZW minimum code size of the image written
  int16_t saveFailure;   // first failure of the running write (begin, continue, end); 0 none.
                         // Each call starts with a clear result, so write-end needs this to
                         // report a failure that an earlier call of the same save met.
};

// The two directions' records lie side by side, not over each other: the
// save's head writer may run on what an earlier analysis left (a colour mode
// the save refuses), whatever was read in between.
struct PluginState {
  HostBlock* host;      // parameter block of the current call
  int16_t result;       // result of the current call; first failure sticks
  Running running;
  Handle selfHandle;    // this block's own handle; the codec's byte stream (io/byte_stream.h)
  Handle codec;         // LZW codec of the running read or write, or null
  Handle fileBuffer;    // file buffer of the running read or write (io/), or null
  int32_t file;         // file reference validated at read-begin / write-begin
  uint16_t imgWidth;    // the image read or written: width
  int16_t imgHeight;    //   height
  int16_t imgTop;       //   top
  int16_t imgLeft;      //   left
  int16_t imgBottom;    //   imgTop + imgHeight
  int16_t imgRight;     //   imgLeft + imgWidth
  uint8_t* bandPixels;  // locked address of the band buffer, or null
  int32_t bandBufferId; // host buffer id of the band buffer, or 0
  int16_t rowsPerBand;  // rows the band buffer holds
  int16_t bandRows;     // rows in the current band
  int32_t rowsDone;     // rows delivered or consumed so far (progress numerator)
  ReadState read;
  WriteState write;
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
