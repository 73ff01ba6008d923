// The GIF stream's vocabulary, named once for the module's reader and writer
// and for a host that walks a file itself: the signature, the bytes that
// introduce blocks, the flag bits and fields of the screen and image
// descriptors, and the sizes of the fixed parts.
#pragma once

#include <cstdint>

namespace zerov {

// "GIF87a" or "GIF89a": the first six bytes of every GIF file.
constexpr int kSignatureSize = 6;
constexpr uint8_t kSignature87a[kSignatureSize] = {'G', 'I', 'F', '8', '7', 'a'};

inline bool IsGifSignature(const uint8_t* bytes) {
  return bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F' && bytes[3] == '8' &&
         (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a';
}

// The logical screen descriptor after the signature: width, height (words),
// packed byte, background index, aspect byte.
constexpr int kScreenDescriptorSize = 7;
// Its packed byte.
constexpr uint8_t kGlobalTableFlag = 0x80;
constexpr uint8_t kColorResolutionMask = 0x70;
constexpr int kColorResolutionShift = 4;

// Bytes that start a block at the top level of the stream.
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageIntroducer = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
// The zero-length sub-block that ends the data of a block; met where a block
// should start, it is a stray one.
constexpr uint8_t kBlockTerminator = 0x00;

// The image descriptor: introducer, left, top, width, height (words), flags.
constexpr int kImageDescriptorSize = 10;
// Its flags byte.
constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;

// Both packed bytes: the colour table holds 2^((field & mask) + 1) entries.
constexpr uint8_t kTableSizeMask = 0x07;
constexpr int kColorEntryBytes = 3;  // red, green, blue

}  // namespace zerov
