#!/usr/bin/env python3
"""Generates the typed API model from its description (*.api files).

    apigen.py --model DIR_OR_FILE... --package NAME --out-dir DIR [--group G]
    apigen.py --model ... --crd KIND --out FILE [--group G]

For a package it writes <name>.h (structs, field tables, kind information, codec entry points)
and <name>_{decode,encode,compare,merge,proto}.cc (the entry points, instantiating the generic code
of kube/api/internal). A package marked `proto` also gets its protobuf field tables
(kube::api::ProtoReflect) and protobuf codec entry points; every member of it needs proto=N. For --crd it writes the CustomResourceDefinition of the kind. The syntax of the
description is in kube/api/model/README.md.
"""

import argparse
import json
import os
import re
import sys

BUILTINS = {
    "string": "std::string",
    "bool": "bool",
    "int32": "std::int32_t",
    "int64": "std::int64_t",
    "float64": "double",
    "bytes": "::kube::api::Bytes",
    "Time": "::kube::api::metav1::Time",
    "MicroTime": "::kube::api::metav1::MicroTime",
    "Quantity": "::kube::api::resource::Quantity",
    "IntOrString": "::kube::api::intstr::IntOrString",
    "FieldsV1": "::kube::api::metav1::FieldsV1",
    "RawJSON": "::kube::api::RawJSON",
}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq""".split())


class ModelError(Exception):
    pass


class Member:
    def __init__(self, name, type_, omitempty, doc, line, attrs=None):
        self.name, self.type, self.omitempty, self.doc, self.line = name, type_, omitempty, doc, line
        attrs = attrs or {}
        self.list_type = attrs.get("list")
        self.list_keys = attrs["keys"].split(",") if "keys" in attrs else []
        self.default = attrs.get("default")
        self.proto = attrs.get("proto")  # protobuf field number (int), None when not numbered
        self.typemeta = attrs.get("typemeta", False)  # apiVersion and kind of @typemeta

    @property
    def required(self):
        return not self.omitempty and not self.type.startswith("*")

    @property
    def cpp_name(self):
        return self.name + "_" if self.name in CPP_KEYWORDS else self.name


class Struct:
    def __init__(self, package, name, attrs, doc):
        self.package, self.name, self.attrs, self.doc = package, name, attrs, doc
        self.items = []  # Member or ("inline", type name)

    @property
    def qname(self):
        return f"{self.package.name}.{self.name}"

    @property
    def cpp(self):
        return f"::{self.package.ns}::{self.name}"


class Package:
    def __init__(self, name, ns, attrs, path):
        self.name, self.ns, self.attrs, self.path = name, ns, attrs, path
        self.structs = []


def parse_attrs(words):
    attrs = {}
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            attrs[k] = v
        else:
            attrs[w] = True
    return attrs


def proto_number(attrs, where):
    if "proto" not in attrs:
        return None
    try:
        n = int(attrs["proto"])
    except ValueError:
        raise ModelError(f"{where}: proto= must be a field number")
    if not 1 <= n <= 1000:
        raise ModelError(f"{where}: proto field number {n} out of range 1..1000")
    return n


def split_doc(line):
    if "|" in line:
        head, doc = line.split("|", 1)
        return head.strip(), doc.strip()
    return line.strip(), ""


def load(paths, group):
    files = []
    for p in paths:
        if os.path.isdir(p):
            files += sorted(os.path.join(p, f) for f in os.listdir(p) if f.endswith(".api"))
        else:
            files.append(p)
    packages = {}
    for path in files:
        pkg = None
        cur = None
        with open(path, encoding="utf-8") as f:
            for lineno, raw in enumerate(f, 1):
                where = f"{path}:{lineno}"
                if not raw.strip() or raw.lstrip().startswith("#"):
                    continue
                head, doc = split_doc(raw.rstrip("\n"))
                words = head.split()
                indented = raw[0] in " \t"
                if not indented and words[0] == "package":
                    attrs = parse_attrs(words[3:])
                    if attrs.get("group") == "@GROUP@":
                        attrs["group"] = group
                    pkg = Package(words[1], words[2], attrs, path)
                    if pkg.name in packages:
                        raise ModelError(f"{where}: package {pkg.name} declared twice")
                    packages[pkg.name] = pkg
                elif not indented and words[0] == "struct":
                    if pkg is None:
                        raise ModelError(f"{where}: struct before package")
                    cur = Struct(pkg, words[1], parse_attrs(words[2:]), doc)
                    pkg.structs.append(cur)
                elif indented and cur is not None:
                    if words[0] == "@typemeta":
                        cur.items.append(Member("apiVersion", "string", True,
                                                "APIVersion defines the versioned schema of this representation of an object.", where,
                                                {"typemeta": True}))
                        cur.items.append(Member("kind", "string", True,
                                                "Kind is a string value representing the REST resource this object represents.", where,
                                                {"typemeta": True}))
                    elif words[0] == "@inline":
                        attrs = parse_attrs(words[2:])
                        if set(attrs) - {"proto"}:
                            raise ModelError(f"{where}: @inline takes only proto=")
                        cur.items.append(("inline", words[1], where, proto_number(attrs, where)))
                    else:
                        if len(words) < 2:
                            raise ModelError(f"{where}: member needs a name and a type")
                        flags = set(w for w in words[2:] if "=" not in w)
                        attrs = parse_attrs(w for w in words[2:] if "=" in w)
                        unknown = (flags - {"omitempty"}) | (set(attrs) - {"list", "keys", "default", "proto"})
                        if unknown:
                            raise ModelError(f"{where}: unknown flags {sorted(unknown)}")
                        if "default" in attrs:
                            try:
                                attrs["default"] = json.loads(attrs["default"])
                            except json.JSONDecodeError:
                                raise ModelError(f"{where}: default must be a JSON value")
                        if "proto" in attrs:
                            attrs["proto"] = proto_number(attrs, where)
                        cur.items.append(Member(words[0], words[1], "omitempty" in flags, doc, where, attrs))
                else:
                    raise ModelError(f"{where}: cannot parse {raw.strip()!r}")
    return packages


class Model:
    def __init__(self, packages):
        self.packages = packages
        self.structs = {}
        for p in packages.values():
            for s in p.structs:
                self.structs[s.qname] = s
        for s in self.structs.values():
            for it in s.items:
                if isinstance(it, Member):
                    self.check_type(s, it.type, it.line)
                    self.check_list(s, it)
                else:
                    self.resolve(s.package, it[1], it[2])
            self.check_proto(s)
            names = [m.name for m in self.flat_members(s)]
            dup = {n for n in names if names.count(n) > 1}
            if dup:
                raise ModelError(f"{s.qname}: duplicate JSON names {sorted(dup)}")

    def check_proto(self, s):
        """A package marked proto: every member (but apiVersion and kind, which travel in the
        envelope) and every inlined record carries a field number, unique in its struct."""
        if "proto" not in s.package.attrs:
            for it in s.items:
                num = it.proto if isinstance(it, Member) else it[3]
                if num is not None:
                    raise ModelError(f"{s.qname}: proto= in a package not marked proto")
            return
        seen = {}
        for it in self.proto_items(s):
            name, num, where = it[0], it[1], it[2]
            if num is None:
                raise ModelError(f"{where}: {s.qname}.{name} has no protobuf field number (proto=N)")
            if num in seen:
                raise ModelError(f"{where}: {s.qname}: proto={num} used by {seen[num]} and {name}")
            seen[num] = name
        for it in s.items:
            if not isinstance(it, Member):
                base = self.resolve(s.package, it[1], it[2])
                if "proto" not in base.package.attrs:
                    raise ModelError(f"{it[2]}: {it[1]} is not in a package marked proto")
            else:
                for d in self.deps(s, it.type):
                    if "proto" not in d.package.attrs:
                        raise ModelError(f"{it.line}: {d.qname} is not in a package marked proto")

    def proto_items(self, s):
        """(name, number, where, member or None, base struct or None) of the struct's message."""
        out = []
        for it in s.items:
            if isinstance(it, Member):
                if it.typemeta:
                    continue
                out.append((it.name, it.proto, it.line, it, None))
            else:
                base = self.resolve(s.package, it[1], it[2])
                out.append((base.name[0].lower() + base.name[1:], it[3], it[2], None, base))
        return out

    def check_list(self, s, m):
        """List semantics (server-side apply): list=atomic|set|map, keys= for map."""
        if m.list_type is None:
            if m.list_keys:
                raise ModelError(f"{m.line}: keys= needs list=map")
            return
        if m.list_type not in ("atomic", "set", "map"):
            raise ModelError(f"{m.line}: list must be atomic, set or map")
        t = m.type[1:] if m.type.startswith("*") else m.type
        if not t.startswith("[]"):
            raise ModelError(f"{m.line}: list= on a member that is not a list")
        item = t[2:]
        if m.list_type == "set" and item not in BUILTINS:
            raise ModelError(f"{m.line}: list=set needs scalar items")
        if m.list_type != "map":
            if m.list_keys:
                raise ModelError(f"{m.line}: keys= needs list=map")
            return
        if not m.list_keys or item in BUILTINS or item.startswith(("*", "[]", "map[")):
            raise ModelError(f"{m.line}: list=map needs keys= and items that are records")
        members = {k.name: k for k in self.flat_members(self.resolve(s.package, item, m.line))}
        for key in m.list_keys:
            k = members.get(key)
            if k is None:
                raise ModelError(f"{m.line}: list key {key} is not a member of {item}")
            if k.type not in ("string", "int32", "int64", "bool"):
                raise ModelError(f"{m.line}: list key {key} must be a scalar")
            # The API server accepts a map list only when every key is always present.
            if not k.required and k.default is None:
                raise ModelError(f"{m.line}: list key {key} must be required or have a default")

    def resolve(self, pkg, name, where):
        q = name if "." in name else f"{pkg.name}.{name}"
        if q not in self.structs:
            raise ModelError(f"{where}: unknown type {name}")
        return self.structs[q]

    def check_type(self, s, t, where):
        if t.startswith("*"):
            return self.check_type(s, t[1:], where)
        if t.startswith("[]"):
            return self.check_type(s, t[2:], where)
        m = re.fullmatch(r"map\[(.+)\]", t)
        if m:
            return self.check_type(s, m.group(1), where)
        if t not in BUILTINS:
            self.resolve(s.package, t, where)

    def cpp_type(self, pkg, t):
        if t.startswith("*"):
            inner = t[1:]
            if inner in BUILTINS:
                return f"std::optional<{BUILTINS[inner]}>"
            return f"::kube::api::Ptr<{self.cpp_type(pkg, inner)}>"
        if t.startswith("[]"):
            return f"::kube::api::List<{self.cpp_type(pkg, t[2:])}>"
        m = re.fullmatch(r"map\[(.+)\]", t)
        if m:
            return f"::kube::api::Map<{self.cpp_type(pkg, m.group(1))}>"
        if t in BUILTINS:
            return BUILTINS[t]
        return self.resolve(pkg, t, "").cpp

    def deps(self, s, t=None):
        """Structs of the model that the type t (or all of s) refers to."""
        if t is None:
            out = []
            for it in s.items:
                if isinstance(it, Member):
                    out += self.deps(s, it.type)
                else:
                    out.append(self.resolve(s.package, it[1], ""))
            return out
        t = t.lstrip("*")
        if t.startswith("[]"):
            return self.deps(s, t[2:])
        m = re.fullmatch(r"map\[(.+)\]", t)
        if m:
            return self.deps(s, m.group(1))
        if t in BUILTINS:
            return []
        return [self.resolve(s.package, t, "")]

    def bases(self, s):
        return [self.resolve(s.package, it[1], "") for it in s.items if not isinstance(it, Member)]

    def flat_members(self, s):
        """(owner struct, member) in JSON order, inlined records flattened."""
        out = []
        for it in s.items:
            if isinstance(it, Member):
                out.append(it)
            else:
                out += self.flat_members(self.resolve(s.package, it[1], ""))
        return out

    def flat_owned(self, s):
        out = []
        for it in s.items:
            if isinstance(it, Member):
                out.append((s, it))
            else:
                out += self.flat_owned(self.resolve(s.package, it[1], ""))
        return out

    def root_has_unknown(self, s):
        return not self.bases(s)


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cpp_char(c):
    return "'\\''" if c == "'" else ("'\\\\'" if c == "\\" else f"'{c}'")


