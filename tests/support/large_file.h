// Files past the 2 GiB that the host contract's 32-bit positions can name,
// made as sparse files in a folder of the test's own, so that they take no
// disk space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerov::test {

// A new folder under the system's temporary folder, removed with its
// contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Writes a new file at `path` that holds `head` at offset 0 and `tail` at
// `tailOffset`, the bytes between being a hole (zeros that take no space).
// False when the system refuses.
bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, int64_t tailOffset,
                     const std::vector<uint8_t>& tail);

}  // namespace zerov::test
