/*
 * Holds the parts of a validating webhook that do not depend on the object type: its path, the
 * answer for a hook's error, and the metrics around a request. ValidatingHandler runs its whole
 * work inside Instrumented, and both its quick and its thorough way turn the hook's error into an
 * answer through ResponseForError, so the two agree.
 */
#include "kube/runtime/webhook/validating_handler.h"

#include <boost/json.hpp>
#include <cctype>
#include <chrono>

#include "kube/api/status_error.h"
#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime::webhook {

std::string ValidatePath(std::string_view group, std::string_view version, std::string_view kind) {
  std::string path = "/validate-";
  for (char c : group) path += c == '.' ? '-' : c;
  path += "-";
  path += version;
  path += "-";
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char.
  for (char c : kind) path += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

AdmissionResponse ResponseForError(const kelp::Error& err) {
  if (!err) return AdmissionResponse::Allowed();
  if (const auto* s = kelp::As<client::StatusError>(err)) {
    // allowed is not set here; the refusal rests on its default in AdmissionResponse.
    AdmissionResponse r;
    r.status.code = s->code;
    r.status.status = s->status;
    r.status.message = s->message;
    r.status.reason = s->reason;
    if (s->hasDetails) {
      boost::json::object d;
      if (!s->details.name.empty()) d["name"] = s->details.name;
      if (!s->details.group.empty()) d["group"] = s->details.group;
      if (!s->details.kind.empty()) d["kind"] = s->details.kind;
      if (!s->details.uid.empty()) d["uid"] = s->details.uid;
      if (!s->details.causes.empty()) {
        boost::json::array causes;
        for (const auto& c : s->details.causes) {
          boost::json::object o;
          if (!c.type.empty()) o["reason"] = c.type;
          if (!c.message.empty()) o["message"] = c.message;
          if (!c.field.empty()) o["field"] = c.field;
          causes.push_back(std::move(o));
        }
        d["causes"] = std::move(causes);
      }
      // Zero stands for no retry hint and is left out, like the empty strings above.
      if (s->details.retryAfterSeconds != 0) d["retryAfterSeconds"] = s->details.retryAfterSeconds;
      r.status.details = std::move(d);
    }
    return r;
  }
  return AdmissionResponse::Denied(err.message());
}

namespace internal {

http::Response Instrumented(const std::string& path, const std::function<http::Response()>& serve) {
  const auto& m = metrics::Runtime();
  auto& inFlight = m.webhookRequestsInFlight.WithLabelValues({path});
  inFlight.Inc();
  auto started = std::chrono::steady_clock::now();
  http::Response response = serve();
  m.webhookLatencySeconds.WithLabelValues({path}).Observe(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  // The label is the HTTP status, so a denial sent with HTTP 200 counts under 200, not under the
  // 403 in its body.
  m.webhookRequestsTotal.WithLabelValues({std::to_string(response.status), path}).Inc();
  inFlight.Dec();
  return response;
}

}  // namespace internal
}  // namespace kube::runtime::webhook
