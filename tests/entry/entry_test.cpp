// ENTRYPOINT1 at the module boundary, both as linked into this program and as
// the loaded ZEROV.ZKI: the state block's birth, selector routing, and what
// the about box and the no-op selectors leave alone.
#include "entry/entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "support/support.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::Document;
using testhost::DocumentOptions;
using driver::Module;

enum class Source { kLinked, kLoaded };

// A failed load records the loader's error text as a non-fatal failure and still returns null, so
// the caller has to check the pointer.
std::unique_ptr<Module> ModuleFor(Source source) {
  if (source == Source::kLinked) return Module::Linked(&ENTRYPOINT1);
  std::string error;
  auto module = Module::Load(ZEROV_MODULE_PATH, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

class Entry : public ::testing::TestWithParam<Source> {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can call module_->entry()
  // without checking for null.
  void SetUp() override {
    module_ = ModuleFor(GetParam());
    ASSERT_NE(module_, nullptr);
  }
  // The fixture owns the module, so it outlives the Document local to each test body, which was
  // given the module's entry pointer.
  std::unique_ptr<Module> module_;
};

// The data slot holds the state block's handle as an integer, 0 until a call has created the
// block. The pointer returned is good only until the next call, since the block may move; fetch it
// again afterwards.
PluginState* StateOf(const Document& doc) {
  return Deref<PluginState>(reinterpret_cast<Handle>(doc.dataSlot()));
}

// The parameter block's bytes, for comparing what a call changed.
std::vector<uint8_t> BlockBytes(Document& doc) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&doc.block());
  return std::vector<uint8_t>(bytes, bytes + sizeof(HostBlock));
}

// A global, because the sink is a plain function pointer with no context argument. It carries over
// between the parameterized runs, so the test resets it before counting.
int gAboutShown = 0;
void ZV_CDECL CountAbout(const char* const*, int) {
  ++gAboutShown;
}

TEST_P(Entry, AboutWithoutAStateBlockAllocatesNothingAndLeavesTheResult) {
#if defined(_WIN32)
  GTEST_SKIP() << "the about box is a modal dialog on Windows";
#endif
  SupportSetAboutSink(&CountAbout);
  gAboutShown = 0;
  Document doc(module_->entry());
  const std::vector<uint8_t> before = BlockBytes(doc);
  // The result is preset to 12345, so getting 12345 back means the call never wrote it; a written
  // 0 would show.
  EXPECT_EQ(doc.Call(SEL_ABOUT, /*resultBefore=*/12345), 12345);
  EXPECT_EQ(gAboutShown, 1);
  EXPECT_EQ(doc.allocationCount(), 0);
  EXPECT_EQ(doc.dataSlot(), 0);
  EXPECT_EQ(BlockBytes(doc), before);

  // With a state block the about box goes through dispatch, which reports 0.
  ASSERT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), 0);
  EXPECT_EQ(doc.Call(SEL_ABOUT, 12345), 0);
  EXPECT_EQ(gAboutShown, 2);
  EXPECT_EQ(doc.allocationCount(), 1);
  SupportSetAboutSink(nullptr);
}

TEST_P(Entry, TheFirstCallCreatesAZeroedStateBlockAndLaterCallsReuseIt) {
  // The test host hands out blocks full of 0xCD, so zeros here were written by the module.
  Document doc(module_->entry());
  ASSERT_EQ(doc.Call(SEL_OPTIONS_END), 0);
  ASSERT_NE(doc.dataSlot(), 0);
  EXPECT_EQ(doc.allocationCount(), 1);
  PluginState* state = StateOf(doc);
  EXPECT_EQ(state->host, &doc.block());
  EXPECT_EQ(state->selfHandle, reinterpret_cast<Handle>(doc.dataSlot()));
  PluginState zero;
  // memcmp also compares padding, so the expected block is cleared bytewise before the two
  // non-zero fields, already checked above, are copied in.
  std::memset(&zero, 0, sizeof zero);
  zero.host = state->host;
  zero.selfHandle = state->selfHandle;
  EXPECT_EQ(std::memcmp(state, &zero, sizeof zero), 0);

  const intptr_t slot = doc.dataSlot();
  ASSERT_EQ(doc.Call(SEL_ESTIMATE_END), 0);
  EXPECT_EQ(doc.dataSlot(), slot);
  EXPECT_EQ(doc.allocationCount(), 1);
}

