// The admission review protocol (admission.k8s.io/v1 and v1beta1) as the webhook server speaks
// it: reading a review from an HTTP request, and the answer written back in the request's
// version with the request's UID.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/result.h"
#include "base/http/message.h"
#include "kube/runtime/webhook/review_scanner.h"

namespace kube::runtime::webhook {

// What the handler needs of an admission request.
struct AdmissionRequest {
  std::string apiVersion;  // of the review: admission.k8s.io/v1 or admission.k8s.io/v1beta1
  std::string uid;
  std::string operation;  // CREATE, UPDATE, DELETE, CONNECT
  std::string name, namespace_;
  std::string object;     // the object's JSON text; empty when absent or null
  std::string oldObject;  // the old object's JSON text; empty when absent or null
};

// The status of an answer (a meta/v1 Status without list metadata).
struct AdmissionStatus {
  int32_t code = 200;
  std::string message;
  std::string reason;
  std::string status;          // "Success" or "Failure" when the answer passes a Status through
  boost::json::value details;  // passed through as given; null when absent
};

struct AdmissionResponse {
  bool allowed = false;
  AdmissionStatus status;
  // The HTTP status of the answer: 200, but 400 for a review the server could not read, so
  // that such reviews count as errors in the webhook metrics (a denial is a 200 answer).
  int httpStatus = 200;

  static AdmissionResponse Allowed();
  // A refusal for a request the server could not read: the code (400) and the error's text
  // as message, answered with that HTTP status.
  static AdmissionResponse Errored(int32_t code, const kelp::Error& err);
  // A refusal by the validator: 403 with the reason text in the status's reason field.
  static AdmissionResponse Denied(std::string reason);
};

// At most this many JSON values (members and elements, the objects included) in one review:
// about thirty times what two large pods hold. A larger review is refused, and no more of it is
// read than the limit's worth of values (or twice that where the objects are decoded as they are
// counted), so that one request cannot keep the webhook busy.
inline constexpr std::size_t kMaxReviewValues = 100000;

// Reads the review from an HTTP request: content type application/json, a non-empty body that
// is an AdmissionReview of a known version with a request, of at most kMaxReviewValues values.
// Errors name what is wrong.
kelp::Result<AdmissionRequest> ReadAdmissionRequest(const http::Request& request);

namespace internal {

// A review read for a handler that decodes its objects while the envelope is read, counting their
// values: the texts of the objects are checked by that decoding only, the rest of the review here.
struct QuickRequest {
  AdmissionRequest request;  // object and oldObject left empty
  // The texts of the objects in the request's body, as read (by read: those that start with '{').
  std::string_view object, oldObject;
  std::size_t valuesLeft = 0;  // what the objects read may hold together
};

// The quick reading of request, in which read decodes each object it meets (see ReadEnvelope);
// none when the request is not a review of the form a handler admits or denies (malformed, too
// large, of an unknown version, without an object the operation needs...): such a request is
// read by ReadAdmissionRequest, which says what is wrong. When read decoded the final object and
// old object (those in the result) and what it decoded holds at most valuesLeft values,
// ReadAdmissionRequest reads the same request.
std::optional<QuickRequest> ReadAdmissionRequestQuickly(const http::Request& request, const ObjectReader& read);

}  // namespace internal

// The HTTP answer carrying response for the review request, with the response's HTTP status.
// A 200 answer is an AdmissionReview (uid and apiVersion taken from the request). Any other
// answer is a failed call to the API server, which reads only a meta/v1 Status from it: the
// body is then that Status (code, message, reason BadRequest for 400), so that the user whose
// request the API server refuses for it reads the message rather than "the server rejected our
// request for an unknown reason".
http::Response WriteAdmissionResponse(const AdmissionRequest& request, const AdmissionResponse& response);

}  // namespace kube::runtime::webhook
