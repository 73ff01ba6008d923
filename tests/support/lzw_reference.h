// A plain LZW coder for GIF, one pixel at a time, written from the format's
// rules and the codec's documented choices (the encoder clears when the next
// code reaches 4093; the decoder widens after the first code of a table, adds
// no entry once the table is full, stops at a bad code and takes data that
// runs out for an end code). The module's coder is checked against it: same
// pixels, codes, widths and bytes read, however the module's calls are cut.
// Nothing here shares code with the module, and it is made for clarity, not
// speed: its string table is vectors, each string walked per code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "support/gif_builder.h"

namespace zerov::test {

// How a decode stopped, as the values of the codec's LzwStatus.
enum ReferenceStatus : int16_t {
  kReferenceOk = 0,          // the end code, or not stopped
  kReferenceBadCode = -1,    // a code beyond the next one to be assigned
  kReferenceDataEnded = -2,  // no more data while a code was needed
};

class ReferenceDecoder {
 public:
  // `readCode(width)` gives the next code, or -1 when the data has ended.
  using CodeSource = std::function<int(int width)>;
  ReferenceDecoder(int rootBits, CodeSource readCode);

  // The next pixel: the low byte of the string's next character; 0 once
  // decoding stopped. A code is read only when the last string is used up.
  uint8_t NextPixel();

  bool stopped() const { return stopped_; }
  ReferenceStatus status() const { return status_; }
  int nextCode() const { return next_; }
  int codeWidth() const { return width_; }
  // The code of the last string started, -1 after a start or a clear (a
  // code that stops decoding starts none).
  int prevCode() const { return prev_; }
  // Every code read, with the width it was read at.
  const std::vector<Code>& codesRead() const { return codesRead_; }

 private:
  bool StartString();
  int Read();
  void Restart();
  int FirstChar(int code) const;

  const int rootBits_;
  const int clear_;
  CodeSource readCode_;
  std::vector<int> prefix_;
  std::vector<int> suffix_;
  int width_ = 0;
  int next_ = 0;
  int prev_ = -1;
  std::vector<int> pending_;  // the current string's characters still to give, last first
  bool stopped_ = false;
  ReferenceStatus status_ = kReferenceOk;
  std::vector<Code> codesRead_;
};

// A code source over data sub-blocks, taken as the codec's reader takes
// them: a sub-block is read (its length, then its bytes) only when the bits
// held do not make the code, and a zero length or the end of `stream` ends
// the data (the zero length is consumed). A sub-block that the end of the
// stream cuts short gives just the bytes that are there.
class SubBlockCodes {
 public:
  explicit SubBlockCodes(const std::vector<uint8_t>& stream) : stream_(stream) {}
  int Read(int width);
  size_t bytesTaken() const { return at_; }

 private:
  const std::vector<uint8_t>& stream_;
  size_t at_ = 0;
  std::vector<uint8_t> bits_;  // one per bit, of the sub-blocks read, not yet taken
  size_t taken_ = 0;
};

struct ReferenceDecode {
  std::vector<uint8_t> pixels;
  ReferenceStatus status = kReferenceOk;
  int nextCode = 0;
  int codeWidth = 0;
  int prevCode = -1;
  std::vector<Code> codes;  // as read
  size_t bytesTaken = 0;    // of the stream (sub-block sources only)
};
// `count` pixels of the data sub-blocks `stream` (no terminator needed).
ReferenceDecode DecodeByRule(const std::vector<uint8_t>& stream, int rootBits, size_t count);
// `count` pixels of a list of codes; the data ends after the last one.
ReferenceDecode DecodeByRule(const std::vector<int>& codes, int rootBits, size_t count);

class ReferenceEncoder {
 public:
  // Emits the opening clear code.
  explicit ReferenceEncoder(int rootBits);
  void Put(uint8_t pixel);
  // The pending string and the end code; the codes of the whole stream.
  std::vector<Code> Finish();

 private:
  void Emit(int code) { codes_.push_back({static_cast<uint16_t>(code), width_}); }
  void Assign(int prefix, int ch);

  const int rootBits_;
  const int clear_;
  std::map<std::pair<int, int>, int> dictionary_;
  int next_ = 0;
  int width_ = 0;
  int current_ = -1;
  std::vector<Code> codes_;
};

std::vector<Code> EncodeByRule(const std::vector<uint8_t>& pixels, int rootBits);

// Codes packed lowest bit first into data sub-blocks of at most `maxSize`
// bytes, each behind its length byte; no terminator.
std::vector<uint8_t> SubBlocksOf(const std::vector<Code>& codes, size_t maxSize = 255);

}  // namespace zerov::test
