#include "io/byte_io.h"

#include <cstring>

#include "host/imports.h"
#include "io/byte_stream.h"
#include "platform/platform.h"
#include "quirks.h"

namespace zerov {
namespace {

// The first refill of a call reads at least this much and each later one
// twice the last, up to the whole buffer: a call that delivers one
// interlaced row reads little past what it needs, a call that walks the
// whole file makes few platform calls.
constexpr int32_t kFirstRefill = 4096;
// Doubling stops here; only a walk through the file (ReadAheadWholeBuffers)
// refills a larger buffer whole. A call that decodes a band reads a little
// past it, and what it reads ahead is read again by the next call.
constexpr int32_t kLargestDoubledRefill = kFileBufferBytes;
constexpr int32_t kPositionUnknown = -1;
// A forward skip that lands at most this far past the buffered bytes reads
// on into the next refill instead of seeking: a seek is a system call of its
// own, while reading a few KiB more costs less than one (the sub-block skips
// of a walk are all shorter than 256 bytes).
constexpr int32_t kLongestSkipRead = 4096;

// Reading, the buffer holds file bytes [start, start + fill) and the file
// stands at start + fill; the logical position is start + cursor. Writing,
// it holds `pending` bytes that belong at the file's position. Never both.
struct FileBuffer {
  int32_t fileEnd;     // the file's length when the buffer was taken: refills stop there
  int32_t start;       // file position of data[0], or kPositionUnknown
  int32_t fill;        // bytes read ahead into data
  int32_t cursor;      // next of them to hand out
  int32_t pending;     // bytes collected for writing
  int32_t nextRefill;  // size of the next refill
  int32_t firstRefill; // size of the first refill of the next call
  int32_t refilled;    // bytes the refills of this call brought
  int32_t capacity;    // bytes of data, which follow the record
  uint8_t refillShort; // the last refill brought fewer bytes than asked
};

FileBuffer* BufferOf(const PluginState* state) {
  return state->fileBuffer != nullptr ? Deref<FileBuffer>(state->fileBuffer) : nullptr;
}

uint8_t* DataOf(FileBuffer* buffer) { return reinterpret_cast<uint8_t*>(buffer + 1); }

void ForgetReadAhead(FileBuffer* buffer, int32_t position) {
  buffer->start = position;
  buffer->fill = 0;
  buffer->cursor = 0;
  buffer->refillShort = 0;
}

void WritePending(PluginState* state, FileBuffer* buffer) {
  if (buffer->pending == 0) return;
  if (PlatformWrite(state->file, DataOf(buffer), buffer->pending) != buffer->pending) {
    SetResultIfClear(state, ERR_WRITE);
  }
  buffer->pending = 0;
  buffer->start = kPositionUnknown;  // the write moved the file
}

// Before a write, the file must stand where the logical position is.
// Returns false when the seek back failed (-39 is then the result).
bool DropReadAhead(PluginState* state, FileBuffer* buffer) {
  const int32_t unread = buffer->fill - buffer->cursor;
  if (unread > 0 && PlatformSeek(state->file, -unread, SEEK_FROM_CURRENT) == -1) {
    SetResultIfClear(state, ERR_SEEK);
    return false;
  }
  ForgetReadAhead(buffer, kPositionUnknown);
  return true;
}

// How many bytes the next refill may read: 0 when it must not read ahead,
// because the position cannot be learnt or the file's end is reached. From
// a known position a refill never asks past the end, so that a platform
// read coming back short is a real short transfer, never the mere end of
// the file.
//
// From an unknown position (the first refill of a call that reads on from
// where the host left the file) a file of known length is read on without
// asking the platform where it stands: the refill then ends no later than
// where an unbuffered read would come up short too, and a short refill
// (refillShort) gives -19 to the read that meets its end, as the unbuffered
// read reaching that end would; the position is learnt when a tell needs
// it. A file without a known length (none, or 2 GiB and more, where a read
// ahead could pass the last position a seek back can name) asks first.
int32_t RefillRoom(PluginState* state, FileBuffer* buffer) {
  if (buffer->start == kPositionUnknown) {
    if (buffer->fileEnd != INT32_MAX) return buffer->nextRefill;
    // The file stands just past the buffered bytes.
    const int32_t position = PlatformSeek(state->file, 0, SEEK_FROM_CURRENT);
    if (position == -1) return 0;
    buffer->start = position - buffer->fill;
  }
  const int64_t left =
      static_cast<int64_t>(buffer->fileEnd) - (static_cast<int64_t>(buffer->start) + buffer->fill);
  int32_t room = buffer->nextRefill;
  if (left < room) room = left > 0 ? static_cast<int32_t>(left) : 0;
  return room;
}

// File positions are 32-bit: one past INT32_MAX cannot be named, so the
// start becomes unknown there and the next refill, which cannot learn it,
// reads nothing ahead.
void AdvanceStart(FileBuffer* buffer, int32_t bytes) {
  if (buffer->start == kPositionUnknown) return;
  const int64_t start = static_cast<int64_t>(buffer->start) + bytes;
  buffer->start = start > INT32_MAX ? kPositionUnknown : static_cast<int32_t>(start);
}

// Replaces the buffered bytes by `room` bytes read from where the file
// stands (just past them) and returns how many came; the next refill asks
// twice as much.
int32_t Refill(PluginState* state, FileBuffer* buffer, int32_t room) {
  int32_t got = PlatformRead(state->file, DataOf(buffer), room);
  if (got < 0) got = 0;
  AdvanceStart(buffer, buffer->fill);
  buffer->fill = got;
  buffer->refilled = got < INT32_MAX - buffer->refilled ? buffer->refilled + got : INT32_MAX;
  buffer->cursor = 0;
  buffer->refillShort = got < room ? 1 : 0;
  if (buffer->nextRefill < kLargestDoubledRefill) {
    const int32_t doubled = buffer->nextRefill * 2;
    buffer->nextRefill = doubled < kLargestDoubledRefill ? doubled : kLargestDoubledRefill;
  }
  return got;
}

// Moves the logical position `skip` bytes past the end of the buffered
// bytes, where a seek would take it, by a refill that starts where the file
// stands. Returns the new position, or kPositionUnknown when the skip is
// not one a refill can make (too long, or reaching the end of what may be
// read ahead) and the caller must seek. A refill that came back short
// before needs no care: a seek past its end would forget it just the same.
int32_t SkipByRefill(PluginState* state, FileBuffer* buffer, int64_t skip) {
  if (buffer->start == kPositionUnknown || skip > kLongestSkipRead) return kPositionUnknown;
  const int32_t room = RefillRoom(state, buffer);
  if (skip >= room) return kPositionUnknown;
  const int32_t got = Refill(state, buffer, room);
  if (got >= skip) {
    buffer->cursor = static_cast<int32_t>(skip);
    return buffer->start + buffer->cursor;
  }
  // The file ended (or the read failed) short of the target: stand there
  // with nothing buffered, as the seek would have left it.
  const int32_t rest = static_cast<int32_t>(skip) - got;
  const int32_t reached = PlatformSeek(state->file, rest, SEEK_FROM_CURRENT);
  ForgetReadAhead(buffer, reached == -1 ? kPositionUnknown : reached);
  return reached;
}

}  // namespace

uint8_t ReadByte(PluginState* state) {
  uint8_t value = 0;
  ReadBlock(state, &value, 1);
  return value;
}

uint16_t ReadWord(PluginState* state) {
  uint8_t bytes[2] = {0, 0};
  ReadBlock(state, bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

namespace {

void ReadThroughBuffer(PluginState* state, void* dest, int32_t count, bool readAhead) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer == nullptr || count < 0) {
    if (PlatformRead(state->file, dest, count) != count) SetResultIfClear(state, ERR_READ);
    return;
  }
  WritePending(state, buffer);
  uint8_t* out = static_cast<uint8_t*>(dest);
  const int32_t held = buffer->fill - buffer->cursor;
  if (count <= held) {
    std::memcpy(out, DataOf(buffer) + buffer->cursor, static_cast<size_t>(count));
    buffer->cursor += count;
    return;
  }
  std::memcpy(out, DataOf(buffer) + buffer->cursor, static_cast<size_t>(held));
  out += held;
  buffer->cursor = buffer->fill;
  const int32_t missing = count - held;

  // The platform stopped short at the end of the buffered bytes: this read
  // is the one that meets that point, so it ends there with -19, exactly
  // like an unbuffered read reaching the same point. Later reads go on from
  // there, as they would after a short unbuffered read.
  if (buffer->refillShort) {
    buffer->refillShort = 0;
    SetResultIfClear(state, ERR_READ);
    return;
  }

  const int32_t room = readAhead ? RefillRoom(state, buffer) : 0;
  if (missing > room) {
    // Near or past the end (or with no known position): read what is
    // missing alone, as the unbuffered call would.
    const int32_t got = PlatformRead(state->file, out, missing);
    AdvanceStart(buffer, buffer->fill + (got > 0 ? got : 0));
    buffer->fill = 0;
    buffer->cursor = 0;
    if (got != missing) SetResultIfClear(state, ERR_READ);
    return;
  }
  const int32_t got = Refill(state, buffer, room);
  if (got < missing) {
    std::memcpy(out, DataOf(buffer), static_cast<size_t>(got));
    buffer->cursor = got;
    buffer->refillShort = 0;
    SetResultIfClear(state, ERR_READ);
    return;
  }
  std::memcpy(out, DataOf(buffer), static_cast<size_t>(missing));
  buffer->cursor = missing;
}

}  // namespace

void ReadBlock(PluginState* state, void* dest, int32_t count) {
  ReadThroughBuffer(state, dest, count, true);
}

void ReadBlockAlone(PluginState* state, void* dest, int32_t count) {
  ReadThroughBuffer(state, dest, count, false);
}

void WriteByte(PluginState* state, int32_t value) {
  const uint8_t byte = static_cast<uint8_t>(value);
  WriteBlock(state, &byte, 1);
}

void WriteWord(PluginState* state, int32_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  WriteBlock(state, bytes, 2);
}

void WriteBlock(PluginState* state, const void* src, int32_t count) {
  FileBuffer* buffer = BufferOf(state);
  // Writing moves the file, so the read-ahead and its known start go.
  if (buffer != nullptr && count >= 0 && !DropReadAhead(state, buffer)) {
    buffer = nullptr;  // the file is not where these bytes belong: the write goes on unbuffered
  }
  if (buffer == nullptr || count < 0) {
    if (PlatformWrite(state->file, src, count) != count) SetResultIfClear(state, ERR_WRITE);
    return;
  }
  if (buffer->pending + count > buffer->capacity) WritePending(state, buffer);
  if (count >= buffer->capacity) {
    if (PlatformWrite(state->file, src, count) != count) SetResultIfClear(state, ERR_WRITE);
    return;
  }
  std::memcpy(DataOf(buffer) + buffer->pending, src, static_cast<size_t>(count));
  buffer->pending += count;
}

bool ValidateFileReference(PluginState* state) {
  const int32_t fileRef = state->host->fileRef;
  state->file = PlatformSeek(fileRef, 0, SEEK_FROM_START) == -1 ? 0 : fileRef;
  if (state->file != 0) return true;
  state->result = kBadFileReference;
  return false;
}

int32_t SeekTo(PluginState* state, int32_t position) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer == nullptr) return PlatformSeek(state->file, position, SEEK_FROM_START);
  WritePending(state, buffer);
  if (buffer->start != kPositionUnknown && position >= buffer->start &&
      position - buffer->start <= buffer->fill) {
    buffer->cursor = position - buffer->start;
    return position;
  }
  if (buffer->start != kPositionUnknown && position > buffer->start) {
    const int64_t skip = static_cast<int64_t>(position) - buffer->start - buffer->fill;
    const int32_t skipped = SkipByRefill(state, buffer, skip);
    if (skipped != kPositionUnknown) return skipped;
  }
  const int32_t reached = PlatformSeek(state->file, position, SEEK_FROM_START);
  // A failed seek leaves the file, and so the buffer, where they were.
  if (reached != -1) ForgetReadAhead(buffer, reached);
  return reached;
}

