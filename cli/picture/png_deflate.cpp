#include "picture/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "system/system.h"

namespace zerov::cli {
namespace {

// The window every strip deflates with: its header promises 32 KiB, and a
// strip's dictionary is that much of what came before it.
constexpr int kWindowBits = 15;
constexpr size_t kWindowBytes = size_t{1} << kWindowBits;
// zlib's state at this memory level is 256 KiB a thread; a lower one made
// the photograph's PNG larger and slower to make, a higher one barely smaller.
constexpr int kMemLevel = 8;
constexpr size_t kOutputPiece = size_t{1} << 13;
// Strips handed out beyond the ones being deflated: one finished strip can
// wait for the one before it while every thread keeps working.
constexpr int kSpareStrips = 1;

// The zlib header (RFC 1950) deflateInit would write for `level`: deflate
// with a 32 KiB window, the level's class in FLEVEL, no dictionary, and the
// check bits that make the pair a multiple of 31.
void PutZlibHeader(int level, uint8_t header[2]) {
  const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned value = ((Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8) | (levelClass << 6);
  value += 31 - value % 31;
  header[0] = static_cast<uint8_t>(value >> 8);
  header[1] = static_cast<uint8_t>(value);
}

// One thread's raw deflate state and row buffers, reused from strip to strip.
class StripDeflater {
 public:
  StripDeflater(const FilteredRows& rows, int level) : rows_(rows) {
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~StripDeflater() {
    if (ready_) deflateEnd(&stream_);
  }
  StripDeflater(const StripDeflater&) = delete;
  StripDeflater& operator=(const StripDeflater&) = delete;

  bool ready() const { return ready_; }

  // Rows [first, end) as raw deflate, to `emit` in pieces; the last strip
  // ends the stream, any other ends on a byte boundary so the next one can
  // follow it. *adler takes the Adler-32 of the strip's uncompressed bytes.
  template <typename Emit>
  DeflateOutcome Deflate(int first, int end, const std::function<bool()>& stopped, const Emit& emit,
                         uLong* adler) {
    if (deflateReset(&stream_) != Z_OK) return DeflateOutcome::kOutOfMemory;
    if (first > 0) SetDictionary(first);
    row_.resize(rows_.rowBytes);
    output_.resize(kOutputPiece);
    *adler = adler32(0, nullptr, 0);
    stream_.next_out = output_.data();
    stream_.avail_out = static_cast<uInt>(output_.size());
    for (int y = first; y < end; ++y) {
      if (stopped()) return DeflateOutcome::kCancelled;
      rows_.row(y, row_.data());
      *adler = adler32_z(*adler, row_.data(), row_.size());
      const int flush = y + 1 < end ? Z_NO_FLUSH : end == rows_.rows ? Z_FINISH : Z_SYNC_FLUSH;
      stream_.next_in = row_.data();
      stream_.avail_in = static_cast<uInt>(row_.size());
      // Full output pieces go out as they fill; deflate has taken the whole
      // row, and done what `flush` asks, once it leaves room in the piece.
      for (;;) {
        if (deflate(&stream_, flush) == Z_STREAM_ERROR) return DeflateOutcome::kOutOfMemory;
        if (stream_.avail_out > 0) break;
        if (!emit(output_.data(), output_.size())) return DeflateOutcome::kStopped;
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
      }
    }
    const size_t left = output_.size() - stream_.avail_out;
    if (left > 0 && !emit(output_.data(), left)) return DeflateOutcome::kStopped;
    return DeflateOutcome::kDone;
  }

 private:
  // The last 32 KiB of the rows before `first`, as a serial deflate would
  // still have them in its window.
  void SetDictionary(int first) {
    const size_t wanted = std::min(kWindowBytes, static_cast<size_t>(first) * rows_.rowBytes);
    const int count = static_cast<int>((wanted + rows_.rowBytes - 1) / rows_.rowBytes);
    dictionary_.resize(static_cast<size_t>(count) * rows_.rowBytes);
    for (int i = 0; i < count; ++i) rows_.row(first - count + i, &dictionary_[i * rows_.rowBytes]);
    const uint8_t* last = dictionary_.data() + dictionary_.size() - wanted;
    deflateSetDictionary(&stream_, last, static_cast<uInt>(wanted));
  }

  const FilteredRows& rows_;
  z_stream stream_ = {};
  bool ready_ = false;
  std::vector<uint8_t> row_, dictionary_, output_;
};

// Where the strips lie: whole rows of at least stripBytes each (the last
// one the rest), from the picture's size and the settings alone.
struct StripLayout {
  int rowsPerStrip = 1;
  int count = 0;
};

StripLayout LayoutOf(const FilteredRows& rows, const DeflateSettings& settings) {
  StripLayout layout;
  layout.rowsPerStrip = static_cast<int>(
      std::max<size_t>(1, (settings.stripBytes + rows.rowBytes - 1) / rows.rowBytes));
  layout.count = (rows.rows + layout.rowsPerStrip - 1) / layout.rowsPerStrip;
  return layout;
}

// The Adler-32 of `combined` followed by a strip of `rows` rows whose own
// is `strip`.
uLong AppendAdler(uLong combined, uLong strip, const FilteredRows& rows, int stripRows) {
  return adler32_combine(combined, strip, static_cast<z_off_t>(stripRows * rows.rowBytes));
}

// A strip's deflated bytes, waiting for the strips before it to be put.
struct Strip {
  std::vector<uint8_t> bytes;
  uLong adler = 0;
  bool finished = false;
};

// The strips of one encode, shared by the threads that deflate them and
// the caller, which puts them out in order.
class StripQueue {
 public:
  StripQueue(const FilteredRows& rows, const DeflateSettings& settings, const StripLayout& layout,
             const std::function<bool()>& cancelled)
      : rows_(rows),
        level_(settings.level),
        cancelled_(cancelled),
        rowsPerStrip_(layout.rowsPerStrip),
        count_(layout.count),
        slots_(static_cast<size_t>(settings.threads + kSpareStrips)) {}

  // A deflating thread: takes the next strip while one is free to take.
  void Work() {
    try {
      StripDeflater deflater(rows_, level_);
      if (!deflater.ready()) return Fail(DeflateOutcome::kOutOfMemory);
      const auto stopped = [this] { return failed_.load(std::memory_order_relaxed) || cancelled_(); };
      for (;;) {
        int index;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] {
            return failure_ != DeflateOutcome::kDone || next_ >= count_ || next_ < put_ + Slots();
          });
          if (failure_ != DeflateOutcome::kDone || next_ >= count_) return;
          index = next_++;
        }
        Strip& strip = slots_[index % Slots()];
        strip.bytes.clear();
        const auto append = [&strip](const uint8_t* bytes, size_t size) {
          strip.bytes.insert(strip.bytes.end(), bytes, bytes + size);
          return true;
        };
        const int first = index * rowsPerStrip_;
        const int end = std::min(rows_.rows, first + rowsPerStrip_);
        const DeflateOutcome outcome = deflater.Deflate(first, end, stopped, append, &strip.adler);
        if (outcome != DeflateOutcome::kDone) return Fail(outcome);
        std::lock_guard<std::mutex> lock(mutex_);
        strip.finished = true;
        changed_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      Fail(DeflateOutcome::kOutOfMemory);
    }
  }

  // The caller: puts each strip as it finishes, in order, and frees its slot.
  DeflateOutcome PutInOrder(const std::function<bool(const uint8_t*, size_t)>& put, uLong* adler) {
    for (int index = 0; index < count_; ++index) {
      Strip& strip = slots_[index % Slots()];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return strip.finished || failure_ != DeflateOutcome::kDone; });
        if (!strip.finished) return failure_;
      }
      if (!put(strip.bytes.data(), strip.bytes.size())) {
        Fail(DeflateOutcome::kStopped);
        return DeflateOutcome::kStopped;
      }
      const int rows = std::min(rows_.rows - index * rowsPerStrip_, rowsPerStrip_);
      *adler = AppendAdler(*adler, strip.adler, rows_, rows);
      std::lock_guard<std::mutex> lock(mutex_);
      strip.finished = false;
      ++put_;
      changed_.notify_all();
    }
    return DeflateOutcome::kDone;
  }

  // Stops every thread; the first failure is the one reported.
  void Fail(DeflateOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ == DeflateOutcome::kDone) failure_ = outcome;
    failed_.store(true, std::memory_order_relaxed);
    changed_.notify_all();
  }

 private:
  int Slots() const { return static_cast<int>(slots_.size()); }

  const FilteredRows& rows_;
  const int level_;
  const std::function<bool()>& cancelled_;
  const int rowsPerStrip_;
  const int count_;
  std::vector<Strip> slots_;  // strip i in slot i % size, while it is not yet put
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;  // the next strip to hand out
  int put_ = 0;   // strips put so far
  DeflateOutcome failure_ = DeflateOutcome::kDone;
  std::atomic<bool> failed_{false};  // failure_ set, read without the lock once per row
};

