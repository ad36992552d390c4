/*
 * Turns resource operations into API server requests over a Transport, and the answers into JSON,
 * raw bytes or errors. The single-answer methods fill a Call that exchange sends; roundTrip adds
 * JSON decoding on top, while ListRaw keeps the body as it came. Watches go through watch, which
 * streams chunks, cuts them into events and hands those to the caller's handler. Both paths take a
 * rate limiter token, ask the credential source anew for each attempt and repeat once after a 401
 * if the credentials can be renewed.
 */
#include "kube/client/rest_client.h"

#include <fmt/format.h>

#include <boost/json.hpp>

#include "base/trace/trace.h"
#include "kube/api/json.h"
#include "kube/api/metav1.h"
#include "kube/api/protobuf.h"
#include "kube/api/status_error.h"
#include "kube/client/curl_transport.h"
#include "kube/client/internal/watch_frames.h"
#include "kube/client/request_metrics.h"

namespace kube::client {
namespace json = boost::json;

namespace {

// "host:port" of a server URL, as the request metrics label it.
std::string_view hostOf(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return url.substr(0, url.find('/'));
}

// Reports one finished request to the installed observer, if any.
void observe(std::string_view method, std::string_view server, int status,
             std::chrono::steady_clock::time_point started) {
  auto metrics = GetRequestMetrics();
  if (!metrics) return;
  std::string code = status > 0 ? std::to_string(status) : "<error>";
  metrics->Observe(method, hostOf(server), code, std::chrono::steady_clock::now() - started);
}

// Bytes kept from the body of a failed watch (1,048,576); what follows is read but dropped.
constexpr size_t kMaxErrorBody = 1 << 20;
// A Status answer is small: a larger JSON answer to a list is not parsed to look for one.
constexpr size_t kMaxStatusBody = 1 << 16;

// Percent-encodes each byte other than letters, digits and "-_.~", so a value cannot end its path
// segment or query parameter early: "app=web,x" becomes "app%3Dweb%2Cx".
std::string escape(std::string_view s) {
  std::string out;
  // The unsigned type matters twice: isalnum is undefined for negative values, and a byte such as
  // 0xC3 must print as "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void addParam(std::string& q, std::string_view key, std::string_view value) {
  // An empty q means this is the first parameter, so q must hold only the query and not the path
  // before it.
  q += q.empty() ? "?" : "&";
  q += key;
  q += "=";
  q += escape(value);
}

std::string withDryRun(const std::string& path, const WriteOptions& o) {
  std::string q;
  if (o.dryRun) addParam(q, "dryRun", "All");
  if (!o.fieldManager.empty()) addParam(q, "fieldManager", o.fieldManager);
  return path + q;
}

bool isWhitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// The core group has an empty name and its own root: pods give "/api/v1/pods", while deployments
// in group apps give "/apis/apps/v1/namespaces/default/deployments/web". An empty ns on a
// namespaced kind leaves the namespace out and so addresses all namespaces. The resource and
// subresource go in unescaped, unlike ns and name.
std::string ResourcePath(const ResourceInfo& r, std::string_view ns, std::string_view name,
                         std::string_view subresource) {
  std::string p = r.group.empty() ? fmt::format("/api/{}", r.version) : fmt::format("/apis/{}/{}", r.group, r.version);
  if (r.namespaced && !ns.empty()) p += fmt::format("/namespaces/{}", escape(ns));
  p += "/" + r.resource;
  if (!name.empty()) p += "/" + escape(name);
  if (!subresource.empty()) p += "/" + std::string(subresource);
  return p;
}

// Empty strings and a limit of zero add no parameter, so default options leave the bare path.
// timeoutSeconds is an optional and is sent whenever it is set, even as 0.
std::string ListQuery(const ListOptions& o, bool watch) {
  std::string q;
  if (!o.labelSelector.empty()) addParam(q, "labelSelector", o.labelSelector);
  if (!o.fieldSelector.empty()) addParam(q, "fieldSelector", o.fieldSelector);
  if (o.limit > 0) addParam(q, "limit", std::to_string(o.limit));
  if (!o.continue_.empty()) addParam(q, "continue", o.continue_);
  if (!o.resourceVersion.empty()) addParam(q, "resourceVersion", o.resourceVersion);
  if (o.timeoutSeconds) addParam(q, "timeoutSeconds", std::to_string(*o.timeoutSeconds));
  if (watch) {
    addParam(q, "watch", "true");
    if (o.allowWatchBookmarks) addParam(q, "allowWatchBookmarks", "true");
  }
  return q;
}

RestClient::RestClient(const Config& config, std::unique_ptr<Transport> transport)
    : RestClient(config, std::move(transport), std::make_shared<CredentialSource>(config)) {}

// The configured burst counts only together with a positive qps; otherwise both values come from
// the defaults, never one from each.
RestClient::RestClient(Config config, std::shared_ptr<Transport> transport,
                       std::shared_ptr<CredentialSource> credentials)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      credentials_(std::move(credentials)),
      limiters_(config_.qps > 0 ? config_.qps : kDefaultQPS, config_.qps > 0 ? config_.burst : kDefaultBurst) {}

// The new client shares the transport and the credential source, so credentials invalidated
// through one are renewed for both. Only the token buckets start afresh.
std::unique_ptr<RestClient> RestClient::WithOwnRateLimits() const {
  return std::unique_ptr<RestClient>(new RestClient(config_, transport_, credentials_));
}

kelp::Result<std::unique_ptr<RestClient>> RestClient::New(const Config& config) {
  if (config.host.empty()) return kelp::Error::New("the configuration names no API server host");
  return std::make_unique<RestClient>(config,
                                      std::make_unique<CurlTransport>(CurlTransportOptions::FromConfig(config)));
}

// Builds the HTTP form of a call. The credentials are fetched here and not kept in the client,
// which is what lets a second attempt after Invalidate go out with new ones.
kelp::Result<HttpRequest> RestClient::request(const Call& call, std::chrono::milliseconds timeout) {
  auto creds = credentials_->Get();
  if (!creds.ok()) return creds.error();
  HttpRequest req;
  req.method = call.method;
  req.url = config_.host + call.path;
  req.timeout = timeout;
  req.headers.emplace_back("Accept", std::string(call.accept));
  if (!call.contentType.empty()) req.headers.emplace_back("Content-Type", call.contentType);
  if (!creds->authorization.empty()) {
    req.headers.emplace_back("Authorization", creds->authorization);
  }
  // Copied, not moved: the same call is sent again when the first attempt gets a 401.
  req.body = call.body;
  req.clientCertPem = std::move(creds->clientCertPem);
  req.clientKeyPem = std::move(creds->clientKeyPem);
  return req;
}

namespace {

// The media type of a Content-Type header, without its parameters.
std::string_view mediaType(std::string_view contentType) {
  // "application/json; charset=utf-8" gives "application/json". Without a semicolon find returns
  // npos, and substr then keeps the whole value.
  contentType = contentType.substr(0, contentType.find(';'));
  while (!contentType.empty() && isWhitespace(contentType.back())) contentType.remove_suffix(1);
  return contentType;
}

// A protobuf Status (an error answer to a request that accepted protobuf) as its JSON form, so
// that errors are read one way; other bodies as they are.
std::string statusBody(std::string_view contentType, std::string body) {
  if (mediaType(contentType) != kProtobufMediaType) return body;
  auto status = kube::api::DecodeProtoObject<kube::api::metav1::Status>(body);
  // An undecodable body is passed on as it is, so the error is still built from what the server
  // sent.
  if (!status.ok()) return body;
  return kube::api::Encode(*status);
}

}  // namespace

// Sends a call and returns its answer only for a 2xx status. The loop runs at most twice: a second
// pass happens only after a 401 on the first.
kelp::Result<HttpResponse> RestClient::exchange(const Call& call) {
  // Only an exec plugin or a token file can yield something new; with fixed credentials a repeat
  // would send the same ones, so the 401 is returned at once.
  const bool canRefresh = config_.exec.has_value() || !config_.bearerTokenFile.empty();
  for (int attempt = 0;; ++attempt) {
    // Each attempt takes its own token, so a repeat counts against the limit as well.
    limiters_.For(call.group, call.resource).Wait();
    auto req = request(call, config_.requestTimeout);
    if (!req.ok()) return req.error();
    // Taken after the limiter wait and the credential lookup, so the reported latency covers the
    // exchange with the server alone.
    auto started = std::chrono::steady_clock::now();
    kube::trace::Span span(call.method, "api", {{"path", call.path}});
    auto resp = transport_->Do(*req);
    observe(call.method, config_.host, resp.ok() ? resp->status : 0, started);
    if (kube::trace::Recording()) span.AddArg("code", resp.ok() ? std::to_string(resp->status) : "<error>");
    if (!resp.ok()) return resp.error();
    // On the second attempt this test fails, and a repeated 401 falls through to the error path
    // below.
    if (resp->status == 401 && canRefresh && attempt == 0) {
      credentials_->Invalidate();  // an exec credential or rotated token may be stale
      continue;
    }
    const std::string_view contentType = resp->Header("content-type");
    if (resp->status < 200 || resp->status > 299) {
      return ErrorFromResponse(resp->status, call.method, statusBody(contentType, std::move(resp->body)), call.resource,
                               call.name);
    }
    // A success code can still carry a Status that reports failure. The envelope is opened first
    // to learn the kind, so that other kinds, such as a long list, are not decoded as a Status.
    // JSON answers get the same check in ListRaw and roundTrip.
    if (mediaType(contentType) == kProtobufMediaType) {
      auto envelope = kube::api::OpenProtoEnvelope(resp->body);
      if (envelope.ok() && envelope->kind == "Status") {
        auto status = kube::api::DecodeProtoObject<kube::api::metav1::Status>(resp->body);
        if (status.ok() && status->status == "Failure") {
          return ErrorFromResponse(resp->status, call.method, kube::api::Encode(*status), call.resource, call.name);
        }
      }
    }
    return resp;
  }
}

kelp::Result<RawAnswer> RestClient::ListRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                                            std::string_view accept) {
  Call call{"GET", ResourcePath(r, ns) + ListQuery(options), "", "", r.resource, "", r.group};
  call.accept = accept;
  auto resp = exchange(call);
  if (!resp.ok()) return resp.error();
  RawAnswer out{std::string(mediaType(resp->Header("content-type"))), std::move(resp->body)};
  // An answer without a Content-Type is treated as JSON, so that it gets the Status check below
  // and the caller always sees a media type.
  if (out.contentType.empty()) out.contentType = kJSONMediaType;
  if (out.contentType == kJSONMediaType && out.body.size() < kMaxStatusBody) {
    StatusError status;
    boost::system::error_code ec;
    json::value doc = json::parse(out.body, ec);
    // A parse error is not reported here: the body is returned raw, and decoding it is left to the
    // caller.
    if (!ec && ParseStatus(doc, status) && status.status == "Failure") {
      return ErrorFromResponse(resp->status, call.method, out.body, call.resource, call.name);
    }
  }
  return out;
}

kelp::Result<json::value> RestClient::roundTrip(const Call& call) {
  auto resp = exchange(call);
  if (!resp.ok()) return resp.error();
  // An empty body is not valid JSON but is no failure either; it becomes a JSON null.
  if (resp->body.empty()) return json::value();
  boost::system::error_code ec;
  json::value doc = json::parse(resp->body, ec);
  if (ec) {
    return kelp::Errorf("{} {}: unable to decode the answer ({} bytes): {}", call.method, config_.host + call.path,
                        resp->body.size(), ec.message());
  }
  StatusError status;
  // Only "Failure" makes an error. A Status with another outcome is handed back as an ordinary
  // document.
  if (ParseStatus(doc, status) && status.status == "Failure") {
    return ErrorFromResponse(resp->status, call.method, resp->body, call.resource, call.name);
  }
  return doc;
}

kelp::Result<json::value> RestClient::Get(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                          std::string_view subresource) {
  return roundTrip({"GET", ResourcePath(r, ns, name, subresource), "", "", r.resource, std::string(name), r.group});
}

kelp::Result<json::value> RestClient::List(const ResourceInfo& r, std::string_view ns, const ListOptions& options) {
  return roundTrip({"GET", ResourcePath(r, ns) + ListQuery(options), "", "", r.resource, "", r.group});
}

// The object goes to the collection path, without a name, so errors built from this call carry the
// resource but an empty name.
kelp::Result<json::value> RestClient::Create(const ResourceInfo& r, std::string_view ns, const json::value& object,
                                             const WriteOptions& options) {
  return roundTrip({"POST", withDryRun(ResourcePath(r, ns), options), "application/json", json::serialize(object),
                    r.resource, "", r.group});
}

kelp::Result<json::value> RestClient::Update(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                             const json::value& object, std::string_view subresource,
                                             const WriteOptions& options) {
  return roundTrip({"PUT", withDryRun(ResourcePath(r, ns, name, subresource), options), "application/json",
                    json::serialize(object), r.resource, std::string(name), r.group});
}

// contentType tells the server which kind of patch the body is, and the body is sent exactly as
// given.
kelp::Result<json::value> RestClient::Patch(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                            std::string_view contentType, std::string_view patch,
                                            std::string_view subresource, const WriteOptions& options) {
  return roundTrip({"PATCH", withDryRun(ResourcePath(r, ns, name, subresource), options), std::string(contentType),
                    std::string(patch), r.resource, std::string(name), r.group});
}

kelp::Result<json::value> RestClient::Delete(const ResourceInfo& r, std::string_view ns, std::string_view name,
                                             const DeleteOptions& options) {
  Call call{"DELETE", ResourcePath(r, ns, name), "", "", r.resource, std::string(name), r.group};
  // With no options set the request has neither a body nor a Content-Type header.
  if (!options.Empty()) {
    call.contentType = "application/json";
    call.body = json::serialize(options.ToJson());
  }
  return roundTrip(call);
}

// One DELETE on the collection path; the selectors travel in the query and the delete options in
// the body. The answer's document is dropped and only an error is kept. Empty selectors add no
// restriction to the request.
kelp::Error RestClient::DeleteAllOf(const ResourceInfo& r, std::string_view ns, const ListOptions& listOptions,
                                    const DeleteOptions& options) {
  Call call{"DELETE", ResourcePath(r, ns) + ListQuery(listOptions), "", "", r.resource, "", r.group};
  if (!options.Empty()) {
    call.contentType = "application/json";
    call.body = json::serialize(options.ToJson());
  }
  auto answer = roundTrip(call);
  return answer.ok() ? kelp::Error() : answer.error();
}

// The path is appended to the host unchanged, so the caller must have escaped it and added any
// query. With no group or resource, these calls share one rate limit bucket.
kelp::Result<json::value> RestClient::GetPath(std::string_view path) {
  return roundTrip({"GET", std::string(path), "", "", "", ""});
}

namespace {

// Turns one decoded watch frame into an event or an error.
kelp::Result<WatchEvent> toEvent(json::value&& frame) {
  json::object* o = frame.if_object();
  if (o == nullptr) return kelp::Error::New("unable to decode watch event: not an object");
  const json::value* type = o->if_contains("type");
  json::value* object = o->if_contains("object");
  if (type == nullptr || !type->is_string() || object == nullptr) {
    return kelp::Error::New("unable to decode watch event: type or object missing");
  }
  std::string t(type->get_string());
  if (t == "ERROR") {
    StatusError status;
    if (ParseStatus(*object, status)) {
      // The filler keeps the error from having an empty text; the other fields of the Status stay
      // as sent.
      if (status.message.empty()) status.message = "the watch ended with an error";
      return NewStatusError(std::move(status));
    }
    return kelp::Error::New("watch ended with an error event that is not a Status");
  }
  std::optional<WatchEventType> known = kube::api::ParseWatchEventType(t);
  if (!known) {
    return kelp::Errorf("unable to decode watch event: unknown type \"{}\"", t);
  }
  return WatchEvent{*known, std::move(*object)};
}

// The ERROR event of a protobuf watch: its Status as an error.
kelp::Error protoWatchError(std::string_view object) {
  // The Status is decoded, written out as JSON and read by ParseStatus, so protobuf and JSON
  // watches end with errors built the same way.
  auto decoded = kube::api::DecodeProtoObject<kube::api::metav1::Status>(object);
  StatusError status;
  boost::system::error_code ec;
  if (decoded.ok()) {
    json::value doc = json::parse(kube::api::Encode(*decoded), ec);
    if (!ec && ParseStatus(doc, status)) {
      if (status.message.empty()) status.message = "the watch ended with an error";
      return NewStatusError(std::move(status));
    }
  }
  return kelp::Error::New("watch ended with an error event that is not a Status");
}

// One frame of a protobuf watch: the event, or the error it carries.
kelp::Result<RawWatchEvent> protoEvent(std::string_view message) {
  auto frame = internal::DecodeWatchFrame(message);
  if (!frame.ok()) return kelp::Errorf("unable to decode watch event: {}", frame.error());
  if (frame->type == "ERROR") return protoWatchError(frame->object);
  std::optional<WatchEventType> known = kube::api::ParseWatchEventType(frame->type);
  if (!known) {
    return kelp::Errorf("unable to decode watch event: unknown type \"{}\"", frame->type);
  }
  // Checked before delivery because the handler receives the bytes undecoded and would otherwise
  // have to tell formats apart.
  if (!frame->object.starts_with(kube::api::kProtoMagic)) {
    return kelp::Error::New("unable to decode watch event: its object is not in protobuf");
  }
  // A protobuf event fills the second member and leaves the JSON one empty; the JSON branch of
  // watch does the reverse.
  return RawWatchEvent{*known, frame->object, {}};
}

}  // namespace

kelp::Error RestClient::Watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                              const WatchHandler& handler, std::stop_token stop) {
  // Asking for JSON alone means that each event arrives with its object already parsed, so the
  // wrapper can move it into a WatchEvent.
  return watch(
      r, ns, options, kJSONMediaType,
      [&](RawWatchEvent&& e) {
        return handler(WatchEvent{e.type, std::move(e.object)});
      },
      stop);
}

