/*
 * Seeks past length-prefixed sub-blocks until the zero-length terminator or a failure.
 */
#include "io/byte_io.h"
#include "read/read.h"

namespace zerov {

uint8_t SkipSubBlocks(PluginState* state) {
  uint8_t length = 0;
  do {
    length = ReadByte(state);
    if (state->result != 0) break;
    if (length > 0) state->result = SeekBy(state, length) == -1 ? ERR_SEEK : RESULT_OK;
  } while (state->result == 0 && length > 0);
  // Zero after the terminator; a failed seek leaves that block's nonzero length.
  return length;
}

}  // namespace zerov
