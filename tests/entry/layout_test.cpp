// The host block's byte layout as a real host sees it on the 32-bit target:
// the module is driven through a raw block of 0x3D0 bytes whose fields this
// test puts and reads at literal offsets, never through the HostBlock
// declaration, so that a field the module reads or writes at another offset
// fails here at run time. The buffer-services table and the info block are
// raw bytes too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

// Host services of this test: handles and buffers from malloc, no cancel,
// progress counted.
int gProgressReports = 0;
std::map<int32_t, std::vector<uint8_t>> gBuffers;
int32_t gNextBuffer = 1;

void** ZV_CDECL RawAllocHandle(int32_t size) {
  void** handle = static_cast<void**>(std::malloc(sizeof(void*)));
  *handle = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
  return handle;
}
void ZV_CDECL RawFreeHandle(void** handle) {
  std::free(*handle);
  std::free(handle);
}
uint8_t ZV_CDECL RawCancel() { return 0; }
void ZV_CDECL RawProgress(int32_t, int32_t) { ++gProgressReports; }
int16_t ZV_CDECL RawAllocBuffer(int32_t size, int32_t* id) {
  *id = gNextBuffer++;
  gBuffers[*id].resize(static_cast<size_t>(size));
  return 0;
}
void* ZV_CDECL RawLockBuffer(int32_t id, int32_t) { return gBuffers[id].data(); }
void ZV_CDECL RawReleaseBuffer(int32_t id) { gBuffers.erase(id); }

// A block of raw bytes with typed access at byte offsets.
struct RawBlock {
  explicit RawBlock(size_t size) : words((size + 3) / 4, 0) {}
  uint8_t* at(size_t offset) { return reinterpret_cast<uint8_t*>(words.data()) + offset; }
  template <typename T>
  void Put(size_t offset, T value) {
    std::memcpy(at(offset), &value, sizeof value);
  }
  template <typename T>
  T Get(size_t offset) {
    T value;
    std::memcpy(&value, at(offset), sizeof value);
    return value;
  }
  std::vector<uint32_t> words;  // keeps the block 4-byte aligned
};