def topo_sort(model, pkg):
    order, state = [], {}

    def visit(s):
        if s.package is not pkg or state.get(s.name) == 2:
            return
        if state.get(s.name) == 1:
            raise ModelError(f"{s.qname}: types refer to each other in a cycle")
        state[s.name] = 1
        for d in model.deps(s):
            visit(d)
        state[s.name] = 2
        order.append(s)

    for s in pkg.structs:
        visit(s)
    return order


def kind_of(s):
    return s.attrs.get("kind")


def list_kinds(pkg):
    """Map list struct name -> item struct, for kinds that name a list."""
    out = {}
    for s in pkg.structs:
        if kind_of(s) and "list" in s.attrs:
            out[s.attrs["list"]] = s
    return out


def gen_header(model, pkg):
    ext_pkgs = sorted({d.package.name for s in pkg.structs for d in model.deps(s)
                       if d.package is not pkg})
    out = []
    w = out.append
    w(f"// Generated by kube/api/gen/apigen.py from {os.path.basename(pkg.path)}; do not edit.")
    w("#pragma once")
    w("")
    w("#include <cstdint>")
    w("#include <optional>")
    w("#include <string>")
    w("#include <string_view>")
    w("#include <tuple>")
    w("")
    w('#include "kube/api/internal/fwd.h"')
    w('#include "kube/api/proto_reflect.h"')
    w('#include "kube/api/reflect.h"')
    w('#include "kube/api/type_info.h"')
    for e in ext_pkgs:
        w(f'#include "{header_path(model.packages[e])}"')
    w("")
    w(f"namespace {pkg.ns} {{")
    w("")
    for s in topo_sort(model, pkg):
        if s.doc:
            for line in wrap(s.doc, 96):
                w(f"// {line}")
        bases = model.bases(s)
        base = (" : " + ", ".join("public " + b.cpp for b in bases)) if bases else ""
        w(f"struct {s.name}{base} {{")
        for it in s.items:
            if isinstance(it, Member):
                w(f"  {model.cpp_type(pkg, it.type)} {it.cpp_name}{{}};")
        if model.root_has_unknown(s):
            w("  // Members of the JSON object that this model does not know, kept as they came.")
            w("  ::kube::api::UnknownFields unknownFields_;")
        w("")
        w(f"  friend bool operator==(const {s.name}&, const {s.name}&) = default;")
        w("};")
        w("")
    w(f"}}  // namespace {pkg.ns}")
    w("")
    w("namespace kube::api {")
    w("")
    lists = list_kinds(pkg)
    for s in pkg.structs:
        fields = model.flat_owned(s)
        w("template <>")
        w(f"struct Reflect<{s.cpp}> {{")
        w(f"  static constexpr std::string_view kName = {cpp_string(s.name)};")
        w("  static constexpr auto kFields = std::make_tuple(")
        entries = []
        for owner, m in fields:
            flags = "::kube::api::kOmitEmpty" if m.omitempty else "0"
            quoted = cpp_string('"' + m.name + '":')
            entries.append(f"      ::kube::api::Field<&{owner.cpp}::{m.cpp_name}>{{"
                           f"{cpp_string(m.name)}, {quoted}, {flags}}}")
        w(",\n".join(entries) + ");")
        # The length is known in each case: comparing that many bytes lets the compiler
        # compare in place instead of calling memcmp.
        w("  static constexpr int Lookup(std::string_view key) noexcept {")
        by_len = {}
        for i, (_, m) in enumerate(fields):
            by_len.setdefault(len(m.name), []).append((i, m.name))
        w("    switch (key.size()) {")
        for n in sorted(by_len):
            w(f"      case {n}:")
            names = by_len[n]
            if len(names) == 1:
                i, name = names[0]
                w(f"        return std::char_traits<char>::compare(key.data(), {cpp_string(name)}, {n}) == 0 ? {i} : -1;")
                continue
            # Dispatch on the character that best tells the names of this length apart.
            pos = max(range(n), key=lambda p: len({name[p] for _, name in names}))
            w(f"        switch (key[{pos}]) {{")
            by_char = {}
            for i, name in names:
                by_char.setdefault(name[pos], []).append((i, name))
            for c in sorted(by_char):
                w(f"          case {cpp_char(c)}:")
                for i, name in by_char[c]:
                    w(f"            if (std::char_traits<char>::compare(key.data(), {cpp_string(name)}, {n}) == 0) return {i};")
                w("            return -1;")
            w("          default:")
            w("            return -1;")
            w("        }")
        w("      default:")
        w("        break;")
        w("    }")
        w("    return -1;")
        w("  }")
        w("};")
        w("")
    if "proto" in pkg.attrs:
        for s in pkg.structs:
            w("template <>")
            w(f"struct ProtoReflect<{s.cpp}> {{")
            w("  static constexpr auto kFields = std::make_tuple(")
            entries = []
            for name, num, _, m, base in model.proto_items(s):
                if m is not None:
                    entries.append(f"      ::kube::api::ProtoField<&{s.cpp}::{m.cpp_name}>{{{num}, {cpp_string(name)}}}")
                else:
                    entries.append(f"      ::kube::api::ProtoBase<{base.cpp}>{{{num}, {cpp_string(name)}}}")
            w(",\n".join(entries) + ");")
            w("};")
            w("")
    for s in pkg.structs:
        kind = kind_of(s)
        item = lists.get(s.name)
        if not kind and not item:
            continue
        group = pkg.attrs.get("group", "")
        version = pkg.attrs.get("version", "v1")
        src = item if item else s
        api_version = f"{group}/{version}" if group else version
        w("template <>")
        w(f"struct TypeInfo<{s.cpp}> {{")
        w(f"  static constexpr std::string_view group = {cpp_string(group)};")
        w(f"  static constexpr std::string_view version = {cpp_string(version)};")
        w(f"  static constexpr std::string_view apiVersion = {cpp_string(api_version)};")
        w(f"  static constexpr std::string_view kind = {cpp_string(kind or s.name)};")
        w(f"  static constexpr std::string_view plural = {cpp_string(src.attrs.get('plural', ''))};")
        w(f"  static constexpr bool namespaced = {'true' if 'namespaced' in src.attrs else 'false'};")
        if kind and "list" in s.attrs:
            w(f"  using List = ::{pkg.ns}::{s.attrs['list']};")
        if item:
            w(f"  using Item = {item.cpp};")
        w("};")
        w("")
    w("}  // namespace kube::api")
    w("")
    w("namespace kube::api::internal {")
    w("")
    for s in pkg.structs:
        w(f"template <>\nconst RecordDecoder& RecordDecoderOf<{s.cpp}>() noexcept;")
        w(f"void EncodeInto(const {s.cpp}& v, Writer& w);")
        w(f"void PushInto(const {s.cpp}& v, ValueStackRef st);")
        w(f"void CompareInto(const {s.cpp}& a, const {s.cpp}& b, Comparer& c);")
        w(f"void MergeInto({s.cpp}& dst, const {s.cpp}& src, Merger& m);")
        if "proto" in pkg.attrs:
            w(f"void ProtoEncodeInto(const {s.cpp}& v, ProtoWriter& w);")
            w(f"bool ProtoDecodeInto({s.cpp}& out, ProtoInput in, ProtoDecoder& d);")
    w("")
    w("}  // namespace kube::api::internal")
    return "\n".join(out) + "\n"


