/*
 * Turns the HTTP body of an admission review into an AdmissionRequest, and an AdmissionResponse
 * back into an HTTP answer. ReadAdmissionRequest checks the whole body before it copies the
 * envelope out, while ReadAdmissionRequestQuickly lets the caller's reader decode the objects
 * first and then checks what stands around them. Both apply the same media type, versions, kind,
 * depth and value limit, so a change to one of these rules belongs in both. WriteAdmissionResponse
 * takes the version and uid from the request and picks one of three forms by the response's
 * content: a bare Status, a text written by hand, or a built document.
 */
#include "kube/runtime/webhook/admission.h"

#include <boost/json.hpp>

#include <span>
#include <utility>

#include "kube/api/status_error.h"
#include "kube/runtime/webhook/review_scanner.h"

namespace kube::runtime::webhook {
namespace json = boost::json;

namespace {

constexpr std::string_view kV1 = "admission.k8s.io/v1";
constexpr std::string_view kV1beta1 = "admission.k8s.io/v1beta1";
// The deepest nesting of JSON a review may have.
constexpr std::size_t kMaxReviewDepth = 10000;

// Cuts off parameters and the spaces before them: "application/json ; charset=utf-8" gives
// "application/json". Without a semicolon, find returns npos and substr keeps the whole text. The
// result views into the argument.
std::string_view mediaType(std::string_view contentType) {
  auto semi = contentType.find(';');
  std::string_view t = contentType.substr(0, semi);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

}  // namespace

AdmissionResponse AdmissionResponse::Allowed() {
  AdmissionResponse r;
  r.allowed = true;
  r.status.code = 200;
  return r;
}

// Setting httpStatus as well as the code is what sends this answer through failedCall.
AdmissionResponse AdmissionResponse::Errored(int32_t code, const kelp::Error& err) {
  AdmissionResponse r;
  r.status.code = code;
  r.status.message = err.message();
  r.httpStatus = code;
  return r;
}

// httpStatus stays 200, so the 403 travels inside a review and the call itself succeeds.
AdmissionResponse AdmissionResponse::Denied(std::string reason) {
  AdmissionResponse r;
  r.status.code = 403;
  r.status.reason = std::move(reason);
  return r;
}

kelp::Result<AdmissionRequest> ReadAdmissionRequest(const http::Request& request) {
  if (request.body.empty()) return kelp::Error::New("request body is empty");
  std::string_view contentType = request.Header("Content-Type");
  if (mediaType(contentType) != "application/json") {
    return kelp::Error::New("contentType=" + std::string(contentType) + ", expected application/json");
  }
  // Only the envelope is read here; the objects stay text for the handler to decode.
  internal::ReviewEnvelope review;
  if (kelp::Error err = internal::ScanReview(request.body, kMaxReviewDepth, review, kMaxReviewValues)) {
    return kelp::Error::New("unable to decode the request: " + err.message());
  }
  if (!review.isObject) return kelp::Error::New("unable to decode the request: not a JSON object");
  // An apiVersion that is absent or not a string was read as "", so it is refused here too.
  if (review.apiVersion != kV1 && review.apiVersion != kV1beta1) {
    return kelp::Error::New("unable to decode the request: unsupported AdmissionReview version \"" + review.apiVersion +
                            "\"");
  }
  if (review.kind != "AdmissionReview") {
    return kelp::Error::New("unable to decode the request: kind is not AdmissionReview");
  }
  if (!review.hasRequest) return kelp::Error::New("got an empty AdmissionRequest");
  // The strings belong to review and can be moved, but the object texts are views into
  // request.body; copying them lets the result outlive the request.
  return AdmissionRequest{
      .apiVersion = std::move(review.apiVersion),
      .uid = std::move(review.uid),
      .operation = std::move(review.operation),
      .name = std::move(review.name),
      .namespace_ = std::move(review.namespace_),
      .object = std::string(review.object),
      .oldObject = std::string(review.oldObject),
  };
}

namespace internal {

std::optional<QuickRequest> ReadAdmissionRequestQuickly(const http::Request& request, const ObjectReader& read) {
  if (request.body.empty() || mediaType(request.Header("Content-Type")) != "application/json") return std::nullopt;
  ReviewEnvelope review;
  // The reader runs during this call, before the review is checked, and again for a repeated
  // member. What it decoded counts only if a result is returned, and then only the last object of
  // each kind.
  if (!ReadEnvelope(request.body, review, &read) || !review.isObject || !review.hasRequest) return std::nullopt;
  if ((review.apiVersion != kV1 && review.apiVersion != kV1beta1) || review.kind != "AdmissionReview") {
    return std::nullopt;
  }
  // The texts read passes the check; the operation needs those of its objects.
  auto wasRead = [](std::string_view text) { return !text.empty() && text.front() == '{'; };
  const bool create = review.operation == "CREATE", update = review.operation == "UPDATE";
  // CREATE needs the object, DELETE the old object and UPDATE both; any other operation passes
  // without either.
  if (((create || update) && !wasRead(review.object)) ||
      ((update || review.operation == "DELETE") && !wasRead(review.oldObject))) {
    return std::nullopt;
  }
  // The texts to leave, in the order they stand in the body.
  std::string_view leave[2];
  std::size_t n = 0;
  for (std::string_view text : {review.object, review.oldObject}) {
    // A text that is not an object, such as a number, is not left out, so the check below parses
    // and counts it with the rest.
    if (wasRead(text)) leave[n++] = text;
  }
  // JSON members may come in any order, but CheckReviewAround goes through the body once from
  // front to back and fails on a text that starts before the previous one ends.
  if (n == 2 && leave[1].data() < leave[0].data()) std::swap(leave[0], leave[1]);
  std::size_t valuesLeft = 0;
  // If the review holds 8 values with two texts read as null, valuesLeft is 100000 - (8 - 2) =
  // 99994. The caller must hold its own count against that.
  if (!CheckReviewAround(request.body, kMaxReviewDepth, kMaxReviewValues, std::span(leave, n), valuesLeft)) {
    return std::nullopt;
  }
  // The two object views point into request.body and are valid only as long as it is.
  return QuickRequest{
      .request =
          AdmissionRequest{
              .apiVersion = std::move(review.apiVersion),
              .uid = std::move(review.uid),
              .operation = std::move(review.operation),
              .name = std::move(review.name),
              .namespace_ = std::move(review.namespace_),
          },
      .object = wasRead(review.object) ? review.object : std::string_view(),
      .oldObject = wasRead(review.oldObject) ? review.oldObject : std::string_view(),
      .valuesLeft = valuesLeft,
  };
}

}  // namespace internal

namespace {

// A failed call's answer: the meta/v1 Status a Kubernetes client decodes from it.
http::Response failedCall(const AdmissionResponse& response) {
  json::object status{{"kind", "Status"},
                      {"apiVersion", "v1"},
                      {"metadata", json::object{}},
                      {"status", "Failure"},
                      {"message", response.status.message}};
  // A given reason wins; a code other than 400 without one gets no reason member.
  if (!response.status.reason.empty()) {
    status["reason"] = response.status.reason;
  } else if (response.httpStatus == 400) {
    status["reason"] = "BadRequest";
  }
  status["code"] = response.status.code;
  http::Response out;
  out.status = response.httpStatus;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = json::serialize(status);
  return out;
}

}  // namespace

namespace {

// True for the answer of Allowed() as it is: it is written without building a document.
bool plainAllowed(const AdmissionResponse& response) {
  // Each field the long form can write must have its default here; a field added to
  // AdmissionStatus needs a test too, or the short form would drop it.
  const AdmissionStatus& s = response.status;
  return response.allowed && response.httpStatus == 200 && s.code == 200 && s.status.empty() && s.message.empty() &&
         s.reason.empty() && s.details.is_null();
}

}  // namespace

http::Response WriteAdmissionResponse(const AdmissionRequest& request, const AdmissionResponse& response) {
  if (response.httpStatus != 200) return failedCall(response);
  if (plainAllowed(response)) {
    // The text the document below serializes to.
    http::Response out;
    out.status = 200;
    out.headers.emplace_back("Content-Type", "application/json");
    // The fixed text with the longer version takes 139 bytes, so one allocation is enough unless
    // the uid needs escapes.
    out.body.reserve(160 + request.uid.size());
    out.body += R"({"apiVersion":)";
    out.body += json::serialize(json::string_view(request.apiVersion.empty() ? kV1 : request.apiVersion));
    out.body += R"(,"kind":"AdmissionReview","response":{"uid":)";
    // serialize adds the quotes and escapes, so a uid holding a quote stays one JSON string.
    out.body += json::serialize(json::string_view(request.uid));
    // Members and their order match the document built below; change both together.
    out.body += R"(,"allowed":true,"status":{"metadata":{},"code":200}}})";
    return out;
  }
  json::object status{{"metadata", json::object{}}, {"code", response.status.code}};
  if (!response.status.status.empty()) status["status"] = response.status.status;
  if (!response.status.message.empty()) status["message"] = response.status.message;
  if (!response.status.reason.empty()) status["reason"] = response.status.reason;
  if (!response.status.details.is_null()) status["details"] = response.status.details;
  json::object answer{{"uid", request.uid}, {"allowed", response.allowed}, {"status", std::move(status)}};
  // Both readers refuse an empty version, so the fallback to v1 serves requests built in another
  // way, such as a default one.
  json::object review{
      {"apiVersion", request.apiVersion.empty() ? std::string(kV1) : request.apiVersion},
      {"kind", "AdmissionReview"},
      {"response", std::move(answer)},
  };
  http::Response out;
  out.status = response.httpStatus;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = json::serialize(review);
  return out;
}

}  // namespace kube::runtime::webhook
