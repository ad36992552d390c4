/*
 * Reads whole files, converts base64 in both directions and works out paths relative to another
 * file. The helpers share no state. DirOf and ResolvePath are meant to be chained: for
 * /home/u/config naming certs/ca.pem, DirOf gives /home/u and ResolvePath gives
 * /home/u/certs/ca.pem.
 */
#include "kube/client/internal/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kube::client::internal {

kelp::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kelp::Errorf("unable to read {}: {}", path, std::strerror(errno));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return kelp::Errorf("unable to read {}: {}", path, std::strerror(errno));
  return out.str();
}

kelp::Result<std::string> DecodeBase64(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : in) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    int v = value(c);
    // Once a '=' has been seen, only more '=' or white space may follow.
    if (v < 0 || padding) return kelp::Error::New("illegal base64 data");
    // At most 6 bits are still unread here, so whatever the shift pushes out of the 32-bit word
    // was emitted before. For "TW", 19 and 22 make 1238; its top 8 bits are 77 ('M') and 4 bits
    // wait.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Six bits left means a lone last character, which cannot make a byte. The 4 or 2 bits left
  // after two or three characters are filler.
  if (bits >= 6) return kelp::Error::New("illegal base64 data");
  return out;
}

std::string EncodeBase64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) n |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    // One remaining byte gives two letters and "==", two give three letters and "=".
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string ResolvePath(const std::string& dir, const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  if (dir.empty() || dir == ".") return path;
  return dir + "/" + path;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace kube::client::internal