DeflateOutcome DeflateSerially(const FilteredRows& rows, int level, const std::function<bool()>& cancelled,
                               const std::function<bool(const uint8_t*, size_t)>& put, uLong* adler) {
  StripDeflater deflater(rows, level);
  if (!deflater.ready()) return DeflateOutcome::kOutOfMemory;
  return deflater.Deflate(0, rows.rows, cancelled, put, adler);
}

// The strips one after the other on the caller's thread: the bytes the
// threads would make, put as they come.
DeflateOutcome DeflateStripsHere(const FilteredRows& rows, const DeflateSettings& settings,
                                 const StripLayout& layout, const std::function<bool()>& cancelled,
                                 const std::function<bool(const uint8_t*, size_t)>& put, uLong* adler) {
  StripDeflater deflater(rows, settings.level);
  if (!deflater.ready()) return DeflateOutcome::kOutOfMemory;
  for (int index = 0; index < layout.count; ++index) {
    const int first = index * layout.rowsPerStrip;
    const int end = std::min(rows.rows, first + layout.rowsPerStrip);
    uLong stripAdler = 0;
    const DeflateOutcome outcome = deflater.Deflate(first, end, cancelled, put, &stripAdler);
    if (outcome != DeflateOutcome::kDone) return outcome;
    *adler = AppendAdler(*adler, stripAdler, rows, end - first);
  }
  return DeflateOutcome::kDone;
}

