#include "read/block_walk.h"

namespace zerov {

bool ReadImageDescriptor(PluginState* state, ImageDescriptor* image) {
  image->left = ReadWord(state);
  image->top = ReadWord(state);
  image->width = ReadWord(state);
  image->height = ReadWord(state);
  image->flags = ReadByte(state);
  return state->result == 0;
}

uint8_t SkipSubBlocks(PluginState* state) {
  uint8_t length = 0;
  do {
    // What is buffered goes by in one pass over the length bytes.
    if (SkipBufferedSubBlocks(state)) return kBlockTerminator;
    length = ReadByte(state);
    if (state->result != 0) break;
    if (length > 0) state->result = SeekBy(state, length) == -1 ? ERR_SEEK : RESULT_OK;
  } while (state->result == 0 && length > 0);
  return length;
}

}  // namespace zerov
