/*
 * Writes one-line messages to standard error and keeps one progress line below them. Worker
 * threads store their figures in per-slot atomics, and whichever thread then holds mutex_ adds
 * them up and redraws, so there is no drawing thread. A message takes the same mutex, erases the
 * line, prints itself and has the line drawn again. DrawLocked and EraseLocked expect their caller
 * to hold mutex_, which is not recursive.
 */
#include "console.h"

#include <algorithm>
#include <cstdio>

#include "quoting.h"

namespace zerov::cli {
namespace {

constexpr size_t kWidestBar = 30;
constexpr size_t kNarrowestBar = 10;
// A file name longer than this gives up room to the bar.
constexpr size_t kNameWidth = 30;
// A terminal redrawn more often than this only flickers.
constexpr auto kRedrawInterval = std::chrono::milliseconds(50);
// Speed and time left move even while the percentage stands still.
constexpr auto kRefreshInterval = std::chrono::milliseconds(250);
// Before this, a speed is mostly start-up time.
constexpr double kFirstEstimateSeconds = 0.5;
// Terminals are at least this wide; a longer line would wrap, and "\r" then
// redraws only its last part.
constexpr size_t kLineWidth = 79;

// "0:07", "12:34", "1:02:03".
std::string Duration(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 gives "1:00" and never "0:60".
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// "950", "12.3k", "4.56M".
std::string Rate(double perSecond) {
  char text[32];
  if (perSecond >= 1e6) {
    std::snprintf(text, sizeof text, "%.3gM", perSecond / 1e6);
  } else if (perSecond >= 1e4) {
    std::snprintf(text, sizeof text, "%.3gk", perSecond / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f", perSecond);
  }
  return text;
}

// Right-aligns; text already as wide as the column comes back whole, and the test also keeps the
// unsigned subtraction from wrapping.
std::string Padded(const std::string& text, size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures, size_t width) {
  // The clamp keeps the filled part within the bar; above 1000, bar - filled below would wrap to a
  // huge count.
  const int permille = figures.permille < 0 ? 0 : figures.permille > 1000 ? 1000 : figures.permille;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
  // Each figure padded to its widest, so that the bar keeps its width.
  std::string tail = std::string(" ") + percent + "  ";
  if (figures.filesTotal > 1) {
    const std::string total = std::to_string(figures.filesTotal);
    tail += Padded(std::to_string(figures.filesDone), total.size()) + "/" + total + " files";
  } else {
    const std::string total = std::to_string(figures.rowsTotal);
    tail += Padded(std::to_string(figures.rowsDone), total.size()) + "/" + total + " rows";
  }
  // Also the guard against dividing by zero in both estimates. After 2 s at 200 permille, 2 * 800
  // / 200 gives 8 s left.
  const bool estimated = figures.seconds >= kFirstEstimateSeconds && permille > 0;
  const std::string rate = estimated ? Rate(static_cast<double>(figures.rowsDone) / figures.seconds) : "--";
  const std::string left = estimated ? Duration(figures.seconds * (1000 - permille) / permille) : "--";
  if (figures.phase.empty()) tail += "  " + Padded(rate, 5) + " rows/s";
  tail += "  " + Padded(left, 4) + " left";

  // The name first, as long as it is up to kNameWidth; then the bar takes
  // what is left, between its narrowest and its widest; then the name is
  // cut to fit.
  std::string name = figures.name;
  const std::string phase = figures.phase.empty() ? "" : ": " + figures.phase;
  const size_t fixed = tail.size() + 4 + phase.size();  // "  [" and "]"
  const size_t shownName = std::min(name.size(), kNameWidth);
  // With a 44-character tail, no phase and width 79, fixed is 48: "a.gif" leaves a bar of 26. A
  // 40-character name counts as 30 and leaves 1, raised to 10; room is then 21, so the name
  // becomes "..." and its last 18 characters.
  size_t bar = width > fixed + shownName ? width - fixed - shownName : 0;
  bar = std::max(kNarrowestBar, std::min(kWidestBar, bar));
  const size_t room = width > fixed + bar ? width - fixed - bar : 0;
  if (name.size() > room) name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : "";
  // Rounds down, so the last cell fills only at 1000 permille.
  const size_t filled = static_cast<size_t>(permille) * bar / 1000;
  return name + phase + "  [" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + tail;
}

// At least one slot exists, which the average in DrawLocked divides by. The arrays are sized from
// slots_, so it must stay declared before them in the class.
Console::Console(bool drawProgress, int slots, Verbosity verbosity)
    : draw_(drawProgress && verbosity != Verbosity::kQuiet), verbosity_(verbosity),
      slots_(slots < 1 ? 1 : slots), slot_(new Slot[slots_]),
      names_(static_cast<size_t>(slots_)), labels_(static_cast<size_t>(slots_)) {}

Console::~Console() { Finish(); }

void Console::Error(const std::string& line) { PrintLine("zerov: " + line); }

void Console::Warning(const std::string& line) {
  if (verbosity_ != Verbosity::kQuiet) PrintLine("zerov: warning: " + line);
}

void Console::Note(const std::string& line) {
  if (verbosity_ != Verbosity::kQuiet) PrintLine("zerov: " + line);
}

void Console::Detail(const std::string& line) {
  if (verbosity_ == Verbosity::kVerbose) PrintLine("zerov: " + line);
}

void Console::PrintLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  std::fprintf(stderr, "%s\n", PrintableText(text).c_str());
  std::fflush(stderr);
  // A line was showing if shownPermille_ is not negative. Forced, since the erase above removed it
  // and the redraw interval could otherwise leave it missing.
  if (draw_ && shownPermille_ >= 0) DrawLocked(true);
}

void Console::SlotStarted(int slot, const std::string& name) {
  if (!draw_ || slot < 0 || slot >= slots_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  names_[static_cast<size_t>(slot)] = PrintableText(name);
  lastSlot_.store(slot, std::memory_order_relaxed);
}

void Console::Progress(int slot, int32_t done, int32_t total) {
  if (!draw_ || slot < 0 || slot >= slots_ || total <= 0) return;
  if (done < 0) done = 0;
  if (done > total) done = total;
  Slot& figures = slot_[slot];
  figures.done.store(done, std::memory_order_relaxed);
  figures.total.store(total, std::memory_order_relaxed);
  // Maps the rows onto the phase's part of the bar: from 700 with span 300, 150 of 600 rows give
  // 775. The product is 64-bit because 1000 times a large row count overflows an int.
  const int value = figures.from.load(std::memory_order_relaxed) +
                    static_cast<int>(int64_t{figures.span.load(std::memory_order_relaxed)} * done / total);
  lastSlot_.store(slot, std::memory_order_relaxed);
  // Most rows of a tall picture leave the permille unchanged and stop here, without touching the
  // mutex. Their row counts are already stored for the next draw.
  if (figures.permille.exchange(value, std::memory_order_relaxed) == value) return;
  // Another thread drawing is as good as this one drawing.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) DrawLocked(false);
}

// Draws nothing itself; the new label appears with the next draw.
void Console::Phase(int slot, const std::string& label, int from, int to) {
  if (!draw_ || slot < 0 || slot >= slots_) return;
  slot_[slot].from.store(from);
  slot_[slot].span.store(to - from);
  std::lock_guard<std::mutex> lock(mutex_);
  labels_[static_cast<size_t>(slot)] = PrintableText(label);
}

// Call once per slot: each call adds to the count of finished files. The draw is forced so that
// the final state is not skipped.
void Console::SlotDone(int slot) {
  if (!draw_ || slot < 0 || slot >= slots_) return;
  slot_[slot].permille.store(1000);
  slotsDone_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  DrawLocked(true);
}

void Console::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  // Keeps a later message from bringing the line back. A second Finish finds no width to erase and
  // prints nothing.
  shownPermille_ = -1;
}

void Console::DrawLocked(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    start_ = now;
    started_ = true;
  }
  ProgressFigures figures;
  int64_t sum = 0;
  for (int i = 0; i < slots_; ++i) {
    sum += slot_[i].permille.load(std::memory_order_relaxed);
    figures.rowsDone += slot_[i].done.load(std::memory_order_relaxed);
    figures.rowsTotal += slot_[i].total.load(std::memory_order_relaxed);
  }
  // Every slot weighs the same whatever its rows, and one not yet started counts as 0: 1000, 500
  // and 0 average to 500.
  figures.permille = static_cast<int>(sum / slots_);
  const auto sinceDraw = now - lastDraw_;
  // A step from 204 to 209 permille stays at 20% and waits 250 ms; from 209 to 210 it waits only
  // 50 ms.
  if (!force && (sinceDraw < kRedrawInterval ||
                 (figures.permille / 10 == shownPermille_ / 10 && sinceDraw < kRefreshInterval))) {
    return;
  }
  const size_t shown = static_cast<size_t>(lastSlot_.load(std::memory_order_relaxed));
  figures.name = names_[shown];
  figures.phase = labels_[shown];
  figures.filesDone = slotsDone_.load();
  figures.filesTotal = slots_;
  figures.seconds = std::chrono::duration<double>(now - start_).count();
  const std::string line = ProgressLine(figures, kLineWidth);
  // Blank what a longer line before left ("\033[K" is not sure to be
  // understood by every terminal).
  const size_t blank = shownWidth_ > line.size() ? shownWidth_ - line.size() : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(blank), "");
  // Written again so that the cursor rests after the text, not after the blanks.
  if (blank > 0) std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  shownPermille_ = figures.permille;
  shownWidth_ = line.size();
  lastDraw_ = now;
}

// Leaves the cursor in the first column for the message that follows. shownPermille_ stays as it
// is, which tells PrintLine to redraw.
void Console::EraseLocked() {
  if (shownWidth_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(shownWidth_), "");
  shownWidth_ = 0;
}

}  // namespace zerov::cli
