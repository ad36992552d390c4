#include "cli/log/internal/function_name.h"

#include <array>

namespace kelp::log::internal {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string_view FunctionName(std::string_view s) noexcept {
  if (auto with = s.rfind(" [with "); with != std::string_view::npos && s.back() == ']') {
    s = s.substr(0, with);
  }
  static constexpr std::array<std::string_view, 6> kQualifiers = {" const", " volatile", " &&",
                                                                  " &",     " noexcept", " override"};
  for (bool again = true; again;) {
    again = false;
    for (std::string_view q : kQualifiers) {
      if (endsWith(s, q)) {
        s.remove_suffix(q.size());
        again = true;
      }
    }
  }
  // The parameter list: the parenthesis group that ends the signature.
  if (!s.empty() && s.back() == ')') {
    int depth = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') ++depth;
      if (s[i] == '(' && --depth == 0) {
        s = s.substr(0, i);
        break;
      }
    }
  }
  // The return type: everything up to the last space outside brackets.
  int depth = 0;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if ((c == '>' || c == ')' || c == ']') && depth > 0) --depth;
    if (c == ' ' && depth == 0) nameStart = i + 1;
  }
  s = s.substr(nameStart);
  // Pointer or reference return types glue to the name ("const char* f()").
  while (!s.empty() && (s.front() == '*' || s.front() == '&')) s.remove_prefix(1);
  return s;
}

}  // namespace kelp::log::internal
