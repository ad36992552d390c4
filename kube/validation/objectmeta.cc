/*
 * Checks the parts of object metadata that share their rules across kinds, and reports each broken
 * rule as a field error. The name rules return plain messages; messagesAt ties them to a field
 * path and the offending value, and the public functions gather the results in one list. Checking
 * goes on after a fault, so one call can report several, and an empty list means the input passed.
 * No state is kept between calls. Errors come out in the order of the checks, which the tests
 * compare exactly.
 */
#include "kube/validation/objectmeta.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "kube/validation/internal/goformat.h"

namespace kube::validation {
namespace {

// A generateName prefix may end in "-": check it as if the dash were a letter.
std::string maskTrailingDash(std::string_view name) {
  std::string s(name);
  // Swapping the dash for a letter keeps the length, so a length limit still counts it: "web-" is
  // judged as "weba". Only the last character changes, so "Gen-" still fails on its capital, and a
  // lone "-" stays a dash.
  if (s.size() > 1 && s.back() == '-') s[s.size() - 1] = 'a';
  return s;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters
    // pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Each message becomes an error of its own with the same path and value, so an empty msgs gives an
// empty list.
field::ErrorList messagesAt(const Messages& msgs, const field::Path& path, std::string_view value) {
  field::ErrorList errs;
  for (const auto& m : msgs) errs.push_back(field::Invalid(path, value, m));
  return errs;
}

// Group and version of an apiVersion: "group/version" or "version"; text with more than one
// slash has neither.
std::pair<std::string, std::string> splitAPIVersion(const std::string& apiVersion) {
  if (apiVersion.empty() || apiVersion == "/") return {};
  auto slash = apiVersion.find('/');
  // "v1" gives {"", "v1"}, the empty group, while "apps/v1" gives {"apps", "v1"}.
  if (slash == std::string::npos) return {"", apiVersion};
  // "a/b/c" ends here with both parts empty, so the caller's check for an empty version also
  // catches malformed text.
  if (apiVersion.find('/', slash + 1) != std::string::npos) return {};
  return {apiVersion.substr(0, slash), apiVersion.substr(slash + 1)};
}

}  // namespace

Messages NameIsDNSSubdomain(std::string_view name, bool prefix) {
  return prefix ? IsDNS1123Subdomain(maskTrailingDash(name)) : IsDNS1123Subdomain(name);
}

Messages NameIsDNSLabel(std::string_view name, bool prefix) {
  return prefix ? IsDNS1123Label(maskTrailingDash(name)) : IsDNS1123Label(name);
}

Messages NameIsDNS1035Label(std::string_view name, bool prefix) {
  return prefix ? IsDNS1035Label(maskTrailingDash(name)) : IsDNS1035Label(name);
}

field::ErrorList ValidateNonnegativeField(long long value, const field::Path& path) {
  if (value < 0) return {field::Invalid(path, value, kIsNegativeErrorMsg)};
  return {};
}

field::ErrorList ValidateLabelName(std::string_view name, const field::Path& path) {
  return messagesAt(IsQualifiedName(name), path, name);
}

field::ErrorList ValidateLabel(std::string_view key, std::string_view value, const field::Path& path) {
  field::ErrorList errs = ValidateLabelName(key, path);
  field::Append(errs, messagesAt(IsValidLabelValue(value), path, value));
  return errs;
}

field::ErrorList ValidateAnnotationKey(std::string_view key, const field::Path& path) {
  // The rule sees the lowercased key, but the error quotes the key as the user wrote it.
  return messagesAt(IsQualifiedName(toLower(key)), path, key);
}

field::ErrorList ValidateFinalizerName(std::string_view name, const field::Path& path) {
  return messagesAt(IsQualifiedName(name), path, name);
}

field::ErrorList ValidateFinalizers(const std::vector<std::string>& finalizers, const field::Path& path) {
  field::ErrorList errs;
  // Flags instead of a pairwise comparison: the two names conflict in whatever order they stand,
  // and repeats still give a single conflict error, placed after the errors for single names.
  bool orphan = false;
  bool foreground = false;
  for (const auto& f : finalizers) {
    field::Append(errs, ValidateFinalizerName(f, path));
    if (f == "orphan") orphan = true;
    if (f == "foregroundDeletion") foreground = true;
  }
  if (orphan && foreground) {
    errs.push_back(field::Invalid(path, field::Value::Strings(finalizers),
                                  "finalizer orphan and foregroundDeletion cannot be both set"));
  }
  return errs;
}

field::ErrorList ValidateOwnerReferences(const std::vector<OwnerReferenceFields>& refs, const field::Path& path) {
  field::ErrorList errs;
  // "kind/name" of the first reference marked as controller; empty means none so far. The stored
  // text contains at least the "/", so a found controller can't be mistaken for none.
  std::string firstController;
  for (const auto& ref : refs) {
    auto [group, version] = splitAPIVersion(ref.apiVersion);
    if (version.empty())
      errs.push_back(field::Invalid(path.Child("apiVersion"), ref.apiVersion, "version must not be empty"));
    if (ref.kind.empty()) errs.push_back(field::Invalid(path.Child("kind"), ref.kind, "kind must not be empty"));
    if (ref.name.empty()) errs.push_back(field::Invalid(path.Child("name"), ref.name, "name must not be empty"));
    if (ref.uid.empty()) errs.push_back(field::Invalid(path.Child("uid"), ref.uid, "uid must not be empty"));
    // Only the empty group matches, so "v1" with kind Event is refused while the same kind under a
    // named group passes.
    if (group.empty() && version == "v1" && ref.kind == "Event") {
      errs.push_back(
          field::Invalid(path,
                         field::Value::Raw(fmt::format("v1.OwnerReference{{APIVersion:{}, Kind:{}, Name:{}, UID:{}}}",
                                                       internal::GoQuote(ref.apiVersion), internal::GoQuote(ref.kind),
                                                       internal::GoQuote(ref.name), internal::GoQuote(ref.uid))),
                         "/v1, Kind=Event is disallowed from being an owner"));
    }
    // An unset controller counts as false.
    if (ref.controller.value_or(false)) {
      std::string current = ref.kind + "/" + ref.name;
      if (!firstController.empty()) {
        // firstController is not replaced here, so each later controller is reported against the
        // first: three of them give two errors, both naming the first.
        errs.push_back(field::Invalid(
            path, field::Value::Raw("[]v1.OwnerReference{...}"),
            fmt::format(
                "Only one reference can have Controller set to true. Found \"true\" in references for {} and {}",
                firstController, current)));
      } else {
        firstController = current;
      }
    }
  }
  return errs;
}

field::ErrorList ValidateObjectMetaNames(const ObjectMetaFields& meta, bool requiresNamespace, NameFunc nameFn,
                                         const field::Path& path) {
  field::ErrorList errs;
  // Checked even when name is set, and with prefix true so that a trailing dash is accepted.
  if (!meta.generateName.empty()) {
    field::Append(errs, messagesAt(nameFn(meta.generateName, true), path.Child("generateName"), meta.generateName));
  }
  // A generateName does not stand in for a name: with "gen-" and an empty name the Required error
  // is still added.
  if (meta.name.empty()) {
    errs.push_back(field::Required(path.Child("name"), "name or generateName is required"));
  } else {
    field::Append(errs, messagesAt(nameFn(meta.name, false), path.Child("name"), meta.name));
  }
  if (requiresNamespace) {
    if (meta.namespace_.empty()) {
      errs.push_back(field::Required(path.Child("namespace"), ""));
    } else {
      // The namespace is held to the DNS label rule whatever nameFn is, so "a.b" fails here even
      // when dots are allowed in the object's name.
      field::Append(
          errs, messagesAt(ValidateNamespaceName(meta.namespace_, false), path.Child("namespace"), meta.namespace_));
    }
  } else if (!meta.namespace_.empty()) {
    errs.push_back(field::Forbidden(path.Child("namespace"), "not allowed on this type"));
  }
  field::Append(errs, ValidateNonnegativeField(meta.generation, path.Child("generation")));
  return errs;
}

field::ErrorList ValidateLabelSelectorRequirement(std::string_view key, std::string_view op,
                                                  const std::vector<std::string>& values, const field::Path& path) {
  field::ErrorList errs;
  // Operators match by exact spelling and case. An unknown one gets only the operator error, since
  // the values can't be judged without knowing what it expects.
  if (op == "In" || op == "NotIn") {
    if (values.empty()) {
      errs.push_back(field::Required(path.Child("values"), "must be specified when `operator` is 'In' or 'NotIn'"));
    }
  } else if (op == "Exists" || op == "DoesNotExist") {
    if (!values.empty()) {
      errs.push_back(
          field::Forbidden(path.Child("values"), "may not be specified when `operator` is 'Exists' or 'DoesNotExist'"));
    }
  } else {
    errs.push_back(field::Invalid(path.Child("operator"), op, "not a valid selector operator"));
  }
  // Runs whatever the operator was, so a bad operator and a bad key are both reported, the
  // operator first.
  field::Append(errs, ValidateLabelName(key, path.Child("key")));
  return errs;
}

field::ErrorList ValidateFieldManager(std::string_view manager, const field::Path& path) {
  field::ErrorList errs;
  if (manager.size() > kFieldManagerMaxLength) {
    errs.push_back(field::TooLong(path, manager, static_cast<long long>(kFieldManagerMaxLength)));
  }
  // offset counts bytes, not characters, and the code point is padded to at least four hex digits:
  // a tab after one letter reads "U+0009 (at position 1)". An overlong name is scanned too and can
  // collect both kinds of error.
  for (const auto& [offset, rune] : internal::NonPrintableRunes(manager)) {
    errs.push_back(field::Invalid(
        path, manager,
        fmt::format("invalid character U+{:04X} (at position {})", static_cast<std::uint32_t>(rune), offset)));
  }
  return errs;
}

field::ErrorList ValidateManagedFields(const std::vector<ManagedFieldsEntryFields>& entries, const field::Path& path) {
  field::ErrorList errs;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const field::Path p = path.Index(i);
    // The operation is mandatory and case-sensitive, so "" and "apply" both fail; fieldsType below
    // may be left empty.
    if (e.operation != "Apply" && e.operation != "Update") {
      errs.push_back(field::Invalid(p.Child("operation"), e.operation, "must be `Apply` or `Update`"));
    }
    if (!e.fieldsType.empty() && e.fieldsType != "FieldsV1") {
      errs.push_back(field::Invalid(p.Child("fieldsType"), e.fieldsType, "must be `FieldsV1`"));
    }
    field::Append(errs, ValidateFieldManager(e.manager, p.Child("manager")));
    if (e.subresource.size() > kMaxSubresourceNameLength) {
      errs.push_back(
          field::TooLong(p.Child("subresource"), e.subresource, static_cast<long long>(kMaxSubresourceNameLength)));
    }
  }
  return errs;
}

}  // namespace kube::validation