kelp::Error RestClient::WatchRaw(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                                 std::string_view accept, const RawWatchHandler& handler, std::stop_token stop) {
  return watch(r, ns, options, accept, handler, stop);
}

// The body of a watch answer is JSON events one after another, or, when protobuf was asked
// for and the server has it, length-prefixed frames. A frame's length is under
// internal::kMaxWatchFrame, so its first byte is 0, which no JSON text starts with: the first
// byte tells the two apart.
kelp::Error RestClient::watch(const ResourceInfo& r, std::string_view ns, const ListOptions& options,
                              std::string_view accept, const RawWatchHandler& handler, std::stop_token stop) {
  Call call{"GET", ResourcePath(r, ns) + ListQuery(options, true), "", "", r.resource, "", r.group};
  call.accept = accept;
  const bool mayBeProtobuf = accept.find(kProtobufMediaType) != std::string_view::npos;
  const bool canRefresh = config_.exec.has_value() || !config_.bearerTokenFile.empty();
  for (int attempt = 0;; ++attempt) {
    // A stop requested during the limiter wait ends the watch without an error, just like a stop
    // during the stream.
    if (!limiters_.For(call.group, call.resource).Wait(stop)) return {};
    auto req = request(call, std::chrono::milliseconds(0));  // a watch lasts as long as it lasts
    if (!req.ok()) return req.error();
    req->silenceTimeout = options.silenceTimeout;

    // The framing, parser, buffers and flags are declared inside the loop, so a second attempt
    // starts clean and nothing of the 401 answer leaks into it.
    enum class Framing { kUnknown, kJSON, kProtobuf } framing = Framing::kUnknown;
    json::stream_parser parser;
    internal::WatchFrameReader frames;
    bool inEvent = false;   // bytes of an unfinished JSON event were fed
    kelp::Error failure;    // set by the chunk handler
    std::string errorBody;  // the body of a failure answer
    bool handlerStopped = false;
    auto started = std::chrono::steady_clock::now();
    bool observed = false;  // a watch is measured until its answer starts, not to its end
    // Passes one event on and returns false to end the stream. The two reasons are kept apart: a
    // bad event or an ERROR event sets failure, while a handler that returns false ends the watch
    // without an error.
    auto deliver = [&](kelp::Result<RawWatchEvent>&& event) {
      if (!event.ok()) {
        failure = event.error();
        return false;
      }
      if (!handler(*std::move(event))) {
        handlerStopped = true;
        return false;
      }
      return true;
    };
    auto onProtobuf = [&](std::string_view chunk) -> bool {
      frames.Feed(chunk);
      std::string_view message;
      // Chunks do not line up with frames: one chunk may complete several messages or none, and
      // the reader keeps the remainder for the next Feed.
      while (frames.Next(message)) {
        if (!deliver(protoEvent(message))) return false;
      }
      // Looked at after the loop, so complete frames ahead of a malformed one are still delivered.
      if (frames.error()) {
        failure = kelp::Errorf("unable to decode watch event: {}", frames.error());
        return false;
      }
      return true;
    };
    // Receives the body piece by piece; returning false asks the transport to stop. Anything but a
    // 200 is collected as an error body and never parsed as events.
    auto onChunk = [&](int status, std::string_view chunk) -> bool {
      if (!observed) {
        observed = true;
        observe("GET", config_.host, status, started);
      }
      if (status != 200) {
        // With 1,048,000 bytes held, a 4,096-byte chunk adds only 576. The min keeps the unsigned
        // subtraction from wrapping below zero.
        size_t room = kMaxErrorBody - std::min(kMaxErrorBody, errorBody.size());
        errorBody.append(chunk.substr(0, room));
        return true;
      }
      // Decided once, on the first byte of the stream, since a later chunk may begin anywhere
      // inside an event. An empty chunk leaves the question open.
      if (framing == Framing::kUnknown && !chunk.empty()) {
        framing = mayBeProtobuf && chunk.front() == '\0' ? Framing::kProtobuf : Framing::kJSON;
      }
      if (framing == Framing::kProtobuf) return onProtobuf(chunk);
      while (!chunk.empty()) {
        boost::system::error_code ec;
        // write_some stops where one document ends, so a chunk holding two events takes two turns
        // of this loop, and an event split over chunks continues on the next call.
        size_t used = parser.write_some(chunk.data(), chunk.size(), ec);
        if (ec) {
          failure = kelp::Errorf("unable to decode watch event: {}", ec.message());
          return false;
        }
        // Whitespace alone does not count as a started event: a newline after the last event
        // leaves inEvent false, while the first "{" sets it. This decides whether a closed stream
        // was cut short.
        for (size_t i = 0; i < used && !inEvent; ++i) inEvent = !isWhitespace(chunk[i]);
        chunk.remove_prefix(used);
        if (parser.done()) {
          json::value frame = parser.release();
          // The parser must be reset before it can take the next document.
          parser.reset();
          inEvent = false;
          auto event = toEvent(std::move(frame));
          // The typed event is repacked as a raw one so that both framings share deliver.
          if (!deliver(event.ok()
                           ? kelp::Result<RawWatchEvent>(RawWatchEvent{event->type, {}, std::move(event->object)})
                           : kelp::Result<RawWatchEvent>(event.error()))) {
            return false;
          }
        }
      }
      return true;
    };
    auto status = transport_->Stream(*req, onChunk, stop);
    // An answer without a body never reaches onChunk and is reported here; 0 marks a request that
    // got no answer.
    if (!observed) observe("GET", config_.host, status.ok() ? *status : 0, started);
    // The order of these checks matters. What the chunk handler found, and a stop from the handler
    // or the caller, come before the transport's own result, so an error caused by cutting the
    // stream short does not hide the real reason.
    if (failure) return kelp::Errorf("watch {}: {}", r.resource, failure);
    if (handlerStopped || stop.stop_requested()) return {};
    if (!status.ok()) return kelp::Errorf("watch {}: {}", r.resource, status.error());
    // The same single renewal as in exchange. Repeating is harmless to the handler, because a 401
    // body went to errorBody and no event was delivered.
    if (*status == 401 && canRefresh && attempt == 0) {
      credentials_->Invalidate();
      continue;
    }
    if (*status != 200) {
      // A failure answer to a watch that accepted protobuf may be a protobuf Status.
      if (mayBeProtobuf && errorBody.starts_with(kube::api::kProtoMagic)) {
        errorBody = statusBody(kProtobufMediaType, std::move(errorBody));
      }
      return ErrorFromResponse(*status, "GET", errorBody, r.resource, "");
    }
    // A close between events is the normal end of a watch and returns no error. Leftover bytes of
    // an event mean that something was lost, so the caller is told.
    if (inEvent || frames.Partial()) {
      return kelp::Errorf("watch {}: the server closed the stream in the middle of an event", r.resource);
    }
    return {};
  }
}

}  // namespace kube::client
