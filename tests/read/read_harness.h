// Helpers of the read tests: a document over fixture bytes driven one
// selector at a time, a whole read through the driver, and the canvas a
// fixture should give, composed from its own specs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "host/doc_info.h"
#include "state/plugin_state.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {

// A read run step by step: the test calls the selectors and inspects the block.
class StepRead {
 public:
  explicit StepRead(const std::vector<uint8_t>& bytes, testhost::DocumentOptions options = {});
  int16_t Call(int16_t selector) { return doc_.Call(selector); }
  int16_t PrepareAndBegin();
  HostBlock& block() { return doc_.block(); }
  driver::Document& doc() { return doc_; }
  const DocInfo& info() { return *Deref<DocInfo>(doc_.block().docInfoHandle); }
  // Rows bandTop..bandBottom-1 of the last band, as the host would see them.
  std::vector<int> BandRows();
  // A fresh file behind the same document, keeping its info block.
  void SwapFile(const std::vector<uint8_t>& bytes);
  std::vector<std::pair<int32_t, int32_t>> progress;  // every report, in order
  int cancelAfter = -1;  // cancel checks answered false before one answers true; -1 never
  int cancelChecks() const { return cancelChecks_; }  // so far

 private:
  std::unique_ptr<driver::FileRef> file_;
  testhost::Document doc_;
  int cancelChecks_ = 0;
};

struct WholeRead {
  driver::ReadOutcome outcome;
  std::vector<driver::HeldBlock> held;  // what the module still held after the read
  std::vector<std::pair<int32_t, int32_t>> progress;
};

// prepare .. end through driver::ReadGif, every block moved between calls.
WholeRead ReadWhole(const std::vector<uint8_t>& bytes, bool relocate = true,
                    int16_t acceptedModes = 0x0F, driver::ReadOptions readOptions = {});

// The canvas a read of this screen and these images should leave (same
// rules as the giflib reference, computed from the specs).
struct ExpectedCanvas {
  bool rgb = false;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t palette[3][256] = {};
};
ExpectedCanvas Compose(const ScreenSpec& screen, const std::vector<ImageSpec>& images);

}  // namespace zerov::test
