#pragma once
// Loading a shared library by its full path and looking up its exports. Errors are the loader's texts.
#include <expected>
#include <string>

namespace tw::platform {

using LibraryHandle = void*;

// Only full paths are accepted, so the loader's search order never picks a library from elsewhere.
std::expected<LibraryHandle, std::string> load_library(const std::string& full_path);
std::expected<void*, std::string> find_symbol(LibraryHandle lib, const char* name);
void unload_library(LibraryHandle lib);

}  // namespace tw::platform
