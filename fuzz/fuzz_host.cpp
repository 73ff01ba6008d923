/*
 * Checks here either print to stderr and abort, or, like IsDocumentedResult, only classify and
 * leave the abort to the caller. The options and fixture take no fuzz input, so they stay the same
 * from run to run.
 */
#include "fuzz_host.h"

#include <cstdio>
#include <cstdlib>

#include "host/results.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::fuzz {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "zerov fuzz: %s\n", what);
  std::abort();
}

bool IsDocumentedResult(int16_t result) {
  switch (result) {
    case RESULT_OK:
    case RESULT_CANCELLED:
    case ERR_BAD_CODE:
    case ERR_READ:
    case ERR_WRITE:
    case ERR_SEEK:
    case ERR_NO_MEMORY:
    case ERR_UNSUPPORTED:
    case ERR_BAD_GIF:
      return true;
    // Codes a target injects itself are not listed; host_fuzzer's Accepted admits those
    // separately.
    default:
      return false;
  }
}

void RequireNothingHeld(const driver::Document& doc, const char* when) {
  const std::vector<driver::HeldBlock> held = doc.Held();
  if (held.empty()) return;
  for (const driver::HeldBlock& block : held) {
    std::fprintf(stderr, "zerov fuzz: %s: still held: %s of %lld bytes (allocation %d)\n", when,
                 block.kind == driver::HeldBlock::Kind::kHandle ? "handle" : "buffer",
                 static_cast<long long>(block.size), block.serial);
  }
  // Aborting only after the loop lets one report list every leaked block.
  std::abort();
}

testhost::DocumentOptions HostileOptions() {
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  // 64 << 20 is 67,108,864 bytes.
  options.memory.memoryCap = int64_t{64} << 20;
  return options;
}

const std::vector<uint8_t>& MultiImageFixture() {
  // Built once, on the first call; the static keeps the returned reference valid for later inputs.
  static const std::vector<uint8_t> bytes = [] {
    using namespace zerov::test;
    const ImageSpec first = ImageAt(2, 1, 12, 9).Striped(8, 5, 7).WithSubBlocks(17);
    const ImageSpec second = ImageAt(10, 8, 13, 7).Striped(16, 3, 5).Interlaced().WithLocal(GradientTable(16, 9));
    return BuildGif(ScreenOf(24, 16, 8, 5, 3), {{first, "fixture", {}}, {second, {}, 5}});
  }();
  return bytes;
}

}  // namespace zerov::fuzz
