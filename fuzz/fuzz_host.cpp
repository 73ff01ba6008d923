/*
 * Turns a failed expectation into a line on stderr and an abort(), so the fuzzer records the input
 * as a crash. The leak check belongs after a finished read or save, or after the end selectors,
 * since blocks may rightly be held until then. The fixture is one fixed GIF that faulty runs are
 * compared over.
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
    default:
      return false;
  }
}

void RequireNothingHeld(const driver::Document& doc, const char* when) {
  const std::vector<driver::HeldBlock> held = doc.Held();
  if (held.empty()) return;
  // Lists each held block before aborting, so one crash report shows them all.
  for (const driver::HeldBlock& block : held) {
    std::fprintf(stderr, "zerov fuzz: %s: still held: %s of %lld bytes (allocation %d)\n", when,
                 block.kind == driver::HeldBlock::Kind::kHandle ? "handle" : "buffer",
                 static_cast<long long>(block.size), block.serial);
  }
  std::abort();
}

testhost::DocumentOptions HostileOptions() {
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  // 64 shifted left by 20 is 67108864 bytes, 64 MiB.
  options.memory.memoryCap = int64_t{64} << 20;
  return options;
}

const std::vector<uint8_t>& MultiImageFixture() {
  // Built on the first call and kept until exit, so callers may hold the reference.
  static const std::vector<uint8_t> bytes = [] {
    using namespace zerov::test;
    ScreenSpec screen;
    screen.width = 24;
    screen.height = 16;
    screen.globalTable = GradientTable(8, 3);
    screen.backgroundIndex = 5;
    ImageSpec first;
    first.left = 2;
    first.top = 1;
    first.width = 12;
    first.height = 9;
    for (int i = 0; i < 12 * 9; ++i) first.pixels.push_back(static_cast<uint8_t>((i * 5 + i / 7) % 8));
    first.subBlockSize = 17;
    // Covers columns 10 to 22 and rows 8 to 14, overlapping the first image at columns 10 to 13,
    // rows 8 and 9.
    ImageSpec second;
    second.left = 10;
    second.top = 8;
    second.width = 13;
    second.height = 7;
    second.interlaced = true;
    second.localTable = GradientTable(16, 9);
    for (int i = 0; i < 13 * 7; ++i) second.pixels.push_back(static_cast<uint8_t>((i * 3 + i / 5) % 16));
    GifBuilder gif;
    gif.Header().Screen(screen).Comment("fixture").Image(first).GraphicControl(0, 5, 0);
    gif.Image(second).Trailer();
    return gif.bytes();
  }();
  return bytes;
}

}  // namespace zerov::fuzz
