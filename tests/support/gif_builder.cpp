/*
 * Writes GIF files byte by byte for the tests, from described screens and images down to single
 * raw fields. BuildGif drives a GifBuilder through header, screen, frames and trailer; the
 * builder's methods append to one byte vector and don't check their order, so the caller's
 * sequence is the file's layout. Image data passes through LzwCodes, PackCodes and SplitSubBlocks
 * in turn. Pixels and colours come from fixed formulas, so the same arguments give the same bytes
 * each time.
 */
#include "support/gif_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <unordered_map>

namespace zerov::test {

namespace {
constexpr int kMaxWidth = 12;
constexpr int kTableLimit = 4096;
}  // namespace

// Greedy LZW: `current` is the code of the longest known string so far, and a code goes out only
// when the next index no longer extends it. With minCodeSize 2, the indices 0 0 0 become 4
// (clear), 0, 6, 5 (end), all 3 bits wide.
std::vector<Code> LzwCodes(const std::vector<uint8_t>& indices, int minCodeSize) {
  if (minCodeSize < 0 || minCodeSize > 11) throw std::invalid_argument("minCodeSize");
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  std::vector<Code> codes;
  std::unordered_map<uint32_t, int> table;  // (prefix << 8 | next) -> code
  int width = minCodeSize + 1;
  int nextCode = end + 1;
  codes.push_back({static_cast<uint16_t>(clear), width});
  if (indices.empty()) {
    codes.push_back({static_cast<uint16_t>(end), width});
    return codes;
  }
  int current = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const int next = indices[i];
    if (next >= clear) throw std::invalid_argument("index beyond code size");
    // A prefix is below 4096 and an index below 256, so the shifted pair is unique for each
    // string.
    const uint32_t key = (static_cast<uint32_t>(current) << 8) | static_cast<uint32_t>(next);
    auto found = table.find(key);
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back({static_cast<uint16_t>(current), width});
    table.emplace(key, nextCode++);
    // The decoder adds this entry one code later, so it widens when the
    // encoder's next free code has passed 2^width, not reached it.
    if (nextCode > (1 << width) && width < kMaxWidth) ++width;
    // Once all 4096 codes are taken, a clear goes out at the current width before table and width
    // start over. The index in `next` isn't lost: it begins the first string after the clear.
    if (nextCode == kTableLimit) {
      codes.push_back({static_cast<uint16_t>(clear), width});
      table.clear();
      width = minCodeSize + 1;
      nextCode = end + 1;
    }
    current = next;
  }
  codes.push_back({static_cast<uint16_t>(current), width});
  // The entry the decoder adds on reading `current` can widen the end code.
  if (nextCode + 1 > (1 << width) && width < kMaxWidth) ++width;
  codes.push_back({static_cast<uint16_t>(end), width});
  return codes;
}

std::vector<uint8_t> PackCodes(const std::vector<Code>& codes) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int held = 0;
  for (const Code& code : codes) {
    // Codes fill each byte from its low bit. At most 7 bits are held over, so a 12-bit code needs
    // 19 of the 32. The 3-bit codes 4 and 5 pack to 4 + 5 * 8 = 0x2C.
    bits |= static_cast<uint32_t>(code.value & ((1u << code.width) - 1)) << held;
    held += code.width;
    while (held >= 8) {
      out.push_back(static_cast<uint8_t>(bits));
      bits >>= 8;
      held -= 8;
    }
  }
  // The last partial byte is padded with zero bits at the top.
  if (held > 0) out.push_back(static_cast<uint8_t>(bits));
  return out;
}

std::vector<std::vector<uint8_t>> SplitSubBlocks(const std::vector<uint8_t>& bytes,
                                                 size_t maxSize) {
  // A sub-block's length is stored in one byte, hence 255; a size of 0 would keep the loop below
  // from advancing. 600 bytes at 255 split into 255, 255 and 90, and empty input gives no blocks.
  if (maxSize < 1 || maxSize > 255) throw std::invalid_argument("sub-block size");
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < bytes.size(); at += maxSize) {
    const size_t n = std::min(maxSize, bytes.size() - at);
    blocks.emplace_back(bytes.begin() + at, bytes.begin() + at + n);
  }
  return blocks;
}

// GIF stores a table size as a field n that means 2 << n entries, so this finds the smallest n
// that fits: 5 entries give 2 (8 entries), 256 give 7.
int TableSizeField(size_t entries) {
  int field = 0;
  while ((size_t{2} << field) < entries) ++field;
  if (field > 7) throw std::invalid_argument("table larger than 256");
  return field;
}

