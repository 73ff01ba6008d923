// Writes the bytes of GIF test fixtures: well-formed files, and hostile ones
// built from raw pieces (explicit code lists and widths, chosen sub-block
// splits, missing terminators or trailer). The LZW encoder here is a plain,
// independent one, so fixtures do not depend on the code they test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zerov::test {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};
// 2..256 entries; written padded with black to the next power of two.
using ColorTable = std::vector<Rgb>;

// One LZW code and the number of bits it is written with.
struct Code {
  uint16_t value;
  int width;
};

// The codes a GIF encoder emits for `indices` (each below 2^minCodeSize):
// clear first, a clear whenever the table fills, end code last. Widths follow
// the decoder's rule (one bit more once the next free code reaches 2^width).
std::vector<Code> LzwCodes(const std::vector<uint8_t>& indices, int minCodeSize);
// Packs codes into bytes, lowest bit first; the last byte is zero-padded.
std::vector<uint8_t> PackCodes(const std::vector<Code>& codes);
// Cuts bytes into sub-block payloads of at most `maxSize` (1..255) bytes.
std::vector<std::vector<uint8_t>> SplitSubBlocks(const std::vector<uint8_t>& bytes,
                                                 size_t maxSize = 255);
// The table's size field: entries = 2^(field + 1).
int TableSizeField(size_t entries);
// Rows of an interlaced image of `height` rows, in the order they are stored.
std::vector<int> InterlacedRowOrder(int height);
// A table of `entries` distinct colours.
ColorTable GradientTable(size_t entries, int seed = 0);

struct ScreenSpec {
  uint16_t width = 0;
  uint16_t height = 0;
  ColorTable globalTable;    // empty: no global table
  int colorResolution = 8;   // 1..8
  uint8_t backgroundIndex = 0;
  uint8_t aspectByte = 0;
};

struct ImageSpec {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  bool interlaced = false;
  ColorTable localTable;     // empty: none
  int minCodeSize = 0;       // 0: enough for the largest index, at least 2
  std::vector<uint8_t> pixels;  // width * height indices, top row first
  size_t subBlockSize = 255;

  // Copies with one thing changed, so that a fixture is one expression.
  ImageSpec WithLocal(ColorTable table) const;
  ImageSpec Interlaced() const;
  ImageSpec WithSubBlocks(size_t size) const;
  // Pixels (i * step + i / run + offset) % colors, i counting from the top
  // left in rows: runs of repeats and strings for the coder to find.
  ImageSpec Striped(int colors, int step, int run, int offset = 0) const;
};

// width x height indices below `colors`, top row first: small blocks that
// differ with `seed`, so that two images of one size can be told apart.
std::vector<uint8_t> Pattern(int width, int height, int colors, int seed = 0);
// A screen with a global table of `globalEntries` colours of
// GradientTable(globalEntries, tableSeed) (0: no global table).
ScreenSpec ScreenOf(uint16_t width, uint16_t height, size_t globalEntries = 4, uint8_t background = 0,
                    int tableSeed = 0);
// An image at (left, top) on the global table, pixels Pattern(width, height, colors, seed).
ImageSpec ImageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors = 4,
                  int seed = 0);

// An image and the extensions written just before it.
struct FrameSpec {
  ImageSpec image;
  std::string comment;            // a comment extension first, unless empty
  std::optional<uint16_t> delay;  // then a graphic control: no flags, this delay, transparent index 0
};

class GifBuilder {
 public:
  // "GIF89a" unless another six-byte signature (or any text) is given.
  GifBuilder& Header(const std::string& signature = "GIF89a");
  GifBuilder& Screen(const ScreenSpec& screen);
  // Extension with the given label and sub-block payloads, then the terminator.
  GifBuilder& Extension(uint8_t label, const std::vector<std::vector<uint8_t>>& subBlocks);
  GifBuilder& Comment(const std::string& text);
  GifBuilder& GraphicControl(uint8_t flags, uint16_t delay, uint8_t transparentIndex);
  // Descriptor, table, code size and LZW data, all from the image description.
  GifBuilder& Image(const ImageSpec& image);
  // Only the descriptor (and the local table when the image has one).
  GifBuilder& ImageDescriptor(const ImageSpec& image);
  // The descriptor with a flags byte given as it stands (no table written).
  GifBuilder& RawImageDescriptor(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
                                 uint8_t flags);
  GifBuilder& CodeSize(uint8_t minCodeSize);
  // Each payload as a sub-block (length byte, bytes), then the terminator if asked.
  GifBuilder& SubBlocks(const std::vector<std::vector<uint8_t>>& payloads, bool terminator = true);
  GifBuilder& Byte(uint8_t value);
  GifBuilder& Bytes(const std::vector<uint8_t>& values);
  GifBuilder& Word(uint16_t value);
  GifBuilder& Trailer();

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  void Table(const ColorTable& table);
  std::vector<uint8_t> bytes_;
};

// The smallest code size that holds every index of `pixels` (at least 2).
int MinCodeSizeFor(const std::vector<uint8_t>& pixels);

// A whole file: "GIF89a", the screen, the images (or frames) in order, the trailer.
std::vector<uint8_t> BuildGif(const ScreenSpec& screen, const std::vector<ImageSpec>& images);
std::vector<uint8_t> BuildGif(const ScreenSpec& screen, const std::vector<FrameSpec>& frames);

}  // namespace zerov::test
