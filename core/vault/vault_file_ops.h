// File-system steps of building a vault beside its final path: a user-only temporary
// file, removing leftovers (also those of an interrupted creation), the rename over the path and
// syncing the folder.
#pragma once

#include <filesystem>
#include <string>

#include "korvala/expected.h"

namespace korvala::vault_file_ops {

// A new, empty file readable and writable by its owner only, in `folder`, whose name
// starts with `stem`. The error is the system's message.
Expected<std::filesystem::path, std::string> create_temporary_file(
    const std::filesystem::path& folder, const std::string& stem);
// Removes a file; a missing one is no failure.
Expected<void, std::string> remove_file_if_present(const std::filesystem::path& path);
Expected<void, std::string> rename_over(const std::filesystem::path& from,
                                        const std::filesystem::path& to);
// Removes what an interrupted creation of the vault at `path` left beside it: files named
// "." + its name + ".tmp-" + six letters or digits, and the same with "-journal", that
// are regular files of the current user not modified in the last minute (a creation
// still running keeps its file fresh). Anything else is left; failures are passed over.
void remove_stale_creation_temporaries(const std::filesystem::path& path) noexcept;
// Makes a rename in `folder` durable.
Expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace korvala::vault_file_ops
