/*
 * Takes paths apart and puts them together as plain text, without asking the file system. Folder,
 * name and extension all hang on the last separator, and both extension functions share one
 * search, so they agree on where an extension starts.
 */
#include "system/paths.h"

#include <cctype>

namespace zerov::cli {
namespace {

#if defined(_WIN32)
constexpr const char* kSeparators = "/\\";
constexpr char kSeparator = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr char kSeparator = '/';
#endif

std::string::size_type LastSeparator(const std::string& path) {
  return path.find_last_of(kSeparators);
}

// Where the extension of the last component starts (its last '.'), or npos.
std::string::size_type ExtensionStart(const std::string& path) {
  const auto cut = LastSeparator(path);
  const auto nameStart = cut == std::string::npos ? 0 : cut + 1;
  // Searches the whole path, so the dot may belong to a folder: "a.b/c" has its dot at 1 but its
  // name at 4, hence no extension.
  const auto dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  return dot == std::string::npos || dot <= nameStart ? std::string::npos : dot;
}

}  // namespace

bool IsStandardStream(const std::string& path) { return path == "-"; }

std::string DirectoryOf(const std::string& path) {
  const auto cut = LastSeparator(path);
  if (cut == std::string::npos) return ".";
  // An empty result would make JoinPath treat the folder as absent and turn "/x" into "x".
  if (cut == 0) return path.substr(0, 1);  // the root itself
  return path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
  const auto cut = LastSeparator(path);
  // A path that ends in a separator gives an empty name.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const auto dot = ExtensionStart(path);
  // "v1.2" with ".png" becomes "v1.png"; "shot" has nothing to replace and becomes "shot.png".
  return dot == std::string::npos ? path + extension : path.substr(0, dot) + extension;
}

std::string ExtensionOf(const std::string& path) {
  const auto dot = ExtensionStart(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string WindowsDeviceOf(const std::string& path) {
  std::string stem = BaseName(path);
  // Cuts at the first dot, not the last as ExtensionOf does: "nul.tar.gz" is left as "nul".
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // std::toupper is undefined for negative values, which a plain char above 127 can have.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return stem;
  const bool port = stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0;
  // The exact length rules out "COM10", the digit range "COM0".
  const bool numbered = stem.size() == 4 && port && stem[3] >= '1' && stem[3] <= '9';
  return numbered ? stem : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // A folder such as "/" keeps its own separator, giving "/a" and not "//a".
  if (std::string(kSeparators).find(folder.back()) != std::string::npos) return folder + name;
  return folder + kSeparator + name;
}

}  // namespace zerov::cli