int32_t SeekBy(PluginState* state, int32_t delta) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer == nullptr) return PlatformSeek(state->file, delta, SEEK_FROM_CURRENT);
  WritePending(state, buffer);
  const int64_t target = static_cast<int64_t>(buffer->cursor) + delta;
  // The file stands past the unread bytes: the platform moves from there.
  const int64_t fromFile = static_cast<int64_t>(delta) - (buffer->fill - buffer->cursor);
  // Bytes read on from an unknown position: a move within them, or a skip
  // a refill can make, needs only where they start, which one platform
  // call learns while keeping them (a seek would drop them).
  if (buffer->start == kPositionUnknown && buffer->fill > 0 && target >= 0 &&
      fromFile <= kLongestSkipRead) {
    const int32_t position = PlatformSeek(state->file, 0, SEEK_FROM_CURRENT);
    if (position != -1) buffer->start = position - buffer->fill;
  }
  if (buffer->start != kPositionUnknown && target >= 0 && target <= buffer->fill) {
    buffer->cursor = static_cast<int32_t>(target);
    return buffer->start + buffer->cursor;
  }
  if (buffer->start != kPositionUnknown && fromFile > 0) {
    const int32_t skipped = SkipByRefill(state, buffer, fromFile);
    if (skipped != kPositionUnknown) return skipped;
  }
  if (fromFile < INT32_MIN) return -1;  // before the start of any file
  const int32_t reached = PlatformSeek(state->file, static_cast<int32_t>(fromFile), SEEK_FROM_CURRENT);
  if (reached != -1) ForgetReadAhead(buffer, reached);
  return reached;
}

