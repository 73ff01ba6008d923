// What a GIF file declares, found by the host's own walk over its blocks,
// without the module and without decoding image data: the screen, the colour
// tables, every image with its byte offset, and where and why the walk
// stopped. A host uses it to say what a file it cannot open holds and why.
//
// Nothing in the file is trusted: every length is checked against the bytes
// there, each step of the walk consumes at least one byte (so it ends within
// the file's size), and only the first kImagesKept images are kept in
// detail, while all are counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/doc_info.h"

namespace zerov::driver {

class FileRef;

// The image descriptor's flag of an image stored in interlaced row order.
constexpr uint8_t kInterlaceFlag = 0x40;

struct GifImageDeclared {
  int64_t offset = 0;  // of its 0x2C introducer
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t flags = 0;          // the descriptor's packed byte
  int localTableEntries = 0;  // 0 without a local table
  int codeSize = -1;          // the LZW minimum code size byte; -1 when the file ends first
  int64_t dataBytes = 0;      // payload bytes of its data sub-blocks
  bool complete = false;      // its data sub-blocks end with a terminator
  bool interlaced() const { return (flags & kInterlaceFlag) != 0; }
};

// Where the walk stopped.
enum class GifWalkEnd {
  kTrailer,       // at the trailer byte: the file's blocks are whole
  kNotGif,        // shorter than 6 bytes, or no GIF87a / GIF89a signature
  kFileEnds,      // the file ends before the trailer (see endPart)
  kUnknownBlock,  // a byte between blocks that starts no block (endByte)
  kReadFails,     // the system refused a read
  kStopped,       // the caller's stop flag was set
};

// The piece of the file the walk was in when the file ended.
enum class GifPart {
  kBetweenBlocks,
  kScreen,  // the logical screen descriptor
  kGlobalTable,
  kExtension,  // an extension's label or sub-blocks
  kImageDescriptor,
  kLocalTable,
  kImageData,  // the code size byte or the data sub-blocks
};

struct GifStructure {
  int64_t fileSize = 0;
  GifWalkEnd end = GifWalkEnd::kNotGif;
  int64_t endOffset = 0;                      // the trailer, the unknown byte, or the file's end
  uint8_t endByte = 0;                        // kUnknownBlock: the byte found
  GifPart endPart = GifPart::kBetweenBlocks;  // kFileEnds: where
  int64_t endBlockOffset = -1;                // kFileEnds inside a block: the block's first byte

  std::string signature;    // the first six bytes as found (fewer in a shorter file)
  bool haveScreen = false;  // the logical screen descriptor is whole
  uint16_t screenWidth = 0, screenHeight = 0;
  uint8_t screenFlags = 0, backgroundIndex = 0, aspectByte = 0;
  int globalTableEntries = 0;  // 0 without a global table
  int64_t globalTableOffset = 0;

  std::vector<GifImageDeclared> images;  // the first kImagesKept, in file order
  int64_t imageCount = 0;                // all images met, kept or not
  int64_t localTableCount = 0;
  int64_t interlacedCount = 0;
  int64_t extensionCount = 0;
  int64_t declaredPixels = 0;  // width x height summed over all images

  // The canvas a read builds, by the rule of the module's inventory: the
  // screen grows to an image's own width (height) when the image reaches
  // past it; a backdrop is painted first when some image leaves part of the
  // canvas uncovered; pixels are RGB when a second colour table is in play.
  uint32_t canvasWidth = 0, canvasHeight = 0;
  bool needsBackdrop = false;
  bool expandToRgb = false;
  int64_t totalRows = 0;  // rows a read delivers: image heights, plus the backdrop's
};

constexpr size_t kImagesKept = 65536;

// True when the first bytes of `bytes` are a GIF signature, "GIF87a" or
// "GIF89a": the host's own test, which the module makes again for itself.
bool IsGifSignature(const uint8_t* bytes, size_t size);

// Walks the file behind `file` from its first byte (ReadAt: the module's
// position and call counts are left alone). A set *stop (null: never) ends
// the walk at its next read from the file, with kStopped.
GifStructure WalkGif(const FileRef& file, const std::atomic<bool>* stop = nullptr);
// Walks `size` bytes in memory.
GifStructure WalkGifBytes(const uint8_t* bytes, size_t size);

// What a host can still show of a file the module's inventory refused: the
// images before the damage (the file's end, a byte that starts no block, an
// image the module's search refuses), and the info block that makes the
// module deliver them without scanning the file again.
struct GifSalvagePlan {
  bool usable = false;  // the file holds an image and the canvas has a size
  DocInfo info{};       // to hand back at read-begin
  // The images the module will deliver: images[0, imagesDelivered). A last
  // one whose data the file cuts short is among them.
  size_t imagesDelivered = 0;
  int64_t rowsDeclared = 0;  // heights of every image the walk found
};

// The plan for `gif`. Not usable when the screen is incomplete or past the
// host's 32767 pixels a side, when more images than kImagesKept were found
// (their details are not kept), or when the file holds no image at all.
// The canvas and its backdrop follow the module's inventory over the
// delivered images; with none delivered, the canvas is the backdrop.
GifSalvagePlan PlanSalvage(const GifStructure& gif);

// For each of images[0, count) (in file order, as the walk found them):
// how many pixels its codes in the file give before its data ends, a code
// is bad, or the image is complete (at most width x height). Codes cut by
// the file's end give none. -1 for an image when a read from the file
// fails or *stop (null: never) is set.
std::vector<int64_t> DecodablePixels(const FileRef& file,
                                     const std::vector<GifImageDeclared>& images, size_t count,
                                     const std::atomic<bool>* stop = nullptr);
std::vector<int64_t> DecodablePixelsInBytes(const uint8_t* bytes, size_t size,
                                            const std::vector<GifImageDeclared>& images,
                                            size_t count);

}  // namespace zerov::driver
