// A host that calls the read and write selectors out of order: each call
// that nothing begun allows (a continue or an end before its begin, after a
// failed begin of a continue, after its end, during the other direction's
// run) is refused with -30500 and changes nothing at all: not the file, not
// the parameter block, not what the module holds. Everything a host may
// legally do keeps working, and after the matching ends nothing is held.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "quirks.h"
#include "support/gif_builder.h"
#include "support/support.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::Document;

constexpr int16_t X = kOutOfSequence;
// Pseudo-selectors: continue until bandData is null, every call giving 0.
constexpr int16_t kReadAll = 100;
constexpr int16_t kWriteAll = 101;
// The options and estimate steps of a save, each giving 0.
constexpr int16_t kSaveOptions = 102;

struct Step {
  int16_t selector;
  int16_t result;
  bool fileUnchanged = false;  // besides refused calls, which change nothing anyway
};

struct SequenceCase {
  const char* name;
  std::vector<Step> steps;
  bool notAGif = false;          // the file is not a GIF: read-begin fails
  int16_t bufferFailCode = 0;    // the first band buffer is refused with this code
  bool endsWithAGif = false;     // the file holds a whole GIF afterwards
};

std::vector<uint8_t> SmallGif() {
  ScreenSpec screen;
  screen.width = 9;
  screen.height = 7;
  screen.globalTable = GradientTable(8, 2);
  ImageSpec image;
  image.left = 1;
  image.top = 2;
  image.width = 6;
  image.height = 4;
  for (int i = 0; i < 24; ++i) image.pixels.push_back(static_cast<uint8_t>(i % 8));
  GifBuilder gif;
  return gif.Header().Screen(screen).Image(image).Trailer().bytes();
}

std::vector<uint8_t> BlockBytes(Document& doc) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&doc.block());
  return std::vector<uint8_t>(bytes, bytes + sizeof(HostBlock));
}

std::vector<std::pair<int, int64_t>> HeldSerials(const Document& doc) {
  std::vector<std::pair<int, int64_t>> held;
  for (const driver::HeldBlock& block : doc.Held()) held.emplace_back(block.serial, block.size);
  return held;
}

void ZV_CDECL IgnoreAbout(const char* const*, int) {}

class SequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, RefusedCallsChangeNothingAndLegalOnesWork) {
  const SequenceCase& c = GetParam();
  SupportSetAboutSink(&IgnoreAbout);
  const std::vector<uint8_t> bytes = c.notAGif ? std::vector<uint8_t>(50, 'x') : SmallGif();
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  if (c.bufferFailCode != 0) {
    options.memory.failBufferAt = 1;
    options.memory.bufferFailCode = c.bufferFailCode;
  }
  Document doc(&ENTRYPOINT1, options);
  HostBlock& block = doc.block();
  block.fileRef = file->ref();
  // What a save takes when no read came first.
  block.colorMode = MODE_GRAYSCALE;
  block.rowCount = 5;
  block.columnCount = 7;

  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ", selector " + std::to_string(step.selector));
#if defined(_WIN32)
    if (step.selector == SEL_ABOUT) continue;  // a modal dialog on Windows
