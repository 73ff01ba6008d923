/*
 * Backs the LZW tests with a working host: movable handles over malloc, a state block and a
 * temporary file, on which the encoder or decoder runs in calls of chosen sizes. A TestHost wires
 * these together, then a codec is created and started before pixels pass through it. Input
 * sub-blocks are put in the file up front and encoded ones are read back from it at the end. The
 * seeded image makers and the GIF wrapper are plain functions that need no host.
 */
#include "lzw_harness.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zerov::lzwtest {

namespace {

// Set by the constructor and cleared by the destructor; Alloc and Free reach their counters
// through it, so an allocator must exist before either is called.
TestAllocator* g_allocator = nullptr;

// What a Handle really points to. The block pointer must stay the first member, because
// dereferencing a handle reads it; the size is kept for MoveAll to copy by.
struct HandleBox {
  void* block;
  int32_t size;
};

}  // namespace

TestAllocator::TestAllocator() { g_allocator = this; }

TestAllocator::~TestAllocator() {
  for (Handle h : live_) {
    std::free(*h);
    delete reinterpret_cast<HandleBox*>(h);
  }
  g_allocator = nullptr;
}

// Refused calls count towards the ordinal too, but leave no trace in live_ or sizes_. The count is
// at least 1 when compared, so a failAt_ of 0 never matches.
Handle TestAllocator::Alloc(int32_t size) {
  TestAllocator* self = g_allocator;
  ++self->allocations_;
  if (self->allocations_ == self->failAt_) return nullptr;
  // Filled with a pattern, not zeros: the code must not rely on fresh memory.
  void* block = std::malloc(static_cast<size_t>(size));
  std::memset(block, 0xA5, static_cast<size_t>(size));
  auto* box = new HandleBox{block, size};
  Handle h = reinterpret_cast<Handle>(box);
  self->live_.insert(h);
  self->sizes_.push_back(size);
  return h;
}

void TestAllocator::Free(Handle handle) {
  TestAllocator* self = g_allocator;
  // A failed ASSERT returns from the function, so an unknown handle is reported and never reaches
  // free.
  ASSERT_EQ(self->live_.count(handle), 1u) << "freeing a handle that is not live";
  self->live_.erase(handle);
  auto* box = reinterpret_cast<HandleBox*>(handle);
  std::free(box->block);
  delete box;
}

// Handles keep their value and only the block pointer inside changes, so any raw pointer taken
// from a handle is stale afterwards. The old block is overwritten before it is freed, which makes
// use of such a pointer likelier to show.
void TestAllocator::MoveAll() {
  for (Handle h : live_) {
    auto* box = reinterpret_cast<HandleBox*>(h);
    void* moved = std::malloc(static_cast<size_t>(box->size));
    std::memcpy(moved, box->block, static_cast<size_t>(box->size));
    std::memset(box->block, 0x5A, static_cast<size_t>(box->size));
    std::free(box->block);
    box->block = moved;
  }
}

ScratchFile::ScratchFile(const std::vector<uint8_t>& contents) {
#if defined(_WIN32)
  char dir[MAX_PATH];
  path_.resize(MAX_PATH);
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "zlz", 0, path_.data());
  ref_ = static_cast<int32_t>(_lcreat(path_.data(), 0));
#else
  const char pattern[] = "/tmp/zerov-lzw-XXXXXX";
  // The copy includes the terminating zero, and must be writable because mkstemp replaces the X
  // characters in place.
  path_.assign(pattern, pattern + sizeof pattern);
  ref_ = mkstemp(path_.data());
  // The name goes at once, but the open descriptor keeps the file alive until close. On Windows
  // the destructor deletes it after closing.
  unlink(path_.data());
#endif
  if (ref_ < 0) ADD_FAILURE() << "cannot create a scratch file";
  if (!contents.empty()) {
    PlatformWrite(ref_, contents.data(), static_cast<int32_t>(contents.size()));
    PlatformSeek(ref_, 0, SEEK_FROM_START);
  }
}

ScratchFile::~ScratchFile() {
#if defined(_WIN32)
  _lclose(static_cast<HFILE>(ref_));
  DeleteFileA(path_.data());
#else
  close(ref_);
#endif
}

std::vector<uint8_t> ScratchFile::Contents() const {
  std::vector<uint8_t> bytes;
  PlatformSeek(ref_, 0, SEEK_FROM_START);
  uint8_t chunk[4096];
  for (;;) {
    const int32_t n = PlatformRead(ref_, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

int32_t ScratchFile::Position() const { return PlatformSeek(ref_, 0, SEEK_FROM_CURRENT); }

// The state block takes allocation number 1, so later allocations count from 2. It has to be
// zeroed because Alloc fills it with a pattern, and the destructor tests the codec field for null.
TestHost::TestHost(const std::vector<uint8_t>& fileContents) : file(fileContents) {
  host.allocHandle = &TestAllocator::Alloc;
  host.freeHandle = &TestAllocator::Free;
  host.fileRef = file.ref();
  stateHandle = TestAllocator::Alloc(sizeof(PluginState));
  std::memset(*stateHandle, 0, sizeof(PluginState));
  state()->host = &host;
  state()->selfHandle = stateHandle;
  state()->file = file.ref();
}

// The codec goes first, since its handle is stored in the state block. The allocator member is
// still alive while this body runs.
TestHost::~TestHost() {
  if (state()->codec != nullptr) CodecDestroy(&host, state()->codec);
  TestAllocator::Free(stateHandle);
}

LzwCodec* TestHost::CreateCodec(bool forDecoding) {
  state()->codec = CodecCreate(&host, forDecoding);
  EXPECT_NE(state()->codec, nullptr);
  return codec();
}

void TestHost::StartReader(int rootBits) { DecoderStart(codec(), rootBits, stateHandle); }

void TestHost::StartWriter(int rootBits) { EncoderStart(codec(), rootBits, stateHandle); }

void TestHost::StartCodeWriter() {
  codec()->userData = stateHandle;
  StartWriting(&codec()->writer);
}

std::vector<uint8_t> NoiseImage(int width, int height, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (auto& p : pixels) p = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return pixels;
}

std::vector<uint8_t> PhotoLikeImage(int width, int height, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  const int levels = 1 << bits;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The ramp runs from 0 to just under 1. With 2 bits there are 4 levels, so 0.5 gives 2 and
      // the noise makes it 1, 2 or 3; at the corners -1 and 4 can arise, hence the clamp.
      const double ramp = (static_cast<double>(x) / width * 0.6 + static_cast<double>(y) / height * 0.4);
      int v = static_cast<int>(ramp * levels) + static_cast<int>(rng() % 3) - 1;
      v = v < 0 ? 0 : (v >= levels ? levels - 1 : v);
      pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v);
    }
  }
  return pixels;
}

