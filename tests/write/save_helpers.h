// Helpers of the save tests: images built in code, saves through the driver
// into temporary files, a step-by-step host that fills the bands itself, and
// giflib as the decoding oracle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "host/doc_info.h"
#include "state/plugin_state.h"
#include "test_host.h"

namespace zerov::savetest {

// A file path of its own in the temporary directory, removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::string& tag);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An image of `mode` whose pixel (x, y) is pixel(x, y); bitmap pixels are 0
// (white) or 1 (black).
driver::Image MakeImage(int16_t mode, int width, int height,
                        const std::function<uint8_t(int x, int y)>& pixel);

// A palette whose entries 0..count-1 are distinct colours, none black or
// white, and whose other entries are all `pad`.
void FillPalette(driver::Image& image, int count, uint8_t pad);

// Deterministic noise, the same for the same seed.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }

 private:
  uint32_t state_;
};

struct SaveResult {
  driver::SaveOutcome outcome;
  std::vector<uint8_t> bytes;  // the file after the save
  std::vector<driver::HeldBlock> held;
  testhost::FileCalls calls;     // what the module asked of the file
};

// SaveGif of `image` into a fresh file with a fresh document.
SaveResult SaveImage(const driver::Image& image, const testhost::DocumentOptions& options = {},
                     const testhost::FileFaults& faults = {});

// Packs one band of `image` into host.bandData as the module laid it out.
void FillBand(HostBlock& host, const driver::Image& image);

// The block behind the document's data slot (the plug-in is linked in).
PluginState* StateOf(driver::Document& doc);
DocInfo* InfoOf(driver::Document& doc);

// Sets the image description and palette of `image` in the host block.
void DescribeImage(HostBlock& host, const driver::Image& image);

// A host run by hand: one document and one file for `image`, with the image
// described in the host block; each call is made by the test.
class StepSave {
 public:
  explicit StepSave(const driver::Image& image, const testhost::DocumentOptions& options = {},
                    const testhost::FileFaults& faults = {});
  driver::Document& doc() { return doc_; }
  HostBlock& host() { return doc_.block(); }
  driver::FileRef& file() { return *file_; }
  PluginState* state() { return StateOf(doc_); }
  int16_t Call(int16_t selector) { return doc_.Call(selector); }
  // Fills the band the module named from the image, then write-continue.
  int16_t Continue();
  // Options, estimate and write prepare/begin; returns write-begin's result.
  int16_t Begin();
  std::vector<uint8_t> Bytes() const { return file_->Contents(); }
  int writes() const { return testhost::CallsOf(*file_).writes; }

 private:
  driver::Image image_;
  TempFile temp_;
  std::unique_ptr<driver::FileRef> file_;
  testhost::Document doc_;
};

// What giflib makes of a file.
struct GiflibImage {
  bool ok = false;
  std::string error;
  int screenWidth = 0, screenHeight = 0;
  int imageCount = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false, hasLocalTable = false;
  int colorCount = 0;                // entries of the global table
  std::vector<uint8_t> colors;       // 3 bytes per entry
  std::vector<uint8_t> indices;      // width * height
};
bool GiflibAvailable();
GiflibImage DecodeWithGiflib(const std::string& path);

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count);

}  // namespace zerov::savetest
