// The module's resources as data: the registration records the host reads
// before it ever calls us, the about box's layout and texts, and the version
// block. zerov.rc builds the Windows resources from these macros (the
// resource compiler runs the C preprocessor with RC_INVOKED defined); the
// native module (its registration sections, the about texts it hands to the
// support library) and the tests take the same bytes and texts from the C++
// part below, so the two builds cannot drift apart.
//
// Texts are UTF-8; zerov.rc declares that code page to the resource compiler,
// which stores the dialog's texts as UTF-16.
#ifndef ZEROV_RESOURCES_H
#define ZEROV_RESOURCES_H

// The format name, record ids and record sizes a host checks.
#include "host/registration.h"

#define ZEROV_VERSION_TEXT "3.0.4"
#define ZEROV_MODULE_FILE_NAME "ZEROV.ZKI"

// Every resource of the module has this language: US English.
#define ZEROV_RESOURCE_LANGUAGE 0x0409

// ---------------------------------------------------------------------------
// Registration records, type "PIMI" and type "_ZKIF", both id 1.
//
// Each record is a list of items separated by commas: WORD(n) is n as 16 bits,
// little-endian; TEXT(s) is the characters of s with no terminator added (the
// zero bytes the host expects are written out). The records are packed: the
// name's odd length leaves the words after it at odd offsets.

#define ZEROV_PIMI_RECORD(WORD, TEXT)                                    \
  WORD(3),                      /* 0x00 record version */                \
  TEXT(ZEROV_FORMAT_NAME "\0"), /* 0x02 format name shown by the host */ \
  WORD(1),                      /* 0x11 */                               \
  WORD(0),                      /* 0x13 */                               \
  WORD(0),                      /* 0x15 */                               \
  WORD(16),                     /* 0x17 */                               \
  WORD(0x003E),                 /* 0x19 mode mask */                     \
  WORD(7),                      /* 0x1B modes a save accepts: bitmap,    \
                                   grayscale, indexed */                 \
  TEXT("    "),                 /* 0x1D */                               \
  WORD(0), WORD(1), WORD(1), WORD(1),                                    \
  WORD(0), WORD(1), WORD(1), WORD(1), /* 0x21 */                         \
  WORD(0), WORD(0), WORD(0), WORD(0), WORD(0), WORD(0), WORD(0),         \
  WORD(0), WORD(0), WORD(0), WORD(0), WORD(0), WORD(0), /* 0x31 */       \
  WORD(0x7FFF),                 /* 0x4B limit */                         \
  WORD(0x7FFF),                 /* 0x4D limit */                         \
  TEXT("GIFf"),                 /* 0x4F four-character code */           \
  TEXT("ZKIM"),                 /* 0x53 the host's four-character code */\
  TEXT("GIF ")                  /* 0x57 file type of GIF files */

#define ZEROV_KIND_RECORD(WORD, TEXT) \
  WORD(3), TEXT(ZEROV_FORMAT_NAME "\0")

// ---------------------------------------------------------------------------
// The about box, dialog 16000: a modal pop-up frame without title. Sizes and
// positions are in dialog units.
#define ZEROV_ABOUT_DIALOG_ID 16000
#define ZEROV_ABOUT_WIDTH 125
#define ZEROV_ABOUT_HEIGHT 112
#define ZEROV_ABOUT_FONT_NAME "Helv"
#define ZEROV_ABOUT_FONT_POINTS 8
#define ZEROV_ABOUT_TEXT_ID (-1)
#define ZEROV_ABOUT_TEXT_LEFT 5
#define ZEROV_ABOUT_TEXT_WIDTH 115
#define ZEROV_ABOUT_TEXT_HEIGHT 12
// Six texts and no other (docs/quirks.md).
#define ZEROV_ABOUT_LINE_COUNT 6

// ZEROV_ABOUT_LINES(LINE) expands to LINE(y, text) for each centred static
// text of the box, top to bottom.
#define ZEROV_ABOUT_LINES(LINE)                      \
  LINE(10, "CompuServe\xC2\xA9 GIF file handler")    \
  LINE(25, "ZEROV project")                          \
  LINE(40, ZEROV_VERSION_TEXT)                       \
  LINE(60, "Graphics Interchange Format")            \
  LINE(84, "GIF is a Service Mark of")               \
  LINE(96, "CompuServe, Inc.")

