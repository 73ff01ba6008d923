#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "lzw/packed_codes.h"

namespace zerov {

int16_t ReadPackedCode(Handle selfHandle, int16_t width) {
  PluginState* state = StateOf(selfHandle);
  int16_t code;
  if (TakeBufferedCode(state, width, &code)) return code;

  // A code may cross any number of sub-blocks (GIF allows 1 to 255 bytes
  // each), so refill until it is whole or a zero length ends the data. The
  // unread bits of a code never exceed 11, so the two kept bytes hold them
  // and each sub-block fits behind them. The reads are not tested: a short
  // read still counts the bytes it promised, and a failed length read goes
  // on with the 0 that ReadByte returns, ending the image below.
  for (;;) {
    const uint32_t avail = static_cast<uint16_t>(state->packFill * 8 - state->packBitPos);
    state->packBuf[0] = state->packBuf[state->packFill - 2];
    state->packBuf[1] = state->packBuf[state->packFill - 1];
    state->packFill = kKeptBytes;
    state->packBitPos = static_cast<int16_t>(kKeptBytes * 8 - avail);
    const uint8_t length = ReadByte(state);
    if (length == 0) {
      state->dataTerminatorRead = 1;
      break;
    }
    ReadBlock(state, state->packBuf + kKeptBytes, length);
    state->packFill = static_cast<int16_t>(state->packFill + length);
    if (TakeBufferedCode(state, width, &code)) return code;
  }
  // The data ended inside a code. The end code is handed back as if the
  // stream had ended there, which stops the decoder; the failure itself is
  // in the result, replacing a -19 of the reads above.
  state->result = ERR_BAD_GIF;
  return static_cast<int16_t>(Deref<LzwCodec>(state->codec)->endCode);
}

namespace {

void WriteSubBlock(PluginState* state, int length) {
  WriteByte(state, length);
  WriteBlock(state, state->packBuf, length);
}

}  // namespace

void WriteFullSubBlock(PluginState* state) {
  WriteSubBlock(state, kSubBlockBytes);
  state->packBuf[0] = state->packBuf[kSubBlockBytes];
  state->packBuf[1] = state->packBuf[kSubBlockBytes + 1];
  state->packBuf[2] = 0;
  state->packBitPos = static_cast<int16_t>(state->packBitPos - kSubBlockBits);
}

void WritePackedCode(Handle selfHandle, int16_t code, int16_t width) {
  PluginState* state = StateOf(selfHandle);
  PutBufferedCode(state, code, width);
  if (state->packBitPos >= kSubBlockBits) WriteFullSubBlock(state);
}

void FlushPackedCodes(PluginState* state) {
  const int count = (state->packBitPos + 7) / 8;
  if (count > 0) WriteSubBlock(state, count);
}

}  // namespace zerov
