// What the fuzz targets share: the checks that turn a wrong outcome into an
// abort() the fuzzer can find, the document set-up they run under, and a
// small fixed fixture to fault-inject.
#pragma once

#include <cstdint>
#include <vector>

#include "driver.h"
#include "test_host.h"

namespace zerov::fuzz {

// Prints `what` and aborts unless `ok`.
void Require(bool ok, const char* what);

// Result codes a read or save may end with: the module's own codes, and the
// -108 our buffer allocator answers with.
bool IsDocumentedResult(int16_t result);

// Aborts when the module still holds a handle or buffer.
void RequireNothingHeld(const driver::Document& doc, const char* when);

// Options every target's documents run with: blocks moved between calls
// (stale inner addresses show up as poisoned bytes) and a memory cap well
// below what a hostile file could otherwise ask for.
testhost::DocumentOptions HostileOptions();

// A small file with a backdrop, a comment, a progressive image on the global
// table and an interlaced 7-row image with a local table: RGB delivery.
const std::vector<uint8_t>& MultiImageFixture();

// The canvas sizes the read targets let through (ReadOptions.maxPixels).
constexpr int64_t kMaxFuzzPixels = int64_t{1} << 22;

}  // namespace zerov::fuzz
