// The document's file as the codec's own bit I/O sees it: a byte stream named
// by the state block's handle, which is all the codec holds of the document
// (its user datum). The transfers are those of ReadByte, ReadBlock,
// WriteByte and WriteBlock (byte_io.h) on that state block, with the same
// results kept there; the codec never sees the block's layout.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace zerov {

// A data sub-block: its length byte (ReadByte), returned, then that many
// bytes into dest (ReadBlock) unless it is 0. From the file buffer in one
// step when it holds the whole sub-block.
uint8_t StreamReadSubBlock(Handle stream, uint8_t* dest);
void StreamWriteByte(Handle stream, int32_t value);                   // WriteByte
void StreamWriteBlock(Handle stream, const void* src, int32_t count); // WriteBlock

}  // namespace zerov
