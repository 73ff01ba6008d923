// The module keeps no state outside its per-document blocks, so a host may
// run documents on several threads at once. Eight threads, each with its own
// Document, read and save different files and images over and over; every
// outcome must equal the one the same job gave on a single thread.
//
// Under ThreadSanitizer (make test runs it so):
//   cmake --preset tsan && cmake --build --preset tsan --target zerov_threads_tests
//   TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/threads/zerov_threads_tests
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {
namespace {

// What one job leaves: its result, the canvas of a read or the file of a
// save, and the progress it reported.
struct JobOutcome {
  int16_t result = 0;
  driver::Canvas canvas;
  std::vector<uint8_t> saved;
  int64_t progressCalls = 0;
  int32_t lastDone = 0;
  bool nothingHeld = false;
};

bool operator==(const JobOutcome& a, const JobOutcome& b) {
  return a.result == b.result && a.canvas.mode == b.canvas.mode && a.canvas.width == b.canvas.width &&
         a.canvas.height == b.canvas.height && a.canvas.pixels == b.canvas.pixels && a.saved == b.saved &&
         a.progressCalls == b.progressCalls && a.lastDone == b.lastDone && a.nothingHeld == b.nothingHeld;
}

struct Job {
  std::string name;
  std::vector<uint8_t> file;  // read this, or
  driver::Image image;        // save this when file is empty
  int shortWriteAt = 0;       // a save that fails part way
};

std::vector<uint8_t> Pixels(int count, int colors, int seed) {
  std::vector<uint8_t> pixels(count);
  for (int i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>((i * (seed + 5) + i / (seed + 3)) % colors);
  return pixels;
}

std::vector<uint8_t> Gif(int seed, bool interlaced, bool local) {
  const ScreenSpec screen = ScreenOf(static_cast<uint16_t>(60 + seed * 7), static_cast<uint16_t>(40 + seed * 5), 16,
                                     static_cast<uint8_t>(seed), seed);
  ImageSpec a = ImageAt(3, 2, static_cast<uint16_t>(screen.width - 10), static_cast<uint16_t>(screen.height - 8));
  a.pixels = Pixels(a.width * a.height, 16, seed);
  ImageSpec b = ImageAt(10, 5, 30, 21);
  b.pixels = Pixels(b.width * b.height, local ? 64 : 16, seed + 2);
  b.interlaced = interlaced;
  if (local) b.localTable = GradientTable(64, seed + 1);
  return BuildGif(screen, {{a, {}, {}}, {b, "threads", {}}});
}

driver::Image Picture(int16_t mode, int seed) {
  driver::Image image;
  image.mode = mode;
  image.width = 90 + seed * 13;
  image.height = 70 + seed * 3;
  image.pixels = Pixels(image.width * image.height, mode == MODE_BITMAP ? 2 : 200, seed);
  for (int i = 0; i < 200; ++i) {
    image.palette[0][i] = static_cast<uint8_t>(i + seed);
    image.palette[1][i] = static_cast<uint8_t>(255 - i);
    image.palette[2][i] = static_cast<uint8_t>(i * 7);
  }
  return image;
}

std::vector<Job> Jobs() {
  std::vector<Job> jobs;
  jobs.push_back({"read plain", Gif(0, false, false), {}, 0});
  jobs.push_back({"read interlaced", Gif(1, true, false), {}, 0});
  jobs.push_back({"read rgb", Gif(2, true, true), {}, 0});
  jobs.push_back({"read cut", [] {
                    std::vector<uint8_t> bytes = Gif(3, false, true);
                    bytes.resize(bytes.size() - 40);
                    return bytes;
                  }(), {}, 0});
  jobs.push_back({"save bitmap", {}, Picture(MODE_BITMAP, 1), 0});
  jobs.push_back({"save grayscale", {}, Picture(MODE_GRAYSCALE, 2), 0});
  jobs.push_back({"save indexed", {}, Picture(MODE_INDEXED, 3), 0});
  jobs.push_back({"save failing", {}, Picture(MODE_INDEXED, 4), 3});
  return jobs;
}

JobOutcome RunJob(const Job& job) {
  JobOutcome out;
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  options.progress = [&out](int32_t done, int32_t) {
    ++out.progressCalls;
    out.lastDone = done;
  };
  testhost::Document doc(&ENTRYPOINT1, options);
  if (!job.file.empty()) {
    auto file = driver::FileRef::FromBytes(job.file.data(), job.file.size());
    const driver::ReadOutcome read = driver::ReadGif(doc, *file);
    out.result = read.result;
    out.canvas = read.canvas;
  } else {
    auto file = driver::FileRef::FromBytes(nullptr, 0);
    testhost::FileFaults faults;
    faults.shortWriteAt = job.shortWriteAt;
    testhost::SetFaults(*file, faults);
    out.result = driver::SaveGif(doc, job.image, *file).result;
    out.saved = file->Contents();
  }
  out.nothingHeld = doc.Held().empty();
  return out;
}

TEST(ThreadsTest, EightDocumentsAtOnceMatchASingleThread) {
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 8u);
  std::vector<JobOutcome> alone;
  for (const Job& job : jobs) alone.push_back(RunJob(job));
  // The jobs must differ from each other, or a mix-up could pass unseen.
  for (size_t i = 0; i < alone.size(); ++i) {
    for (size_t j = i + 1; j < alone.size(); ++j) EXPECT_FALSE(alone[i] == alone[j]) << jobs[i].name << " / " << jobs[j].name;
  }
  EXPECT_EQ(alone[3].result, ERR_READ);   // the cut file
  EXPECT_EQ(alone[7].result, ERR_WRITE);  // the failing save
  for (size_t i = 0; i < alone.size(); ++i) EXPECT_TRUE(alone[i].nothingHeld) << jobs[i].name;

  constexpr int kRounds = 6;
  std::atomic<int> ready{0};
  std::vector<std::vector<JobOutcome>> together(jobs.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < jobs.size(); ++t) {
    threads.emplace_back([&, t] {
      // Start together, so that the documents overlap from the first call.
      ready.fetch_add(1);
      while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread takes every job in turn, offset by its number.
        together[t].push_back(RunJob(jobs[(t + round) % jobs.size()]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < jobs.size(); ++t) {
    for (int round = 0; round < kRounds; ++round) {
      const size_t j = (t + round) % jobs.size();
      EXPECT_TRUE(together[t][round] == alone[j]) << "thread " << t << " round " << round << ": " << jobs[j].name;
    }
  }
}

}  // namespace
}  // namespace zerov::test
