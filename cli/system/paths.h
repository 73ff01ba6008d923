// Path spelling: folder, last component, extension. Both separators count on
// Windows, '/' elsewhere.
#pragma once

#include <string>

namespace zerov::cli {

// Whether `path` is "-", the name of standard input among a command's
// inputs and of standard output as its output; a file of that name is
// reached as "./-".
bool IsStandardStream(const std::string& path);
// Folder part of `path` ("." when it has none), without a trailing separator.
std::string DirectoryOf(const std::string& path);
// Last component of `path`.
std::string BaseName(const std::string& path);
// `path` with the extension of its last component (from its last '.', if
// any and not leading) replaced by `extension` (which includes the dot).
std::string ReplaceExtension(const std::string& path, const std::string& extension);
// `folder` and `name` joined by one separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// The extension of the last component of `path` as ReplaceExtension sees it
// (from its last '.', the dot included), or "" when it has none.
std::string ExtensionOf(const std::string& path);
// The device ("NUL") Windows opens for the last component of `path`
// wherever it appears: CON, PRN, AUX, NUL, COM1..COM9 or LPT1..LPT9, in any
// case, with or without an extension ("nul.png"), trailing spaces before the
// extension ignored as Windows ignores them; "" for any other name.
std::string WindowsDeviceOf(const std::string& path);

}  // namespace zerov::cli
