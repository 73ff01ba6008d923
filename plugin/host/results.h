// Selectors and result codes of the ENTRYPOINT1 protocol.
#pragma once

#include <cstdint>

namespace zerov {

// The step the host asks for; the value is the selector it passes.
enum Selector : int16_t {
  SEL_ABOUT = 0,
  SEL_READ_PREPARE = 1,
  SEL_READ_BEGIN = 2,
  SEL_READ_CONTINUE = 3,
  SEL_READ_END = 4,
  SEL_OPTIONS_PREPARE = 5,
  SEL_OPTIONS_BEGIN = 6,
  SEL_OPTIONS_CONTINUE = 7,
  SEL_OPTIONS_END = 8,
  SEL_ESTIMATE_PREPARE = 9,
  SEL_ESTIMATE_BEGIN = 10,
  SEL_ESTIMATE_CONTINUE = 11,
  SEL_ESTIMATE_END = 12,
  SEL_WRITE_PREPARE = 13,
  SEL_WRITE_BEGIN = 14,
  SEL_WRITE_CONTINUE = 15,
  SEL_WRITE_END = 16,
};

constexpr int16_t kSelectorCount = 17;

// Every failure reaches the host as one of these, or as the nonzero code of a
// host service passed on unchanged (file length, buffer allocator, MemError).
enum ResultCode : int16_t {
  RESULT_OK = 0,
  RESULT_CANCELLED = 1,         // the host's cancel check answered true
  ERR_BAD_CODE = -1,            // LZW code above the next code to be assigned
  ERR_READ = -19,               // a file read came up short
  ERR_WRITE = -20,              // a file write came up short
  ERR_SEEK = -39,               // a file seek failed
  ERR_NO_MEMORY = -108,         // state or info block not allocated; bad file reference
  ERR_UNSUPPORTED = -30500,     // selector or colour mode the plug-in or host cannot take
  ERR_BAD_GIF = -30501,         // not a GIF, bad block, or image data ran out
};

}  // namespace zerov
