#include "support/lzw_reference.h"

#include <algorithm>

namespace zerov::test {

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxWidth = 12;
constexpr int kEncoderLastCode = 4093;

}  // namespace

ReferenceDecoder::ReferenceDecoder(int rootBits, CodeSource readCode)
    : rootBits_(rootBits),
      clear_(1 << rootBits),
      readCode_(std::move(readCode)),
      prefix_(kTableSize, -1),
      suffix_(kTableSize, 0) {
  for (int k = 0; k < kTableSize; ++k) suffix_[k] = k;
  Restart();
  if (rootBits > 11) {
    // No table holds the roots, clear and end: nothing can be decoded.
    stopped_ = true;
    status_ = kReferenceBadCode;
  }
}

void ReferenceDecoder::Restart() {
  width_ = rootBits_ + 1;
  next_ = clear_ + 2;
  prev_ = -1;
}

int ReferenceDecoder::Read() {
  const int code = readCode_(width_);
  if (code >= 0) codesRead_.push_back({static_cast<uint16_t>(code), width_});
  return code;
}

int ReferenceDecoder::FirstChar(int code) const {
  while (prefix_[code] >= 0) code = prefix_[code];
  return suffix_[code];
}

uint8_t ReferenceDecoder::NextPixel() {
  if (stopped_) return 0;
  if (pending_.empty() && !StartString()) {
    stopped_ = true;
    return 0;
  }
  const int ch = pending_.back();
  pending_.pop_back();
  return static_cast<uint8_t>(ch);
}

bool ReferenceDecoder::StartString() {
  int code = Read();
  // There might be a sequence of clear codes, so process them all.
  while (code == clear_) {
    Restart();
    code = Read();
  }
  if (code < 0) {
    status_ = kReferenceDataEnded;
    return false;
  }
  if (code == clear_ + 1) return false;
  if (code > next_ || (code == next_ && prev_ < 0)) {
    status_ = kReferenceBadCode;
    return false;
  }
  if (prev_ < 0) {
    // The first code of a table adds no entry, but the width rule still
    // applies: for root sizes 0 and 1 the next code is 2^width already.
    if (next_ >= (1 << width_) && width_ < kMaxWidth) ++width_;
  } else if (next_ < kTableSize) {
    // One code late: the previous string plus this one's first character,
    // which for the code being defined right now is the previous string's.
    prefix_[next_] = prev_;
    suffix_[next_] = FirstChar(code < next_ ? code : prev_);
    ++next_;
    if (next_ >= (1 << width_) && width_ < kMaxWidth) ++width_;
  }
  for (int k = code; k >= 0; k = prefix_[k]) pending_.push_back(suffix_[k]);
  prev_ = code;
  return true;
}

int SubBlockCodes::Read(int width) {
  while (bits_.size() - taken_ < static_cast<size_t>(width)) {
    const int length = at_ < stream_.size() ? stream_[at_++] : 0;
    if (length == 0) return -1;
    for (int i = 0; i < length && at_ < stream_.size(); ++i) {
      const uint8_t byte = stream_[at_++];
      for (int b = 0; b < 8; ++b) bits_.push_back(static_cast<uint8_t>((byte >> b) & 1));
    }
  }
  int code = 0;
  for (int b = 0; b < width; ++b) code |= bits_[taken_++] << b;
  if (taken_ > 4096) {
    bits_.erase(bits_.begin(), bits_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
  }
  return code;
}

namespace {

ReferenceDecode Decode(ReferenceDecoder& decoder, size_t count) {
  ReferenceDecode out;
  out.pixels.reserve(count);
  for (size_t i = 0; i < count; ++i) out.pixels.push_back(decoder.NextPixel());
  out.status = decoder.status();
  out.nextCode = decoder.nextCode();
  out.codeWidth = decoder.codeWidth();
  out.prevCode = decoder.prevCode();
  out.codes = decoder.codesRead();
  return out;
}

}  // namespace

ReferenceDecode DecodeByRule(const std::vector<uint8_t>& stream, int rootBits, size_t count) {
  SubBlockCodes source(stream);
  ReferenceDecoder decoder(rootBits, [&source](int width) { return source.Read(width); });
  ReferenceDecode out = Decode(decoder, count);
  out.bytesTaken = source.bytesTaken();
  return out;
}

ReferenceDecode DecodeByRule(const std::vector<int>& codes, int rootBits, size_t count) {
  size_t at = 0;
  ReferenceDecoder decoder(rootBits, [&](int) { return at < codes.size() ? codes[at++] : -1; });
  return Decode(decoder, count);
}

ReferenceEncoder::ReferenceEncoder(int rootBits)
    : rootBits_(rootBits), clear_(1 << rootBits), next_(clear_ + 2), width_(rootBits + 1) {
  Emit(clear_);
}

// The encoder widens when it assigns 2^width, one code before the decoder
// (which adds each entry one code late) reaches it.
void ReferenceEncoder::Assign(int prefix, int ch) {
  dictionary_[{prefix, ch}] = next_;
  if (next_ == (1 << width_) && width_ < kMaxWidth) ++width_;
  ++next_;
}

void ReferenceEncoder::Put(uint8_t pixel) {
  if (current_ < 0) {
    current_ = pixel;
    return;
  }
  const auto found = dictionary_.find({current_, pixel});
  if (found != dictionary_.end()) {
    current_ = found->second;
    return;
  }
  Emit(current_);
  if (next_ < kEncoderLastCode) {
    Assign(current_, pixel);
  } else {
    Emit(clear_);
    dictionary_.clear();
    next_ = clear_ + 2;
    width_ = rootBits_ + 1;
  }
  current_ = pixel;
}

std::vector<Code> ReferenceEncoder::Finish() {
  if (current_ >= 0) {
    Emit(current_);
    // The decoder adds an entry when it takes this last code, and may widen
    // for the end code with it.
    if (next_ == (1 << width_) && width_ < kMaxWidth) ++width_;
  }
  Emit(clear_ + 1);
  return codes_;
}

std::vector<Code> EncodeByRule(const std::vector<uint8_t>& pixels, int rootBits) {
  ReferenceEncoder encoder(rootBits);
  for (uint8_t p : pixels) encoder.Put(p);
  return encoder.Finish();
}

std::vector<uint8_t> SubBlocksOf(const std::vector<Code>& codes, size_t maxSize) {
  std::vector<uint8_t> out;
  for (const auto& block : SplitSubBlocks(PackCodes(codes), maxSize)) {
    out.push_back(static_cast<uint8_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace zerov::test
