/*
 * Pushes already parsed values, JSON text and doubles onto a value_stack in the form the parser
 * would have given them. Text is parsed first and then goes through PushJSON, which walks the
 * value recursively. Children are pushed before their container, whose size tells the stack how
 * many to take back.
 */
#include "kube/api/internal/build_value.h"

#include <charconv>

namespace kube::api::internal {

// Leaves exactly one more value on the stack, whatever the kind.
void PushJSON(const boost::json::value& v, boost::json::value_stack& st) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return st.push_null();
    case boost::json::kind::bool_:
      return st.push_bool(v.get_bool());
    case boost::json::kind::int64:
      return st.push_int64(v.get_int64());
    case boost::json::kind::uint64:
      return st.push_uint64(v.get_uint64());
    case boost::json::kind::double_:
      return st.push_double(v.get_double());
    case boost::json::kind::string:
      return st.push_string(v.get_string());
    case boost::json::kind::array:
      // Nesting is bounded: values the model holds were decoded under kMaxJSONDepth.
      for (const auto& item : v.get_array()) PushJSON(item, st);
      return st.push_array(v.get_array().size());
    case boost::json::kind::object:
      for (const auto& kv : v.get_object()) {
        st.push_key(kv.key());
        PushJSON(kv.value(), st);
      }
      return st.push_object(v.get_object().size());
  }
}

std::size_t PushMembersFromText(std::string_view members, boost::json::value_stack& st) {
  // The members come without braces, so they are wrapped to make a document. On failure nothing is
  // pushed and 0 is returned, which keeps the caller's count right.
  std::string text;
  text.reserve(members.size() + 2);
  text.push_back('{');
  text.append(members);
  text.push_back('}');
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return 0;
  for (const auto& kv : v.get_object()) {
    st.push_key(kv.key());
    PushJSON(kv.value(), st);
  }
  return v.get_object().size();
}

void PushFromText(std::string_view text, boost::json::value_stack& st) {
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(text, ec);
  if (ec) return st.push_null();
  PushJSON(v, st);
}

void PushDouble(double v, boost::json::value_stack& st) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, r.ptr - buf);
  // Written without a fraction or exponent, the parser reads it back as an integer.
  if (text.find_first_of(".eEni") == std::string_view::npos) {
    // 3.0 prints as "3" and becomes the int64 3, while 2.5 stays a double. 2^63 prints without an
    // exponent but overflows int64, so it is tried as uint64.
    std::int64_t i = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (ec == std::errc() && end == text.data() + text.size()) return st.push_int64(i);
    std::uint64_t u = 0;
    auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), u);
    if (uec == std::errc() && uend == text.data() + text.size()) return st.push_uint64(u);
  }
  st.push_double(v);
}

}  // namespace kube::api::internal