int32_t Tell(PluginState* state) {
  FileBuffer* buffer = BufferOf(state);
  // Reading from a known start, the logical position needs no platform call
  // (refills stop at fileEnd, so the file stands at a position it can name).
  if (buffer != nullptr && buffer->start != kPositionUnknown && buffer->pending == 0) {
    return buffer->start + buffer->cursor;
  }
  const int32_t position = PlatformSeek(state->file, 0, SEEK_FROM_CURRENT);
  if (buffer == nullptr || position == -1) return position;
  buffer->start = position - buffer->fill;
  const int64_t logical = static_cast<int64_t>(position) - (buffer->fill - buffer->cursor) + buffer->pending;
  return logical > INT32_MAX ? -1 : static_cast<int32_t>(logical);
}

bool SkipBufferedSubBlocks(PluginState* state) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer == nullptr || buffer->pending != 0) return false;
  const uint8_t* data = DataOf(buffer);
  int32_t cursor = buffer->cursor;
  const int32_t fill = buffer->fill;
  bool ended = false;
  while (cursor < fill) {
    const int32_t length = data[cursor];
    if (length == 0) {
      ++cursor;
      ended = true;
      break;
    }
    // The sub-block's data must be buffered whole: a seek to the end of
    // the buffered bytes is one too.
    if (cursor + 1 + length > fill) break;
    cursor += 1 + length;
  }
  buffer->cursor = cursor;
  return ended;
}

