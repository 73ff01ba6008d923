// The test host: our host (driver.h) with what only tests and fuzzers want.
// Its documents refuse allocations and buffers at the N-th request, hold to
// a memory cap and move every block between two calls with the old bytes
// poisoned; its file references come up short or fail at the N-th read,
// write or seek of the module, and count them. Linked into the tests and
// fuzzers, never into the tool.
#pragma once

#include <cstdint>

#include "driver.h"

namespace zerov::testhost {

// What the handle and buffer services do wrong on purpose. Counts are
// 1-based over the document's life; 0 means never.
struct MemoryFaults {
  int failAllocationAt = 0;    // the N-th allocHandle returns null
  bool failAllAfter = false;   // ...and every allocation after it
  int16_t memErrorCode = -108; // what MemError reports after a failed allocHandle (0: a host
                               // whose MemError forgets its failures)
  int failBufferAt = 0;        // the N-th allocBuffer returns bufferFailCode
  int16_t bufferFailCode = -108;
  bool bufferIdZero = false;   // allocBuffer succeeds but hands out id 0
  int64_t memoryCap = 0;       // bytes of handles + buffers held at once; 0 = no cap
  bool relocate = false;       // move every live block between two calls, poisoning the old bytes
};

// The host's options for a document, and the faults of its memory.
struct DocumentOptions : driver::DocumentOptions {
  MemoryFaults memory;
};

// A host document whose handle and buffer services fail and move as
// options.memory says. Whatever the faults, the bytes of every block freed,
// released or moved away from are poisoned (0xDD, and for AddressSanitizer)
// and kept until the document ends or its blocks next move, so that a stale
// inner address reads poison instead of a newer block. New blocks and
// buffers hold kFreshByte.
class Document : public driver::Document {
 public:
  explicit Document(driver::EntryPointFn entry, const DocumentOptions& options = {});
};

// The byte a poisoned block holds.
constexpr uint8_t kPoisonByte = 0xDD;
// The byte every new block and buffer holds: never zeros, so that a module
// relying on memory it never wrote is caught.
constexpr uint8_t kFreshByte = 0xCD;

// What a file reference does wrong on purpose. Counts are 1-based over the
// reference's life; 0 means never.
struct FileFaults {
  int shortReadAt = 0;    // the N-th read transfers one byte fewer than asked (none when asked 1)
  int shortWriteAt = 0;   // the N-th write transfers one byte fewer than asked
  int failSeekAt = 0;     // the N-th seek fails
  bool refuseWrites = false;  // every write transfers nothing
};

// Counts of what the module has asked of a file reference.
struct FileCalls {
  int reads = 0;
  int writes = 0;
  int seeks = 0;
};

// The module's reads, writes and seeks on `file` from now on fail as
// `faults` says (replacing the faults set before).
void SetFaults(const driver::FileRef& file, const FileFaults& faults);
// What the module has asked of `file` since it opened.
FileCalls CallsOf(const driver::FileRef& file);

}  // namespace zerov::testhost