TEST(Layout, TheModuleUsesTheHostBlockAtItsOffsets) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the fixed layout is that of the 32-bit build";
  // A 6 x 3 screen, a 4-entry global table, aspect byte 113 (72 dpi across,
  // 144 down), one image 4 x 2 at (1, 1): a backdrop of background index 2 first.
  ScreenSpec screen = ScreenOf(6, 3, 4, 2, 3);
  screen.aspectByte = 113;
  ImageSpec image = ImageAt(1, 1, 4, 2);
  image.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  const std::vector<uint8_t> bytes = BuildGif(screen, {image});
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);

  RawBlock block(0x3D0);
  RawBlock services(0x14);
  RawBlock window(4);
  window.Put<int32_t>(0, 0);
  services.Put(0x04, &RawAllocBuffer);
  services.Put(0x08, &RawLockBuffer);
  services.Put(0x10, &RawReleaseBuffer);
  block.Put(0x000, window.at(0));
  block.Put(0x004, &RawCancel);
  block.Put(0x008, &RawProgress);
  block.Put<int32_t>(0x020, file->ref());
  block.Put<int16_t>(0x388, 0x0F);
  block.Put(0x390, &RawAllocHandle);
  block.Put(0x394, &RawFreeHandle);
  block.Put(0x3CC, services.at(0));
  block.Put<uint32_t>(0x340, 0x12345678);  // bandData: prepare clears it

  intptr_t slot = 0;
  int16_t result = 99;
  auto call = [&](int16_t selector) {
    result = 99;
    ENTRYPOINT1(selector, reinterpret_cast<HostBlock*>(block.at(0)), &slot, &result);
    return result;
  };

  ASSERT_EQ(call(SEL_READ_PREPARE), 0);
  EXPECT_GT(block.Get<int32_t>(0x00C), 0);  // memoryRequest
  EXPECT_EQ(block.Get<uint32_t>(0x340), 0u);
  ASSERT_EQ(call(SEL_READ_BEGIN), 0);
  EXPECT_EQ(block.Get<int16_t>(0x02C), MODE_INDEXED);  // colorMode
  EXPECT_EQ(block.Get<int16_t>(0x02E), 3);             // rowCount
  EXPECT_EQ(block.Get<int16_t>(0x030), 6);             // columnCount
  EXPECT_EQ(block.Get<int16_t>(0x032), 8);             // bitDepth
  EXPECT_EQ(block.Get<int16_t>(0x034), 1);             // planeCount
  EXPECT_EQ(block.Get<int32_t>(0x038), 0x00480000);    // horizontalDpi
  EXPECT_EQ(block.Get<int32_t>(0x03C), 0x00900000);    // verticalDpi
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(*block.at(0x040 + i), screen.globalTable[i].r) << i;
    EXPECT_EQ(*block.at(0x140 + i), screen.globalTable[i].g) << i;
    EXPECT_EQ(*block.at(0x240 + i), screen.globalTable[i].b) << i;
  }
  EXPECT_EQ(block.Get<int16_t>(0x34C), 0);  // firstPlane
  EXPECT_EQ(block.Get<int16_t>(0x34E), 0);  // lastPlane
  EXPECT_EQ(block.Get<int16_t>(0x350), 1);  // pixelStride
  EXPECT_EQ(block.Get<int32_t>(0x354), 6);  // rowStride
  EXPECT_EQ(block.Get<int32_t>(0x358), 1);  // planeStride
  // The info block, through the handle at 0x38C.
  void** info = block.Get<void**>(0x38C);
  ASSERT_NE(info, nullptr);
  RawBlock infoBytes(36);
  std::memcpy(infoBytes.at(0), *info, 36);
  EXPECT_EQ(infoBytes.Get<uint16_t>(0), 6);   // screenWidth
  EXPECT_EQ(infoBytes.Get<uint16_t>(2), 3);   // screenHeight
  EXPECT_EQ(*infoBytes.at(4), 1);             // needsBackdrop
  EXPECT_EQ(*infoBytes.at(6), 1);             // hasGlobalTable
  EXPECT_EQ(infoBytes.Get<int16_t>(10), 2);   // globalTableBits
  EXPECT_EQ(infoBytes.Get<int16_t>(12), 2);   // backgroundIndex
  EXPECT_EQ(infoBytes.Get<int16_t>(14), 113);  // aspectByte
  EXPECT_EQ(infoBytes.Get<int32_t>(20), 3 + 2);  // totalRows
  EXPECT_EQ(infoBytes.Get<int32_t>(24), static_cast<int32_t>(bytes.size()));  // fileSize
  EXPECT_EQ(infoBytes.Get<int32_t>(28), 13);      // globalTableOffset
  EXPECT_EQ(infoBytes.Get<int32_t>(32), 13 + 12);  // firstBlockOffset

  // The backdrop band from begin, then the image's rows, at their rectangles.
  std::vector<uint8_t> canvas(6 * 3, 0xEE);
  auto copyBand = [&] {
    const uint8_t* band = block.Get<uint8_t*>(0x340);
    const int top = block.Get<int16_t>(0x344), left = block.Get<int16_t>(0x346);
    const int bottom = block.Get<int16_t>(0x348), right = block.Get<int16_t>(0x34A);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) canvas[y * 6 + x] = band[(y - top) * 6 + (x - left)];
  };
  copyBand();
  for (int calls = 0; calls < 20 && block.Get<uint8_t*>(0x340) != nullptr; ++calls) {
    ASSERT_EQ(call(SEL_READ_CONTINUE), 0);
    if (block.Get<uint8_t*>(0x340) != nullptr) copyBand();
  }
  EXPECT_EQ(block.Get<uint8_t*>(0x340), nullptr);
  const std::vector<uint8_t> want = {2, 2, 2, 2, 2, 2,  //
                                     2, 0, 1, 2, 3, 2,  //
                                     2, 3, 2, 1, 0, 2};
  EXPECT_EQ(canvas, want);
  EXPECT_EQ(gProgressReports, 1 + 2);  // the call that ends the backdrop, then a report per row
  ASSERT_EQ(call(SEL_READ_END), 0);
  EXPECT_TRUE(gBuffers.empty());

  // The estimate of a 2 x 2 grey image, at 0x010 and 0x014.
  block.Put<int16_t>(0x02C, MODE_GRAYSCALE);
  block.Put<int16_t>(0x02E, 2);
  block.Put<int16_t>(0x030, 2);
  ASSERT_EQ(call(SEL_ESTIMATE_PREPARE), 0);
  ASSERT_EQ(call(SEL_ESTIMATE_BEGIN), 0);
  EXPECT_EQ(block.Get<int32_t>(0x010), 784);
  EXPECT_EQ(block.Get<int32_t>(0x014), 916);

  RawFreeHandle(info);
  RawFreeHandle(reinterpret_cast<void**>(slot));
}

}  // namespace
}  // namespace zerov::test
