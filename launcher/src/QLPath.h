// Path components as the launcher reasons about them: an absolute path starts with the
// component "/", every further component is one non-empty name. Splitting and joining are
// inverse for the clean absolute paths the launcher works with (its own real path).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillo::launcher {

// "/a/b/c" -> {"/", "a", "b", "c"}; "a//b/" -> {"a", "b"}; "" -> {}.
std::vector<std::string> pathComponents(std::string_view path);

// {"/", "a", "b"} -> "/a/b"; {"a", "b"} -> "a/b"; {"/"} -> "/"; {} -> "".
std::string pathWithComponents(const std::vector<std::string>& components);

}  // namespace quillo::launcher
