#pragma once
// Whether anyone but this user could change what lies in a folder: the test the update folder and
// the install roots share before they trust what they find there.
#include <filesystem>

namespace tw {

// Nobody but us (or root) can change what is in `dir`: it is an existing folder of ours that no one
// else may write to, and the folders above it pass only_we_can_create_in.
bool only_we_can_write(const std::filesystem::path& dir);
// A folder we create in `dir` could not be swapped by anyone else: `dir` and every folder above it
// belong to us or root, and one that others may write to is sticky.
bool only_we_can_create_in(const std::filesystem::path& dir);

}  // namespace tw
