// Any bytes as a GIF file, opened the way a host opens one: prepare, begin,
// continue until the band ends, end, with every block moving between calls.
// A second read then runs on the same document, reusing the info block the
// first left, over the same bytes rotated: the search then walks a file the
// inventory never saw, which a host handing back a stale block can cause.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "fuzz_host.h"
#include "test_host.h"

namespace {

using namespace zerov;

void ReadOnce(driver::Document& doc, const std::vector<uint8_t>& bytes, bool salvage) {
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  fuzz::Require(file != nullptr, "no anonymous file");
  driver::ReadOptions options;
  options.maxPixels = fuzz::kMaxFuzzPixels;
  options.salvage = salvage;
  const driver::ReadOutcome outcome = driver::ReadGif(doc, *file, options);
  fuzz::Require(fuzz::IsDocumentedResult(outcome.result), "read ended with an undocumented result");
  // A read the host made again with its own info block also ends quietly
  // where the file does.
  for (int16_t damage : outcome.damage) {
    const bool endOfFile = outcome.rebuiltInfo && (damage == ERR_READ || damage == ERR_SEEK);
    fuzz::Require(damage == ERR_BAD_GIF || damage == ERR_BAD_CODE || endOfFile,
                  "salvaged an unexpected result");
  }
  fuzz::Require(outcome.rowsRecovered <= outcome.rowsDeclared, "recovered more rows than declared");
  fuzz::RequireNothingHeld(doc, "after the read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  // The length picks the host: one that stops at the first failure, or one
  // that salvages what follows bad image data (parity); with or without RGB.
  const bool salvage = (size & 1) != 0;
  testhost::DocumentOptions options = fuzz::HostileOptions();
  // Now and then a host that cannot take RGB images.
  if ((size / 2) % 4 == 3) options.acceptedModes = 0x07;
  testhost::Document doc(&ENTRYPOINT1, options);
  ReadOnce(doc, bytes, salvage);
  if (size >= 16 && doc.block().docInfoHandle != nullptr) {
    std::vector<uint8_t> rotated(bytes.begin() + size / 2, bytes.end());
    rotated.insert(rotated.end(), bytes.begin(), bytes.begin() + size / 2);
    ReadOnce(doc, rotated, !salvage);
  }
  return 0;
}