def gen_source(model, pkg, op):
    spec = {
        "decode": ("kube/api/internal/decode.h",
                   "template <>\nconst RecordDecoder& RecordDecoderOf<{T}>() noexcept {{ return kRecordDecoder<{T}>; }}"),
        "encode": ("kube/api/internal/build_value.h",
                   "void EncodeInto(const {T}& v, Writer& w) {{ EncodeRecord(v, w); }}\n"
                   "void PushInto(const {T}& v, ValueStackRef st) {{ PushRecord(v, st.stack); }}"),
        "compare": ("kube/api/internal/compare.h",
                    "void CompareInto(const {T}& a, const {T}& b, Comparer& c) {{ CompareRecord(a, b, c); }}"),
        "merge": ("kube/api/internal/merge.h",
                  "void MergeInto({T}& dst, const {T}& src, Merger& m) {{ MergeRecord(dst, src, m); }}"),
        "proto": ("kube/api/internal/proto_codec.h",
                  "void ProtoEncodeInto(const {T}& v, ProtoWriter& w) {{ ProtoEncodeRecord(v, w); }}\n"
                  "bool ProtoDecodeInto({T}& out, ProtoInput in, ProtoDecoder& d) {{\n"
                  "  return ProtoDecodeRecord(out, in, d);\n}}"),
    }[op]
    out = [f"// Generated by kube/api/gen/apigen.py from {os.path.basename(pkg.path)}; do not edit.",
           f'#include "{header_path(pkg)}"', f'#include "{spec[0]}"', "",
           "namespace kube::api::internal {", ""]
    if op == "proto" and "proto" not in pkg.attrs:
        out = out[:2] + ["// The package has no protobuf form.", ""]
        return "\n".join(out)
    for s in pkg.structs:
        out.append(spec[1].format(T=s.cpp))
    out += ["", "}  // namespace kube::api::internal", ""]
    return "\n".join(out)


