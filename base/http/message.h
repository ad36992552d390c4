// The request and response of the HTTP server's handlers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kube::runtime::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;                                      // "GET", "POST", ...
  std::string target;                                      // as sent: path and query
  std::string path;                                        // percent-decoded path
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  std::string remote;  // peer address

  // The first header of that name (case-insensitive), or empty.
  std::string_view Header(std::string_view name) const;
  // True when the query has the parameter (with or without a value).
  bool HasQuery(std::string_view name) const;
  // Every value of the query parameter, in order.
  std::vector<std::string> QueryValues(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // A plain-text response ("text/plain; charset=utf-8", nosniff).
  static Response Text(int status, std::string body);
};

}  // namespace kube::runtime::http
