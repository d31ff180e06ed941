#pragma once
// Files that hold no fixed run of bytes, to see that inputs refuse them at
// once instead of waiting on them or reading them without end.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace varomby::testing {

struct SpecialFile {
  const char* kind;
  std::string path;
};

// A FIFO without a writer, a bound socket, a folder and two character
// devices, the FIFO and the socket made in `dir`.
inline std::vector<SpecialFile> SpecialFiles(const TempDir& dir) {
  std::vector<SpecialFile> files;
  const std::string fifo = (dir.path() / "fifo").string();
  if (::mkfifo(fifo.c_str(), 0600) == 0) files.push_back({"FIFO", fifo});
  const std::string socketPath = (dir.path() / "socket").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && socketPath.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      files.push_back({"socket", socketPath});
    }
  }
  if (fd >= 0) ::close(fd);
  files.push_back({"folder", dir.path().string()});
  files.push_back({"/dev/null", "/dev/null"});
  files.push_back({"/dev/zero", "/dev/zero"});
  return files;
}

}  // namespace varomby::testing