uint8_t StreamReadSubBlock(Handle stream, uint8_t* dest) {
  PluginState* state = StateOf(stream);
  FileBuffer* buffer = BufferOf(state);
  if (buffer != nullptr && buffer->pending == 0 && buffer->cursor < buffer->fill) {
    const uint8_t* data = DataOf(buffer) + buffer->cursor;
    const int32_t length = data[0];
    if (buffer->cursor + 1 + length <= buffer->fill) {
      std::memcpy(dest, data + 1, static_cast<size_t>(length));
      buffer->cursor += 1 + length;
      return static_cast<uint8_t>(length);
    }
  }
  const uint8_t length = ReadByte(state);
  if (length != 0) ReadBlock(state, dest, length);
  return length;
}
void StreamWriteByte(Handle stream, int32_t value) { WriteByte(StateOf(stream), value); }
void StreamWriteBlock(Handle stream, const void* src, int32_t count) {
  WriteBlock(StateOf(stream), src, count);
}

int32_t FileBufferRecordBytes(int32_t capacity) { return static_cast<int32_t>(sizeof(FileBuffer)) + capacity; }

int16_t TakeFileBuffer(PluginState* state, int32_t capacity) {
  if (state->fileBuffer != nullptr) return 0;
  HostBlock* host = state->host;
  Handle handle = host->allocHandle(FileBufferRecordBytes(capacity));
  if (handle == nullptr) return AllocationFailureCode(MemError());
  state->fileBuffer = handle;
  FileBuffer* buffer = Deref<FileBuffer>(handle);
  // Asked whether or not an inventory follows (a handed-back info block
  // takes none); a failure is passed over, since without a length every
  // refill is bounded by the buffer alone (docs/quirks.md).
  if (GetEOF(state->file, &buffer->fileEnd) != 0) buffer->fileEnd = INT32_MAX;
  ForgetReadAhead(buffer, kPositionUnknown);
  buffer->pending = 0;
  buffer->capacity = capacity;
  buffer->nextRefill = kFirstRefill;
  buffer->firstRefill = kFirstRefill;
  buffer->refilled = 0;
  return 0;
}

