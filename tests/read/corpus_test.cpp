// Every corpus file read through the driver with every block moved between
// calls. Valid files give the canvas giflib's frames compose to; invalid
// files end with a documented code, or with that canvas, never a crash or a
// leak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "read_harness.h"
#include "support/corpus.h"
#include "support/reference.h"
#include "test_host.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> AllCorpusFiles() {
  std::vector<std::string> files = CorpusFiles({"valid", "invalid"});
  if (files.empty()) files.push_back("");  // one visible skip when there is no corpus
  return files;
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.empty() ? "NoCorpus" : info.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name + "_" + std::to_string(info.index);
}

bool IsDocumentedFailure(int16_t result) {
  switch (result) {
    case ERR_BAD_CODE:
    case ERR_READ:
    case ERR_SEEK:
    case ERR_NO_MEMORY:
    case ERR_UNSUPPORTED:
    case ERR_BAD_GIF:
      return true;
    default:
      return false;
  }
}

::testing::AssertionResult SameCanvas(const driver::Canvas& canvas, const ReferenceCanvas& ref) {
  if (canvas.mode != (ref.rgb ? MODE_RGB : MODE_INDEXED))
    return testing::AssertionFailure() << "mode " << canvas.mode << ", reference rgb " << ref.rgb;
  if (canvas.width != ref.width || canvas.height != ref.height)
    return testing::AssertionFailure() << "canvas " << canvas.width << "x" << canvas.height
                                       << ", reference " << ref.width << "x" << ref.height;
  const int channels = ref.rgb ? 3 : 1;
  for (size_t i = 0; i < ref.pixels.size(); ++i) {
    if (canvas.pixels[i] != ref.pixels[i]) {
      const size_t pixel = i / channels;
      return testing::AssertionFailure() << "pixel x " << pixel % ref.width << " y " << pixel / ref.width
                                         << ": " << int(canvas.pixels[i]) << " vs " << int(ref.pixels[i]);
    }
  }
  if (!ref.rgb) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i)
        if (canvas.palette[c][i] != ref.palette[c][i])
          return testing::AssertionFailure() << "palette plane " << c << " entry " << i;
  }
  return testing::AssertionSuccess();
}

// Without giflib (the Windows build) the host limits are judged from the
// file itself: the largest screen or image edge any descriptor names.
struct Extents {
  int screenWidth = 0, screenHeight = 0;
  int maxRight = 0, maxBottom = 0;
};

Extents ScanExtents(const std::string& path) {
  Extents extents;
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    int ch;
    while ((ch = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(ch));
    std::fclose(file);
  }
  auto word = [&](size_t at) { return at + 1 < bytes.size() ? bytes[at] | (bytes[at + 1] << 8) : 0; };
  if (bytes.size() < 13) return extents;
  extents.screenWidth = word(6);
  extents.screenHeight = word(8);
  size_t at = 13 + ((bytes[10] & 0x80) ? 3u << ((bytes[10] & 7) + 1) : 0);
  auto skipSubBlocks = [&] {
    while (at < bytes.size() && bytes[at] != 0) at += bytes[at] + 1;
    ++at;
  };
  while (at < bytes.size() && bytes[at] != 0x3B) {
    const uint8_t introducer = bytes[at++];
    if (introducer == 0x21) {
      ++at;
      skipSubBlocks();
    } else if (introducer == 0x2C) {
      if (at + 9 > bytes.size()) break;
      extents.maxRight = std::max(extents.maxRight, word(at) + word(at + 4));
      extents.maxBottom = std::max(extents.maxBottom, word(at + 2) + word(at + 6));
      const uint8_t flags = bytes[at + 8];
      at += 9 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0) + 1;
      skipSubBlocks();
    } else if (introducer != 0) {
      break;
    }
  }
  return extents;
}

class CorpusTest : public testing::TestWithParam<std::string> {};

TEST_P(CorpusTest, ReadsLikeTheReference) {
  if (GetParam().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set ZEROV_CORPUS)";
  const std::string path = CorpusDir() + "/" + GetParam();
  const bool valid = GetParam().rfind("valid/", 0) == 0;

  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  ASSERT_TRUE(file) << error;
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  testhost::Document doc(&ENTRYPOINT1, options);
  const driver::ReadOutcome outcome = driver::ReadGif(doc, *file);
  EXPECT_TRUE(doc.Held().empty()) << "blocks left after the read";

  if (!HaveReferenceDecoder()) {
    const Extents extents = ScanExtents(path);
    if (valid && (extents.screenWidth > 32767 || extents.screenHeight > 32767)) {
      EXPECT_EQ(outcome.result, ERR_UNSUPPORTED) << "a canvas past 32767";
    } else if (valid && (extents.maxRight > 32767 || extents.maxBottom > 32767)) {
      EXPECT_EQ(outcome.result, ERR_BAD_GIF) << "an image edge past 32767";
    } else if (valid) {
      EXPECT_EQ(outcome.result, 0) << driver::ResultText(outcome.result);
    } else {
      EXPECT_TRUE(outcome.result == 0 || IsDocumentedFailure(outcome.result)) << outcome.result;
    }
    return;
  }
  const ReferenceCanvas ref = BuildReference(path);
  // Rows, columns and band edges are 16-bit in the host block: such files
  // are refused on purpose, valid or not.
  if (ref.decoded && (ref.screenWidth > 32767 || ref.screenHeight > 32767)) {
    EXPECT_EQ(outcome.result, ERR_UNSUPPORTED) << "a canvas past 32767";
    return;
  }
  if (ref.decoded && (ref.maxRight > 32767 || ref.maxBottom > 32767)) {
    EXPECT_EQ(outcome.result, ERR_BAD_GIF) << "an image edge past 32767";
    return;
  }
  if (valid) {
    ASSERT_EQ(outcome.result, 0) << driver::ResultText(outcome.result);
    ASSERT_TRUE(ref.decoded) << ref.error;
    EXPECT_TRUE(SameCanvas(outcome.canvas, ref));
    return;
  }
  if (outcome.result != 0) {
    EXPECT_TRUE(IsDocumentedFailure(outcome.result)) << outcome.result;
    return;
  }
  // giflib refused the file but our read succeeded: the frames giflib did
  // finish must still compose to our canvas. When it finished none (code
  // sizes 9 to 11, which giflib does not take, or a block it will not
  // parse) there is nothing to compare with.
  if (ref.imagesComposed == 0) {
    RecordProperty("reference", "none: " + ref.error);
    return;
  }
  EXPECT_TRUE(SameCanvas(outcome.canvas, ref)) << "giflib: " << ref.error << ", frames " << ref.imagesComposed;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::ValuesIn(AllCorpusFiles()), TestName);

}  // namespace
}  // namespace zerov::test
