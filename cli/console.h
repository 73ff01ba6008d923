// Standard error: one-line errors, warnings and notes, and the progress line
// (drawn only when standard error is a terminal). Safe to use from several
// threads. No byte a terminal would act on is written but the line's own
// "\r" and "\n": callers quote file names (DisplayName), and any control
// byte left in a text is written as its escape.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zerov::cli {

// What the console prints besides errors: nothing (-q), the notes,
// warnings and progress, or also the module's own result codes (-v), for
// people who integrate the module.
enum class Verbosity { kQuiet, kNormal, kVerbose };

// What the progress line shows, as numbers.
struct ProgressFigures {
  int permille = 0;         // of all the work: the files' shares averaged
  std::string name;         // the file that reported last
  int filesDone = 0;
  int filesTotal = 1;       // more than 1: the line counts files instead of rows
  int64_t rowsDone = 0;     // summed over the files
  int64_t rowsTotal = 0;
  double seconds = 0;       // since the first report
  std::string phase;        // the file's step before the module's ("quantizing"), "" for none
};

// "a.gif  [######........................]  20%  120/600 rows  240 rows/s
// 0:02 left", with several files "a.gif  [...]  20%  3/10 files  240
// rows/s  0:02 left": speed and time left once half a second has passed,
// "--" before. A phase follows the name ("a.png: quantizing  [...]  20%
// 120/600 rows  0:02 left"), without a speed, its rows being a share of
// its work. Within `width` characters: the bar is narrowed, then the name
// (never the phase) cut from the front ("...").
std::string ProgressLine(const ProgressFigures& figures, size_t width);

class Console {
 public:
  // `slots`: how many files the line sums over. Quiet, it draws no
  // progress whatever `drawProgress` says.
  Console(bool drawProgress, int slots, Verbosity verbosity = Verbosity::kNormal);
  ~Console();

  void Error(const std::string& line);    // "zerov: LINE"
  void Warning(const std::string& line);  // "zerov: warning: LINE", unless quiet
  void Note(const std::string& line);     // "zerov: LINE", a report that is neither; unless quiet
  void Detail(const std::string& line);   // "zerov: LINE", only when verbose

  // The file of `slot` (shown by its name) starts.
  void SlotStarted(int slot, const std::string& name);
  // Rows done out of rows in all for one file, as progressReport gives them.
  // Called once per row: cheap unless the line's figures move.
  void Progress(int slot, int32_t done, int32_t total);
  // A step of that file's work before the module's, named after the file
  // ("photo.png: quantizing") while it runs: from now on its Progress
  // fills the bar's permille from `from` to `to`. An empty label is the
  // module's own step.
  void Phase(int slot, const std::string& label, int from, int to);
  // That file is finished (whatever its outcome).
  void SlotDone(int slot);
  // Erases the line.
  void Finish();

 private:
  struct Slot {
    std::atomic<int> permille{0};  // 0..1000
    std::atomic<int> from{0};      // the phase's share of the bar
    std::atomic<int> span{1000};
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> total{0};
  };
  void PrintLine(const std::string& text);
  void DrawLocked(bool force);
  void EraseLocked();

  const bool draw_;
  const Verbosity verbosity_;
  const int slots_;
  std::unique_ptr<Slot[]> slot_;
  std::atomic<int> slotsDone_{0};
  std::atomic<int> lastSlot_{0};  // the slot that reported last, whose name is shown
  std::mutex mutex_;
  std::vector<std::string> names_;  // per slot; under mutex_
  std::vector<std::string> labels_;  // per slot, the phase's; under mutex_
  std::chrono::steady_clock::time_point start_{};  // the first report; under mutex_
  bool started_ = false;
  int shownPermille_ = -1;
  size_t shownWidth_ = 0;  // characters of the line on the terminal, 0 when none is
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zerov::cli
