// Any bytes as the code stream of one image, at a minimum code size of 0..11
// (the first byte), read through the codec's own code reader from a file.
//
// Three decodes of the same stream must agree pixel for pixel and end in the
// same state: one DecoderNextPixel per pixel, the bulk DecoderReadPixels in
// chunks the input picks, and (when the input is wrapped into well-formed
// sub-blocks) a plain reference decoder written here from the GIF rules.
//
// Input: byte 0 minimum code size; byte 1 layout (bit 0: wrap the rest into
// sub-blocks of the size in bits 4..7, else the rest is the sub-block stream
// as it stands; bits 1..3: bulk chunk size); bytes 2..3 the pixel count.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver.h"
#include "entry/plugin_state.h"
#include "fuzz_host.h"
#include "lzw/lzw.h"

namespace {

using namespace zerov;

// Handle services over malloc for a codec outside any host call. New blocks
// are filled with a pattern: the decoder must not rely on zeroed memory.
int gLiveHandles = 0;

Handle ZV_CDECL AllocFilled(int32_t size) {
  void** handle = static_cast<void**>(std::malloc(sizeof(void*)));
  *handle = std::malloc(static_cast<size_t>(size));
  std::memset(*handle, 0xA5, static_cast<size_t>(size));
  ++gLiveHandles;
  return handle;
}

void ZV_CDECL FreeFilled(Handle handle) {
  std::free(*handle);
  std::free(handle);
  --gLiveHandles;
}

// One decoder over its own file: state block in a handle, codec created the
// way read-begin creates it, started on its own code reader as at an image
// descriptor.
struct Decoder {
  Decoder(const std::vector<uint8_t>& stream, int rootBits) {
    file = driver::FileRef::FromBytes(stream.data(), stream.size());
    fuzz::Require(file != nullptr, "no anonymous file");
    host.fileRef = file->ref();
    host.allocHandle = &AllocFilled;
    host.freeHandle = &FreeFilled;
    stateHandle = AllocFilled(sizeof(PluginState));
    PluginState* s = state();
    std::memset(s, 0, sizeof(PluginState));
    s->host = &host;
    s->selfHandle = stateHandle;
    s->file = host.fileRef;
    s->codec = CodecCreate(&host, true);
    fuzz::Require(s->codec != nullptr, "codec not created");
    DecoderStart(codec(), rootBits, stateHandle);
  }
  ~Decoder() {
    CodecDestroy(&host, state()->codec);
    FreeFilled(stateHandle);
  }
  PluginState* state() { return StateOf(stateHandle); }
  LzwCodec* codec() { return Deref<LzwCodec>(state()->codec); }
  LzwEntry* table() { return Deref<LzwEntry>(codec()->stringTable); }
  off_t position() const { return ::lseek(file->ref(), 0, SEEK_CUR); }

  HostBlock host{};
  std::unique_ptr<driver::FileRef> file;
  Handle stateHandle = nullptr;
};

// The GIF decoding rules, plainly: a bit reader that takes sub-blocks until
// the code is whole or a zero length ends the data, a string table walked
// per string, one bit more once the next free code has reached 2^width.
struct Reference {
  std::vector<uint8_t> pixels;
  bool badCode = false;
  bool ranOut = false;
};

Reference DecodeReference(const std::vector<uint8_t>& stream, int rootBits, size_t count) {
  Reference out;
  size_t pos = 0;
  std::vector<uint8_t> bytes;  // data of the sub-blocks read so far
  size_t bitPos = 0;
  bool over = false;
  auto readCode = [&](int width) -> int {
    while (bytes.size() * 8 - bitPos < size_t(width)) {
      const int n = pos < stream.size() ? stream[pos++] : 0;
      if (n == 0) return -1;
      for (int i = 0; i < n && pos < stream.size(); ++i) bytes.push_back(stream[pos++]);
    }
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos) code |= ((bytes[bitPos / 8] >> (bitPos % 8)) & 1) << i;
    return code;
  };
  const int clear = 1 << rootBits, end = clear + 1;
  std::vector<int> prefix(4096, -1), suffix(4096, 0);
  for (int k = 0; k < clear; ++k) suffix[k] = k;
  int width = rootBits + 1, next = clear + 2, prev = -1;
  std::vector<uint8_t> string;
  while (out.pixels.size() < count && !over) {
    int code = readCode(width);
    while (code == clear) {
      width = rootBits + 1;
      next = clear + 2;
      prev = -1;
      code = readCode(width);
    }
    if (code < 0) {
      out.ranOut = true;
      break;
    }
    if (code == end) break;
    if (code > next || (code == next && prev < 0)) {
      out.badCode = true;
      break;
    }
    const int base = code == next ? prev : code;
    int first = base;
    while (prefix[first] >= 0) first = prefix[first];
    if (next < 4096 && prev >= 0) {
      prefix[next] = prev;
      suffix[next] = suffix[first];
      ++next;
    }
    if (next >= (1 << width) && width < 12) ++width;
    string.clear();
    for (int k = code; k >= 0; k = prefix[k]) string.push_back(static_cast<uint8_t>(suffix[k]));
    for (size_t i = string.size(); i-- > 0 && out.pixels.size() < count;) out.pixels.push_back(string[i]);
    // A string cut off by `count` would be resumed by the module; the
    // reference compares only the pixels asked for.
    prev = code;
  }
  out.pixels.resize(count, 0);
  return out;
}

