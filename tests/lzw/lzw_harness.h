// A minimal host for driving the codec directly: a state block reached
// through a handle, malloc-backed handle services that count what is live and
// can refuse the n-th allocation, and a scratch file behind host.fileRef.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "host/host.h"
#include "lzw/lzw.h"
#include "state/plugin_state.h"
#include "support/lzw_reference.h"

namespace zerov::lzwtest {

// Handle services over malloc. Only one instance may be alive at a time: the
// host calls carry no context.
class TestAllocator {
 public:
  TestAllocator();
  ~TestAllocator();
  void FailAllocation(int ordinal) { failAt_ = ordinal; }  // 1-based; 0 never
  int allocations() const { return allocations_; }
  size_t live() const { return live_.size(); }
  const std::vector<int32_t>& sizes() const { return sizes_; }
  // Copies every live block to a new address (the host may do this between calls).
  void MoveAll();

  static Handle ZV_CDECL Alloc(int32_t size);
  static void ZV_CDECL Free(Handle handle);

 private:
  int failAt_ = 0;
  int allocations_ = 0;
  std::set<Handle> live_;
  std::vector<int32_t> sizes_;
};

// A temporary file opened for reading and writing, positioned at its start.
class ScratchFile {
 public:
  explicit ScratchFile(const std::vector<uint8_t>& contents = {});
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int32_t ref() const { return ref_; }
  // The whole file; leaves the position at its end.
  std::vector<uint8_t> Contents() const;
  int32_t Position() const;

 private:
  int32_t ref_ = -1;
  std::vector<char> path_;
};

// State block in a handle, host block, allocator and file, wired together.
struct TestHost {
  explicit TestHost(const std::vector<uint8_t>& fileContents = {});
  ~TestHost();
  PluginState* state() { return StateOf(stateHandle); }
  LzwCodec* codec() { return Deref<LzwCodec>(state()->codec); }
  // Creates the codec into state.codec; asserts success.
  LzwCodec* CreateCodec(bool forDecoding);
  // The decoder started on its own code reader over the file, as the read
  // starts it at each image descriptor.
  void StartReader(int rootBits);
  // The encoder started on its own code writer over the file, as
  // write-begin starts it.
  void StartWriter(int rootBits);
  // The codec's own code writer alone, empty, over the file (no encoder).
  void StartCodeWriter();

  TestAllocator allocator;
  ScratchFile file;
  HostBlock host{};
  Handle stateHandle = nullptr;
};

// One code as the codec hands it over or asks for it.
struct CodeAtWidth {
  int code;
  int width;
  bool operator==(const CodeAtWidth& o) const { return code == o.code && width == o.width; }
};

// Test images: indices below 2^bits.
std::vector<uint8_t> NoiseImage(int width, int height, int bits, uint32_t seed);
// A smooth two-dimensional ramp with a little noise, as quantised photographs look.
std::vector<uint8_t> PhotoLikeImage(int width, int height, int bits, uint32_t seed);
// Long runs of two colours with random lengths.
std::vector<uint8_t> RunsImage(int width, int height, uint32_t seed);

// Encodes `pixels` with our encoder over its code writer into a file, in
// calls of `chunk` pixels (each followed by a call of one pixel when
// `mixed`), every handle moved between calls (for calls of under 64 pixels
// only every 61st time); returns the sub-blocks (without the terminator).
std::vector<uint8_t> EncodeToSubBlocks(const std::vector<uint8_t>& pixels, int rootBits, int chunk,
                                       bool mixed = false);
// Decodes `count` pixels from sub-blocks with our decoder over its code
// reader, in calls of `chunk` pixels (each followed by a call of one pixel
// when `mixed`), every handle moved between calls (for calls of under 64
// pixels only every 61st time, which keeps the copying affordable).
struct DecodeOutcome {
  std::vector<uint8_t> pixels;
  int16_t status = 0;  // LzwStatus
  int16_t result = 0;  // of the file reads
  int32_t bytesRead = 0;  // file position at the end
  int nextCode = 0;
  int codeWidth = 0;
  int prevCode = -1;
};
DecodeOutcome DecodeSubBlocks(const std::vector<uint8_t>& subBlocks, int rootBits, size_t count, int chunk,
                              bool mixed = false);
// The same outcome is the reference decoder's for the same sub-blocks:
// pixels, status, the bytes taken and the counters afterwards (the
// previous code too).
void ExpectSameAsReference(const DecodeOutcome& out, const test::ReferenceDecode& reference);

// A whole GIF around one image's code stream: screen and image the same
// size, a grey table of 2^bits entries, the sub-blocks, terminator, trailer.
std::vector<uint8_t> WrapInGif(int width, int height, int bits, int rootBits,
                               const std::vector<uint8_t>& subBlocks);

}  // namespace zerov::lzwtest
