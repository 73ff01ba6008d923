#include "io/byte_io.h"

#include "platform/platform.h"

namespace zerov {

uint8_t ReadByte(PluginState* state) {
  uint8_t value = 0;
  ReadBlock(state, &value, 1);
  return value;
}

uint16_t ReadWord(PluginState* state) {
  uint8_t bytes[2] = {0, 0};
  ReadBlock(state, bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void ReadBlock(PluginState* state, void* dest, int32_t count) {
  if (PlatformRead(state->host->fileRef, dest, count) != count) SetResultIfClear(state, ERR_READ);
}

void WriteByte(PluginState* state, int32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  WriteBlock(state, &byte, 1);
}

void WriteWord(PluginState* state, int32_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteBlock(state, bytes, 2);
}

void WriteBlock(PluginState* state, const void* src, int32_t count) {
  if (PlatformWrite(state->host->fileRef, src, count) != count) SetResultIfClear(state, ERR_WRITE);
}

int32_t SeekTo(int32_t file, int32_t position) {
  return PlatformSeek(file, position, SEEK_FROM_START);
}

int32_t SeekBy(int32_t file, int32_t delta) {
  return PlatformSeek(file, delta, SEEK_FROM_CURRENT);
}

int32_t Tell(int32_t file) {
  return PlatformSeek(file, 0, SEEK_FROM_CURRENT);
}

}  // namespace zerov
