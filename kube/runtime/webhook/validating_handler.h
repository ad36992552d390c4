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

#include "base/error/result.h"
#include "base/http/handler_registry.h"
#include "kube/runtime/webhook/admission.h"

namespace kube::runtime::webhook {

template <typename T>
struct ValidationHooks {
  // Decodes an object from its JSON text ("" when the review has none).
  std::function<kelp::Result<T>(std::string_view json)> decode;
  std::function<kelp::Error(const T& obj)> validateCreate;
  std::function<kelp::Error(const T& obj, const T& old)> validateUpdate;
  std::function<kelp::Error(const T& old)> validateDelete;
  // Optional: decodes the object whose JSON text starts text, which may go on after it, with at
  // most valuesLeft JSON values (member values and elements, objects and arrays included): takes
  // those it reads from valuesLeft, refuses a text with more, and sets length to the bytes the
  // object and the white space after it take. With it, the handler checks the JSON of a review's
  // objects only once, while decoding them.
  std::function<kelp::Result<T>(std::string_view text, std::size_t& valuesLeft, std::size_t& length)> decodeCounted;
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
// The answer to a review read quickly (ReadAdmissionRequestQuickly), its objects decoded by
// decodeCounted as the envelope is read; none otherwise, and the review is then read the thorough
// way, which says what is wrong with it. Decoding with the count makes the review pass the same
// checks as a review read by ReadAdmissionRequest, so the answer is the same.
template <typename T>
std::optional<http::Response> AnswerQuickly(const http::Request& httpRequest, const ValidationHooks<T>& hooks) {
  // The objects decoded while the envelope is read, with the texts they were read from.
  std::optional<T> object, old;
  std::string_view objectText, oldText;
  std::size_t valuesLeft = kMaxReviewValues;
  const ObjectReader read = [&](bool isOld, std::string_view text) -> std::size_t {
    std::size_t length = 0;
    auto decoded = hooks.decodeCounted(text, valuesLeft, length);
    if (!decoded.ok()) return 0;
    (isOld ? old : object) = std::move(*decoded);
    (isOld ? oldText : objectText) = text;
    return length;
  };
  auto quick = ReadAdmissionRequestQuickly(httpRequest, read);
  if (!quick || kMaxReviewValues - valuesLeft > quick->valuesLeft) return std::nullopt;
  // Only the final object and old object count (a review may repeat members).
  if (!quick->object.empty() && quick->object.data() != objectText.data()) return std::nullopt;
  if (!quick->oldObject.empty() && quick->oldObject.data() != oldText.data()) return std::nullopt;
  const std::string& operation = quick->request.operation;
  kelp::Error err;
  if (operation == "CREATE") {
    err = hooks.validateCreate(*object);
  } else if (operation == "UPDATE") {
    err = hooks.validateUpdate(*object, *old);
  } else if (operation == "DELETE") {
    err = hooks.validateDelete(*old);
  }
  return WriteAdmissionResponse(quick->request, ResponseForError(err));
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
