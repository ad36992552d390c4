// The admission review protocol (admission.k8s.io/v1 and v1beta1) as the webhook server speaks
// it: reading a review from an HTTP request, and the answer written back in the request's
// version with the request's UID.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

#include "kube/runtime/http/message.h"
#include "utils/error/result.h"

namespace kube::runtime::webhook {

// What the handler needs of an admission request.
struct AdmissionRequest {
  std::string apiVersion;  // of the review: admission.k8s.io/v1 or admission.k8s.io/v1beta1
  std::string uid;
  std::string operation;   // CREATE, UPDATE, DELETE, CONNECT
  std::string name, namespace_;
  std::string object;     // the object's JSON text; empty when absent or null
  std::string oldObject;  // the old object's JSON text; empty when absent or null
};

// The status of an answer (a meta/v1 Status without list metadata).
struct AdmissionStatus {
  int32_t code = 200;
  std::string message;
  std::string reason;
  std::string status;  // "Success" or "Failure" when the answer passes a Status through
  boost::json::value details;  // passed through as given; null when absent
};

struct AdmissionResponse {
  bool allowed = false;
  AdmissionStatus status;

  static AdmissionResponse Allowed();
  // A refusal for a request the server could not read: the code (400) and the error's text
  // as message.
  static AdmissionResponse Errored(int32_t code, const kelp::Error& err);
  // A refusal by the validator: 403 with the reason text in the status's reason field.
  static AdmissionResponse Denied(std::string reason);
};

// Reads the review from an HTTP request: content type application/json, a non-empty body that
// is an AdmissionReview of a known version with a request. Errors name what is wrong.
kelp::Result<AdmissionRequest> ReadAdmissionRequest(const http::Request& request);

// The HTTP answer carrying response for the review request (uid and apiVersion taken from it;
// a request that could not be read is answered as admission.k8s.io/v1 with an empty UID).
http::Response WriteAdmissionResponse(const AdmissionRequest& request, const AdmissionResponse& response);

}  // namespace kube::runtime::webhook