#endif
    if (step.selector == kReadAll || step.selector == kWriteAll) {
      const int16_t selector = step.selector == kReadAll ? SEL_READ_CONTINUE : SEL_WRITE_CONTINUE;
      for (int call = 0; call < 1000 && block.bandData != nullptr; ++call) ASSERT_EQ(doc.Call(selector), 0);
      ASSERT_EQ(block.bandData, nullptr);
      continue;
    }
    if (step.selector == kSaveOptions) {
      for (int16_t selector : {SEL_OPTIONS_PREPARE, SEL_OPTIONS_BEGIN, SEL_OPTIONS_CONTINUE, SEL_OPTIONS_END,
                               SEL_ESTIMATE_PREPARE, SEL_ESTIMATE_BEGIN, SEL_ESTIMATE_CONTINUE,
                               SEL_ESTIMATE_END}) {
        ASSERT_EQ(doc.Call(selector), 0) << selector;
      }
      continue;
    }
    const std::vector<uint8_t> blockBefore = BlockBytes(doc);
    const std::vector<uint8_t> fileBefore = file->Contents();
    const auto heldBefore = HeldSerials(doc);
    // The first call of a document takes the state block, whatever it is.
    const int allocationsBefore = doc.allocationCount() + (doc.dataSlot() == 0 ? 1 : 0);
    const testhost::FileCalls callsBefore = testhost::CallsOf(*file);
    EXPECT_EQ(doc.Call(step.selector), step.result);
    if (step.result == X || step.fileUnchanged) {
      EXPECT_EQ(file->Contents(), fileBefore);
    }
    if (step.result == X) {
      EXPECT_EQ(BlockBytes(doc), blockBefore);
      EXPECT_EQ(HeldSerials(doc), heldBefore);
      EXPECT_EQ(doc.allocationCount(), allocationsBefore);
      EXPECT_EQ(testhost::CallsOf(*file).reads, callsBefore.reads);
      EXPECT_EQ(testhost::CallsOf(*file).writes, callsBefore.writes);
    }
  }
  // The matching end releases everything, whatever was left running.
  doc.Call(SEL_READ_END);
  doc.Call(SEL_WRITE_END);
  EXPECT_TRUE(doc.Held().empty());
  if (c.endsWithAGif) {
    const std::vector<uint8_t> written = file->Contents();
    auto saved = driver::FileRef::FromBytes(written.data(), written.size());
    Document reader(&ENTRYPOINT1);
    EXPECT_EQ(driver::ReadGif(reader, *saved).result, 0);
  }
  SupportSetAboutSink(nullptr);
}

// A begin's file buffer settles after its steps, and a failure there is
// the begin's result. A read's steps are done when the settle seeks back
// over what they read ahead: the read runs on, though its begin reported
// the failed seek. (A save's begin has nothing to settle: its head goes out
// before it takes the buffer.)
TEST(SequenceSettleTest, AReadRunsOnWhenOnlyItsBeginsSettleFailed) {
  const std::vector<uint8_t> bytes = SmallGif();
  auto readBegin = [&](int failSeekAt, Document* doc) {
    auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
    testhost::FileFaults faults;
    faults.failSeekAt = failSeekAt;
    testhost::SetFaults(*file, faults);
    doc->block().fileRef = file->ref();
    EXPECT_EQ(doc->Call(SEL_READ_PREPARE), 0);
    const int16_t begun = doc->Call(SEL_READ_BEGIN);
    return std::make_pair(begun, std::move(file));
  };
  Document clean(&ENTRYPOINT1);
  auto [cleanResult, cleanFile] = readBegin(0, &clean);
  ASSERT_EQ(cleanResult, 0);
  // The settle's seek back is the begin's last file call.
  const int seeks = testhost::CallsOf(*cleanFile).seeks;
  ASSERT_GT(seeks, 1);
  clean.Call(SEL_READ_END);

  Document doc(&ENTRYPOINT1);
  auto [result, file] = readBegin(seeks, &doc);
  EXPECT_EQ(result, ERR_SEEK);
  EXPECT_EQ(testhost::CallsOf(*file).seeks, seeks);
  int calls = 0;
  for (; calls < 100 && doc.block().bandData != nullptr; ++calls) ASSERT_EQ(doc.Call(SEL_READ_CONTINUE), 0);
  EXPECT_EQ(doc.block().bandData, nullptr);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(doc.Call(SEL_READ_END), 0);
  EXPECT_TRUE(doc.Held().empty());
}

