// libFuzzer target for the admission path of the UpdatablePod webhook: any request body must be
// answered with an admission review that says whether the object is allowed, never a crash.
//   ./admission_decode_fuzz fuzz/admission_corpus
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/v1/groupversion_info.h"
#include "api/v1/updatablepod_webhook.h"
#include "utils/validate/updatablepod_validator.h"

// The request is always a well-formed POST to the right path, so only the body varies. The handler
// must turn even an undecodable body into a review.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace webhook = kube::runtime::webhook;
  // Static, so the handler is built on the first input and reused for later ones.
  static const std::string path = webhook::ValidatePath(kelp::v1::GroupVersion.group, "v1", "UpdatablePod");
  static const auto handler = webhook::ValidatingHandler<kelp::v1::UpdatablePod>(
      path, kelp::v1::UpdatablePodValidationHooks(
                std::make_shared<const kelp::v1::UpdatablePodAdmission>(kelp::v1::UpdatablePodAdmission{
                    .ValidationEnabled = true,
                    .RegisteredValidator = std::make_shared<kelp::validate::UpdatablePodValidator>()})));
  kube::runtime::http::Request request;
  request.method = "POST";
  request.path = path;
  request.headers = {{"Content-Type", "application/json"}};
  request.body.assign(reinterpret_cast<const char*>(data), size);
  kube::runtime::http::Response response = handler(request);

  boost::system::error_code ec;
  boost::json::value answer = boost::json::parse(response.body, ec);
  // A body that is not JSON or a status other than 200 fails the run: a refusal has to travel
  // inside the review.
  if (ec || response.status != 200) std::abort();
  const auto* review = answer.if_object();
  const auto* r = review ? review->if_contains("response") : nullptr;
  // The order matters: at() throws on a missing key, so contains() comes first. The value of
  // allowed is not checked, as either answer can be right.
  if (r == nullptr || !r->is_object() || !r->as_object().contains("allowed") ||
      !r->as_object().at("allowed").is_bool()) {
    std::abort();
  }
  return 0;
}
