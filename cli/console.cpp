#include "console.h"

#include <cstdio>

namespace zerov::cli {
namespace {

constexpr int kBarWidth = 30;
// A terminal redrawn more often than this only flickers.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);

}  // namespace

Console::Console(bool drawProgress, int slots)
    : draw_(drawProgress), slots_(slots < 1 ? 1 : slots), permille_(new std::atomic<int>[slots_]) {
  for (int i = 0; i < slots_; ++i) permille_[i].store(0);
}

Console::~Console() { Finish(); }

void Console::Error(const std::string& line) { PrintLine("zerov: " + line); }

void Console::Warning(const std::string& line) { PrintLine("zerov: warning: " + line); }

void Console::PrintLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (draw_ && shownPercent_ >= 0) DrawLocked(true);
}

void Console::Progress(int slot, int32_t done, int32_t total) {
  if (!draw_ || slot < 0 || slot >= slots_ || total <= 0) return;
  int value = static_cast<int>(int64_t{1000} * (done < 0 ? 0 : done) / total);
  if (value > 1000) value = 1000;
  if (permille_[slot].exchange(value, std::memory_order_relaxed) == value) return;
  // Another thread drawing is as good as this one drawing.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) DrawLocked(false);
}

void Console::SlotDone(int slot) {
  if (!draw_ || slot < 0 || slot >= slots_) return;
  permille_[slot].store(1000);
  slotsDone_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  DrawLocked(true);
}

void Console::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  shownPercent_ = -1;
}

void Console::DrawLocked(bool force) {
  int64_t sum = 0;
  for (int i = 0; i < slots_; ++i) sum += permille_[i].load(std::memory_order_relaxed);
  const int percent = static_cast<int>(sum / 10 / slots_);
  const auto now = std::chrono::steady_clock::now();
  if (!force && (percent == shownPercent_ || now - lastDraw_ < kRedrawInterval)) return;
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  if (slots_ > 1) {
    std::fprintf(stderr, "\r[%s] %3d%%  %d/%d files", bar.c_str(), percent, slotsDone_.load(), slots_);
  } else {
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
  }
  std::fflush(stderr);
  shownPercent_ = percent;
  lastDraw_ = now;
  barVisible_ = true;
}

void Console::EraseLocked() {
  if (!barVisible_) return;
  // Blank the whole bar line and return to its start ("\033[K" is not sure
  // to be understood by every terminal).
  std::fprintf(stderr, "\r%*s\r", kBarWidth + 24, "");
  barVisible_ = false;
}

}  // namespace zerov::cli
