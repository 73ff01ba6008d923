// Any bytes turned into a bitmap, grayscale or indexed image, saved through
// the whole save sequence, then opened again: the pixels and the palette must
// come back as the save rules say. Indexed pixels above the highest index the
// chosen bits can hold keep their colour: they come back as the lowest index
// of that colour in the table; a bitmap comes back as indices 0 (white) and
// 1 (black); grayscale comes back indexed over a grey ramp.
// When giflib is at hand it decodes the saved file too, as a peer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "fuzz_host.h"
#include "test_host.h"

#if defined(ZEROV_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace {

using namespace zerov;

// Palette entries the save counts as used, by the colour analysis rule: the
// run of entries equal to the last one (when it is black or white) is unused
// padding, but the first black and the first white entries are kept.
int UsedColors(const driver::Image& image) {
  if (image.mode == MODE_BITMAP) return 2;
  if (image.mode == MODE_GRAYSCALE) return 256;
  auto entryIs = [&image](int i, int r, int g, int b) {
    return image.palette[0][i] == r && image.palette[1][i] == g && image.palette[2][i] == b;
  };
  const int f = image.palette[0][255];
  int last = 255;
  if (f == 0 || f == 255) {
    last = -1;
    for (int i = 255; i >= 0; --i) {
      if (!entryIs(i, f, f, f)) {
        last = i;
        break;
      }
    }
  }
  if (last < 0) return 0;
  int black = 0, white = 0;
  for (int i = 255; i >= 0; --i) {
    if (entryIs(i, 0, 0, 0)) black = i;
    if (entryIs(i, 255, 255, 255)) white = i;
  }
  int most = last;
  if (black > most) most = black;
  if (white > most) most = white;
  return most + 1;
}

int BitsFor(const driver::Image& image) {
  if (image.mode == MODE_BITMAP) return 1;
  const int used = UsedColors(image);
  int bits = 1;
  while ((1 << bits) < used) ++bits;
  return bits;
}

driver::Image MakeImage(FuzzedDataProvider& in) {
  driver::Image image;
  image.mode = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(MODE_BITMAP, MODE_INDEXED));
  // Mostly small images; now and then one that takes several bands.
  const bool large = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  image.width = in.ConsumeIntegralInRange<int>(1, large ? 700 : 64);
  image.height = in.ConsumeIntegralInRange<int>(1, large ? 300 : 64);
  if (image.mode == MODE_INDEXED) {
    // Some entries from the input, the rest one fill value (often black or
    // white, which the analysis treats as padding).
    const int given = in.ConsumeIntegralInRange<int>(0, 256);
    const int fillKind = in.ConsumeIntegralInRange<int>(0, 2);
    const uint8_t fill = fillKind == 0 ? 0 : fillKind == 1 ? 255 : in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) image.palette[c][i] = i < given ? in.ConsumeIntegral<uint8_t>() : fill;
    }
  }
  std::vector<uint8_t> source = in.ConsumeRemainingBytes<uint8_t>();
  if (source.empty()) source.push_back(0);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // The input cycles, with a drift so that repeats are not all runs.
    const uint8_t v = static_cast<uint8_t>(source[i % source.size()] + i / source.size());
    image.pixels[i] = image.mode == MODE_BITMAP ? v & 1 : v;
  }
  return image;
}

#if defined(ZEROV_HAVE_GIFLIB)
struct MemoryInput {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

int ReadFromMemory(GifFileType* gif, GifByteType* dest, int count) {
  auto* input = static_cast<MemoryInput*>(gif->UserData);
  const size_t left = input->bytes->size() - input->at;
  const size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  std::memcpy(dest, input->bytes->data() + input->at, n);
  input->at += n;
  return static_cast<int>(n);
}

void RequirePeerDecodes(const std::vector<uint8_t>& file, const std::vector<uint8_t>& want, int width,
                        int height) {
  MemoryInput input{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, &ReadFromMemory, &error);
  fuzz::Require(gif != nullptr, "giflib cannot open the saved file");
  const int slurped = DGifSlurp(gif);
  fuzz::Require(slurped == GIF_OK && gif->ImageCount == 1, "giflib cannot decode the saved file");
  const SavedImage& frame = gif->SavedImages[0];
  fuzz::Require(frame.ImageDesc.Width == width && frame.ImageDesc.Height == height,
                "giflib sees another image size");
  fuzz::Require(std::memcmp(frame.RasterBits, want.data(), want.size()) == 0,
                "giflib decodes other pixels from the saved file");
  DGifCloseFile(gif, &error);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const driver::Image image = MakeImage(in);
  const int bits = BitsFor(image);
  const int maxIndex = (1 << bits) - 1;

  std::vector<uint8_t> saved;
  {
    auto file = driver::FileRef::FromBytes(nullptr, 0);
    fuzz::Require(file != nullptr, "no anonymous file");
    testhost::Document doc(&ENTRYPOINT1, fuzz::HostileOptions());
    const driver::SaveOutcome outcome = driver::SaveGif(doc, image, *file);
    fuzz::Require(outcome.result == 0, "save of a valid image failed");
    fuzz::RequireNothingHeld(doc, "after the save");
    saved = file->Contents();
  }

  // The lowest index of each entry's colour among those the table holds.
  int sameColour[256];
  for (int p = 0; p < 256; ++p) {
    sameColour[p] = p;
    if (image.mode != MODE_INDEXED || p <= maxIndex) continue;
    sameColour[p] = -1;
    for (int i = 0; i <= maxIndex && sameColour[p] < 0; ++i) {
      if (image.palette[0][i] == image.palette[0][p] && image.palette[1][i] == image.palette[1][p] &&
          image.palette[2][i] == image.palette[2][p]) {
        sameColour[p] = i;
      }
    }
  }
  std::vector<uint8_t> want(image.pixels.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const uint8_t p = image.pixels[i];
    fuzz::Require(sameColour[p] >= 0, "a pixel's colour is not in the saved table");
    want[i] = image.mode == MODE_BITMAP ? (p != 0) : static_cast<uint8_t>(sameColour[p]);
  }

  auto file = driver::FileRef::FromBytes(saved.data(), saved.size());
  fuzz::Require(file != nullptr, "no anonymous file");
  testhost::Document doc(&ENTRYPOINT1, fuzz::HostileOptions());
  const driver::ReadOutcome read = driver::ReadGif(doc, *file);
  fuzz::Require(read.result == 0, "reading back a saved file failed");
  fuzz::RequireNothingHeld(doc, "after reading back");
  const driver::Canvas& canvas = read.canvas;
  fuzz::Require(canvas.mode == MODE_INDEXED, "saved file reads back as another mode");
  fuzz::Require(canvas.width == image.width && canvas.height == image.height, "saved file reads back at another size");
  fuzz::Require(canvas.pixels == want, "pixels do not survive the round trip");
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      uint8_t expected = 0;
      if (i <= maxIndex) {
        if (image.mode == MODE_INDEXED) expected = image.palette[c][i];
        if (image.mode == MODE_GRAYSCALE) expected = static_cast<uint8_t>(i);
        if (image.mode == MODE_BITMAP) expected = i == 0 ? 255 : 0;
      }
      fuzz::Require(canvas.palette[c][i] == expected, "palette does not survive the round trip");
    }
  }
#if defined(ZEROV_HAVE_GIFLIB)
  RequirePeerDecodes(saved, want, image.width, image.height);
#endif
  return 0;
}
