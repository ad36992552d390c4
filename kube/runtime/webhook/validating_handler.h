// The HTTP handler of a validating admission webhook for one kind: it reads the review,
// decodes the object(s) into fresh values of T, runs the hook of the operation and answers:
//  - no error: allowed (200);
//  - an error carrying a Kubernetes API status: refused with that status unchanged;
//  - any other error: refused, 403, the error's text as the status reason.
// A request that cannot be read or decoded is refused with 400 and the error's text as message.
#pragma once

#include <boost/json/value.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kube/runtime/http/handler_registry.h"
#include "kube/runtime/webhook/admission.h"
#include "utils/error/result.h"

namespace kube::runtime::webhook {

template <typename T>
struct ValidationHooks {
  // Decodes an object from its JSON text ("" when the review has none).
  std::function<kelp::Result<T>(std::string_view json)> decode;
  std::function<kelp::Error(const T& obj)> validateCreate;
  std::function<kelp::Error(const T& obj, const T& old)> validateUpdate;
  std::function<kelp::Error(const T& old)> validateDelete;
  // Optional: decodes an object from its JSON text with at most valuesLeft JSON values (member
  // values and elements, objects and arrays included), taking those it reads from valuesLeft,
  // and refuses a text with more. With it, the handler checks the JSON of a review's objects
  // only once, while decoding them.
  std::function<kelp::Result<T>(std::string_view json, std::size_t& valuesLeft)> decodeCounted;
};

// The path of the validating webhook of a kind: "/validate-" + group with "." replaced by
// "-" + "-" + version + "-" + kind in lower case.
std::string ValidatePath(std::string_view group, std::string_view version, std::string_view kind);

// The answer for a hook's error (none: allowed).
AdmissionResponse ResponseForError(const kelp::Error& err);

namespace internal {
// Counts the request in the webhook metrics of path and returns the handler's answer.
http::Response Instrumented(const std::string& path, const std::function<http::Response()>& serve);
}  // namespace internal

namespace internal {
// The answer to a review read quickly (ReadAdmissionRequestQuickly) whose objects decode with
// decodeCounted; none otherwise, and the review is then read the thorough way, which says what
// is wrong with it. Decoding with the count makes the review pass the same checks as a
// review read by ReadAdmissionRequest, so the answer is the same.
template <typename T>
std::optional<http::Response> AnswerQuickly(const http::Request& httpRequest, const ValidationHooks<T>& hooks) {
  auto read = ReadAdmissionRequestQuickly(httpRequest);
  if (!read) return std::nullopt;
  const std::string& operation = read->request.operation;
  kelp::Error err;
  if (operation == "CREATE") {
    auto obj = hooks.decodeCounted(read->object, read->valuesLeft);
    if (!obj.ok()) return std::nullopt;
    err = hooks.validateCreate(*obj);
  } else if (operation == "UPDATE") {
    auto obj = hooks.decodeCounted(read->object, read->valuesLeft);
    if (!obj.ok()) return std::nullopt;
    auto old = hooks.decodeCounted(read->oldObject, read->valuesLeft);
    if (!old.ok()) return std::nullopt;
    err = hooks.validateUpdate(*obj, *old);
  } else if (operation == "DELETE") {
    auto old = hooks.decodeCounted(read->oldObject, read->valuesLeft);
    if (!old.ok()) return std::nullopt;
    err = hooks.validateDelete(*old);
  }
  return WriteAdmissionResponse(read->request, ResponseForError(err));
}
}  // namespace internal

template <typename T>
http::Handler ValidatingHandler(std::string path, ValidationHooks<T> hooks) {
  return [path = std::move(path), hooks = std::move(hooks)](const http::Request& httpRequest) {
    return internal::Instrumented(path, [&] {
      if (hooks.decodeCounted) {
        if (auto answer = internal::AnswerQuickly(httpRequest, hooks)) return std::move(*answer);
      }
      auto request = ReadAdmissionRequest(httpRequest);
      if (!request.ok()) return WriteAdmissionResponse({}, AdmissionResponse::Errored(400, request.error()));
      auto decode = [&](std::string_view json) { return hooks.decode(json); };
      kelp::Error err;
      if (request->operation == "CREATE") {
        auto obj = decode(request->object);
        if (!obj.ok()) return WriteAdmissionResponse(*request, AdmissionResponse::Errored(400, obj.error()));
        err = hooks.validateCreate(*obj);
      } else if (request->operation == "UPDATE") {
        auto obj = decode(request->object);
        if (!obj.ok()) return WriteAdmissionResponse(*request, AdmissionResponse::Errored(400, obj.error()));
        auto old = decode(request->oldObject);
        if (!old.ok()) return WriteAdmissionResponse(*request, AdmissionResponse::Errored(400, old.error()));
        err = hooks.validateUpdate(*obj, *old);
      } else if (request->operation == "DELETE") {
        auto old = decode(request->oldObject);
        if (!old.ok()) return WriteAdmissionResponse(*request, AdmissionResponse::Errored(400, old.error()));
        err = hooks.validateDelete(*old);
      }
      return WriteAdmissionResponse(*request, ResponseForError(err));
    });
  };
}

}  // namespace kube::runtime::webhook
