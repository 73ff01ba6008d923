/*
 * Sizes, builds, resets and frees an LZW codec held in host handles: a record that owns a string
 * table and, for encoding only, a hash table. CodecCreate sets just the two table handles, so
 * CodecReset has to run before codes flow, as DecoderStart sees to. A null hash table is what
 * later marks a decoder.
 */
#include <cstring>

#include "lzw/lzw.h"

namespace zerov {

namespace {

constexpr int32_t kHashTableBytes = kLzwEncoderTableBytes;
constexpr int32_t kStringTableBytes = kLzwTableSize * static_cast<int32_t>(sizeof(LzwEntry));

}  // namespace

int32_t CodecBytes(bool forDecoding) {
  return static_cast<int32_t>(sizeof(LzwCodec)) + (forDecoding ? 0 : kHashTableBytes) + kStringTableBytes;
}

Handle CodecCreate(HostBlock* host, bool forDecoding) {
  Handle record = host->allocHandle(static_cast<int32_t>(sizeof(LzwCodec)));
  if (record == nullptr) return nullptr;
  LzwCodec* codec = Deref<LzwCodec>(record);
  // Null first, so that CodecDestroy can undo a half-made codec.
  codec->hashTable = nullptr;
  codec->stringTable = nullptr;
  if (!forDecoding) {
    codec->hashTable = host->allocHandle(kHashTableBytes);
    if (codec->hashTable == nullptr) {
      CodecDestroy(host, record);
      return nullptr;
    }
  }
  codec->stringTable = host->allocHandle(kStringTableBytes);
  if (codec->stringTable == nullptr) {
    CodecDestroy(host, record);
    return nullptr;
  }
  return record;
}

void CodecDestroy(HostBlock* host, Handle handle) {
  if (handle == nullptr) return;
  LzwCodec* codec = Deref<LzwCodec>(handle);
  Handle hash = codec->hashTable;
  Handle strings = codec->stringTable;
  if (hash != nullptr) host->freeHandle(hash);
  if (strings != nullptr) host->freeHandle(strings);
  host->freeHandle(handle);
}

void CodecReset(LzwCodec* codec, int rootBits) {
  // With rootBits 8, codes start 9 bits wide, 256 clears, 257 ends and 258 is the first free code.
  codec->rootBits = static_cast<uint16_t>(rootBits);
  codec->codeWidth = static_cast<uint16_t>(rootBits + 1);
  codec->clearCode = static_cast<uint16_t>(1u << rootBits);
  codec->endCode = static_cast<uint16_t>(codec->clearCode + 1);
  // No previous string, so the decoder's next code adds no entry.
  codec->prevCode = -1;
  codec->nextCode = static_cast<uint16_t>(codec->clearCode + 2);
  // A decoder stops here: its string table handle holds an LzwDecoderTable, whose tail links the
  // LzwEntry writes below would overwrite.
  if (codec->hashTable == nullptr) return;
  LzwEntry* table = Deref<LzwEntry>(codec->stringTable);
  for (int k = 0; k < codec->nextCode; ++k) {
    table[k].prefix = -1;
    table[k].suffix = static_cast<int16_t>(k);
  }
  std::memset(*codec->hashTable, 0, kHashTableBytes);
}

}  // namespace zerov
