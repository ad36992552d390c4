// Bytes: binary data, written in JSON as standard base64 (Go's []byte).
#pragma once

#include <string>

namespace kube::api {

struct Bytes : std::string {
  using std::string::string;
  Bytes() = default;
  explicit Bytes(std::string s) : std::string(std::move(s)) {}
};

}  // namespace kube::api
