/*
 * Turns failed API answers into error values that carry a typed Status, and classifies such errors
 * afterwards. ErrorFromResponse first tries ParseStatus on the body and otherwise builds a Status
 * from the HTTP code; both paths end in NewStatusError, which attaches the Status as the error's
 * detail. The predicates get that detail back through AsStatusError, and most of them share
 * matches, which compares the reason first and lets the code decide only for an unknown reason.
 */
#include "kube/api/status_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <memory>

namespace kube::client {
namespace {

namespace json = boost::json;

// Reasons that switch off the fallback to the HTTP code in matches. The empty reason must stay
// out, or a Status without a reason could no longer be classified by its code. Keep the array size
// equal to the number of entries: a spare slot would hold an empty string_view and make "" count
// as known.
constexpr std::array<std::string_view, 19> kKnownReasons = {
    reason::kUnauthorized,
    reason::kForbidden,
    reason::kNotFound,
    reason::kAlreadyExists,
    reason::kConflict,
    reason::kGone,
    reason::kInvalid,
    reason::kServerTimeout,
    reason::kStoreReadError,
    reason::kTimeout,
    reason::kTooManyRequests,
    reason::kBadRequest,
    reason::kMethodNotAllowed,
    reason::kNotAcceptable,
    reason::kRequestEntityTooLarge,
    reason::kUnsupportedMediaType,
    reason::kInternalError,
    reason::kExpired,
    reason::kServiceUnavailable,
};

// A missing key and a value that is not a string both read as "", so one odd field does not make
// the whole Status unreadable.
std::string stringAt(const json::object& o, std::string_view key) {
  if (const json::value* v = o.if_contains(key); v != nullptr && v->is_string()) {
    return std::string(v->get_string());
  }
  return {};
}

// Boost.JSON keeps signed and unsigned integers as separate kinds, so both are checked. Anything
// else, including a number parsed as a double, reads as 0, which ErrorFromResponse takes to mean
// that no code was given.
int64_t intAt(const json::object& o, std::string_view key) {
  if (const json::value* v = o.if_contains(key); v != nullptr) {
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  }
  return 0;
}

// matches: err carries a Status with reason want, or (byCode) an undefined reason and code.
bool matches(const kelp::Error& err, std::string_view want, int32_t code, bool byCode = true) {
  // An error without a Status matches nothing. With one, a known reason is final: "BadRequest"
  // with code 409 is not a conflict, while "SomethingElse" with code 409 is.
  const StatusError* s = AsStatusError(err);
  if (s == nullptr) return false;
  if (s->reason == want) return true;
  return byCode && !IsKnownReason(s->reason) && s->code == code;
}

// Limits how much of a body ends up in the error. The limit counts bytes before the dots: a body
// of 300 bytes becomes 256 bytes plus "...", 259 in all.
std::string truncateForMessage(std::string_view body) {
  constexpr size_t kMax = 256;
  std::string out(body.substr(0, kMax));
  if (body.size() > kMax) out += "...";
  return out;
}

}  // namespace

bool IsKnownReason(std::string_view r) {
  return std::find(kKnownReasons.begin(), kKnownReasons.end(), r) != kKnownReasons.end();
}

kelp::Error NewStatusError(StatusError status) {
  // The text is copied first because status is moved into the detail on the next line; the error's
  // text and the detail's message therefore start out equal.
  std::string text = status.message;
  return kelp::Error::WithDetail(std::move(text), std::make_shared<const StatusError>(std::move(status)));
}

bool ParseStatus(const json::value& doc, StatusError& out) {
  const json::object* o = doc.if_object();
  // Only "kind" identifies the document; apiVersion is not checked.
  if (o == nullptr || stringAt(*o, "kind") != "Status") return false;
  // Filled separately and moved into out at the end, so a successful parse replaces the whole of
  // out and leaves no fields from an earlier use.
  StatusError s;
  s.status = stringAt(*o, "status");
  s.reason = stringAt(*o, "reason");
  s.message = stringAt(*o, "message");
  s.code = static_cast<int32_t>(intAt(*o, "code"));
  if (const json::value* d = o->if_contains("details"); d != nullptr && d->is_object()) {
    const json::object& details = d->get_object();
    // Tells a details object that is present but empty from one that is absent.
    s.hasDetails = true;
    s.details.name = stringAt(details, "name");
    s.details.group = stringAt(details, "group");
    s.details.kind = stringAt(details, "kind");
    s.details.uid = stringAt(details, "uid");
    s.details.retryAfterSeconds = static_cast<int>(intAt(details, "retryAfterSeconds"));
    if (const json::value* c = details.if_contains("causes"); c != nullptr && c->is_array()) {
      for (const json::value& item : c->get_array()) {
        // An entry that is not an object is dropped and the remaining causes are still read.
        if (!item.is_object()) continue;
        const json::object& co = item.get_object();
        // The JSON key "reason" of a cause lands in the member called type.
        s.details.causes.push_back({stringAt(co, "reason"), stringAt(co, "message"), stringAt(co, "field")});
      }
    }
  }
  out = std::move(s);
  return true;
}

kelp::Error ErrorFromResponse(int httpCode, std::string_view verb, std::string_view body, std::string_view resource,
                              std::string_view name) {
  boost::system::error_code ec;
  // The error_code overload reports bad JSON through ec and does not throw, so an HTML page or an
  // empty body simply leads to the generic error below.
  json::value doc = json::parse(body, ec);
  StatusError s;
  // A Status that says "Success" is taken as the error only when the HTTP code is 300 or more. A
  // missing status field passes, since "" differs from "Success".
  if (!ec && ParseStatus(doc, s) && (s.status != "Success" || httpCode >= 300)) {
    // The reason is left as the server sent it; if it is empty, the code filled in here is what
    // the predicates go by.
    if (s.code == 0) s.code = httpCode;
    if (s.message.empty()) {
      s.message = fmt::format(
          "the server responded with the status code {} but did not return "
          "more information",
          httpCode);
    }
    return NewStatusError(std::move(s));
  }

  // Not a Status: describe the code the way the API would have.
  s.status = "Failure";
  s.code = httpCode;
  std::string serverMessage = truncateForMessage(body);
  // Stays in place for codes below 500 that have no case of their own, such as 418.
  std::string message =
      fmt::format("the server responded with the status code {} but did not return more information", httpCode);
  switch (httpCode) {
    case 409:
      // The comparison is exact, so verb must be upper case; any verb other than "POST" gives
      // Conflict.
      s.reason = verb == "POST" ? reason::kAlreadyExists : reason::kConflict;
      message = "the server reported a conflict";
      break;
    case 404:
      s.reason = reason::kNotFound;
      message = "the server could not find the requested resource";
      break;
    case 400:
      s.reason = reason::kBadRequest;
      message = "the server rejected our request for an unknown reason";
      break;
    case 401:
      s.reason = reason::kUnauthorized;
      message = "the server has asked for the client to provide credentials";
      break;
    case 403:
      s.reason = reason::kForbidden;
      message = serverMessage;
      break;
    case 405:
      s.reason = reason::kMethodNotAllowed;
      message = "the server does not allow this method on the requested resource";
      break;
    case 406:
      s.reason = reason::kNotAcceptable;
      message = "the server was unable to respond with a content type that the client supports";
      break;
    case 410:
      s.reason = reason::kGone;
      message = "the server reported that the resource is gone";
      break;
    case 413:
      s.reason = reason::kRequestEntityTooLarge;
      message = "the server rejected the request because it is too large";
      break;
    case 415:
      s.reason = reason::kUnsupportedMediaType;
      message = serverMessage;
      break;
    case 422:
      s.reason = reason::kInvalid;
      message = "the server rejected our request due to an error in our request";
      break;
    case 429:
      s.reason = reason::kTooManyRequests;
      message = "the server has received too many requests and has asked us to try again later";
      break;
    case 503:
      s.reason = reason::kServiceUnavailable;
      message = "the server is currently unable to handle the request";
      break;
    case 504:
      s.reason = reason::kTimeout;
      message =
          "the server was unable to return a response in the time allotted, but may still be "
          "processing the request";
      break;
    default:
      // Covers server errors without their own case: 502 becomes InternalError. Lower codes such
      // as 418 keep their reason unset here, so the predicates fall back to the code.
      if (httpCode >= 500) {
        s.reason = reason::kInternalError;
        message = fmt::format(
            "an error on the server (\"{}\") has prevented the request from "
            "succeeding",
            serverMessage);
      }
      break;
  }
  // Adds the target, as in " (GET pods web)", or " (GET pods)" without a name. With no resource
  // nothing is added, even if a name was given.
  if (!resource.empty()) {
    message +=
        name.empty() ? fmt::format(" ({} {})", verb, resource) : fmt::format(" ({} {} {})", verb, resource, name);
  }
  s.message = std::move(message);
  s.hasDetails = true;
  s.details.name = std::string(name);
  s.details.kind = std::string(resource);
  // IsUnexpectedServerError searches for this exact type string, so the two must change together.
  s.details.causes.push_back({"UnexpectedServerResponse", serverMessage, ""});
  return NewStatusError(std::move(s));
}

const StatusError* AsStatusError(const kelp::Error& err) { return kelp::As<StatusError>(err); }

std::string ReasonForError(const kelp::Error& err) {
  // The result "" can also mean a Status whose own reason is empty; use AsStatusError to tell the
  // two apart.
  const StatusError* s = AsStatusError(err);
  return s != nullptr ? s->reason : std::string();
}

bool IsNotFound(const kelp::Error& e) { return matches(e, reason::kNotFound, 404); }
// The 0 is a placeholder, since false turns the code comparison off. Code 409 with an unknown
// reason therefore counts as Conflict and not as AlreadyExists.
bool IsAlreadyExists(const kelp::Error& e) { return matches(e, reason::kAlreadyExists, 0, false); }
bool IsConflict(const kelp::Error& e) { return matches(e, reason::kConflict, 409); }
bool IsInvalid(const kelp::Error& e) { return matches(e, reason::kInvalid, 422); }
bool IsGone(const kelp::Error& e) { return matches(e, reason::kGone, 410); }
bool IsResourceExpired(const kelp::Error& e) { return matches(e, reason::kExpired, 0, false); }
bool IsForbidden(const kelp::Error& e) { return matches(e, reason::kForbidden, 403); }
bool IsUnauthorized(const kelp::Error& e) { return matches(e, reason::kUnauthorized, 401); }
// The code 429 counts whatever the reason, as it always has for this kind.
bool IsTooManyRequests(const kelp::Error& e) {
  // Bypasses matches, where a known reason would rule out the code. A "BadRequest" Status with
  // code 429 therefore satisfies both this predicate and IsBadRequest.
  const StatusError* s = AsStatusError(e);
  return s != nullptr && (s->reason == reason::kTooManyRequests || s->code == 429);
}
bool IsTimeout(const kelp::Error& e) { return matches(e, reason::kTimeout, 504); }
bool IsServerTimeout(const kelp::Error& e) { return matches(e, reason::kServerTimeout, 0, false); }
bool IsServiceUnavailable(const kelp::Error& e) { return matches(e, reason::kServiceUnavailable, 503); }
bool IsBadRequest(const kelp::Error& e) { return matches(e, reason::kBadRequest, 400); }
bool IsMethodNotSupported(const kelp::Error& e) { return matches(e, reason::kMethodNotAllowed, 405); }
// A 502 without a Status body also matches, through the InternalError reason that
// ErrorFromResponse gives it; the code fallback itself covers 500 alone.
bool IsInternalError(const kelp::Error& e) { return matches(e, reason::kInternalError, 500); }
bool IsNotAcceptable(const kelp::Error& e) { return matches(e, reason::kNotAcceptable, 406); }
bool IsUnsupportedMediaType(const kelp::Error& e) { return matches(e, reason::kUnsupportedMediaType, 415); }
bool IsUnexpectedServerError(const kelp::Error& e) {
  const StatusError* s = AsStatusError(e);
  if (s == nullptr) return false;
  // Goes by the causes, not by reason or code, so it can hold together with a kind such as
  // IsNotFound.
  for (const StatusCause& c : s->details.causes) {
    if (c.type == "UnexpectedServerResponse") return true;
  }
  return false;
}

}  // namespace kube::client
