/*
 * Splits and joins paths purely as text: nothing is looked up on disk, and ".." parts stay as they
 * are.
 */
#include "paths.h"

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

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const auto cut = LastSeparator(path);
  if (cut == std::string::npos) return ".";
  if (cut == 0) return path.substr(0, 1);  // the root itself
  return path.substr(0, cut);
}

std::string BaseName(const std::string& path) {
  const auto cut = LastSeparator(path);
  // A path ending in a separator gives an empty name.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const auto cut = LastSeparator(path);
  const auto nameStart = cut == std::string::npos ? 0 : cut + 1;
  // The search covers the whole path, so a folder's dot is ruled out by position: in "a.b/c" the
  // dot at 1 lies before nameStart 4, and the extension is appended.
  const auto dot = path.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return path + extension;
  return path.substr(0, dot) + extension;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // A separator put before the name here would turn a relative path into one from the root.
  if (folder.empty()) return name;
  if (std::string(kSeparators).find(folder.back()) != std::string::npos) return folder + name;
  return folder + kSeparator + name;
}

}  // namespace zerov::cli
