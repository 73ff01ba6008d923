// Native modules carry their records as named ELF sections; they are read
// from the file itself, before the module is loaded, as a host reads PE
// resources. The file is mapped, not read: only the pages of its headers
// and of the two records are ever touched.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "module_registration.h"
#include "host/registration.h"

namespace zerov::driver {
namespace {

// A module file mapped for reading; anything but a regular file maps as
// no bytes (which is no ELF file).
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    // O_NONBLOCK: a FIFO given as the module opens without waiting for a
    // writer, and is then refused as no regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    opened_ = true;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      void* data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(data);
        size_ = static_cast<size_t>(info.st_size);
      }
    }
    close(fd);
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool opened() const { return opened_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  bool opened_ = false;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

bool ReadRegistration(const std::string& path, Module::Registration* registration,
                      std::string* error) {
  const MappedFile file(path);
  if (!file.opened()) {
    *error = path + ": cannot read the module file";
    return false;
  }
  std::vector<uint8_t> pimi, kind;
  std::string why;
  if (!FindElfSection(file.data(), file.size(), ZEROV_PIMI_SECTION, &pimi, &why) ||
      !FindElfSection(file.data(), file.size(), ZEROV_KIND_SECTION, &kind, &why) ||
      !CheckRegistration(pimi, kind, registration, &why)) {
    *error = path + ": not registered as a GIF format module (" + why + ")";
    return false;
  }
  return true;
}

bool ReadModuleVersion(const std::string& path, ModuleVersion*, std::string* error) {
  *error = path + ": a native module carries no version block";
  return false;
}

}  // namespace zerov::driver
