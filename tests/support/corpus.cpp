/*
 * Locates the corpus folder and lists the files of chosen groups below it as portable relative
 * names.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace zerov::test {

namespace fs = std::filesystem;

std::string CorpusDir() {
  if (const char* env = std::getenv("ZEROV_CORPUS")) return env;
  return ZEROV_CORPUS_DIR;
}

std::vector<std::string> CorpusFiles(const std::vector<std::string>& groups) {
  std::vector<std::string> files;
  const fs::path root = CorpusDir();
  for (const std::string& group : groups) {
    std::error_code error;
    // A missing group is passed over, so the other groups named still contribute.
    if (!fs::is_directory(root / group, error)) continue;
    for (fs::recursive_directory_iterator it(root / group, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).generic_string());
    }
  }
  // Directory iteration order is unspecified; sorting makes it repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace zerov::test
