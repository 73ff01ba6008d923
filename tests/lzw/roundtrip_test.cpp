// Whole images through our encoder and decoder, and across to giflib and
// back: streams that fill the string table many times.
#include <cstring>

#include <gtest/gtest.h>

#include "lzw_harness.h"
#include "support/gif_builder.h"

#if ZEROV_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace zerov::lzwtest {
namespace {

struct Picture {
  const char* name;
  int width, height, bits;
  std::vector<uint8_t> pixels;
  int rootBits() const { return bits < 2 ? 2 : bits; }
};

std::vector<Picture> Pictures() {
  return {
      {"8-bit noise", 256, 256, 8, NoiseImage(256, 256, 8, 11)},
      {"8-bit photo-like", 400, 300, 8, PhotoLikeImage(400, 300, 8, 12)},
      {"4-bit noise", 300, 200, 4, NoiseImage(300, 200, 4, 13)},
      {"2-bit photo-like", 500, 400, 2, PhotoLikeImage(500, 400, 2, 17)},
      {"1-bit photo-like", 500, 400, 1, PhotoLikeImage(500, 400, 1, 14)},
      {"1-bit noise", 400, 300, 1, NoiseImage(400, 300, 1, 15)},
      {"2-colour long runs", 1000, 300, 1, RunsImage(1000, 300, 16)},
  };
}

TEST(RoundTrip, OurEncoderToOurDecoderInEveryCallPattern) {
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    const auto stream = EncodeToSubBlocks(p.pixels, p.rootBits(), 1);
    EXPECT_EQ(EncodeToSubBlocks(p.pixels, p.rootBits(), p.width), stream);
    EXPECT_EQ(EncodeToSubBlocks(p.pixels, p.rootBits(), 997, true), stream);
    const test::ReferenceDecode reference = test::DecodeByRule(stream, p.rootBits(), p.pixels.size());
    for (auto [chunk, mixed] : {std::pair{1, false}, {p.width, false}, {997, true}, {1 << 30, false}}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << " mixed " << mixed);
      const DecodeOutcome out = DecodeSubBlocks(stream, p.rootBits(), p.pixels.size(), chunk, mixed);
      EXPECT_TRUE(out.pixels == p.pixels);
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.result, 0);
      // The end code is in the last sub-block: the terminator is left unread.
      EXPECT_EQ(out.bytesRead, static_cast<int32_t>(stream.size()));
      ExpectSameAsReference(out, reference);
    }
  }
}

// Root bits 0 and 1, which the GIF format allows: there the first free code
// is already 2^codeWidth after a reset, so both sides widen right after the
// first code. Our encoder's streams and those of the test builder's encoder
// decode to their pixels in every call pattern (and in giflib, below).
struct SmallRootCase {
  const char* name;
  int rootBits;
  int width, height;
  std::vector<uint8_t> pixels;
};

std::vector<SmallRootCase> SmallRootCases() {
  return {
      {"root 1 noise", 1, 300, 200, NoiseImage(300, 200, 1, 21)},
      {"root 1 photo-like", 1, 500, 400, PhotoLikeImage(500, 400, 1, 22)},
      {"root 1 long runs", 1, 1000, 300, RunsImage(1000, 300, 23)},
      {"root 1 one pixel", 1, 1, 1, {1}},
      // One colour only; 9 million pixels fill the table once.
      {"root 0 zeros", 0, 3000, 3000, std::vector<uint8_t>(3000 * 3000, 0)},
      {"root 0 two pixels", 0, 2, 1, {0, 0}},
  };
}

TEST(RoundTrip, RootBitsZeroAndOneDecodeInEveryCallPattern) {
  for (const SmallRootCase& c : SmallRootCases()) {
    SCOPED_TRACE(c.name);
    // The encoders clear at different points of a full table, so the two
    // streams differ once it fills.
    for (const auto& stream : {EncodeToSubBlocks(c.pixels, c.rootBits, c.width),
                               test::SubBlocksOf(test::LzwCodes(c.pixels, c.rootBits))}) {
      for (int chunk : {1, 2, c.width, 1 << 30}) {
        if (chunk <= 2 && c.pixels.size() > 1000000) continue;  // slow and nothing new
        SCOPED_TRACE(chunk);
        const DecodeOutcome out = DecodeSubBlocks(stream, c.rootBits, c.pixels.size(), chunk);
        EXPECT_TRUE(out.pixels == c.pixels);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.bytesRead, static_cast<int32_t>(stream.size()));
      }
    }
  }
}

