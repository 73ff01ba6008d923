// File byte I/O over the host's open file. Each call is one platform call;
// nothing is buffered. Short transfers store -19 (read) or -20 (write) in
// state->result without clearing an earlier failure; callers test the result
// at their own fixed points, not after every byte.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"

namespace zerov {

uint8_t ReadByte(PluginState* state);                                // 1 byte; -19 when short
uint16_t ReadWord(PluginState* state);                               // little-endian; -19 when short
void ReadBlock(PluginState* state, void* dest, int32_t count);       // -19 when short
void WriteByte(PluginState* state, int32_t value);                   // low byte; -20 when short
void WriteWord(PluginState* state, int32_t value);                   // low 16 bits, LE; -20 when short
void WriteBlock(PluginState* state, const void* src, int32_t count); // -20 when short

// Positioning takes a file reference (state->file). Each returns the new
// position, or -1 on failure; callers that test a seek set -39 themselves.
int32_t SeekTo(int32_t file, int32_t position);
int32_t SeekBy(int32_t file, int32_t delta);
int32_t Tell(int32_t file);

// Seeks and stores the tested outcome the one way callers do: -39 or 0.
inline void SeekToTested(PluginState* state, int32_t position) {
  state->result = SeekTo(state->file, position) == -1 ? -39 : 0;
}

}  // namespace zerov