std::vector<uint8_t> WrapInSubBlocks(const uint8_t* data, size_t size, size_t blockSize) {
  std::vector<uint8_t> stream;
  for (size_t at = 0; at < size; at += blockSize) {
    const size_t n = size - at < blockSize ? size - at : blockSize;
    stream.push_back(static_cast<uint8_t>(n));
    stream.insert(stream.end(), data + at, data + at + n);
  }
  stream.push_back(0);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int rootBits = data[0] % 12;
  const bool wrap = (data[1] & 1) != 0;
  static const int32_t kChunks[8] = {1, 2, 3, 7, 64, 255, 4096, 1 << 20};
  const int32_t chunk = kChunks[(data[1] >> 1) & 7];
  const size_t count = 1 + ((data[2] | data[3] << 8) & 0xFFFF);
  const std::vector<uint8_t> stream =
      wrap ? WrapInSubBlocks(data + 4, size - 4, 1 + (data[1] >> 4) * 17)
           : std::vector<uint8_t>(data + 4, data + size);

  std::vector<uint8_t> single(count), bulk(count);
  {
    Decoder one(stream, rootBits), many(stream, rootBits);
    for (size_t i = 0; i < count; ++i) single[i] = DecoderNextPixel(one.codec());
    for (size_t done = 0; done < count;) {
      const int32_t n = static_cast<int32_t>(count - done < size_t(chunk) ? count - done : chunk);
      DecoderReadPixels(many.codec(), bulk.data() + done, n);
      done += static_cast<size_t>(n);
    }
    fuzz::Require(single == bulk, "bulk and single-pixel decoding differ");
    LzwCodec* a = one.codec();
    LzwCodec* b = many.codec();
    fuzz::Require(DecoderStatus(a) == DecoderStatus(b), "decoder status differs");
    fuzz::Require(one.state()->result == many.state()->result, "reader result differs");
    fuzz::Require(one.position() == many.position(), "decoders read different amounts");
    if (std::getenv("ZEROV_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "single: next %d width %d prev %d head %d link %d\n", a->nextCode, a->codeWidth,
                   a->prevCode, a->chainHead, a->chainLink);
      std::fprintf(stderr, "bulk:   next %d width %d prev %d head %d link %d\n", b->nextCode, b->codeWidth,
                   b->prevCode, b->chainHead, b->chainLink);
    }
    fuzz::Require(a->nextCode == b->nextCode && a->codeWidth == b->codeWidth &&
                      a->prevCode == b->prevCode && a->chainHead == b->chainHead,
                  "codec state differs after bulk decoding");
    // chainLink means something only while a string is pending.
    const bool pending = a->chainHead >= 0 && a->chainHead != static_cast<int16_t>(a->endCode);
    fuzz::Require(!pending || a->chainLink == b->chainLink, "pending string differs after bulk decoding");
    fuzz::Require(a->codeWidth >= rootBits + 1 && a->codeWidth <= kLzwMaxCodeWidth, "code width out of range");
    fuzz::Require(a->nextCode <= kLzwTableSize, "next code beyond the table");
    for (int k = 0; k < a->nextCode; ++k) {
      fuzz::Require(one.table()[k].prefix == many.table()[k].prefix &&
                        one.table()[k].suffix == many.table()[k].suffix,
                    "string tables differ after bulk decoding");
    }
    // Between strings the table is the plain prefix tree again: every entry
    // past the clear and end codes extends an earlier one.
    if (!pending) {
      for (int k = a->clearCode + 2; k < a->nextCode; ++k) {
        const int16_t p = one.table()[k].prefix;
        fuzz::Require(p >= 0 && p < k && p != a->clearCode && p != a->endCode,
                      "string table links not restored");
      }
    }
    if (wrap) {
      const Reference ref = DecodeReference(stream, rootBits, count);
      fuzz::Require(ref.pixels == single, "pixels differ from the reference decoder");
      fuzz::Require(ref.badCode == (DecoderStatus(a) == LZW_BAD_CODE), "bad code not reported as the reference");
      fuzz::Require(ref.ranOut == (DecoderStatus(a) == LZW_DATA_ENDED), "data running out reported unlike the reference");
    }
  }
  fuzz::Require(gLiveHandles == 0, "codec handles leaked");
  return 0;
}
