// The shared GIF corpus the tests read in place.
#pragma once

#include <string>
#include <vector>

namespace zerov::test {

// ZEROV_CORPUS from the environment, else the folder configured at build time.
std::string CorpusDir();

// The regular files below the corpus groups named (e.g. "valid", "invalid"),
// as paths relative to CorpusDir() with '/' separators, sorted; empty when
// there is no corpus.
std::vector<std::string> CorpusFiles(const std::vector<std::string>& groups);

}  // namespace zerov::test
