// The codec record: creation and destruction through the host's handles,
// and reset.
#include <gtest/gtest.h>

#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

// Creates codecs through a test host, then compares its allocation log and live count with what
// creation, failure and destruction should leave, and finally checks the fields and tables that a
// reset writes. The host already holds one state block before a codec is made, so counts are taken
// relative to it or expected to be 1.
TEST(CodecCreate, TakesTwoHandlesForDecodingAndThreeForEncoding) {
  struct Case {
    bool forDecoding;
    std::vector<int32_t> sizes;  // record size checked apart
  };
  for (const Case& c : {Case{true, {16384}}, Case{false, {kLzwEncoderTableBytes, 16384}}}) {
    TestHost t;
    const size_t before = t.allocator.live();
    Handle codec = CodecCreate(&t.host, c.forDecoding);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(t.allocator.live() - before, c.sizes.size() + 1);
    // Entry 0 of the log is the state block and entry 1 the codec record, so the tables start at
    // 2, in allocation order.
    std::vector<int32_t> tableSizes(t.allocator.sizes().begin() + 2, t.allocator.sizes().end());
    EXPECT_EQ(tableSizes, c.sizes);
    EXPECT_EQ(Deref<LzwCodec>(codec)->hashTable == nullptr, c.forDecoding);
    EXPECT_EQ(CodecBytes(c.forDecoding), t.allocator.sizes()[1] + (c.forDecoding ? 0 : kLzwEncoderTableBytes) + 16384);
    CodecDestroy(&t.host, codec);
    EXPECT_EQ(t.allocator.live(), before);
  }
}

TEST(CodecCreate, FailedAllocationLeavesNothingAllocated) {
  // Allocation 1 is the state block; the codec's are 2 onward.
  struct Case {
    bool forDecoding;
    int failingAllocation;
  };
  // Decoding allocates twice (2 and 3) and encoding three times (2 to 4), so each allocation fails
  // once, with those before it needing release.
  for (const Case& c : {Case{true, 2}, Case{true, 3}, Case{false, 2}, Case{false, 3}, Case{false, 4}}) {
    SCOPED_TRACE(testing::Message() << "decoding " << c.forDecoding << " fail at " << c.failingAllocation);
    TestHost t;
    t.allocator.FailAllocation(c.failingAllocation);
    EXPECT_EQ(CodecCreate(&t.host, c.forDecoding), nullptr);
    EXPECT_EQ(t.allocator.live(), 1u);  // only the state block
  }
}

TEST(CodecDestroy, NullHandleIsNothing) {
  TestHost t;
  CodecDestroy(&t.host, nullptr);
  EXPECT_EQ(t.allocator.live(), 1u);
}

TEST(CodecReset, SetsRootsClearAndEnd) {
  struct Case {
    int rootBits, width, clear, end, next;
  };
  // With root bits 2, clear is 1 << 2 = 4, end 5, next 6, and codes start at 3 bits.
  for (const Case& c : {Case{2, 3, 4, 5, 6}, Case{8, 9, 256, 257, 258}, Case{11, 12, 2048, 2049, 2050}}) {
    TestHost t;
    LzwCodec* codec = t.CreateCodec(false);
    uint32_t* slots = Deref<uint32_t>(codec->hashTable);
    // A stale value, so that the -1 below must come from the reset.
    codec->prevCode = 17;
    CodecReset(codec, c.rootBits);
    EXPECT_EQ(codec->rootBits, c.rootBits);
    EXPECT_EQ(codec->codeWidth, c.width);
    EXPECT_EQ(codec->clearCode, c.clear);
    EXPECT_EQ(codec->endCode, c.end);
    EXPECT_EQ(codec->nextCode, c.next);
    EXPECT_EQ(codec->prevCode, -1);
    const LzwEntry* table = Deref<LzwEntry>(codec->stringTable);
    // Running to nextCode covers the clear and end entries as well as the roots.
    for (int k = 0; k < c.next; ++k) {
      ASSERT_EQ(table[k].prefix, -1) << k;
      ASSERT_EQ(table[k].suffix, k) << k;
    }
    for (int h = 0; h < kLzwHashSlots; ++h) ASSERT_EQ(slots[h], 0) << h;
  }
}

}  // namespace
}  // namespace zerov::lzwtest