def header_path(pkg):
    # kube::api::corev1 -> kube/api/gen/corev1.h; kelp::v1 -> api/v1/gen/v1.h
    if pkg.ns.startswith("kube::api::"):
        return f"kube/api/gen/{pkg.name}.h"
    return f"api/{pkg.name}/gen/{pkg.name}.h"


def wrap(text, width):
    words, lines, cur = text.split(), [], ""
    for word in words:
        if cur and len(cur) + 1 + len(word) > width:
            lines.append(cur)
            cur = word
        else:
            cur = f"{cur} {word}" if cur else word
    if cur:
        lines.append(cur)
    return lines


# ---- CustomResourceDefinition ----------------------------------------------------------------

def yaml_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Schema:
    def __init__(self, model):
        self.model = model

    def of_type(self, pkg, t, doc):
        node = {}
        if doc:
            node["description"] = doc
        if t.startswith("*"):
            t = t[1:]
        if t.startswith("[]"):
            node["type"] = "array"
            node["items"] = self.of_type(pkg, t[2:], "")
            return node
        m = re.fullmatch(r"map\[(.+)\]", t)
        if m:
            node["type"] = "object"
            node["additionalProperties"] = self.of_type(pkg, m.group(1), "")
            return node
        if t == "string":
            node["type"] = "string"
        elif t == "bool":
            node["type"] = "boolean"
        elif t in ("int32", "int64"):
            node["type"] = "integer"
            node["format"] = t
        elif t == "float64":
            node["type"] = "number"
        elif t == "bytes":
            node["type"] = "string"
            node["format"] = "byte"
        elif t in ("Time", "MicroTime"):
            node["type"] = "string"
            node["format"] = "date-time"
        elif t == "IntOrString":
            node["anyOf"] = [{"type": "integer"}, {"type": "string"}]
            node["x-kubernetes-int-or-string"] = True
        elif t == "Quantity":
            node["anyOf"] = [{"type": "integer"}, {"type": "string"}]
            node["pattern"] = (r"^(\+|-)?(([0-9]+(\.[0-9]*)?)|(\.[0-9]+))(([KMGTPE]i)|[numkMGTPE]"
                               r"|([eE](\+|-)?(([0-9]+(\.[0-9]*)?)|(\.[0-9]+))))?$")
            node["x-kubernetes-int-or-string"] = True
        elif t in ("FieldsV1", "RawJSON"):
            node["type"] = "object"
            node["x-kubernetes-preserve-unknown-fields"] = True
        else:
            s = self.model.resolve(pkg, t, "")
            node.update(self.of_struct(s))
        return node

    def of_member(self, pkg, m):
        node = self.of_type(pkg, m.type, m.doc)
        if m.default is not None:
            node["default"] = m.default
        if m.list_type:
            node["x-kubernetes-list-type"] = m.list_type
        if m.list_keys:
            node["x-kubernetes-list-map-keys"] = list(m.list_keys)
        return node

    def of_struct(self, s):
        props, required = {}, []
        for owner, m in self.model.flat_owned(s):
            props[m.name] = self.of_member(owner.package, m)
            if m.required:
                required.append(m.name)
        node = {"type": "object"}
        if props:
            node["properties"] = props
        if required:
            node["required"] = required
        return node


