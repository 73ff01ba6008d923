// The host block's byte layout as the 32-bit module and a real host see it.
// The static_asserts in host.h pin it at compile time; this checks the same
// offsets in the running program, where a packing pragma or a compiler
// switch of the test build itself would show.
#include <gtest/gtest.h>

#include <cstddef>

#include "host/host.h"

namespace zerov::test {
namespace {

TEST(Layout, HostBlockOffsetsOn32Bit) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the fixed layout is that of the 32-bit build";
  struct Field {
    const char* name;
    size_t actual;
    size_t expected;
  };
#define ZV_FIELD(name, offset)               \
  Field {                                    \
#name, offsetof(HostBlock, name), offset \
  }
  const Field fields[] = {
      ZV_FIELD(windowInfo, 0x000),     ZV_FIELD(cancelCheck, 0x004),
      ZV_FIELD(progressReport, 0x008), ZV_FIELD(memoryRequest, 0x00C),
      ZV_FIELD(estimateLow, 0x010),    ZV_FIELD(estimateHigh, 0x014),
      ZV_FIELD(fileRef, 0x020),        ZV_FIELD(colorMode, 0x02C),
      ZV_FIELD(rowCount, 0x02E),       ZV_FIELD(columnCount, 0x030),
      ZV_FIELD(bitDepth, 0x032),       ZV_FIELD(planeCount, 0x034),
      ZV_FIELD(horizontalDpi, 0x038),  ZV_FIELD(verticalDpi, 0x03C),
      ZV_FIELD(paletteRed, 0x040),     ZV_FIELD(paletteGreen, 0x140),
      ZV_FIELD(paletteBlue, 0x240),    ZV_FIELD(bandData, 0x340),
      ZV_FIELD(bandTop, 0x344),        ZV_FIELD(bandLeft, 0x346),
      ZV_FIELD(bandBottom, 0x348),     ZV_FIELD(bandRight, 0x34A),
      ZV_FIELD(firstPlane, 0x34C),     ZV_FIELD(lastPlane, 0x34E),
      ZV_FIELD(pixelStride, 0x350),    ZV_FIELD(rowStride, 0x354),
      ZV_FIELD(planeStride, 0x358),    ZV_FIELD(channelOrder, 0x35C),
      ZV_FIELD(acceptedModes, 0x388),  ZV_FIELD(docInfoHandle, 0x38C),
      ZV_FIELD(allocHandle, 0x390),    ZV_FIELD(freeHandle, 0x394),
      ZV_FIELD(bufferServices, 0x3CC),
  };
#undef ZV_FIELD
  for (const Field& field : fields) EXPECT_EQ(field.actual, field.expected) << field.name;
  EXPECT_EQ(sizeof(HostBlock), 0x3D0u);
  EXPECT_EQ(offsetof(BufferServices, allocBuffer), 0x04u);
  EXPECT_EQ(offsetof(BufferServices, lockBuffer), 0x08u);
  EXPECT_EQ(offsetof(BufferServices, releaseBuffer), 0x10u);
}

}  // namespace
}  // namespace zerov::test
