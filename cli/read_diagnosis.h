// Why a read of a GIF failed, put for a user: which of the host's limits was
// met, with the numbers, and where in the file the damage lies, found by the
// host's own walk over the file's blocks (driver/gif_structure.h). The
// module's result code alone says only what kind of failure it was.
#pragma once

#include <string>
#include <vector>

#include "driver.h"
#include "gif_structure.h"

namespace zerov::cli {

// The cause of a failed read (to follow "FILE: "), from its outcome, the
// options it ran with and the walk of the file (which may have stopped at
// once: not a GIF). Falls back to the plain text of the result code where
// the walk shows nothing the module would have refused.
std::string ReadFailureText(const driver::ReadOutcome& outcome, const driver::ReadOptions& options,
                            const driver::GifStructure& gif);

// The damage a salvaging read passed over, each kind once per image: "bad
// LZW code in image 3 at byte 900, image data ends early in image 5 at byte
// 1200" (without the images where the walk does not show them).
std::string DamageText(const driver::ReadOutcome& outcome, const driver::GifStructure& gif);

// What a salvaging read that the inventory refused, read again with the
// host's own info block, passed over and kept: "truncated file: it ends at
// byte 900, inside the data of image 2 (at byte 845); recovered 37 of 100
// rows", with any bad LZW code met before the damage.
std::string SalvageText(const driver::ReadOutcome& outcome, const driver::GifStructure& gif);

// Why the walk met no trailer: "truncated file: it ends at byte 900, inside
// the data of image 2 (at byte 845)", "unknown block (byte 0x99) at byte
// 40", "read error"; "" when it met one (or the file is no GIF).
std::string MissingTrailerText(const driver::GifStructure& gif);

// What the host editor's way of reading did to a file that opened: "12
// images painted onto one canvas, as the host editor reads them;
// transparency is not kept", or for one image with a transparent index its
// own words; "" when neither applies (or the file was not walked).
std::string CanvasNote(const driver::ReadOutcome& outcome);

// For each of the first few images whose end code comes early (the module
// shows the rest as index 0): "image 3 (at byte 4711): its end code comes
// 1200 pixels early; they show index 0", then how many more there are.
std::vector<std::string> ShortImageWarnings(const driver::ReadOutcome& outcome,
                                            const std::vector<driver::ShortImage>& shorts);

// "1.2 MB", "300 bytes": an amount of memory for a message.
std::string MemoryText(int64_t bytes);

}  // namespace zerov::cli
