// Kubernetes API errors: the Status the API server answers with, kept as a typed detail of an
// error value, and the predicates that ask an error for its kind through any wrapping.
//
//   kelp::Error err = client.Get(...);
//   if (kube::client::IsNotFound(err)) ...     // also when err was wrapped by Errorf/Wrap
//
// A predicate decides by the Status reason; when the reason is not one the API defines (an
// admission webhook may write any text there), the HTTP code decides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/error/error.h"

namespace kube::client {

// The reasons the API server writes into a Status.
namespace reason {
inline constexpr std::string_view kUnknown = "";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kConflict = "Conflict";
inline constexpr std::string_view kGone = "Gone";
inline constexpr std::string_view kInvalid = "Invalid";
inline constexpr std::string_view kServerTimeout = "ServerTimeout";
inline constexpr std::string_view kStoreReadError = "StoreReadError";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kBadRequest = "BadRequest";
inline constexpr std::string_view kMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kNotAcceptable = "NotAcceptable";
inline constexpr std::string_view kRequestEntityTooLarge = "RequestEntityTooLarge";
inline constexpr std::string_view kUnsupportedMediaType = "UnsupportedMediaType";
inline constexpr std::string_view kInternalError = "InternalError";
inline constexpr std::string_view kExpired = "Expired";
inline constexpr std::string_view kServiceUnavailable = "ServiceUnavailable";
}  // namespace reason

// True for the reasons listed above (the empty reason excluded).
bool IsKnownReason(std::string_view reason);

struct StatusCause {
  std::string type;
  std::string message;
  std::string field;
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::string uid;
  std::vector<StatusCause> causes;
  int retryAfterSeconds = 0;
};

// The failure Status of an API request. The error's text is the Status message.
class StatusError : public kelp::ErrorDetail {
 public:
  std::string status;  // "Failure" for errors
  std::string reason;  // one of reason::*, or any text an admission webhook chose
  int32_t code = 0;    // the HTTP status code
  std::string message;
  StatusDetails details;
  bool hasDetails = false;
};

// An error value that carries status as its detail; its text is status.message.
kelp::Error NewStatusError(StatusError status);

// Reads a metav1.Status document into out. Returns false, leaving out untouched, when doc is
// not a Status (its "kind" is not "Status").
bool ParseStatus(const boost::json::value& doc, StatusError& out);

// The error for an HTTP answer with a failure code (or a Status body of status "Failure"):
// the Status the server sent when the body is one, else a generic error whose reason follows
// the HTTP code (a 409 to a POST means AlreadyExists) and whose cause quotes the body.
// verb is the HTTP method; resource and name describe the target for the message.
kelp::Error ErrorFromResponse(int httpCode, std::string_view verb, std::string_view body,
                              std::string_view resource = {}, std::string_view name = {});

// The first StatusError found walking err and its causes, or nullptr.
const StatusError* AsStatusError(const kelp::Error& err);

// The reason of the StatusError err carries, or "" when it carries none.
std::string ReasonForError(const kelp::Error& err);

// Kind predicates. Each looks through any wrapping; the HTTP code decides when the reason is
// not one the API defines. IsAlreadyExists, IsResourceExpired and IsServerTimeout go by the
// reason alone (their codes are shared with other kinds); IsTooManyRequests takes the code 429
// whatever the reason.
bool IsNotFound(const kelp::Error& err);
bool IsAlreadyExists(const kelp::Error& err);
bool IsConflict(const kelp::Error& err);
bool IsInvalid(const kelp::Error& err);
bool IsGone(const kelp::Error& err);
bool IsResourceExpired(const kelp::Error& err);
bool IsForbidden(const kelp::Error& err);
bool IsUnauthorized(const kelp::Error& err);
bool IsTooManyRequests(const kelp::Error& err);
bool IsTimeout(const kelp::Error& err);
bool IsServerTimeout(const kelp::Error& err);
bool IsServiceUnavailable(const kelp::Error& err);
bool IsBadRequest(const kelp::Error& err);
bool IsMethodNotSupported(const kelp::Error& err);
bool IsInternalError(const kelp::Error& err);
bool IsNotAcceptable(const kelp::Error& err);
bool IsUnsupportedMediaType(const kelp::Error& err);
// The answer was not in the API's format (an HTTP error page, a proxy's answer).
bool IsUnexpectedServerError(const kelp::Error& err);

}  // namespace kube::client