// ---------------------------------------------------------------------------
// Version block. The numbers are written as the resource compiler's
// comma-separated quadruples.
#define ZEROV_FILE_VERSION 3, 0, 64, 77
#define ZEROV_PRODUCT_VERSION 3, 0, 144, 4
#define ZEROV_FILE_FLAGS 0x1
#define ZEROV_FILE_FLAGS_MASK 0x3F
#define ZEROV_FILE_OS 0x4       /* 32-bit Windows */
#define ZEROV_FILE_TYPE 0x2     /* dynamic library */
#define ZEROV_FILE_SUBTYPE 0
#define ZEROV_VERSION_CODE_PAGE 0x04E4  /* Windows Latin-1 */
#define ZEROV_VERSION_TABLE_NAME "040904E4"

// The string table, as VALUE(key, text) in the order zerov.rc writes them.
#define ZEROV_VERSION_STRINGS(VALUE)                                 \
  VALUE("CompanyName", "The ZEROV project")                          \
  VALUE("FileDescription", "ZEROV GIF file format plug-in")          \
  VALUE("FileVersion", ZEROV_VERSION_TEXT)                           \
  VALUE("InternalName", ZEROV_FORMAT_NAME)                           \
  VALUE("LegalCopyright", "Copyright (C) the ZEROV project authors") \
  VALUE("OriginalFilename", ZEROV_MODULE_FILE_NAME)                  \
  VALUE("ProductName", "ZEROV")                                      \
  VALUE("ProductVersion", ZEROV_VERSION_TEXT)

#ifndef RC_INVOKED
#ifdef __cplusplus

#include <cstddef>
#include <cstdint>

namespace zerov {
namespace resources {

// A registration record laid out at compile time from its item list.
template <size_t N>
struct RecordBytes {
  uint8_t bytes[N] = {};
  size_t size = 0;

  constexpr void Word(unsigned value) {
    bytes[size++] = static_cast<uint8_t>(value & 0xFF);
    bytes[size++] = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
  // Appends the characters of `text` without the literal's own terminator.
  template <size_t M>
  constexpr void Text(const char (&text)[M]) {
    for (size_t i = 0; i + 1 < M; ++i) bytes[size++] = static_cast<uint8_t>(text[i]);
  }
};

// The item lists are comma-separated for the resource compiler; here the
// commas become the comma operator, so the items run left to right. An item
// list longer than the record does not compile (write past the array).
constexpr RecordBytes<ZEROV_PIMI_SIZE> BuildPimiRecord() {
  RecordBytes<ZEROV_PIMI_SIZE> record;
#define ZV_RECORD_WORD(n) record.Word(n)
#define ZV_RECORD_TEXT(s) record.Text(s)
  ZEROV_PIMI_RECORD(ZV_RECORD_WORD, ZV_RECORD_TEXT);
  return record;
}

constexpr RecordBytes<ZEROV_KIND_SIZE> BuildKindRecord() {
  RecordBytes<ZEROV_KIND_SIZE> record;
  ZEROV_KIND_RECORD(ZV_RECORD_WORD, ZV_RECORD_TEXT);
#undef ZV_RECORD_WORD
#undef ZV_RECORD_TEXT
  return record;
}

constexpr RecordBytes<ZEROV_PIMI_SIZE> kPimiRecord = BuildPimiRecord();
constexpr RecordBytes<ZEROV_KIND_SIZE> kKindRecord = BuildKindRecord();
static_assert(kPimiRecord.size == ZEROV_PIMI_SIZE, "PIMI record items must fill 91 bytes");
static_assert(kKindRecord.size == ZEROV_KIND_SIZE, "_ZKIF record items must fill 17 bytes");

struct AboutLine {
  int16_t y;         // top of the static text, dialog units
  const char* text;  // UTF-8
};

constexpr AboutLine kAboutLines[] = {
#define ZV_ABOUT_LINE(y, text) {y, text},
    ZEROV_ABOUT_LINES(ZV_ABOUT_LINE)
#undef ZV_ABOUT_LINE
};
static_assert(sizeof(kAboutLines) / sizeof(kAboutLines[0]) == ZEROV_ABOUT_LINE_COUNT,
              "ZEROV_ABOUT_LINE_COUNT must match ZEROV_ABOUT_LINES");

struct VersionString {
  const char* key;
  const char* value;
};

constexpr VersionString kVersionStrings[] = {
#define ZV_VERSION_STRING(key, value) {key, value},
    ZEROV_VERSION_STRINGS(ZV_VERSION_STRING)
#undef ZV_VERSION_STRING
};

constexpr uint16_t kFileVersion[4] = {ZEROV_FILE_VERSION};
constexpr uint16_t kProductVersion[4] = {ZEROV_PRODUCT_VERSION};

}  // namespace resources
}  // namespace zerov

#endif  // __cplusplus
#endif  // RC_INVOKED
#endif  // ZEROV_RESOURCES_H
