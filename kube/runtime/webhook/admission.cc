#include "kube/runtime/webhook/admission.h"

#include <boost/json.hpp>

#include "kube/client/status_error.h"

namespace kube::runtime::webhook {
namespace json = boost::json;

namespace {

constexpr std::string_view kV1 = "admission.k8s.io/v1";
constexpr std::string_view kV1beta1 = "admission.k8s.io/v1beta1";

std::string stringAt(const json::object& o, std::string_view key) {
  if (auto* v = o.if_contains(key); v != nullptr && v->is_string()) return std::string(v->as_string());
  return {};
}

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

AdmissionResponse AdmissionResponse::Errored(int32_t code, const kelp::Error& err) {
  AdmissionResponse r;
  r.status.code = code;
  r.status.message = err.message();
  return r;
}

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
  json::error_code ec;
  json::parse_options opts;
  opts.max_depth = 10000;
  json::value body = json::parse(request.body, ec, {}, opts);
  if (ec) return kelp::Error::New("unable to decode the request: " + ec.message());
  auto* review = body.if_object();
  if (review == nullptr) return kelp::Error::New("unable to decode the request: not a JSON object");
  AdmissionRequest out;
  out.apiVersion = stringAt(*review, "apiVersion");
  if (out.apiVersion != kV1 && out.apiVersion != kV1beta1) {
    return kelp::Error::New("unable to decode the request: unsupported AdmissionReview version \"" +
                            out.apiVersion + "\"");
  }
  if (stringAt(*review, "kind") != "AdmissionReview") {
    return kelp::Error::New("unable to decode the request: kind is not AdmissionReview");
  }
  auto* req = review->if_contains("request");
  if (req == nullptr || !req->is_object()) return kelp::Error::New("got an empty AdmissionRequest");
  const json::object& r = req->as_object();
  out.uid = stringAt(r, "uid");
  out.operation = stringAt(r, "operation");
  out.name = stringAt(r, "name");
  out.namespace_ = stringAt(r, "namespace");
  if (auto* o = r.if_contains("object")) out.object = *o;
  if (auto* o = r.if_contains("oldObject")) out.oldObject = *o;
  return out;
}

http::Response WriteAdmissionResponse(const AdmissionRequest& request, const AdmissionResponse& response) {
  json::object status{{"metadata", json::object{}}, {"code", response.status.code}};
  if (!response.status.status.empty()) status["status"] = response.status.status;
  if (!response.status.message.empty()) status["message"] = response.status.message;
  if (!response.status.reason.empty()) status["reason"] = response.status.reason;
  if (!response.status.details.is_null()) status["details"] = response.status.details;
  json::object answer{{"uid", request.uid}, {"allowed", response.allowed}, {"status", std::move(status)}};
  json::object review{
      {"apiVersion", request.apiVersion.empty() ? std::string(kV1) : request.apiVersion},
      {"kind", "AdmissionReview"},
      {"response", std::move(answer)},
  };
  http::Response out;
  out.status = 200;
  out.headers.emplace_back("Content-Type", "application/json");
  out.body = json::serialize(review);
  return out;
}

}  // namespace kube::runtime::webhook
