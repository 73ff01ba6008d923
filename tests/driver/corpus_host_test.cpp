// Every corpus file, valid or not, read through the loaded module by a host
// that moves every block between calls, against the same read by the linked
// module in a host that moves nothing: the outcome must not depend on where
// the host keeps the blocks, and nothing may be left held.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "support/corpus.h"
#include "test_host.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;
using testhost::Document;
using testhost::DocumentOptions;
using driver::FileRef;
using driver::ReadOutcome;


ReadOutcome Read(driver::EntryPointFn entry, bool relocate, const std::vector<uint8_t>& bytes,
                 std::vector<driver::HeldBlock>* held) {
  DocumentOptions options;
  options.memory.relocate = relocate;
  Document doc(entry, options);
  auto file = FileRef::FromBytes(bytes.data(), bytes.size());
  driver::ReadOptions read;
  read.salvage = true;
  ReadOutcome outcome = driver::ReadGif(doc, *file, read);
  *held = doc.Held();
  return outcome;
}

TEST(CorpusHost, ReadsDoNotDependOnWhereBlocksLive) {
  const fs::path root = CorpusDir();
  std::vector<fs::path> files;
  for (const std::string& file : CorpusFiles({"valid", "invalid"})) files.push_back(root / file);
  if (files.empty()) GTEST_SKIP() << "no GIF corpus at " << root.string() << " (set ZEROV_CORPUS)";
  RecordProperty("files", static_cast<int>(files.size()));
  std::string error;
  auto module = driver::Module::Load(ZEROV_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::vector<driver::HeldBlock> heldStill, heldMoving;
    const ReadOutcome still = Read(&ENTRYPOINT1, false, bytes, &heldStill);
    const ReadOutcome moving = Read(module->entry(), true, bytes, &heldMoving);
    EXPECT_TRUE(heldStill.empty());
    EXPECT_TRUE(heldMoving.empty());
    ASSERT_EQ(moving.result, still.result);
    EXPECT_EQ(moving.damage, still.damage);
    ASSERT_EQ(moving.canvas.width, still.canvas.width);
    ASSERT_EQ(moving.canvas.height, still.canvas.height);
    EXPECT_EQ(moving.canvas.mode, still.canvas.mode);
    EXPECT_TRUE(moving.canvas.pixels == still.canvas.pixels);
    EXPECT_EQ(moving.canvas.rowsDelivered, still.canvas.rowsDelivered);
    EXPECT_TRUE(std::equal(&moving.canvas.palette[0][0], &moving.canvas.palette[0][0] + 768,
                           &still.canvas.palette[0][0]));
  }
}

}  // namespace
}  // namespace zerov::test
