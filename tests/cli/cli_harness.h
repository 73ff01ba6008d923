// Running the built zerov as a child process, in a scratch folder, and the
// file helpers its tests need.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerov::test {

struct ToolRun {
  int status = -1;  // exit status; 128 + N when killed by signal N
  std::string out;
  std::string err;
  // The non-empty lines of `err`.
  std::vector<std::string> ErrorLines() const;
};

// Runs zerov with `args` and the environment of this process, minus the
// tool's own variables (ZEROV_MODULE, ZEROV_TEST_CANCEL_AFTER), plus `env`
// ("NAME=value" entries). Standard input is empty.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// The same with standard error (and output) on a pseudo-terminal; returns
// everything the terminal received.
ToolRun RunToolOnTerminal(const std::vector<std::string>& args);

// A fresh folder, removed with its contents at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, hidden ones included, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool Exists(const std::string& path);

}  // namespace zerov::test
