// File byte I/O over the open file of a read or write: state->file, the
// host's file reference as read-begin or write-begin validated it
// (ValidateFileReference). Short transfers store -19 (read) or -20 (write)
// in state->result without clearing an earlier failure; callers test the
// result at their own fixed points, not after every byte.
//
// Outside a read or write run each function is one platform call. Between
// a begin and its end the state block may hold a file buffer (taken with
// TakeFileBuffer): the functions that take the state block then serve reads
// from it and collect writes in it, and SettleFileBuffer, run before every
// handler returns, writes out what was collected and seeks the file back to
// the position the unbuffered calls would have left. Between calls the host
// therefore sees the same position, the same bytes and the same results.
#pragma once

#include <cstdint>

#include "state/plugin_state.h"

namespace zerov {

uint8_t ReadByte(PluginState* state);                                // 1 byte; -19 when short
uint16_t ReadWord(PluginState* state);                               // little-endian; -19 when short
void ReadBlock(PluginState* state, void* dest, int32_t count);       // -19 when short
// ReadBlock that reads nothing ahead: what the file buffer lacks comes from
// one platform read of just those bytes. For a call's last read before it
// seeks elsewhere or ends, which read-ahead would only seek back over.
void ReadBlockAlone(PluginState* state, void* dest, int32_t count);
void WriteByte(PluginState* state, int32_t value);                   // low byte; -20 when short
void WriteWord(PluginState* state, int32_t value);                   // low 16 bits, LE; -20 when short
void WriteBlock(PluginState* state, const void* src, int32_t count); // -20 when short

// Positioning: each returns the new position, or -1 on failure; callers
// that test a seek set -39 themselves. Without a file buffer each is one
// platform call. With one, a target inside the buffered bytes moves within
// them, with no platform call; one a little past them and inside the file's
// length is reached by reading on (a refill) instead of seeking.
int32_t SeekTo(PluginState* state, int32_t position);
int32_t SeekBy(PluginState* state, int32_t delta);
int32_t Tell(PluginState* state);

// Passes over the data sub-blocks that lie whole in the file buffer, as
// their length reads and seeks would, with no platform call: true when it
// took the zero-length terminator too. False with the position at the first
// sub-block (or length) not buffered whole, or with no buffer held.
bool SkipBufferedSubBlocks(PluginState* state);

// Seeks and stores the tested outcome the one way callers do: -39 or 0.
inline void SeekToTested(PluginState* state, int32_t position) {
  state->result = SeekTo(state, position) == -1 ? ERR_SEEK : RESULT_OK;
}

// The file reference check of read-begin and write-begin: host->fileRef is
// usable when it can be positioned at 0, where every read and write starts.
// True with state->file = host->fileRef; otherwise state->file = 0 and the
// result kBadFileReference. A reference of 0 counts as none.
bool ValidateFileReference(PluginState* state);

// --- the file buffer of a read or write run ---
constexpr int32_t kFileBufferBytes = 16384;
// A read's: a small file's walks each take one refill, and large files
// half the refills (a read holds no encoder's tables).
constexpr int32_t kReadFileBufferBytes = 32768;
// What TakeFileBuffer allocates: the buffer's record, `capacity` bytes of
// data and its bookkeeping.
int32_t FileBufferRecordBytes(int32_t capacity = kFileBufferBytes);
// Takes a buffer of `capacity` bytes through host->allocHandle unless one
// is held. Returns 0, or the failure (AllocationFailureCode); state->result
// is left alone, and without a buffer nothing is held: every function above
// then makes one platform call per transfer.
int16_t TakeFileBuffer(PluginState* state, int32_t capacity = kFileBufferBytes);
// The caller has just positioned state->file at `position` with a bare
// call: an empty buffer takes it as its start, so that a seek there or the
// next refill asks the platform nothing. Nothing without a buffer.
void NoteFilePosition(PluginState* state, int32_t position);
// From now until the buffer next settles, every refill asks for the whole
// buffer: for a walk that goes on through the file. Nothing without a buffer.
void ReadAheadWholeBuffers(PluginState* state);
// The file's length as the host gave it when the buffer was taken, or -1
// (no buffer, or no length then).
int32_t FileBufferFileLength(const PluginState* state);
// Writes out collected bytes (-20 when short) and seeks back over bytes read
// ahead (-39 when that seek fails); the buffer is then empty. Nothing when no
// buffer is held.
void SettleFileBuffer(PluginState* state);
// The same, returning the position Tell gave before it (-1 when it cannot
// be learnt): for a call's last tell, which the seek back then answers
// without a platform call of its own. Tell alone when no buffer is held.
int32_t SettleAndTell(PluginState* state);
// Settles, then frees the buffer. Nothing when no buffer is held.
void ReleaseFileBuffer(PluginState* state);

}  // namespace zerov