void NoteFilePosition(PluginState* state, int32_t position) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer != nullptr && buffer->fill == 0 && buffer->pending == 0) ForgetReadAhead(buffer, position);
}

void ReadAheadWholeBuffers(PluginState* state) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer != nullptr) buffer->nextRefill = buffer->capacity;
}

int32_t FileBufferFileLength(const PluginState* state) {
  const FileBuffer* buffer = BufferOf(state);
  return buffer != nullptr && buffer->fileEnd != INT32_MAX ? buffer->fileEnd : -1;
}

namespace {

// What the next call's first refill asks for: half as much again as this
// call took from its refills (calls that deliver bands of one image take
// about the same), so that most calls make one refill; at least
// kFirstRefill, at most the whole buffer. Reading a few KiB more costs less
// than a second read.
int32_t NextFirstRefill(const FileBuffer* buffer, int32_t unread) {
  const int64_t used = static_cast<int64_t>(buffer->refilled) - unread;
  const int64_t wanted = used + used / 2;
  if (wanted <= kFirstRefill) return kFirstRefill;
  return wanted >= buffer->capacity ? buffer->capacity : static_cast<int32_t>(wanted);
}

// Writes out what was collected, seeks back over the bytes read ahead and
// empties the buffer for the next call. With `tell`, returns the logical
// position (-1 when it cannot be learnt), with as few platform calls as
// settling takes: the seek back names it.
int32_t Settle(PluginState* state, FileBuffer* buffer, bool tell) {
  WritePending(state, buffer);
  const int32_t unread = buffer->fill - buffer->cursor;
  int32_t position = tell && buffer->start != kPositionUnknown ? buffer->start + buffer->cursor : -1;
  if (unread > 0) {
    const int32_t reached = PlatformSeek(state->file, -unread, SEEK_FROM_CURRENT);
    if (reached == -1) {
      SetResultIfClear(state, ERR_SEEK);
      // The failed seek left the file just past the unread bytes.
      if (tell && position == -1) {
        const int32_t past = PlatformSeek(state->file, 0, SEEK_FROM_CURRENT);
        position = past == -1 ? -1 : past - unread;
      }
    } else if (tell) {
      position = reached;
    }
  } else if (tell && position == -1) {
    position = PlatformSeek(state->file, 0, SEEK_FROM_CURRENT);
  }
  // A call that refilled nothing (or a second settle) keeps the estimate.
  if (buffer->refilled > 0) buffer->firstRefill = NextFirstRefill(buffer, unread);
  // The next call learns the position afresh: the host owns the file between calls.
  ForgetReadAhead(buffer, kPositionUnknown);
  buffer->nextRefill = buffer->firstRefill;
  buffer->refilled = 0;
  return position;
}

}  // namespace

void SettleFileBuffer(PluginState* state) {
  FileBuffer* buffer = BufferOf(state);
  if (buffer != nullptr) Settle(state, buffer, false);
}

int32_t SettleAndTell(PluginState* state) {
  FileBuffer* buffer = BufferOf(state);
  return buffer != nullptr ? Settle(state, buffer, true) : Tell(state);
}

void ReleaseFileBuffer(PluginState* state) {
  if (state->fileBuffer == nullptr) return;
  SettleFileBuffer(state);
  state->host->freeHandle(state->fileBuffer);
  state->fileBuffer = nullptr;
}

}  // namespace zerov
