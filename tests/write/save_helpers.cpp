/*
 * Builds test images, saves them as GIF files through the driver and reads the results back for
 * comparison. SaveImage runs a whole save in one call, while StepSave lets the test issue each
 * selector and pack each band itself through FillBand. Both work on a temporary path and a fresh
 * document, and both can inject file faults. In a stepped save the image description must be in
 * the host block before the first selector, and a band can be filled only after the module has set
 * its bounds, stride and buffer.
 */
#include "save_helpers.h"
#include "test_host.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#if defined(ZEROV_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace zerov::savetest {

TempFile::TempFile(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::ostringstream name;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, so "x" stands in. The counter keeps names apart
  // within one process.
  name << "zerov_write_" << (test != nullptr ? test->name() : "x") << "_" << tag << "_"
       << ++counter << ".gif";
  std::string file = name.str();
  for (char& c : file) {
    // Parameterized test names contain slashes, which would otherwise be taken as directories.
    if (c == '/') c = '_';
  }
  path_ = (std::filesystem::temp_directory_path() / file).string();
}

TempFile::~TempFile() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(path_, ignored);
}

driver::Image MakeImage(int16_t mode, int width, int height,
                        const std::function<uint8_t(int x, int y)>& pixel) {
  driver::Image image;
  image.mode = mode;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Pixels are requested row by row, left to right; a stateful callback such as a noise
      // generator relies on this order for repeatable images.
      image.pixels[static_cast<size_t>(y) * width + x] = pixel(x, y);
    }
  }
  return image;
}

void FillPalette(driver::Image& image, int count, uint8_t pad) {
  for (int i = 0; i < 256; ++i) {
    if (i < count) {
      // Red stays within 1..253, which rules out black and white, and green equals the index,
      // which makes the colours distinct. Index 7 gives 259 % 253 + 1 = 7, 7 and 254 - 77 = 177.
      image.palette[0][i] = static_cast<uint8_t>(1 + (i * 37) % 253);
      image.palette[1][i] = static_cast<uint8_t>(i);
      image.palette[2][i] = static_cast<uint8_t>(254 - (i * 11) % 250);
    } else {
      image.palette[0][i] = image.palette[1][i] = image.palette[2][i] = pad;
    }
  }
}

SaveResult SaveImage(const driver::Image& image, const testhost::DocumentOptions& options,
                     const testhost::FileFaults& faults) {
  SaveResult saved;
  // Declared before the file reference, so the file is released before its path is removed.
  TempFile temp("save");
  std::string error;
  auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, &error);
  EXPECT_TRUE(file) << error;
  if (!file) return saved;
  testhost::SetFaults(*file, faults);
  testhost::Document doc(&ENTRYPOINT1, options);
  saved.outcome = driver::SaveGif(doc, image, *file);
  saved.bytes = file->Contents();
  saved.held = doc.Held();
  saved.calls = testhost::CallsOf(*file);
  return saved;
}

// Rows in the buffer start at bandTop, but columns keep their absolute image position: pixel x
// goes to byte x, or bit x, even when bandLeft is not 0.
void FillBand(HostBlock& host, const driver::Image& image) {
  uint8_t* row = host.bandData;
  for (int y = host.bandTop; y < host.bandBottom; ++y, row += host.rowStride) {
    const uint8_t* src = image.pixels.data() + static_cast<size_t>(y) * image.width;
    if (image.mode == MODE_BITMAP) {
      // Bits are only ORed in below, so leftovers of an earlier band must be cleared first,
      // padding included.
      for (int32_t i = 0; i < host.rowStride; ++i) row[i] = 0;
      for (int x = host.bandLeft; x < host.bandRight; ++x) {
        // The leftmost pixel is the high bit: x = 10 sets 0x20 in byte 1.
        if (src[x] != 0) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
      }
    } else {
      for (int x = host.bandLeft; x < host.bandRight; ++x) row[x] = src[x];
    }
  }
}

PluginState* StateOf(driver::Document& doc) {
  // The qualifier selects the Handle version instead of this function.
  return zerov::StateOf(reinterpret_cast<Handle>(doc.dataSlot()));
}

