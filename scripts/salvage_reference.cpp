// What giflib decodes of a GIF, row by row as far as it goes, composed as
// the tool composes a canvas: every image's decoded rows in file order at
// their recorded positions, later images over earlier ones, on a canvas
// grown as the tool's is (to an image's own width or height when the image
// passes the screen's edge). Written to standard output as "P6 W H 255" and
// RGB bytes, then W x H bytes, 1 where giflib decoded the pixel; a line
// "rows DECODED DECLARED" goes to standard error. Used by
// scripts/salvage-compare only; giflib is the oracle.
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

struct Frame {
  int left, top, width, height;
  std::vector<uint8_t> pixels;  // RGB, rows giflib did not give stay unset
  std::vector<bool> decoded;    // per row
};

void Colour(const ColorMapObject* map, int index, uint8_t* out) {
  out[0] = out[1] = out[2] = 0;
  if (map == nullptr || index >= map->ColorCount) return;
  out[0] = map->Colors[index].Red;
  out[1] = map->Colors[index].Green;
  out[2] = map->Colors[index].Blue;
}

// Rows in the order an interlaced image stores them.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  const int first[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = first[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: salvage_reference FILE.gif\n");
    return 2;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(error));
    return 1;
  }
  std::vector<Frame> frames;
  int64_t declared = 0, decodedRows = 0;
  bool going = true;
  while (going) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
          going = false;
          break;
        }
        const GifImageDesc& desc = gif->Image;
        Frame frame{desc.Left, desc.Top, desc.Width, desc.Height, {}, {}};
        frame.pixels.assign(size_t(desc.Width) * desc.Height * 3, 0);
        frame.decoded.assign(desc.Height, false);
        declared += desc.Height;
        const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        std::vector<GifPixelType> line(std::max(1, desc.Width));
        for (int y : RowOrder(desc.Height, desc.Interlace)) {
          if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
            going = false;
            break;
          }
          for (int x = 0; x < desc.Width; ++x)
            Colour(map, line[x], &frame.pixels[(size_t(y) * desc.Width + x) * 3]);
          frame.decoded[y] = true;
          ++decodedRows;
        }
        frames.push_back(std::move(frame));
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
          going = false;
          break;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
            going = false;
            break;
          }
        }
        break;
      }
      case TERMINATE_RECORD_TYPE:
      default:
        going = false;
        break;
    }
  }
  int width = gif->SWidth, height = gif->SHeight;
  for (const Frame& f : frames) {
    if (f.left + f.width > width) width = std::max(width, f.width);
    if (f.top + f.height > height) height = std::max(height, f.height);
  }
  std::vector<uint8_t> canvas(size_t(width) * height * 3);
  std::vector<uint8_t> decoded(size_t(width) * height);
  for (const Frame& f : frames) {
    for (int y = 0; y < f.height; ++y) {
      if (!f.decoded[y] || f.top + y >= height) continue;
      for (int x = 0; x < f.width && f.left + x < width; ++x) {
        std::copy_n(&f.pixels[(size_t(y) * f.width + x) * 3], 3,
                    &canvas[(size_t(f.top + y) * width + f.left + x) * 3]);
        decoded[size_t(f.top + y) * width + f.left + x] = 1;
      }
    }
  }
  DGifCloseFile(gif, &error);
  std::printf("P6 %d %d 255\n", width, height);
  std::fwrite(canvas.data(), 1, canvas.size(), stdout);
  std::fwrite(decoded.data(), 1, decoded.size(), stdout);
  std::fprintf(stderr, "rows %lld %lld\n", static_cast<long long>(decodedRows),
               static_cast<long long>(declared));
  return 0;
}