TEST_P(Entry, NoOpSelectorsSucceedAndChangeNothing) {
  Document doc(module_->entry());
  ASSERT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), 0);
  PluginState* state = StateOf(doc);
  state->rowsDone = 77;  // any leftover of an earlier step must survive
  state->read.phase = ReadPhase::kImage;
  std::vector<uint8_t> stateBefore(reinterpret_cast<uint8_t*>(state),
                                   reinterpret_cast<uint8_t*>(state) + sizeof(PluginState));
  // Both snapshots are taken after the first call, so creating the state block does not count as a
  // change.
  const std::vector<uint8_t> blockBefore = BlockBytes(doc);
  for (int16_t selector :
       {SEL_OPTIONS_CONTINUE, SEL_OPTIONS_END, SEL_ESTIMATE_CONTINUE, SEL_ESTIMATE_END}) {
    SCOPED_TRACE(selector);
    // The preset 4321 tells a result written as 0 from one left alone.
    EXPECT_EQ(doc.Call(selector, 4321), 0);
    EXPECT_EQ(BlockBytes(doc), blockBefore);
    state = StateOf(doc);
    EXPECT_EQ(std::memcmp(state, stateBefore.data(), sizeof(PluginState)), 0);
  }
  EXPECT_EQ(doc.allocationCount(), 1);
}

TEST_P(Entry, SelectorsOutsideTheTableAreUnsupported) {
  for (int16_t selector :
       {int16_t{17}, int16_t{-1}, int16_t{100}, int16_t{-32768}, int16_t{32767}}) {
    SCOPED_TRACE(selector);
    // A fresh document for each selector restarts the allocation count, so every pass can expect
    // exactly 1.
    Document doc(module_->entry());
    const std::vector<uint8_t> before = BlockBytes(doc);
    EXPECT_EQ(doc.Call(selector), ERR_UNSUPPORTED);
    EXPECT_EQ(BlockBytes(doc), before);
    EXPECT_EQ(doc.allocationCount(), 1);  // the state block, and nothing else
    EXPECT_TRUE(doc.Held().empty());
  }
}

TEST_P(Entry, AFailedStateAllocationReportsNoMemoryAndTheNextCallTriesAgain) {
  DocumentOptions options;
  // Only the first allocation is refused. The slot must stay 0 after it, since that is how the
  // second call knows to allocate again.
  options.memory.failAllocationAt = 1;
  Document doc(module_->entry(), options);
  EXPECT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), ERR_NO_MEMORY);
  EXPECT_EQ(doc.dataSlot(), 0);
  EXPECT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), 0);
  EXPECT_NE(doc.dataSlot(), 0);
  // The refused attempt counts too: one failure plus one success gives 2.
  EXPECT_EQ(doc.allocationCount(), 2);
}

TEST_P(Entry, StateBlockSurvivesRelocation) {
  DocumentOptions options;
  options.memory.relocate = true;
  Document doc(module_->entry(), options);
  ASSERT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), 0);
  PluginState* first = StateOf(doc);
  first->rowsDone = 5;
  ASSERT_EQ(doc.Call(SEL_OPTIONS_CONTINUE), 0);
  PluginState* second = StateOf(doc);
  // Proves that the block really moved; otherwise the checks below would pass without testing
  // anything. The old pointer is only compared here, never read through.
  EXPECT_NE(first, second);
  EXPECT_EQ(second->rowsDone, 5);
  EXPECT_EQ(second->selfHandle, reinterpret_cast<Handle>(doc.dataSlot()));
}

INSTANTIATE_TEST_SUITE_P(Both, Entry, ::testing::Values(Source::kLinked, Source::kLoaded),
                         [](const auto& info) {
                           // The returned name ends the test's full name, as in
                           // Both/Entry.StateBlockSurvivesRelocation/Linked, where GoogleTest
                           // would otherwise put an index.
                           return std::string(info.param == Source::kLinked ? "Linked" : "Loaded");
                         });

}  // namespace
}  // namespace zerov::test
