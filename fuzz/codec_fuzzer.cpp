// Any bytes as the code stream of one image, at a minimum code size of 0..11
// (the first byte), read through the codec's own code reader from a file.
//
// Three decodes of the same stream must agree pixel for pixel and end in the
// same state: DecoderReadPixels in calls of 1 to 130 pixels in turn, in
// calls of the size the input picks, and the tests' reference decoder
// (whenever every read of the file was whole).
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
#include "fuzz_host.h"
#include "lzw/lzw.h"
#include "state/plugin_state.h"
#include "support/lzw_reference.h"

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
  off_t position() const { return ::lseek(file->ref(), 0, SEEK_CUR); }

  HostBlock host{};
  std::unique_ptr<driver::FileRef> file;
  Handle stateHandle = nullptr;
};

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

// `count` pixels in calls of `chunk`, or with `chunk` 0 in calls of 1, 2,
// ... 130 pixels in turn, each checked for writing past its end.
std::vector<uint8_t> ReadInCalls(Decoder& decoder, size_t count, size_t chunk) {
  std::vector<uint8_t> pixels(count + 16);
  for (size_t done = 0, size = 1; done < count; size = size % 130 + 1) {
    const size_t wanted = chunk != 0 ? chunk : size;
    const size_t n = count - done < wanted ? count - done : wanted;
    std::memset(pixels.data() + done + n, 0xEE, 16);
    DecoderReadPixels(decoder.codec(), pixels.data() + done, static_cast<int32_t>(n));
    for (size_t g = 0; g < 16; ++g) fuzz::Require(pixels[done + n + g] == 0xEE, "a call wrote past its end");
    done += n;
  }
  pixels.resize(count);
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int rootBits = data[0] % 12;
  const bool wrap = (data[1] & 1) != 0;
  static const int32_t kChunks[8] = {1, 2, 3, 7, 64, 255, 4096, 1 << 20};
  const size_t chunk = static_cast<size_t>(kChunks[(data[1] >> 1) & 7]);
  const size_t count = 1 + ((data[2] | data[3] << 8) & 0xFFFF);
  const std::vector<uint8_t> stream =
      wrap ? WrapInSubBlocks(data + 4, size - 4, 1 + (data[1] >> 4) * 17)
           : std::vector<uint8_t>(data + 4, data + size);

  {
    // The input's calls against calls of every size in turn.
    Decoder one(stream, rootBits), many(stream, rootBits);
    const std::vector<uint8_t> single = ReadInCalls(one, count, 0);
    const std::vector<uint8_t> bulk = ReadInCalls(many, count, chunk);
    fuzz::Require(single == bulk, "pixels differ between call patterns");
    LzwCodec* a = one.codec();
    LzwCodec* b = many.codec();
    fuzz::Require(DecoderStatus(a) == DecoderStatus(b), "decoder status differs");
    fuzz::Require(one.state()->result == many.state()->result, "reader result differs");
    fuzz::Require(one.position() == many.position(), "decoders read different amounts");
    if (std::getenv("ZEROV_FUZZ_VERBOSE") != nullptr) {
      std::fprintf(stderr, "single: next %d width %d prev %d pending %d/%d stopped %d\n", a->nextCode,
                   a->codeWidth, a->prevCode, a->pendingCode, a->pendingDone, a->stopped);
      std::fprintf(stderr, "bulk:   next %d width %d prev %d pending %d/%d stopped %d\n", b->nextCode,
                   b->codeWidth, b->prevCode, b->pendingCode, b->pendingDone, b->stopped);
    }
    fuzz::Require(a->nextCode == b->nextCode && a->codeWidth == b->codeWidth && a->prevCode == b->prevCode &&
                      a->pendingCode == b->pendingCode && a->stopped == b->stopped,
                  "codec state differs between call patterns");
    fuzz::Require(a->pendingCode < 0 || a->pendingDone == b->pendingDone,
                  "pending string differs between call patterns");
    fuzz::Require(a->codeWidth >= rootBits + 1 && a->codeWidth <= kLzwMaxCodeWidth, "code width out of range");
    fuzz::Require(a->nextCode <= kLzwTableSize, "next code beyond the table");
    // The decoder's lengths say which codes name a string: every code below
    // nextCode but the clear and end codes, none from it up.
    for (int k = 0; k < kLzwTableSize; ++k) {
      const bool known = k < a->nextCode && k != a->clearCode && k != a->endCode;
      fuzz::Require((a->stringLength[k] != 0) == known && (b->stringLength[k] != 0) == known,
                    "string lengths do not follow the table");
      fuzz::Require(!known || (a->stringLength[k] == b->stringLength[k] && a->shortString[k] == b->shortString[k]),
                    "string caches differ between call patterns");
    }
    // The reference decoder takes a sub-block cut short by the end of the
    // file as the bytes that are there, the codec as its length: they agree
    // whenever every read was whole.
    if (one.state()->result == 0) {
      const test::ReferenceDecode ref = test::DecodeByRule(stream, rootBits, count);
      fuzz::Require(ref.pixels == single, "pixels differ from the reference decoder");
      fuzz::Require(ref.status == DecoderStatus(a), "status differs from the reference decoder");
      fuzz::Require(static_cast<off_t>(ref.bytesTaken) == one.position(),
                    "bytes read differ from the reference decoder");
      fuzz::Require(ref.nextCode == a->nextCode && ref.codeWidth == a->codeWidth,
                    "counters differ from the reference decoder");
    }
    fuzz::Require(!wrap || one.state()->result == 0, "a well-formed stream failed a read");
  }
  fuzz::Require(gLiveHandles == 0, "codec handles leaked");
  return 0;
}
