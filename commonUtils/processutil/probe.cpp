// Test helper: writes what the program inherited into the file named by its last argument:
// argument zero, each open descriptor and its target, whether it leads its own session, and
// its ids, groups, blocked and ignored signals. The file appears whole (written, then renamed).
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ostringstream report;
  report << "argv0 " << argv[0] << "\n";

  std::map<int, std::string> descriptors;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return 1;
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd == dirfd(fds)) continue;
    char target[256] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    descriptors[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
  }
  closedir(fds);
  for (const auto& [fd, target] : descriptors) report << "fd " << fd << " " << target << "\n";

  report << "session " << (getsid(0) == getpid() ? "own" : "inherited") << "\n";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    for (const char* key : {"Uid:", "Gid:", "Groups:", "SigBlk:", "SigIgn:"}) {
      if (line.rfind(key, 0) == 0) report << line << "\n";
    }
  }

  const std::string path = argv[argc - 1];
  std::ofstream(path + ".tmp") << report.str();
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}
