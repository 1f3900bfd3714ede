/*
 * Splits paths into components and joins them again purely as text: the file system is not
 * consulted, and "." and ".." stay ordinary names.
 */
#include "QLPath.h"

namespace quillo::launcher {

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  if (path.starts_with('/')) components.emplace_back("/");
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Leading, doubled and trailing slashes give an empty stretch, which adds nothing.
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string pathWithComponents(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) {
    if (component.empty()) continue;
    if (component == "/") {
      // Only a leading root makes the path absolute; a stray one later adds nothing.
      if (path.empty()) path.push_back('/');
      continue;
    }
    // A root already ends in a slash, so "/" and "a" join as "/a".
    if (!path.empty() && path.back() != '/') path += '/';
    path += component;
  }
  return path;
}

}  // namespace quillo::launcher
