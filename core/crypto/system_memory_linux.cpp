// Physical memory from sysconf, the memory limit from cgroup v2 (memory.max) or
// v1 (memory.limit_in_bytes), walking up from the process's own group.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "system_memory.h"

namespace korvala::crypto_detail {

namespace {

// "max" and v1's near-2^63 sentinel both mean no limit.
std::optional<std::uint64_t> read_limit_file(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!file || !std::getline(file, text)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  if (value >= (std::uint64_t{1} << 62)) return std::nullopt;
  return value;
}

void take_tighter(std::optional<std::uint64_t>& best, std::optional<std::uint64_t> candidate) {
  if (candidate && (!best || *candidate < *best)) best = candidate;
}

// Tries the group and every ancestor up to the mount itself: inside a container the
// group's own path may not exist below the mount, but the mount's file does.
void scan_hierarchy(const std::string& root, std::string group, const char* file_name,
                    std::optional<std::uint64_t>& best) {
  while (true) {
    take_tighter(best, read_limit_file(root + group + "/" + file_name));
    const auto slash = group.find_last_of('/');
    if (slash == std::string::npos) break;
    group.erase(slash);
  }
}

}  // namespace

std::uint64_t physical_memory_bytes() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::optional<std::uint64_t> cgroup_memory_limit_bytes() noexcept {
  try {
    std::ifstream groups("/proc/self/cgroup");
    std::optional<std::uint64_t> best;
    std::string line;
    while (std::getline(groups, line)) {
      // hierarchy-id:controllers:path
      const auto first = line.find(':');
      const auto second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      const std::string_view controllers(line.data() + first + 1, second - first - 1);
      std::string path = line.substr(second + 1);
      if (path == "/") path.clear();
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        scan_hierarchy("/sys/fs/cgroup", path, "memory.max", best);
      } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                 controllers.find(",memory") != std::string_view::npos) {
        scan_hierarchy("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes", best);
      }
    }
    return best;
  } catch (...) {
    // Only allocation can throw here; no limit known is the safe answer for a ceiling
    // that falls back to physical memory.
    return std::nullopt;
  }
}

}  // namespace korvala::crypto_detail