DeflateOutcome DeflateInStrips(const FilteredRows& rows, const DeflateSettings& settings,
                               const std::function<bool()>& cancelled,
                               const std::function<bool(const uint8_t*, size_t)>& put, uLong* adler) {
  const StripLayout layout = LayoutOf(rows, settings);
  if (settings.threads <= 1) return DeflateStripsHere(rows, settings, layout, cancelled, put, adler);
  StripQueue queue(rows, settings, layout, cancelled);
  std::vector<std::thread> threads;
  // Grown in place only: a reallocation failing with threads started would
  // end the process.
  threads.reserve(static_cast<size_t>(settings.threads));
  for (int i = 0; i < settings.threads; ++i) {
    try {
      threads.emplace_back([&queue] { queue.Work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, as long as there is one
    }
  }
  if (threads.empty()) return DeflateStripsHere(rows, settings, layout, cancelled, put, adler);
  const auto joinAll = [&threads] {
    for (auto& thread : threads) thread.join();
  };
  try {
    const DeflateOutcome outcome = queue.PutInOrder(put, adler);
    joinAll();
    return outcome;
  } catch (...) {
    // A thread still joinable when destroyed would end the process.
    queue.Fail(DeflateOutcome::kStopped);
    joinAll();
    throw;
  }
}

// Deflating threads not taken by an encode, over the whole process.
std::atomic<int>& SharedDeflateThreads() {
  static std::atomic<int> free{std::min<int>(kSharedDeflateThreads, UsableProcessors())};
  return free;
}

}  // namespace

DeflateOutcome DeflateRows(const FilteredRows& rows, const DeflateSettings& settings,
                           const std::function<bool()>& cancelled,
                           const std::function<bool(const uint8_t* bytes, size_t size)>& put) {
  uint8_t header[2];
  PutZlibHeader(settings.level, header);
  if (!put(header, sizeof header)) return DeflateOutcome::kStopped;
  uLong adler = adler32(0, nullptr, 0);
  // The picture's size alone chooses between one stream and strips.
  const size_t bytes = static_cast<size_t>(rows.rows) * rows.rowBytes;
  const bool oneStream = bytes < static_cast<size_t>(settings.fewestStrips) * settings.stripBytes;
  const DeflateOutcome outcome = oneStream ? DeflateSerially(rows, settings.level, cancelled, put, &adler)
                                           : DeflateInStrips(rows, settings, cancelled, put, &adler);
  if (outcome != DeflateOutcome::kDone) return outcome;
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  return put(trailer, sizeof trailer) ? DeflateOutcome::kDone : DeflateOutcome::kStopped;
}

DeflateThreads::DeflateThreads(size_t bytes, size_t stripBytes) {
  // One stream (DeflateRows) has no strips to share out.
  if (bytes < kFewestStrips * stripBytes) return;
  const int wanted = static_cast<int>(std::min<size_t>(kSharedDeflateThreads, bytes / stripBytes));
  std::atomic<int>& shared = SharedDeflateThreads();
  int free = shared.load();
  while (free >= 2 && !shared.compare_exchange_weak(free, free - std::min(free, wanted))) {
  }
  if (free < 2) return;
  taken_ = count_ = std::min(free, wanted);
}

DeflateThreads::~DeflateThreads() {
  if (taken_ > 0) SharedDeflateThreads().fetch_add(taken_);
}

}  // namespace zerov::cli