// The four interlace passes, giving the image row for each stored row. Height 10 gives 0 8, 4, 2
// 6, 1 3 5 7 9.
std::vector<int> InterlacedRowOrder(int height) {
  static const int kStart[4] = {0, 4, 2, 1};
  static const int kStep[4] = {8, 8, 4, 2};
  std::vector<int> order;
  for (int pass = 0; pass < 4; ++pass) {
    for (int row = kStart[pass]; row < height; row += kStep[pass]) order.push_back(row);
  }
  return order;
}

ColorTable GradientTable(size_t entries, int seed) {
  ColorTable table(entries);
  for (size_t i = 0; i < entries; ++i) {
    // The casts keep the low 8 bits, so the values wrap around. With seed 0, entry 0 is (11, 7,
    // 255) and entry 1 is (48, 108, 202).
    table[i].r = static_cast<uint8_t>(i * 37 + seed * 91 + 11);
    table[i].g = static_cast<uint8_t>(i * 101 + seed * 13 + 7);
    table[i].b = static_cast<uint8_t>(255 - i * 53 - seed * 29);
  }
  return table;
}

ImageSpec ImageSpec::WithLocal(ColorTable table) const {
  ImageSpec copy = *this;
  copy.localTable = std::move(table);
  return copy;
}

ImageSpec ImageSpec::Interlaced() const {
  ImageSpec copy = *this;
  copy.interlaced = true;
  return copy;
}

ImageSpec ImageSpec::WithSubBlocks(size_t size) const {
  ImageSpec copy = *this;
  copy.subBlockSize = size;
  return copy;
}

// Uses the width and height already set, and replaces any pixels. `colors` and `run` must not be
// 0, as both are divisors.
ImageSpec ImageSpec::Striped(int colors, int step, int run, int offset) const {
  ImageSpec copy = *this;
  copy.pixels.resize(size_t{width} * height);
  for (size_t i = 0; i < copy.pixels.size(); ++i) {
    // With 3 colours, step 1, run 4 and offset 0 the row starts 0 1 2 0 2 0: after every `run`
    // pixels the sequence skips ahead by one.
    copy.pixels[i] = static_cast<uint8_t>((i * step + i / run + offset) % colors);
  }
  return copy;
}

std::vector<uint8_t> Pattern(int width, int height, int colors, int seed) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Mixes blocks of 3 by 2 pixels with a finer x * y term. At x 4, y 3, seed 0 and 16 colours:
      // 7 + 3 + 0 + 2 = 12.
      pixels[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(((x / 3) * 7 + (y / 2) * 3 + seed + (x * y) % 5) % colors);
    }
  }
  return pixels;
}

ScreenSpec ScreenOf(uint16_t width, uint16_t height, size_t globalEntries, uint8_t background, int tableSeed) {
  ScreenSpec screen;
  screen.width = width;
  screen.height = height;
  // With 0 entries the table stays empty, and Screen then writes neither the table nor its flag.
  if (globalEntries > 0) screen.globalTable = GradientTable(globalEntries, tableSeed);
  screen.backgroundIndex = background;
  return screen;
}

ImageSpec ImageAt(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors, int seed) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.pixels = Pattern(width, height, colors, seed);
  return image;
}

std::vector<uint8_t> BuildGif(const ScreenSpec& screen, const std::vector<ImageSpec>& images) {
  std::vector<FrameSpec> frames;
  for (const ImageSpec& image : images) frames.push_back({image, {}, {}});
  return BuildGif(screen, frames);
}

std::vector<uint8_t> BuildGif(const ScreenSpec& screen, const std::vector<FrameSpec>& frames) {
  GifBuilder gif;
  gif.Header().Screen(screen);
  for (const FrameSpec& frame : frames) {
    if (!frame.comment.empty()) gif.Comment(frame.comment);
    // Tests whether a delay is present, not its value, so a delay of 0 still writes the block. It
    // has to come before the image, since a graphic control applies to what follows it.
    if (frame.delay) gif.GraphicControl(0, *frame.delay, 0);
    gif.Image(frame.image);
  }
  return gif.Trailer().bytes();
}

// Starts at 2, the smallest code size GIF images use, even for one or two colours. A largest index
// of 4 gives 3 bits.
int MinCodeSizeFor(const std::vector<uint8_t>& pixels) {
  int largest = 0;
  for (uint8_t p : pixels) largest = std::max<int>(largest, p);
  int bits = 2;
  while ((1 << bits) <= largest) ++bits;
  return bits;
}

GifBuilder& GifBuilder::Header(const std::string& signature) {
  bytes_.insert(bytes_.end(), signature.begin(), signature.end());
  return *this;
}

void GifBuilder::Table(const ColorTable& table) {
  // Pads with default colours up to the size the field announces, because a reader works out the
  // table's length from that field: 5 entries are written as 8, or 24 bytes.
  const size_t entries = size_t{2} << TableSizeField(table.size());
  for (size_t i = 0; i < entries; ++i) {
    const Rgb c = i < table.size() ? table[i] : Rgb{};
    bytes_.push_back(c.r);
    bytes_.push_back(c.g);
    bytes_.push_back(c.b);
  }
}

