#include "entry/call_sequence.h"

#include "host/results.h"

namespace zerov {
namespace {

constexpr uint8_t Bit(Running running) { return static_cast<uint8_t>(1u << static_cast<int>(running)); }
constexpr uint8_t kAnyTime = 0xFF;
constexpr uint8_t kDuringRead = Bit(Running::kRead);
constexpr uint8_t kAfterReadBegin = Bit(Running::kRead) | Bit(Running::kFailedRead);
constexpr uint8_t kDuringWrite = Bit(Running::kWrite);
constexpr uint8_t kAfterWriteBegin = Bit(Running::kWrite) | Bit(Running::kFailedWrite);

// What runs after a step.
enum class After : uint8_t {
  kSame,        // whatever ran before
  kNothing,     // an end: nothing
  kReadBegun,   // a read, or a failed read when the result is nonzero
  kWriteBegun,  // a write, or a failed write when the result is nonzero
};

struct Step {
  uint8_t mayRunIn;     // Bit() of every state the step may run in
  bool needsInfoBlock;  // a continue works by the info block its begin used
  After after;
};

// Indexed by selector. The begins release whatever still runs before they
// start, so they may come at any time; so may every step that keeps nothing
// between calls. A refused call is one this document cannot serve now.
constexpr Step kSteps[kSelectorCount] = {
    {kAnyTime, false, After::kSame},              // SEL_ABOUT
    {kAnyTime, false, After::kSame},              // SEL_READ_PREPARE
    {kAnyTime, false, After::kReadBegun},         // SEL_READ_BEGIN
    {kDuringRead, true, After::kSame},            // SEL_READ_CONTINUE
    {kAfterReadBegin, false, After::kNothing},    // SEL_READ_END
    {kAnyTime, false, After::kSame},              // SEL_OPTIONS_PREPARE
    {kAnyTime, false, After::kSame},              // SEL_OPTIONS_BEGIN
    {kAnyTime, false, After::kSame},              // SEL_OPTIONS_CONTINUE
    {kAnyTime, false, After::kSame},              // SEL_OPTIONS_END
    {kAnyTime, false, After::kSame},              // SEL_ESTIMATE_PREPARE
    {kAnyTime, false, After::kSame},              // SEL_ESTIMATE_BEGIN
    {kAnyTime, false, After::kSame},              // SEL_ESTIMATE_CONTINUE
    {kAnyTime, false, After::kSame},              // SEL_ESTIMATE_END
    {kAnyTime, false, After::kSame},              // SEL_WRITE_PREPARE
    {kAnyTime, false, After::kWriteBegun},        // SEL_WRITE_BEGIN
    {kDuringWrite, true, After::kSame},           // SEL_WRITE_CONTINUE
    {kAfterWriteBegin, false, After::kNothing},   // SEL_WRITE_END
};

}  // namespace

bool MayRun(Running running, int16_t selector, const HostBlock* host) {
  const Step& step = kSteps[selector];
  if ((step.mayRunIn & Bit(running)) == 0) return false;
  return !step.needsInfoBlock || host->docInfoHandle != nullptr;
}

bool StartsRun(int16_t selector) {
  const After after = kSteps[selector].after;
  return after == After::kReadBegun || after == After::kWriteBegun;
}

bool EndsRun(int16_t selector) { return kSteps[selector].after == After::kNothing; }

Running RunningAfter(Running running, int16_t selector, int16_t outcome) {
  switch (kSteps[selector].after) {
    case After::kSame:
      return running;
    case After::kNothing:
      return Running::kNothing;
    case After::kReadBegun:
      return outcome == RESULT_OK ? Running::kRead : Running::kFailedRead;
    case After::kWriteBegun:
      return outcome == RESULT_OK ? Running::kWrite : Running::kFailedWrite;
  }
  return running;
}

}  // namespace zerov
