// Telling the folder part of a path text from its file name, by the rules of the system built for.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::system {

// The characters that end a folder name: Windows takes both slashes.
#ifdef _WIN32
inline constexpr std::string_view path_separators = "\\/";
#else
inline constexpr std::string_view path_separators = "/";
#endif

// A path that names its file without a starting folder: "/x" on POSIX; "C:\x", "\\server\x"
// or "\x" (the current drive's root) on Windows.
inline bool is_absolute_path(std::string_view path) {
  if (path.empty()) return false;
  if (path_separators.find(path[0]) != std::string_view::npos) return true;
#ifdef _WIN32
  return path.size() >= 3 && path[1] == ':' && path_separators.find(path[2]) != std::string_view::npos;
#else
  return false;
#endif
}

// The folder part of a path ("" for a bare file name); a root keeps its separator ("/", "C:\").
inline std::string parent_folder(const std::string& path) {
  std::size_t cut = path.find_last_of(path_separators);
  if (cut == std::string::npos) return "";
  bool root = cut == 0;
#ifdef _WIN32
  root = root || (cut == 2 && path[1] == ':');
#endif
  return root ? path.substr(0, cut + 1) : path.substr(0, cut);
}

}  // namespace kelvo::system
