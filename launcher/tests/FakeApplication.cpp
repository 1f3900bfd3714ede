// A stand-in for the main application, copied into bundle trees by the launcher's tests.
//
//   <exe> --stay   runs until its standard input ends (the test holds the other end), so it
//                  stands for an application that is already running;
//   <exe>          records how it was started into "launched.<pid>" beside its executable,
//                  then, when a FIFO "hold" lies there too, stays until the test releases it
//                  (so the test sees that whoever launched it did not wait for it).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string linkTarget(const std::string& link) {
  std::array<char, 4096> buffer{};
  ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  return length < 0 ? std::string("closed") : std::string(buffer.data(), size_t(length));
}

std::string openDescriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "unknown";
  const int own = ::dirfd(dir);
  for (int entries = 0; entries < 4096; ++entries) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    if (!list.empty()) list += ',';
    list += entry->d_name;
  }
  ::closedir(dir);
  return list;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) {
    char byte = 0;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    return got < 0 ? 1 : 0;
  }

  const std::string executable = linkTarget("/proc/self/exe");
  const std::string folder = folderOf(executable);
  // Taken before anything of our own is opened.
  const std::string descriptors = openDescriptors();
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) ::close(tty);
  std::array<char, 4096> cwd{};
  if (!::getcwd(cwd.data(), cwd.size())) cwd[0] = '\0';

  std::string record;
  record += "exe=" + executable + "\n";
  record += "argc=" + std::to_string(argc) + "\n";
  record += "argv0=" + std::string(argc > 0 ? argv[0] : "") + "\n";
  record += "pid=" + std::to_string(::getpid()) + "\n";
  record += "sid=" + std::to_string(::getsid(0)) + "\n";
  for (int fd = 0; fd <= 2; ++fd) {
    record +=
        "fd" + std::to_string(fd) + "=" + linkTarget("/proc/self/fd/" + std::to_string(fd)) + "\n";
  }
  record += "fds=" + descriptors + "\n";
  record += "cwd=" + std::string(cwd.data()) + "\n";
  record += "tty=" + std::string(tty >= 0 ? "yes" : "no") + "\n";

  // Written aside and renamed, so a reader never sees half a record.
  const std::string pid = std::to_string(::getpid());
  const std::string partial = folder + "/.partial." + pid;
  FILE* file = std::fopen(partial.c_str(), "we");
  if (!file) return 1;
  const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  if (std::fclose(file) != 0 || !written) return 1;
  if (std::rename(partial.c_str(), (folder + "/launched." + pid).c_str()) != 0) return 1;

  const std::string hold = folder + "/hold";
  struct stat info {};
  if (::stat(hold.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    const int fd = ::open(hold.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    char byte = 0;
    ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    if (got < 0) return 1;
  }
  return 0;
}
