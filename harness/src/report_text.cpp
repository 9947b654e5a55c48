#include <charconv>
#include <cstdio>

#include "report.hpp"
#include "text/utf8.hpp"

namespace harness::report_text {

std::string seconds(Duration d, int decimals) {
  double s = static_cast<double>(d.count()) / 1e9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*fs", decimals, s);
  return buf;
}

std::string json_seconds(double seconds) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s == "-0") {
    s = "0";
  }
  return s;
}

std::string json_escape(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 8:
        out += "\\b";
        break;
      case 9:
        out += "\\t";
        break;
      case 10:
        out += "\\n";
        break;
      case 12:
        out += "\\f";
        break;
      case 13:
        out += "\\r";
        break;
      default:
        if (c < 32 || c == 127) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) {
      out.append(s, pos, std::string::npos);
      break;
    }
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  s = std::move(out);
}

// The text as XML 1.0 can carry it: decoded lossily, with U+FFFD for each
// character the language forbids (controls other than tab, line feed and
// carriage return; U+FFFE and U+FFFF), which no escape can express.
std::string xml_chars(std::string_view bytes) {
  const std::string s = text::decode_lossy(bytes);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacement;
    } else if (s.compare(i, 3, "\xEF\xBF\xBE") == 0 || s.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      out += kReplacement;
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string cdata(std::string_view bytes) {
  // Each line is one section, and the line breaks stand between sections as
  // character references (a parser would read a raw carriage return as a
  // line feed). Within a line, "]]>" is split after "]]" and "<?" after "<".
  // An empty section between two breaks is left out; the first and the last
  // are written even when empty. Splitting by line, rather than removing
  // empty sections from the joined text, keeps a line of the output that
  // itself ends in "<![CDATA[" intact.
  const std::string s = xml_chars(bytes);
  std::string out;
  std::size_t begin = 0;
  while (true) {
    const std::size_t brk = s.find_first_of("\r\n", begin);
    const bool last = brk == std::string::npos;
    std::string line = s.substr(begin, last ? std::string::npos : brk - begin);
    if (begin == 0 || last || !line.empty()) {
      replace_all(line, "]]>", "]]]]><![CDATA[>");
      replace_all(line, "<?", "<]]><![CDATA[?");
      out += "<![CDATA[" + line + "]]>";
    }
    if (last) {
      return out;
    }
    out += s[brk] == '\n' ? "&#xA;" : "&#xD;";
    begin = brk + 1;
  }
}

std::string xml_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : xml_chars(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return out;
}

std::string bench_summary(const BenchFigures& summary) {
  std::string median = grouped(summary.median_ns);
  std::string out;
  if (median.size() < 14) {
    out.append(14 - median.size(), ' ');
  }
  out += median;
  out += " ns/iter (+/- ";
  out += grouped(summary.spread_ns);
  out += ')';
  if (summary.mb_per_second) {
    out += " = ";
    out += std::to_string(*summary.mb_per_second);
    out += " MB/s";
  }
  return out;
}

}  // namespace harness::report_text