const int16_t P = SEL_READ_PREPARE, B = SEL_READ_BEGIN, C = SEL_READ_CONTINUE, E = SEL_READ_END;
const int16_t WP = SEL_WRITE_PREPARE, WB = SEL_WRITE_BEGIN, WC = SEL_WRITE_CONTINUE, WE = SEL_WRITE_END;
const int16_t A = SEL_ABOUT;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SequenceTest,
    testing::Values(
        // Out of order: refused, and the legal sequence still works afterwards.
        SequenceCase{"ReadContinueFirst", {{C, X}, {P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}}},
        SequenceCase{"ReadEndFirst", {{E, X}, {P, 0}, {E, X}}},
        SequenceCase{"WriteContinueFirst", {{WC, X}, {WP, 0}, {WC, X}}},
        SequenceCase{"WriteEndFirst", {{WE, X}}},
        // With an info block already there: only the running state tells.
        SequenceCase{"ReadContinueAfterASave",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {kWriteAll, 0}, {WE, 0}, {C, X}, {E, X}}, false, 0, true},
        SequenceCase{"WriteContinueAfterARead", {{P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}, {WC, X}, {WE, X}}},
        SequenceCase{"ReadEndTwice", {{P, 0}, {B, 0}, {E, 0}, {E, X}}},
        SequenceCase{"ReadContinueAfterEnd", {{P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}, {C, X}}},
        SequenceCase{"ReadContinueAfterAFailedBegin",
                     {{P, 0}, {B, ERR_BAD_GIF}, {C, X}, {E, 0}, {E, X}}, true},
        SequenceCase{"WriteEndTwice",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {kWriteAll, 0}, {WE, 0}, {WE, X}}, false, 0, true},
        SequenceCase{"WriteContinueAfterEnd",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {kWriteAll, 0}, {WE, 0}, {WC, X}}, false, 0, true},
        // The failed begin's end writes nothing and reports the failure again.
        SequenceCase{"WriteAfterAFailedBegin",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, -34}, {WC, X}, {WE, -34, true}, {WE, X}}, false, -34},
        SequenceCase{"ReadCallsDuringAWrite",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {E, X}, {C, X}, {kWriteAll, 0}, {E, X}, {WE, 0}},
                     false, 0, true},
        SequenceCase{"WriteCallsDuringARead",
                     {{P, 0}, {B, 0}, {WC, X}, {WE, X}, {kReadAll, 0}, {WE, X}, {E, 0}}},
        // Legal: all of these give 0 and leave nothing held.
        SequenceCase{"ASaveAfterAReadOnTheSameState",
                     {{P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}, {kSaveOptions, 0}, {WP, 0}, {WB, 0}, {kWriteAll, 0},
                      {WE, 0}}, false, 0, true},
        SequenceCase{"ASecondReadAfterAnEnd",
                     {{P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}, {P, 0}, {B, 0}, {kReadAll, 0}, {E, 0}}},
        SequenceCase{"AboutAtAnyTime",
                     {{A, 0}, {P, 0}, {A, 0}, {B, 0}, {A, 0}, {C, 0}, {A, 0}, {kReadAll, 0}, {A, 0}, {E, 0},
                      {A, 0}, {WE, X}, {A, 0}}},
        // A begin ends whatever still runs: nothing of it stays held.
        SequenceCase{"ReadBeginTwice", {{P, 0}, {B, 0}, {C, 0}, {B, 0}, {kReadAll, 0}, {E, 0}, {E, X}}},
        SequenceCase{"WriteBeginTwice",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {WB, 0}, {kWriteAll, 0}, {WE, 0}, {WE, X}},
                     false, 0, true},
        SequenceCase{"ReadBeginDuringAWrite",
                     {{kSaveOptions, 0}, {WP, 0}, {WB, 0}, {P, 0}, {B, 0}, {WC, X}, {WE, X}, {E, 0}}},
        SequenceCase{"WriteBeginDuringARead",
                     {{P, 0}, {B, 0}, {C, 0}, {WB, 0}, {C, X}, {E, X}, {kWriteAll, 0}, {WE, 0}}, false, 0, true}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zerov::test