def emit_yaml(node, indent, out):
    pad = "  " * indent
    for key, value in node.items():
        if isinstance(value, dict):
            if not value:
                out.append(f"{pad}{key}: {{}}")
            else:
                out.append(f"{pad}{key}:")
                emit_yaml(value, indent + 1, out)
        elif isinstance(value, list):
            out.append(f"{pad}{key}:")
            for item in value:
                if isinstance(item, dict):
                    sub = []
                    emit_yaml(item, indent + 1, sub)
                    sub[0] = pad + "- " + sub[0][len(pad) + 2:]
                    out.extend(sub)
                else:
                    out.append(f"{pad}- {scalar(item)}")
        else:
            out.append(f"{pad}{key}: {scalar(value)}")


def scalar(v):
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    return yaml_str(v)


def gen_crd(model, kind_name, group):
    s = next((s for p in model.packages.values() for s in p.structs if kind_of(s) == kind_name), None)
    if s is None:
        raise ModelError(f"no kind {kind_name}")
    pkg = s.package
    plural = s.attrs["plural"]
    schema = {"description": s.doc, "type": "object", "properties": {}}
    for owner, m in model.flat_owned(s):
        if m.name == "metadata":
            schema["properties"]["metadata"] = {"type": "object"}
        else:
            schema["properties"][m.name] = Schema(model).of_member(owner.package, m)
    names = {"kind": kind_name, "listKind": s.attrs["list"], "plural": plural,
             "singular": s.attrs.get("singular", kind_name.lower())}
    if "shortname" in s.attrs:
        names["shortNames"] = s.attrs["shortname"].split(",")
    version = {
        "name": pkg.attrs.get("version", "v1"),
        "served": True,
        "storage": True,
        "subresources": {"status": {}},
        # What kubectl shows of pods, read from the mirrored status; -o wide adds the rest.
        "additionalPrinterColumns": [
            {"name": "Ready", "type": "string", "jsonPath": ".status.readyContainers",
             "description": "Ready containers of the target pod, out of all"},
            {"name": "Status", "type": "string", "jsonPath": ".status.phase",
             "description": "The phase of the target pod"},
            {"name": "Restarts", "type": "integer", "jsonPath": ".status.restarts",
             "description": "Container restarts of the target pod"},
            {"name": "Node", "type": "string", "jsonPath": ".spec.nodeName",
             "description": "The node the pod runs on"},
            {"name": "Age", "type": "date", "jsonPath": ".metadata.creationTimestamp"},
            {"name": "IP", "type": "string", "jsonPath": ".status.podIP", "priority": 1,
             "description": "The target pod's IP address"},
            {"name": "Synced", "type": "string", "jsonPath": ".status.conditions[?(@.type==\"Synced\")].status",
             "priority": 1, "description": "Whether the target pod matches the latest spec"},
            {"name": "Reason", "type": "string", "jsonPath": ".status.kelpreason", "priority": 1,
             "description": "Why the controller last acted on the pod, or why it could not"},
        ],
        "schema": {"openAPIV3Schema": schema},
    }
    crd = {
        "apiVersion": "apiextensions.k8s.io/v1",
        "kind": "CustomResourceDefinition",
        "metadata": {"name": f"{plural}.{group}"},
        "spec": {"group": group, "names": names, "scope": "Namespaced" if "namespaced" in s.attrs else "Cluster",
                 "versions": [version]},
    }
    out = ["# Generated by kube/api/gen/apigen.py from the API model description; do not edit.",
           "# Regenerate with: cmake --build <build dir> --target kelp_crd_update", "---"]
    emit_yaml(crd, 0, out)
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", nargs="+", required=True)
    ap.add_argument("--group", default="kelp.io")
    ap.add_argument("--package")
    ap.add_argument("--out-dir")
    ap.add_argument("--crd")
    ap.add_argument("--out")
    args = ap.parse_args()
    try:
        model = Model(load(args.model, args.group))
        if args.package:
            pkg = model.packages[args.package]
            base = os.path.join(args.out_dir, os.path.dirname(header_path(pkg)))
            write_if_changed(os.path.join(base, f"{pkg.name}.h"), gen_header(model, pkg))
            for op in ("decode", "encode", "compare", "merge", "proto"):
                write_if_changed(os.path.join(base, f"{pkg.name}_{op}.cc"), gen_source(model, pkg, op))
        if args.crd:
            write_if_changed(args.out, gen_crd(model, args.crd, args.group))
    except ModelError as e:
        print(f"apigen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
