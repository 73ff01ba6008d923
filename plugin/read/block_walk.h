// The walk over a GIF stream's blocks that the inventory scan and the image
// search share: one introducer byte at a time from the current position,
// stray terminators passed over, extensions skipped whole, image descriptors
// read, and everything else (the trailer, bytes that start no block) handed
// to the walker, which keeps its own policy for them.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"
#include "host/gif_blocks.h"
#include "io/byte_io.h"
#include "quirks.h"

namespace zerov {

// An image descriptor's fields after its introducer.
struct ImageDescriptor {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  uint8_t flags;  // kLocalTableFlag, kInterlaceFlag, kTableSizeMask
};

// Reads the descriptor that follows an image introducer. False when a read
// came up short (-19 is then the result).
bool ReadImageDescriptor(PluginState* state, ImageDescriptor* image);

// Reads length bytes and seeks past each sub-block until the zero-length
// terminator. A failed length read stops with -19 before any seek; a failed
// seek stops with -39. Returns the last length byte read.
uint8_t SkipSubBlocks(PluginState* state);

// Walks blocks while the result is 0 and walker->Walking(). Before each
// block walker->BeforeBlock() may stop the walk (false). A failed introducer
// read ends the walk with -19 before acting on the byte. The walker's part:
//   SkipData()          pass over an extension's sub-blocks (its label is read)
//   Image(descriptor)   an image descriptor, read; result 0
//   Trailer()           the trailer
//   UnknownBlock()      a byte that starts no block
template <typename Walker>
void WalkBlocks(PluginState* state, Walker* walker) {
  while (state->result == 0 && walker->Walking()) {
    if (!walker->BeforeBlock()) return;
    const uint8_t introducer = ReadByte(state);
    if (state->result != 0) return;
    switch (introducer) {
      case kBlockTerminator:  // a stray zero length between blocks
        break;
      case kExtensionIntroducer:
        ReadByte(state);  // the label: every extension is skipped alike
        walker->SkipData();
        break;
      case kImageIntroducer: {
        ImageDescriptor image;
        if (ReadImageDescriptor(state, &image)) walker->Image(image);
        break;
      }
      case kTrailer:
        walker->Trailer();
        break;
      default:
        walker->UnknownBlock();
        break;
    }
  }
}

}  // namespace zerov
