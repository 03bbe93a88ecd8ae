// How much memory this process can expect to get, for bounding costly derivations.
#pragma once

#include <cstdint>
#include <optional>

namespace korvala::crypto_detail {

// Installed physical memory in bytes (0 when unknown).
std::uint64_t physical_memory_bytes() noexcept;
// The tightest memory limit of this process's cgroup and its ancestors, if any is set.
std::optional<std::uint64_t> cgroup_memory_limit_bytes() noexcept;

}  // namespace korvala::crypto_detail
