// The document info block: the plug-in's summary of a GIF document, kept by
// the host in a 36-byte handle (HostBlock::docInfoHandle) between calls. A
// read fills it from the file, a save from the image, with the same meanings,
// so a block a save left describes the file it wrote. The plug-in creates the
// block when the host has none and never frees it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zerov {

//  0 screenWidth        uint16
//  2 screenHeight       uint16
//  4 needsBackdrop      uint8   some image leaves part of the canvas uncovered
//  5 expandToRgb        uint8   local tables oblige RGB delivery
//  6 hasGlobalTable     uint8
//  7 (unused)           1 byte
//  8 colorResolution    int16
// 10 globalTableBits    int16   the table holds 2^bits entries
// 12 backgroundIndex    int16
// 14 aspectByte         int16
// 16 reserved           int16   0 from a save, as created from a read; nothing reads it
// 18 (unused)           2 bytes
// 20 totalRows          int32   denominator of every progress report
// 24 fileSize           int32
// 28 globalTableOffset  int32
// 32 firstBlockOffset   int32   -1 when the position query failed
struct DocInfo {
  uint16_t screenWidth;
  uint16_t screenHeight;
  uint8_t needsBackdrop;
  uint8_t expandToRgb;
  uint8_t hasGlobalTable;
  uint8_t unused7;
  int16_t colorResolution;
  int16_t globalTableBits;
  int16_t backgroundIndex;
  int16_t aspectByte;
  int16_t reserved;
  uint8_t unused18[2];
  int32_t totalRows;
  int32_t fileSize;
  int32_t globalTableOffset;
  int32_t firstBlockOffset;
};

static_assert(sizeof(DocInfo) == 36, "DocInfo layout");
static_assert(offsetof(DocInfo, needsBackdrop) == 4, "DocInfo layout");
static_assert(offsetof(DocInfo, colorResolution) == 8, "DocInfo layout");
static_assert(offsetof(DocInfo, globalTableBits) == 10, "DocInfo layout");
static_assert(offsetof(DocInfo, backgroundIndex) == 12, "DocInfo layout");
static_assert(offsetof(DocInfo, aspectByte) == 14, "DocInfo layout");
static_assert(offsetof(DocInfo, reserved) == 16, "DocInfo layout");
static_assert(offsetof(DocInfo, totalRows) == 20, "DocInfo layout");
static_assert(offsetof(DocInfo, fileSize) == 24, "DocInfo layout");
static_assert(offsetof(DocInfo, globalTableOffset) == 28, "DocInfo layout");
static_assert(offsetof(DocInfo, firstBlockOffset) == 32, "DocInfo layout");

}  // namespace zerov