GifBuilder& GifBuilder::Screen(const ScreenSpec& screen) {
  Word(screen.width);
  Word(screen.height);
  // The resolution is stored less one in bits 4 to 6. Resolution 8 with a 256-entry table gives
  // 0x70 | 0x80 | 7 = 0xF7.
  uint8_t packed = static_cast<uint8_t>((screen.colorResolution - 1) << 4);
  if (!screen.globalTable.empty()) {
    packed |= 0x80 | static_cast<uint8_t>(TableSizeField(screen.globalTable.size()));
  }
  Byte(packed);
  Byte(screen.backgroundIndex);
  Byte(screen.aspectByte);
  if (!screen.globalTable.empty()) Table(screen.globalTable);
  return *this;
}

GifBuilder& GifBuilder::Extension(uint8_t label,
                                  const std::vector<std::vector<uint8_t>>& subBlocks) {
  Byte(0x21);
  Byte(label);
  return SubBlocks(subBlocks);
}

GifBuilder& GifBuilder::Comment(const std::string& text) {
  return Extension(0xFE, SplitSubBlocks(std::vector<uint8_t>(text.begin(), text.end())));
}

GifBuilder& GifBuilder::GraphicControl(uint8_t flags, uint16_t delay, uint8_t transparentIndex) {
  return Extension(0xF9, {{flags, static_cast<uint8_t>(delay), static_cast<uint8_t>(delay >> 8),
                           transparentIndex}});
}

// Writes the flags as given and no colour table, so a test can announce one that doesn't follow.
GifBuilder& GifBuilder::RawImageDescriptor(uint16_t left, uint16_t top, uint16_t width,
                                           uint16_t height, uint8_t flags) {
  Byte(0x2C);
  Word(left);
  Word(top);
  Word(width);
  Word(height);
  return Byte(flags);
}

GifBuilder& GifBuilder::ImageDescriptor(const ImageSpec& image) {
  uint8_t flags = image.interlaced ? 0x40 : 0;
  if (!image.localTable.empty()) {
    flags |= 0x80 | static_cast<uint8_t>(TableSizeField(image.localTable.size()));
  }
  RawImageDescriptor(image.left, image.top, image.width, image.height, flags);
  if (!image.localTable.empty()) Table(image.localTable);
  return *this;
}

GifBuilder& GifBuilder::Image(const ImageSpec& image) {
  // The row copies below index `pixels` by width and height, so a wrong count has to stop here.
  if (image.pixels.size() != size_t{image.width} * image.height) {
    throw std::invalid_argument("pixel count");
  }
  ImageDescriptor(image);
  // A minCodeSize of 0 means derive it from the pixels; any other value is used as given.
  const int codeSize = image.minCodeSize != 0 ? image.minCodeSize : MinCodeSizeFor(image.pixels);
  std::vector<uint8_t> stored;
  if (image.interlaced) {
    stored.reserve(image.pixels.size());
    // Only the storage order changes: `pixels` is given top to bottom in either case.
    for (int row : InterlacedRowOrder(image.height)) {
      auto begin = image.pixels.begin() + static_cast<ptrdiff_t>(row) * image.width;
      stored.insert(stored.end(), begin, begin + image.width);
    }
  } else {
    stored = image.pixels;
  }
  CodeSize(static_cast<uint8_t>(codeSize));
  return SubBlocks(SplitSubBlocks(PackCodes(LzwCodes(stored, codeSize)), image.subBlockSize));
}

GifBuilder& GifBuilder::CodeSize(uint8_t minCodeSize) { return Byte(minCodeSize); }

// Without the terminator the chain stays open, and more sub-blocks can be appended. An empty
// payload writes a length of 0, which a reader takes as the end of the chain.
GifBuilder& GifBuilder::SubBlocks(const std::vector<std::vector<uint8_t>>& payloads,
                                  bool terminator) {
  for (const auto& payload : payloads) {
    if (payload.size() > 255) throw std::invalid_argument("sub-block over 255 bytes");
    Byte(static_cast<uint8_t>(payload.size()));
    Bytes(payload);
  }
  if (terminator) Byte(0);
  return *this;
}

GifBuilder& GifBuilder::Byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

GifBuilder& GifBuilder::Bytes(const std::vector<uint8_t>& values) {
  bytes_.insert(bytes_.end(), values.begin(), values.end());
  return *this;
}

// Low byte first, as GIF stores its 16-bit fields.
GifBuilder& GifBuilder::Word(uint16_t value) {
  Byte(static_cast<uint8_t>(value));
  return Byte(static_cast<uint8_t>(value >> 8));
}

GifBuilder& GifBuilder::Trailer() { return Byte(0x3B); }

}  // namespace zerov::test
