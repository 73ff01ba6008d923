/*
 * Decodes a GIF with giflib and paints its frames onto one pixel buffer, giving the canvas and
 * palette that a test can compare a read with. Each BuildReference overload just opens its source,
 * a path or a byte vector, and hands the handle and error code to ComposeFrames, which slurps the
 * file, sizes the canvas from the screen and the frame positions, paints in file order and closes
 * the handle. Built without giflib, the same functions return an undecoded result with an error
 * text.
 */
#include "support/reference.h"

#include <algorithm>
#include <cstring>

#include "support/canvas_rule.h"

#if defined(ZEROV_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace zerov::test {

#if defined(ZEROV_HAVE_GIFLIB)

namespace {

// Three planes of 256, the layout of ReferenceCanvas::palette, so that the end state is copied
// whole. Load clears first: entries past the map's ColorCount turn black instead of keeping the
// previous table's colours.
struct Palette {
  uint8_t rgb[3][256] = {};
  void Load(const ColorMapObject* map) {
    std::memset(rgb, 0, sizeof rgb);
    if (map == nullptr) return;
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
      rgb[0][i] = map->Colors[i].Red;
      rgb[1][i] = map->Colors[i].Green;
      rgb[2][i] = map->Colors[i].Blue;
    }
  }
};

struct MemoryFile {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

// giflib's read callback. It gives at most the bytes that are left, so a short count (0 at the
// end) tells giflib that the data ran out. `at` never passes the size, so the unsigned subtraction
// cannot wrap.
int ReadMemory(GifFileType* gif, GifByteType* dest, int count) {
  auto* file = static_cast<MemoryFile*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), file->bytes->size() - file->at);
  std::memcpy(dest, file->bytes->data() + file->at, n);
  file->at += n;
  return static_cast<int>(n);
}

// Composes the reference from a file giflib has opened (or failed to open,
// with `error`), and closes it.
ReferenceCanvas ComposeFrames(GifFileType* gif, int error) {
  ReferenceCanvas ref;
  if (gif == nullptr) {
    ref.error = GifErrorString(error) ? GifErrorString(error) : "open failed";
    return ref;
  }
  ref.decoded = DGifSlurp(gif) == GIF_OK;
  if (!ref.decoded) ref.error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "slurp";
  // A failed slurp leaves the frame it failed on counted but unfinished.
  const int frames = ref.decoded ? gif->ImageCount : std::max(0, gif->ImageCount - 1);

  // The inventory: screen growth, backdrop and delivery decisions.
  ref.screenWidth = gif->SWidth;
  ref.screenHeight = gif->SHeight;
  const bool hasGlobal = gif->SColorMap != nullptr;
  std::vector<PlacedImage> placed;
  for (int i = 0; i < frames; ++i) {
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    ref.maxRight = std::max(ref.maxRight, d.Left + d.Width);
    ref.maxBottom = std::max(ref.maxBottom, d.Top + d.Height);
    placed.push_back({d.Left, d.Top, d.Width, d.Height, d.ColorMap != nullptr});
  }
  // All placements must be known before the buffer is allocated, since the canvas depends on them
  // as well as on the screen.
  const ExpectedCanvas canvas = CanvasOf(gif->SWidth, gif->SHeight, hasGlobal, placed);
  const bool backdrop = canvas.backdrop;
  const int width = static_cast<int>(canvas.width);
  const int height = static_cast<int>(canvas.height);
  ref.rgb = canvas.rgb;
  ref.width = width;
  ref.height = height;
  const int channels = ref.rgb ? 3 : 1;
  ref.pixels.assign(static_cast<size_t>(width) * height * channels, 0);

  Palette palette;  // the host's palette starts zeroed
  if (hasGlobal) palette.Load(gif->SColorMap);
  if (backdrop) {
    // For RGB the index is resolved through the palette as loaded so far: the global table, or
    // black when there is none.
    const int bg = gif->SBackGroundColor & 0xFF;
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
      if (ref.rgb) {
        for (int c = 0; c < 3; ++c) ref.pixels[p * 3 + c] = palette.rgb[c][bg];
      } else {
        ref.pixels[p] = static_cast<uint8_t>(bg);
      }
    }
  }

  for (int i = 0; i < frames; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    // Each image starts from the global palette; without one the previous
    // local table stays.
    if (hasGlobal) palette.Load(gif->SColorMap);
    if (d.ColorMap != nullptr) palette.Load(d.ColorMap);
    for (int y = 0; y < d.Height; ++y) {
      const int cy = d.Top + y;
      // Rows and columns only increase, so the first one outside ends the loop. With width 10, the
      // pixel at column 4, row 4 has `at` 44 and, in RGB, bytes 132 to 134.
      if (cy >= height) break;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        if (cx >= width) break;
        const uint8_t index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        const size_t at = static_cast<size_t>(cy) * width + cx;
        if (ref.rgb) {
          for (int c = 0; c < 3; ++c) ref.pixels[at * 3 + c] = palette.rgb[c][index];
        } else {
          ref.pixels[at] = index;
        }
      }
    }
    ++ref.imagesComposed;
  }
  // The search that meets the trailer reloads the global palette once more.
  if (hasGlobal) palette.Load(gif->SColorMap);
  std::memcpy(ref.palette, palette.rgb, sizeof ref.palette);
  DGifCloseFile(gif, &error);
  return ref;
}

}  // namespace

bool HaveReferenceDecoder() { return true; }

ReferenceCanvas BuildReference(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  return ComposeFrames(gif, error);
}

ReferenceCanvas BuildReference(const std::vector<uint8_t>& bytes) {
  // `file` is only borrowed by giflib, and ComposeFrames closes the handle before this frame goes
  // away.
  MemoryFile file{&bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&file, ReadMemory, &error);
  return ComposeFrames(gif, error);
}

#else

bool HaveReferenceDecoder() { return false; }

ReferenceCanvas BuildReference(const std::string&) {
  ReferenceCanvas ref;
  ref.error = "built without giflib";
  return ref;
}

ReferenceCanvas BuildReference(const std::vector<uint8_t>&) { return BuildReference(std::string()); }

#endif

}  // namespace zerov::test
