/*
 * Drives the GIF reader from in-memory bytes and computes the canvas it should produce. StepRead
 * issues selector calls one at a time on a document whose block points at the current file, while
 * ReadWhole runs a complete read through the driver. Compose works from the image specs alone,
 * without encoding or decoding a GIF, so its result is an independent expectation.
 */
#include "read_harness.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "entry/entry.h"
#include "test_host.h"

namespace zerov::test {

namespace {
testhost::DocumentOptions WithHooks(testhost::DocumentOptions options, StepRead* self,
                                  int* cancelChecks) {
  options.progress = [self](int32_t done, int32_t total) { self->progress.emplace_back(done, total); };
  options.cancel = [self, cancelChecks]() {
    // The count rises even when cancelling is off. With cancelAfter 2, checks 0 and 1 pass and
    // every later one cancels; 0 cancels at the first check, a negative value never.
    const int check = (*cancelChecks)++;
    return self->cancelAfter >= 0 && check >= self->cancelAfter;
  };
  return options;
}
}  // namespace

StepRead::StepRead(const std::vector<uint8_t>& bytes, testhost::DocumentOptions options)
    : file_(driver::FileRef::FromBytes(bytes.data(), bytes.size())),
      doc_(&ENTRYPOINT1, WithHooks(options, this, &cancelChecks_)) {
  doc_.block().fileRef = file_->ref();
}

int16_t StepRead::PrepareAndBegin() {
  const int16_t prepared = doc_.Call(SEL_READ_PREPARE);
  if (prepared != 0) return prepared;
  return doc_.Call(SEL_READ_BEGIN);
}

std::vector<int> StepRead::BandRows() {
  std::vector<int> rows;
  // bandBottom is exclusive: top 4 and bottom 7 give rows 4, 5, 6, and equal edges give none.
  for (int r = block().bandTop; r < block().bandBottom; ++r) rows.push_back(r);
  return rows;
}

void StepRead::SwapFile(const std::vector<uint8_t>& bytes) {
  file_ = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  // The block still carries the previous file's ref, so it must be set again after file_ is
  // replaced.
  doc_.block().fileRef = file_->ref();
}

WholeRead ReadWhole(const std::vector<uint8_t>& bytes, bool relocate, int16_t acceptedModes,
                    driver::ReadOptions readOptions) {
  WholeRead run;
  testhost::DocumentOptions options;
  options.memory.relocate = relocate;
  options.acceptedModes = acceptedModes;
  options.progress = [&run](int32_t done, int32_t total) { run.progress.emplace_back(done, total); };
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  testhost::Document doc(&ENTRYPOINT1, options);
  run.outcome = driver::ReadGif(doc, *file, readOptions);
  // Taken while the document is still alive, so it shows what the read itself left behind.
  run.held = doc.Held();
  return run;
}

ExpectedCanvas Compose(const ScreenSpec& screen, const std::vector<ImageSpec>& images) {
  ExpectedCanvas out;
  int width = screen.width, height = screen.height;
  bool backdrop = false;
  int localTables = 0;
  for (const ImageSpec& image : images) {
    int left = image.left, top = image.top;
    // An image that overruns the width counts as starting at 0, and the canvas widens only to the
    // image's own width: on a 100 wide screen, 50 at left 60 keeps 100, while 120 gives 120.
    if (left + image.width > width) {
      left = 0;
      width = std::max<int>(width, image.width);
    }
    if (top + image.height > height) {
      top = 0;
      height = std::max<int>(height, image.height);
    }
    if (left != 0 || top != 0 || width > image.width || height > image.height) backdrop = true;
    if (!image.localTable.empty()) ++localTables;
  }
  const bool hasGlobal = !screen.globalTable.empty();
  // One palette can serve an indexed canvas only if a single table is in play, so a lone local
  // table without a global one stays indexed.
  out.rgb = localTables > 1 || (localTables == 1 && hasGlobal);
  out.width = width;
  out.height = height;
  const int channels = out.rgb ? 3 : 1;
  out.pixels.assign(static_cast<size_t>(width) * height * channels, 0);

  uint8_t palette[3][256] = {};
  auto load = [&palette](const ColorTable& table) {
    std::memset(palette, 0, sizeof palette);
    for (size_t i = 0; i < table.size(); ++i) {
      palette[0][i] = table[i].r;
      palette[1][i] = table[i].g;
      palette[2][i] = table[i].b;
    }
  };
  if (hasGlobal) load(screen.globalTable);
  // RGB output resolves the index through the palette loaded at that moment, so each table must be
  // loaded before its pixels are put.
  auto put = [&](int x, int y, uint8_t index) {
    const size_t at = static_cast<size_t>(y) * width + x;
    if (out.rgb) {
      for (int c = 0; c < 3; ++c) out.pixels[at * 3 + c] = palette[c][index];
    } else {
      out.pixels[at] = index;
    }
  };
  if (backdrop) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) put(x, y, screen.backgroundIndex);
  }
  for (const ImageSpec& image : images) {
    // Undoes the previous image's local table. Without a global table, the last loaded one stays
    // in force.
    if (hasGlobal) load(screen.globalTable);
    if (!image.localTable.empty()) load(image.localTable);
    for (int y = 0; y < image.height && image.top + y < height; ++y)
      for (int x = 0; x < image.width && image.left + x < width; ++x)
        put(image.left + x, image.top + y, image.pixels[static_cast<size_t>(y) * image.width + x]);
  }
  if (hasGlobal) load(screen.globalTable);
  std::memcpy(out.palette, palette, sizeof palette);
  return out;
}

}  // namespace zerov::test
