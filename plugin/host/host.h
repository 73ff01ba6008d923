// The host contract: the parameter block the host passes with every call, the
// band-buffer services table, and the signatures of the services it lends.
// The rest of what host and module agree on sits beside this header: the
// selectors and result codes (results.h), the info block (doc_info.h), the
// functions imported from the support library (imports.h) and the
// registration records (registration.h).
//
// Every record here is a fixed byte layout owned by the host. On the 32-bit
// target the offsets below are pinned by static_asserts; a 64-bit build
// compiles the same declaration with natural pointer width (the offsets of the
// fields after the first pointer then differ, which only our own 64-bit host
// ever sees).
//
// All host functions use the C calling convention: arguments pushed right to
// left, the caller pops them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define ZV_CDECL __cdecl
#define ZV_STDCALL __stdcall
#else
#define ZV_CDECL
#define ZV_STDCALL
#endif

namespace zerov {

// A handle is a pointer to a pointer. The inner address is stable while one
// call of ENTRYPOINT1 runs and must be taken afresh at the next call: the host
// may move every block between calls.
using Handle = void**;

// Reach the block behind a handle, typed.
template <typename T>
inline T* Deref(Handle handle) {
  return static_cast<T*>(*handle);
}

// Colour modes, as held in HostBlock::colorMode.
enum ColorMode : int16_t {
  MODE_BITMAP = 0,
  MODE_GRAYSCALE = 1,
  MODE_INDEXED = 2,
  MODE_RGB = 3,
};

// Entries of the host's palette: the length of each of its planes
// (HostBlock::paletteRed, paletteGreen, paletteBlue).
constexpr int kPaletteEntries = 256;

struct WindowInfo {
  int32_t parentWindow;  // the host window that parents the about box
};

using CancelCheckFn = uint8_t(ZV_CDECL*)();                     // nonzero: user asked to stop
using ProgressReportFn = void(ZV_CDECL*)(int32_t done, int32_t total);
using AllocHandleFn = Handle(ZV_CDECL*)(int32_t size);          // null on failure
using FreeHandleFn = void(ZV_CDECL*)(Handle handle);
// Reserves `size` bytes, writes the id to *id; 0 or a nonzero result code.
// An id of 0 means no buffer: the plug-in then neither locks nor releases it.
using AllocBufferFn = int16_t(ZV_CDECL*)(int32_t size, int32_t* id);
// Fixes the buffer in memory; never null for an id allocBuffer produced.
using LockBufferFn = void*(ZV_CDECL*)(int32_t id, int32_t moveHigh);
using ReleaseBufferFn = void(ZV_CDECL*)(int32_t id);

// Band-buffer services table.
//   0x00  reserved
//   0x04  allocBuffer
//   0x08  lockBuffer
//   0x0C  reserved
//   0x10  releaseBuffer
struct BufferServices {
  void* reserved00;
  AllocBufferFn allocBuffer;
  LockBufferFn lockBuffer;
  void* reserved0C;
  ReleaseBufferFn releaseBuffer;
};

// Host parameter block. Dir: in = read by the plug-in, out = written by it,
// kept = read back by the plug-in in later calls of the same read or write.
//   0x000 windowInfo      in     record whose first word is the parent window
//   0x004 cancelCheck     in
//   0x008 progressReport  in
//   0x00C memoryRequest   out    memory to keep free for the plug-in
//   0x010 estimateLow     out    lower bound of the file size
//   0x014 estimateHigh    out    upper bound of the file size
//   0x020 fileRef         in     the open file
//   0x02C colorMode       in/out 0 bitmap, 1 grayscale, 2 indexed, 3 RGB
//   0x02E rowCount        in/out
//   0x030 columnCount     in/out
//   0x032 bitDepth        out    1 or 8
//   0x034 planeCount      out    1, or 3 for RGB
//   0x038 horizontalDpi   out    16.16 fixed point
//   0x03C verticalDpi     out    16.16 fixed point
//   0x040 paletteRed      in/out 256 bytes
//   0x140 paletteGreen    in/out 256 bytes
//   0x240 paletteBlue     in/out 256 bytes
//   0x340 bandData        out, kept  null ends the transfer
//   0x344 bandTop         out, kept
//   0x346 bandLeft        out, kept
//   0x348 bandBottom      out, kept  row after the last row
//   0x34A bandRight       out, kept  column after the last column
//   0x34C firstPlane      out
//   0x34E lastPlane       out
//   0x350 pixelStride     out
//   0x354 rowStride       out, kept
//   0x358 planeStride     out
//   0x35C channelOrder    out    3 x int16, set only for RGB
//   0x388 acceptedModes   in     bit n: the host accepts colour mode n
//   0x38C docInfoHandle   in/out the document info block
//   0x390 allocHandle     in
//   0x394 freeHandle      in
//   0x3CC bufferServices  in
struct HostBlock {
  WindowInfo* windowInfo;
  CancelCheckFn cancelCheck;
  ProgressReportFn progressReport;
  int32_t memoryRequest;
  int32_t estimateLow;
  int32_t estimateHigh;
  uint8_t reserved018[0x020 - 0x018];
  int32_t fileRef;
  uint8_t reserved024[0x02C - 0x024];
  int16_t colorMode;
  int16_t rowCount;
  int16_t columnCount;
  int16_t bitDepth;
  int16_t planeCount;
  uint8_t reserved036[0x038 - 0x036];
  int32_t horizontalDpi;
  int32_t verticalDpi;
  uint8_t paletteRed[kPaletteEntries];
  uint8_t paletteGreen[kPaletteEntries];
  uint8_t paletteBlue[kPaletteEntries];
  uint8_t* bandData;
  int16_t bandTop;
  int16_t bandLeft;
  int16_t bandBottom;
  int16_t bandRight;
  int16_t firstPlane;
  int16_t lastPlane;
  int16_t pixelStride;
  uint8_t reserved352[0x354 - 0x352];
  int32_t rowStride;
  int32_t planeStride;
  int16_t channelOrder[3];
  uint8_t reserved362[0x388 - 0x362];
  int16_t acceptedModes;
  uint8_t reserved38A[0x38C - 0x38A];
  Handle docInfoHandle;
  AllocHandleFn allocHandle;
  FreeHandleFn freeHandle;
  uint8_t reserved398[0x3CC - 0x398];
  BufferServices* bufferServices;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(HostBlock, windowInfo) == 0x000, "HostBlock layout");
static_assert(offsetof(HostBlock, cancelCheck) == 0x004, "HostBlock layout");
static_assert(offsetof(HostBlock, progressReport) == 0x008, "HostBlock layout");
static_assert(offsetof(HostBlock, memoryRequest) == 0x00C, "HostBlock layout");
static_assert(offsetof(HostBlock, estimateLow) == 0x010, "HostBlock layout");
static_assert(offsetof(HostBlock, estimateHigh) == 0x014, "HostBlock layout");
static_assert(offsetof(HostBlock, fileRef) == 0x020, "HostBlock layout");
static_assert(offsetof(HostBlock, colorMode) == 0x02C, "HostBlock layout");
static_assert(offsetof(HostBlock, rowCount) == 0x02E, "HostBlock layout");
static_assert(offsetof(HostBlock, columnCount) == 0x030, "HostBlock layout");
static_assert(offsetof(HostBlock, bitDepth) == 0x032, "HostBlock layout");
static_assert(offsetof(HostBlock, planeCount) == 0x034, "HostBlock layout");
static_assert(offsetof(HostBlock, horizontalDpi) == 0x038, "HostBlock layout");
static_assert(offsetof(HostBlock, verticalDpi) == 0x03C, "HostBlock layout");
static_assert(offsetof(HostBlock, paletteRed) == 0x040, "HostBlock layout");
static_assert(offsetof(HostBlock, paletteGreen) == 0x140, "HostBlock layout");
static_assert(offsetof(HostBlock, paletteBlue) == 0x240, "HostBlock layout");
static_assert(offsetof(HostBlock, bandData) == 0x340, "HostBlock layout");
static_assert(offsetof(HostBlock, bandTop) == 0x344, "HostBlock layout");
static_assert(offsetof(HostBlock, bandLeft) == 0x346, "HostBlock layout");
static_assert(offsetof(HostBlock, bandBottom) == 0x348, "HostBlock layout");
static_assert(offsetof(HostBlock, bandRight) == 0x34A, "HostBlock layout");
static_assert(offsetof(HostBlock, firstPlane) == 0x34C, "HostBlock layout");
static_assert(offsetof(HostBlock, lastPlane) == 0x34E, "HostBlock layout");
static_assert(offsetof(HostBlock, pixelStride) == 0x350, "HostBlock layout");
static_assert(offsetof(HostBlock, rowStride) == 0x354, "HostBlock layout");
static_assert(offsetof(HostBlock, planeStride) == 0x358, "HostBlock layout");
static_assert(offsetof(HostBlock, channelOrder) == 0x35C, "HostBlock layout");
static_assert(offsetof(HostBlock, acceptedModes) == 0x388, "HostBlock layout");
static_assert(offsetof(HostBlock, docInfoHandle) == 0x38C, "HostBlock layout");
static_assert(offsetof(HostBlock, allocHandle) == 0x390, "HostBlock layout");
static_assert(offsetof(HostBlock, freeHandle) == 0x394, "HostBlock layout");
static_assert(offsetof(HostBlock, bufferServices) == 0x3CC, "HostBlock layout");
static_assert(sizeof(HostBlock) == 0x3D0, "HostBlock layout");
static_assert(offsetof(BufferServices, allocBuffer) == 0x04, "BufferServices layout");
static_assert(offsetof(BufferServices, lockBuffer) == 0x08, "BufferServices layout");
static_assert(offsetof(BufferServices, releaseBuffer) == 0x10, "BufferServices layout");
#endif

}  // namespace zerov
