// Path spelling: folder, last component, extension. Both separators count on
// Windows, '/' elsewhere.
#pragma once

#include <string>

namespace zerov::cli {

// Folder part of `path` ("." when it has none), without a trailing separator.
std::string DirectoryOf(const std::string& path);
// Last component of `path`.
std::string BaseName(const std::string& path);
// `path` with the extension of its last component (from its last '.', if
// any and not leading) replaced by `extension` (which includes the dot).
std::string ReplaceExtension(const std::string& path, const std::string& extension);
// `folder` and `name` joined by one separator.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace zerov::cli
