// What a GIF file declares, found by the host's own walk over its blocks,
// without the module and without decoding image data: the screen, the colour
// tables, every image with its byte offset and its graphic control, the loop
// count, comments and other extensions, and where and why the walk stopped.
// A host uses it to say what a file holds, and why it cannot open one.
//
// Nothing in the file is trusted: every length is checked against the bytes
// there, each step of the walk consumes at least one byte (so it ends within
// the file's size), and only the first kImagesKept images (and a few
// comments and extensions) are kept in detail, while all are counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/doc_info.h"
#include "host/gif_blocks.h"

namespace zerov::driver {

class FileRef;

// The graphic control extension met before an image (the last one, when
// several came), as the file gives it.
struct GifControl {
  int64_t offset = -1;  // of its 0x21 introducer; -1 when the image has none
  uint8_t disposal = 0;  // 0 not given, 1 keep, 2 restore to background, 3 restore previous; 4..7 undefined
  bool userInput = false;
  uint16_t delay = 0;         // hundredths of a second
  int transparentIndex = -1;  // -1 when its transparency flag is off
};

struct GifImageDeclared {
  int64_t offset = 0;  // of its 0x2C introducer
  uint16_t left = 0, top = 0, width = 0, height = 0;
  uint8_t flags = 0;          // the descriptor's packed byte
  int localTableEntries = 0;  // 0 without a local table
  int codeSize = -1;          // the LZW minimum code size byte; -1 when the file ends first
  int64_t dataBytes = 0;      // payload bytes of its data sub-blocks
  bool complete = false;      // its data sub-blocks end with a terminator
  GifControl control;
  uint8_t localFirstColour[3] = {};  // entry 0 of its local table, when it has one
  bool interlaced() const { return (flags & kInterlaceFlag) != 0; }
};

// An extension kept in detail: where it is and what it is.
struct GifExtensionDeclared {
  int64_t offset = 0;  // of its 0x21 introducer
  uint8_t label = 0;
  std::string identifier;  // application extensions: the first sub-block (11 bytes when well formed)
};

struct GifComment {
  int64_t offset = 0;  // of its 0x21 introducer
  int64_t bytes = 0;   // of its text in all
  std::string text;    // the first kCommentBytesKept bytes of it
};

constexpr size_t kCommentsKept = 16;
constexpr size_t kCommentBytesKept = 1024;
constexpr size_t kExtensionsKept = 16;  // of the application and of the unknown extensions each

// Where the walk stopped.
enum class GifWalkEnd {
  kTrailer,       // at the trailer byte: the file's blocks are whole
  kNotGif,        // shorter than a signature, or no GIF signature (IsGifSignature)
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
  uint8_t globalFirstColour[3] = {};  // entry 0 of the global table, when there is one

  std::vector<GifImageDeclared> images;  // the first kImagesKept, in file order
  int64_t imageCount = 0;                // all images met, kept or not
  int64_t localTableCount = 0;
  int64_t interlacedCount = 0;
  int64_t extensionCount = 0;
  int64_t declaredPixels = 0;  // width x height summed over all images
  int64_t transparentCount = 0;  // images whose graphic control gives a transparent index
  int64_t delayTotal = 0;        // hundredths of a second, the delays of all images summed

  // The loop count of the last NETSCAPE2.0 or ANIMEXTS1.0 application
  // extension that carries one (0: forever), as gifsicle and Pillow take it;
  // -1 when none does.
  int loopCount = -1;
  int64_t loopOffset = -1;
  std::string loopExtension;  // its identifier

  // The extensions by kind, all counted; of the comments, application and
  // unknown extensions the first few kept in file order.
  int64_t controlCount = 0;
  int64_t commentCount = 0;
  int64_t plainTextCount = 0;
  int64_t applicationCount = 0;
  int64_t unknownExtensionCount = 0;
  std::vector<GifComment> comments;
  std::vector<GifExtensionDeclared> applications;
  std::vector<GifExtensionDeclared> unknownExtensions;

  // The canvas a read builds, by the rules of host/read_rules.h
  // (GrowCanvasFor, DeliversRgb) over every image found: the screen grows to
  // an image's own width (height) when the image reaches past it; a backdrop
  // is painted first when some image leaves part of the canvas uncovered;
  // pixels are RGB when a second colour table is in play.
  uint32_t canvasWidth = 0, canvasHeight = 0;
  bool needsBackdrop = false;
  bool expandToRgb = false;
  int64_t totalRows = 0;  // rows a read delivers: image heights, plus the backdrop's
};

constexpr size_t kImagesKept = 65536;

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
// host's kMaxHostExtent pixels a side, when more images than kImagesKept
// were found (their details are not kept), or when the file holds no image
// at all.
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
// How an image's codes in the file end, by the GIF rules.
enum class CodesEnd {
  kComplete,  // they give every pixel
  kEndCode,   // the end code comes before every pixel is given
  kBadCode,   // a code neither in the table nor the next one it makes (or a code size above kLzwMaxRootBits)
  kDataEnds,  // the data sub-blocks or the file end first
  kUnread,    // a read from the file failed, or *stop was set
};

struct ImageCodes {
  int64_t pixels = 0;  // given before the end (at most width x height)
  CodesEnd end = CodesEnd::kUnread;
};

// For images[i] of each i of `which` (ascending, each below images.size()):
// how many pixels its codes give and how they end. One pass over the file,
// in file order.
std::vector<ImageCodes> CountImageCodes(const FileRef& file,
                                        const std::vector<GifImageDeclared>& images,
                                        const std::vector<size_t>& which,
                                        const std::atomic<bool>* stop = nullptr);
std::vector<ImageCodes> CountImageCodesInBytes(const uint8_t* bytes, size_t size,
                                               const std::vector<GifImageDeclared>& images,
                                               const std::vector<size_t>& which);

std::vector<int64_t> DecodablePixelsInBytes(const uint8_t* bytes, size_t size,
                                            const std::vector<GifImageDeclared>& images,
                                            size_t count);

}  // namespace zerov::driver