std::vector<uint8_t> RunsImage(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  uint8_t colour = 0;
  for (size_t i = 0; i < pixels.size();) {
    size_t run = 1 + rng() % 2000;
    for (; run > 0 && i < pixels.size(); --run) pixels[i++] = colour;
    colour ^= 1;
  }
  return pixels;
}

std::vector<uint8_t> EncodeToSubBlocks(const std::vector<uint8_t>& pixels, int rootBits, int chunk,
                                       bool mixed) {
  TestHost t;
  t.CreateCodec(false);
  t.StartWriter(rootBits);
  // As 61 is odd, the moves in a mixed run fall after both kinds of call.
  const int moveEvery = chunk < 64 ? 61 : 1;
  int calls = 0;
  bool single = false;
  // Mixed runs begin with a full chunk: 200 pixels in chunks of 64 go as 64, 1, 64, 1, 64, 1, 5.
  for (size_t i = 0; i < pixels.size(); single = mixed && !single) {
    const size_t n = single ? 1 : std::min(pixels.size() - i, static_cast<size_t>(chunk));
    // The codec is looked up afresh for each call, because MoveAll may have moved it.
    EncoderPutPixels(t.codec(), pixels.data() + i, static_cast<int32_t>(n));
    i += n;
    if (++calls % moveEvery == 0) t.allocator.MoveAll();  // as between two host calls
  }
  EXPECT_EQ(EncoderFinish(t.codec()), 0);
  FlushPackedCodes(t.codec());
  EXPECT_EQ(t.state()->result, 0);
  return t.file.Contents();
}

DecodeOutcome DecodeSubBlocks(const std::vector<uint8_t>& subBlocks, int rootBits, size_t count, int chunk,
                              bool mixed) {
  TestHost t(subBlocks);
  t.CreateCodec(true);
  t.StartReader(rootBits);
  DecodeOutcome out;
  out.pixels.resize(count);
  const int moveEvery = chunk < 64 ? 61 : 1;
  int calls = 0;
  bool single = false;
  for (size_t i = 0; i < count; single = mixed && !single) {
    const size_t n = single ? 1 : std::min(count - i, static_cast<size_t>(chunk));
    DecoderReadPixels(t.codec(), out.pixels.data() + i, static_cast<int32_t>(n));
    i += n;
    if (++calls % moveEvery == 0) t.allocator.MoveAll();
  }
  out.status = DecoderStatus(t.codec());
  out.result = t.state()->result;
  // The file holds nothing but the sub-blocks, so the position equals the bytes consumed, length
  // bytes included.
  out.bytesRead = t.file.Position();
  out.nextCode = t.codec()->nextCode;
  out.codeWidth = t.codec()->codeWidth;
  out.prevCode = t.codec()->prevCode;
  return out;
}

void ExpectSameAsReference(const DecodeOutcome& out, const test::ReferenceDecode& reference) {
  EXPECT_TRUE(out.pixels == reference.pixels);
  EXPECT_EQ(out.status, reference.status);
  EXPECT_EQ(out.bytesRead, static_cast<int32_t>(reference.bytesTaken));
  EXPECT_EQ(out.nextCode, reference.nextCode);
  EXPECT_EQ(out.codeWidth, reference.codeWidth);
  EXPECT_EQ(out.prevCode, reference.prevCode);
}

std::vector<uint8_t> WrapInGif(int width, int height, int bits, int rootBits,
                               const std::vector<uint8_t>& subBlocks) {
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  // GIF words are low byte first: 300 becomes 0x2C, 0x01.
  auto word = [&gif](int v) {
    gif.push_back(static_cast<uint8_t>(v));
    gif.push_back(static_cast<uint8_t>(v >> 8));
  };
  word(width);
  word(height);
  // The size fields hold the bit count less one: 2 bits give 0x91, a table of 4 entries.
  gif.push_back(static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1)));  // global table of 2^bits
  gif.push_back(0);
  gif.push_back(0);
  const int entries = 1 << bits;
  for (int i = 0; i < entries; ++i) {
    // Spreads the greys over the full range, 0, 85, 170, 255 for 2 bits. bits must be at least 1,
    // or the divisor is zero.
    const auto grey = static_cast<uint8_t>(i * 255 / (entries - 1));
    gif.insert(gif.end(), {grey, grey, grey});
  }
  gif.push_back(0x2C);
  word(0);
  word(0);
  word(width);
  word(height);
  gif.push_back(0);  // no local table, not interlaced
  gif.push_back(static_cast<uint8_t>(rootBits));
  gif.insert(gif.end(), subBlocks.begin(), subBlocks.end());
  gif.push_back(0x00);
  gif.push_back(0x3B);
  return gif;
}

}  // namespace zerov::lzwtest