TEST(RoundTrip, PixelsAfterTheEndAreZero) {
  const auto pixels = NoiseImage(50, 10, 8, 3);
  const auto stream = EncodeToSubBlocks(pixels, 8, 1);
  for (int chunk : {1, 7, 1 << 30}) {
    const DecodeOutcome out = DecodeSubBlocks(stream, 8, pixels.size() + 100, chunk);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.pixels.begin()));
    EXPECT_EQ(std::count(out.pixels.begin() + 500, out.pixels.end(), 0), 100);
    EXPECT_EQ(out.bytesRead, static_cast<int32_t>(stream.size()));
  }
}

#if ZEROV_HAVE_GIFLIB

struct MemoryGif {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
  std::vector<uint8_t> written;
};

int ReadMemory(GifFileType* gif, GifByteType* dest, int count) {
  auto* m = static_cast<MemoryGif*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), m->bytes->size() - m->at);
  std::memcpy(dest, m->bytes->data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

int WriteMemory(GifFileType* gif, const GifByteType* src, int count) {
  auto* m = static_cast<MemoryGif*>(gif->UserData);
  m->written.insert(m->written.end(), src, src + count);
  return count;
}

std::vector<uint8_t> GiflibDecode(const std::vector<uint8_t>& gifBytes) {
  MemoryGif m{&gifBytes, 0, {}};
  int error = 0;
  GifFileType* gif = DGifOpen(&m, ReadMemory, &error);
  if (gif == nullptr) {
    ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
    return {};
  }
  std::vector<uint8_t> pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const SavedImage& image = gif->SavedImages[0];
    pixels.assign(image.RasterBits, image.RasterBits + image.ImageDesc.Width * image.ImageDesc.Height);
  } else {
    ADD_FAILURE() << "DGifSlurp: " << GifErrorString(gif->Error);
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

// giflib's file for the picture, and where its code stream starts and its
// code size.
struct GiflibStream {
  std::vector<uint8_t> file;
  size_t dataStart = 0;
  int codeSize = 0;
};

GiflibStream GiflibEncode(const Picture& p) {
  MemoryGif m{nullptr, 0, {}};
  int error = 0;
  GifFileType* gif = EGifOpen(&m, WriteMemory, &error);
  ColorMapObject* map = GifMakeMapObject(1 << p.bits, nullptr);
  EGifPutScreenDesc(gif, p.width, p.height, p.bits, 0, map);
  EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr);
  for (int y = 0; y < p.height; ++y) {
    EGifPutLine(gif, const_cast<GifPixelType*>(p.pixels.data()) + static_cast<size_t>(y) * p.width, p.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  GiflibStream s;
  s.file = m.written;
  // Signature and screen, the global table, then the image descriptor
  // (giflib writes no extension here) and the code size.
  size_t at = 13 + 3 * (size_t{1} << ((s.file[10] & 7) + 1));
  EXPECT_EQ(s.file[at], 0x2C);
  at += 10;
  s.codeSize = s.file[at];
  s.dataStart = at + 1;
  return s;
}

TEST(RoundTrip, GiflibDecodesOurStreams) {
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    const auto stream = EncodeToSubBlocks(p.pixels, p.rootBits(), p.width);
    EXPECT_TRUE(GiflibDecode(WrapInGif(p.width, p.height, p.bits, p.rootBits(), stream)) == p.pixels);
  }
}

TEST(RoundTrip, GiflibDecodesRootBitsZeroAndOne) {
  for (const SmallRootCase& c : SmallRootCases()) {
    SCOPED_TRACE(c.name);
    const auto stream = EncodeToSubBlocks(c.pixels, c.rootBits, c.width);
    // A table of at least two entries: giflib has no one-entry colour map.
    EXPECT_TRUE(GiflibDecode(WrapInGif(c.width, c.height, 1, c.rootBits, stream)) == c.pixels);
  }
}

TEST(RoundTrip, WeDecodeGiflibStreams) {
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    const GiflibStream g = GiflibEncode(p);
    ASSERT_EQ(GiflibDecode(g.file), p.pixels);  // the oracle agrees with itself
    const std::vector<uint8_t> data(g.file.begin() + static_cast<long>(g.dataStart), g.file.end());
    for (int chunk : {1, p.width, 1 << 30}) {
      const DecodeOutcome out = DecodeSubBlocks(data, g.codeSize, p.pixels.size(), chunk);
      EXPECT_TRUE(out.pixels == p.pixels) << chunk;
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.result, 0);
    }
  }
}

#else

TEST(RoundTrip, GiflibOracle) { GTEST_SKIP() << "giflib not available: cross-checks skipped"; }

#endif

}  // namespace
}  // namespace zerov::lzwtest