// Gives null while no info block exists. Blocks can move between module calls, so fetch the
// pointer again after each one.
DocInfo* InfoOf(driver::Document& doc) {
  Handle info = doc.block().docInfoHandle;
  return info != nullptr ? Deref<DocInfo>(info) : nullptr;
}

void DescribeImage(HostBlock& host, const driver::Image& image) {
  host.colorMode = image.mode;
  // The host fields are 16 bits wide, so sizes must not exceed 32767.
  host.columnCount = static_cast<int16_t>(image.width);
  host.rowCount = static_cast<int16_t>(image.height);
  for (int i = 0; i < 256; ++i) {
    host.paletteRed[i] = image.palette[0][i];
    host.paletteGreen[i] = image.palette[1][i];
    host.paletteBlue[i] = image.palette[2][i];
  }
}

StepSave::StepSave(const driver::Image& image, const testhost::DocumentOptions& options,
                   const testhost::FileFaults& faults)
    : image_(image), temp_("step"), doc_(&ENTRYPOINT1, options) {
  std::string error;
  file_ = driver::FileRef::Open(temp_.path(), driver::FileRef::Mode::kWrite, &error);
  if (!file_) {
    ADD_FAILURE() << error;
    // A constructor cannot return a failure, and the accessors dereference file_ unchecked.
    std::abort();
  }
  testhost::SetFaults(*file_, faults);
  DescribeImage(doc_.block(), image_);
  doc_.block().fileRef = file_->ref();
}

int16_t StepSave::Continue() {
  // A null bandData means no band is wanted; the selector is sent all the same.
  if (host().bandData != nullptr) FillBand(host(), image_);
  return Call(SEL_WRITE_CONTINUE);
}

int16_t StepSave::Begin() {
  for (int16_t selector : {SEL_OPTIONS_PREPARE, SEL_OPTIONS_BEGIN, SEL_ESTIMATE_PREPARE,
                           SEL_ESTIMATE_BEGIN, SEL_WRITE_PREPARE}) {
    const int16_t result = Call(selector);
    if (result != 0) {
      ADD_FAILURE() << "selector " << selector << " gave " << result;
      return result;
    }
  }
  // Returned without recording a failure, unlike the earlier steps, so a test can expect an error
  // here.
  return Call(SEL_WRITE_BEGIN);
}

#if defined(ZEROV_HAVE_GIFLIB)
bool GiflibAvailable() { return true; }

GiflibImage DecodeWithGiflib(const std::string& path) {
  GiflibImage out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    out.error = GifErrorString(error);
    return out;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // Read before closing, which frees gif.
    out.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return out;
  }
  out.screenWidth = gif->SWidth;
  out.screenHeight = gif->SHeight;
  out.imageCount = gif->ImageCount;
  if (gif->SColorMap != nullptr) {
    out.colorCount = gif->SColorMap->ColorCount;
    for (int i = 0; i < out.colorCount; ++i) {
      out.colors.push_back(gif->SColorMap->Colors[i].Red);
      out.colors.push_back(gif->SColorMap->Colors[i].Green);
      out.colors.push_back(gif->SColorMap->Colors[i].Blue);
    }
  }
  if (gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    out.left = image.ImageDesc.Left;
    out.top = image.ImageDesc.Top;
    out.width = image.ImageDesc.Width;
    out.height = image.ImageDesc.Height;
    out.interlaced = image.ImageDesc.Interlace;
    out.hasLocalTable = image.ImageDesc.ColorMap != nullptr;
    // giflib owns the raster, so it is copied before the close; only the first image is kept.
    out.indices.assign(image.RasterBits,
                       image.RasterBits + static_cast<size_t>(out.width) * out.height);
  }
  out.ok = true;
  DGifCloseFile(gif, &error);
  return out;
}
#else
bool GiflibAvailable() { return false; }
GiflibImage DecodeWithGiflib(const std::string&) {
  GiflibImage out;
  out.error = "giflib not available";
  return out;
}
#endif

std::string Hex(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
  std::string text;
  // Two digits, a space and the terminator. A range past the end is cut short, and the text keeps
  // its trailing space.
  char digits[4];
  for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace zerov::savetest
