// The driver with the real module, loaded as a host loads it: the file
// faults reach the module's own file calls, relocation and failed
// allocations leave nothing behind, and a save reads back as it was.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "host/results.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::Document;
using testhost::DocumentOptions;
using driver::FileRef;
using driver::Image;
using driver::Module;

std::unique_ptr<Module> LoadModule() {
  std::string error;
  auto module = Module::Load(ZEROV_MODULE_PATH, &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

Image GrayImage() {
  Image image;
  image.mode = MODE_GRAYSCALE;
  image.width = 5;
  image.height = 3;
  for (int i = 0; i < 15; ++i) image.pixels.push_back(static_cast<uint8_t>(i * 17));
  return image;
}

// The GIF that the module writes for GrayImage().
std::vector<uint8_t> SavedGray(Module& module) {
  Document doc(module.entry());
  auto file = FileRef::FromBytes(nullptr, 0);
  EXPECT_EQ(driver::SaveGif(doc, GrayImage(), *file).result, 0);
  return file->Contents();
}

TEST(LoadedModule, LoadFailsCleanlyForAMissingFile) {
  std::string error;
  EXPECT_EQ(Module::Load("/nonexistent/ZEROV.ZKI", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

#if !defined(_WIN32)
// What is no module file is refused from its bytes, before anything is
// loaded, and at once: a FIFO with no writer is not waited on.
TEST(LoadedModule, WhatIsNoModuleFileIsRefusedAtOnce) {
  char folder[] = "/tmp/zerov_module_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  {
    std::ofstream text(dir + "/text.zki");
    text << "not a module";
  }
  std::ofstream(dir + "/empty.zki").close();
  ASSERT_EQ(mkfifo((dir + "/fifo.zki").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* why;
  };
  const Case cases[] = {
      {"missing.zki", "cannot read the module file"},
      {"text.zki", "not registered as a GIF format module (not an ELF file)"},
      {"empty.zki", "not registered as a GIF format module (not an ELF file)"},
      {"fifo.zki", "not registered as a GIF format module (not an ELF file)"},
      {"", "not registered as a GIF format module (not an ELF file)"},  // the folder itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    std::string error;
    EXPECT_EQ(Module::Load(path, &error), nullptr);
    EXPECT_EQ(error, path + ": " + c.why);
  }
  for (const char* name : {"text.zki", "empty.zki", "fifo.zki"}) std::remove((dir + "/" + name).c_str());
  rmdir(folder);
}
#endif

TEST(LoadedModule, SavesAndReadsBackWithEveryBlockMovingBetweenCalls) {
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  DocumentOptions moving;
  moving.memory.relocate = true;
  const Image image = GrayImage();
  auto file = FileRef::FromBytes(nullptr, 0);
  {
    Document doc(module->entry(), moving);
    const driver::SaveOutcome saved = driver::SaveGif(doc, image, *file);
    ASSERT_EQ(saved.result, 0) << driver::ResultText(saved.result);
    EXPECT_TRUE(doc.Held().empty());
  }
  const std::vector<uint8_t> bytes = file->Contents();
  auto input = FileRef::FromBytes(bytes.data(), bytes.size());
  Document doc(module->entry(), moving);
  const driver::ReadOutcome read = driver::ReadGif(doc, *input);
  ASSERT_EQ(read.result, 0) << driver::ResultText(read.result);
  EXPECT_TRUE(doc.Held().empty());
  ASSERT_EQ(read.canvas.width, 5);
  ASSERT_EQ(read.canvas.height, 3);
  ASSERT_EQ(read.canvas.mode, MODE_INDEXED);
  for (int i = 0; i < 15; ++i) {
    const uint8_t index = read.canvas.pixels[i];
    EXPECT_EQ(read.canvas.palette[0][index], image.pixels[i]) << "pixel " << i;
    EXPECT_EQ(read.canvas.palette[2][index], image.pixels[i]) << "pixel " << i;
  }
  // The module's reads went through the test host's file hooks.
  EXPECT_GT(testhost::CallsOf(*input).reads, 0);
  EXPECT_GT(testhost::CallsOf(*input).seeks, 0);
}

TEST(LoadedModule, InjectedFileFaultsReachTheModule) {
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  const std::vector<uint8_t> bytes = SavedGray(*module);
  {
    // Read-begin validates the reference by seeking it to 0 first.
    auto input = FileRef::FromBytes(bytes.data(), bytes.size());
    testhost::SetFaults(*input, {.failSeekAt = 1});
    Document doc(module->entry());
    const driver::ReadOutcome read = driver::ReadGif(doc, *input);
    EXPECT_EQ(read.result, ERR_NO_MEMORY);
    EXPECT_EQ(read.failedSelector, SEL_READ_BEGIN);
  }
  {
    auto output = FileRef::FromBytes(nullptr, 0);
    testhost::SetFaults(*output, {.refuseWrites = true});
    Document doc(module->entry());
    const driver::SaveOutcome saved = driver::SaveGif(doc, GrayImage(), *output);
    EXPECT_EQ(saved.result, ERR_WRITE);
    EXPECT_TRUE(output->Contents().empty());
    EXPECT_TRUE(doc.Held().empty());
  }
}

TEST(LoadedModule, DocumentsOnSeveralThreadsDoNotMeet) {
  // Each thread's services find their own document; MemError is per thread.
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  const std::vector<uint8_t> bytes = SavedGray(*module);
  std::vector<driver::ReadOutcome> outcomes(4);
  std::vector<int> leaked(4, 1);  // not vector<bool>: its bits share words across threads
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        DocumentOptions options;
        options.memory.relocate = true;
        // One thread keeps failing its codec: allocations 1 state, 2 info
        // block, 3 file buffer, 4 codec record, 5 string table.
        options.memory.failAllocationAt = t == 3 ? 4 : 0;
        options.memory.memErrorCode = static_cast<int16_t>(-200 - t);
        Document doc(module->entry(), options);
        auto input = FileRef::FromBytes(bytes.data(), bytes.size());
        outcomes[t] = driver::ReadGif(doc, *input);
        leaked[t] = !doc.Held().empty();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(outcomes[t].result, 0);
    EXPECT_EQ(outcomes[t].canvas.pixels, outcomes[0].canvas.pixels);
    EXPECT_FALSE(leaked[t]);
  }
  // MemError answers on each thread for that thread's own allocator.
  EXPECT_EQ(outcomes[3].result, -203);
  EXPECT_EQ(outcomes[3].failedSelector, SEL_READ_BEGIN);
  EXPECT_FALSE(leaked[3]);
}

// Each allocation of a read failing in turn: the read fails, or (the file
// buffer's, which the byte I/O can do without) it is passed over and the
// canvas is the clean one; nothing is left held either way.
TEST(LoadedModule, EveryFailedAllocationFailsTheReadOrIsPassedOver) {
  auto module = LoadModule();
  ASSERT_NE(module, nullptr);
  const std::vector<uint8_t> bytes = SavedGray(*module);
  int allocations = 0;
  driver::ReadOutcome clean;
  {
    auto input = FileRef::FromBytes(bytes.data(), bytes.size());
    Document doc(module->entry());
    clean = driver::ReadGif(doc, *input);
    ASSERT_EQ(clean.result, 0);
    allocations = doc.allocationCount();
  }
  ASSERT_EQ(allocations, 5);  // state, info block, file buffer, codec record, string table
  int passedOver = 0;
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    DocumentOptions options;
    options.memory.failAllocationAt = n;
    options.memory.relocate = true;
    auto input = FileRef::FromBytes(bytes.data(), bytes.size());
    Document doc(module->entry(), options);
    const driver::ReadOutcome read = driver::ReadGif(doc, *input);
    if (read.result == 0) {
      ++passedOver;
      EXPECT_EQ(read.canvas.pixels, clean.canvas.pixels);
    } else {
      EXPECT_EQ(read.result, ERR_NO_MEMORY);
    }
    EXPECT_TRUE(doc.Held().empty());
  }
  EXPECT_EQ(passedOver, 1);
}

}  // namespace
}  // namespace zerov::test
