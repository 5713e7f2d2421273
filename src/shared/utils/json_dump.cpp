/*
 * Serialises a JSON tree by appending to a string the caller owns. dumpJsonTo walks the tree with
 * a stack of its own and hands object keys and text values to dumpJsonText, which sorts bytes
 * through a table and copies unescaped stretches whole. What this path does not cover goes back to
 * the library's dump(), so the library's format and exceptions carry over. Output is appended as
 * the walk goes, so a throw from dumpJsonTo leaves the part already written in the string.
 */
#include "shared/utils/json_dump.h"

#include <array>
#include <string_view>
#include <vector>

namespace ostrel {

namespace {

// The length of the UTF-8 sequence that starts at `at`, when it is one that the library accepts
// (shortest form, no surrogate, at most U+10FFFF); 0 otherwise.
size_t utf8SequenceAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  // The range allowed for the second byte, which some leads narrow: after E0 it starts at A0,
  // because E0 80 to E0 9F would be overlong, and after ED it ends at 9F, because ED A0 begins the
  // surrogates.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The length is tested first so that byte(at + 1) is read only inside the text; a sequence cut
  // off by the end counts as invalid.
  if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
      return 0;
  }
  return length;
}

// What a byte stands for in the library's writing of text.
enum class ByteKind : unsigned char { plain, escaped, leadOfTwo, leadOfMore };

// Bytes that can start no sequence (0x80 to 0xC1, 0xF5 and up) are leadOfMore as well, and
// utf8SequenceAt then answers 0 for them.
constexpr std::array<ByteKind, 256> byteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\')
      kinds[size_t(c)] = ByteKind::escaped;
    else if (c >= 0xC2 && c <= 0xDF)
      kinds[size_t(c)] = ByteKind::leadOfTwo;
    else if (c >= 0x80)
      kinds[size_t(c)] = ByteKind::leadOfMore;
  }
  return kinds;
}();

void appendEscape(std::string &out, unsigned char c) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    return;
  case '\\':
    out += "\\\\";
    return;
  case '\b':
    out += "\\b";
    return;
  case '\t':
    out += "\\t";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\f':
    out += "\\f";
    return;
  case '\r':
    out += "\\r";
    return;
  default:
    out += "\\u00";
    out += hexDigits[c >> 4];
    out += hexDigits[c & 0xF];
  }
}

} // namespace

void dumpJsonText(std::string &out, std::string_view text) {
  const size_t start = out.size();
  out += '"';
  // Characters that stand as they are go over in runs.
  size_t run = 0;
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    switch (byteKinds[c]) {
    case ByteKind::plain:
      ++at;
      continue;
    case ByteKind::leadOfTwo:
      if (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
        at += 2;
        continue;
      }
      break;
    case ByteKind::leadOfMore:
      if (const size_t length = utf8SequenceAt(text, at)) {
        at += length;
        continue;
      }
      break;
    case ByteKind::escaped:
      // `run` is the first byte not yet copied, so the pending stretch must go out before the
      // escape, and the next run starts after the escaped byte.
      out.append(text, run, at - run);
      appendEscape(out, c);
      run = ++at;
      continue;
    }
    // Reached only by a `break` above, on invalid UTF-8. The partial output is taken back first,
    // so that if dump() throws, `out` is as it was before this call.
    out.resize(start);
    out += Json(std::string(text)).dump();
    return;
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void dumpJsonTo(std::string &out, const Json &value) {
  // Objects and arrays still open, each with the member to write next: a value from outside may
  // nest deeper than the stack allows a recursion to go.
  struct Open {
    const Json *container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  for (const Json *current = &value; current;) {
    switch (current->type()) {
    case Json::value_t::object:
    case Json::value_t::array:
      out += current->is_object() ? '{' : '[';
      open.push_back({current, current->begin()});
      break;
    case Json::value_t::string:
      dumpJsonText(out, current->get_ref<const std::string &>());
      break;
    case Json::value_t::number_integer:
      out += std::to_string(current->get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(current->get<std::uint64_t>());
      break;
    case Json::value_t::boolean:
      out += current->get<bool>() ? "true" : "false";
      break;
    case Json::value_t::null:
      out += "null";
      break;
    default:
      out += current->dump();
    }
    // Finds the next value: finished containers are closed, innermost first, until one has a
    // member left. For [[],1] the inner array opens and closes at once, then a comma and the 1
    // follow. An empty stack leaves `current` null, which ends the outer loop.
    current = nullptr;
    while (!open.empty() && !current) {
      Open &top = open.back();
      if (top.next == top.container->end()) {
        out += top.container->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (top.next != top.container->begin())
        out += ',';
      if (top.container->is_object()) {
        dumpJsonText(out, top.next.key());
        out += ':';
      }
      current = &*top.next;
      // Moved on before the member is written, so that the walk resumes at the following one when
      // a nested container closes.
      ++top.next;
    }
  }
}

} // namespace ostrel
