// The JUnit report's escaping: arbitrary bytes as a case's name, its captured
// output (character data) and a failure note (an attribute).
//
// Input: NUL-separated fields: name, output, note. The name's length picks
// the case's kind.
//
// Properties: the document is one line of well-formed XML, and every name,
// note and output in it reads back as the lossy UTF-8 decoding of its bytes,
// with each character XML 1.0 cannot carry (controls other than tab, line
// feed and carriage return; U+FFFE, U+FFFF) as U+FFFD.

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "string_sink.hpp"
#include "text/utf8.hpp"

namespace {

std::string xml_text(std::string_view bytes) {
  const std::string decoded = text::decode_lossy(bytes);
  std::string out;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto b = static_cast<unsigned char>(decoded[i]);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      out += "\xEF\xBF\xBD";
    } else if (decoded.compare(i, 3, "\xEF\xBF\xBE") == 0 ||
               decoded.compare(i, 3, "\xEF\xBF\xBF") == 0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += decoded[i];
    }
  }
  return out;
}

std::string property(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  FUZZ_CHECK(value != nullptr);
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::string content(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

std::vector<xmlNode*> elements(xmlNode* parent, std::string_view name) {
  std::vector<xmlNode*> out;
  for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) {
      out.push_back(n);
    }
  }
  return out;
}

// The case's class and name as the document must show them.
void check_names(xmlNode* testcase, harness::TestKind kind, std::string_view name) {
  const std::string cls = property(testcase, "classname"), shown = property(testcase, "name");
  switch (kind) {
    case harness::TestKind::Integration:
      FUZZ_CHECK(cls == "integration" && shown == xml_text(name));
      break;
    case harness::TestKind::Unknown:
      FUZZ_CHECK(cls == "unknown" && shown == xml_text(name));
      break;
    case harness::TestKind::Unit:
      FUZZ_CHECK(name.find("::") == std::string_view::npos
                     ? cls == "root" && shown == xml_text(name)
                     : cls + "::" + shown == xml_text(name));
      break;
    case harness::TestKind::DocExample:
      break;  // trimmed parts: only the document's form is checked
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto all = fuzz::fields(fuzz::as_text(data, size));
  const std::string_view name = fuzz::field(all, 0), output = fuzz::field(all, 1),
                         note = fuzz::field(all, 2);
  harness::TestCase test;
  test.name = name;
  test.kind = static_cast<harness::TestKind>(name.size() % 4);

  fuzz::StringSink out;
  harness::WriterConfig config;
  config.show_output = true;
  auto writer = harness::make_junit_writer(out, config);
  writer->run_start(2, std::nullopt);
  const harness::RunState state;
  writer->case_result(test, {harness::OutcomeKind::FailedWithNote, std::string(note), {}},
                      std::chrono::milliseconds(3), output, state);
  writer->case_result(test, {harness::OutcomeKind::Passed, std::nullopt, {}}, std::nullopt, output,
                      state);
  writer->run_finish(state);

  const std::string& text = out.text();
  FUZZ_CHECK(text.find('\n') == text.size() - 1 && text.find('\r') == std::string::npos);
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "junit.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  FUZZ_CHECK(doc != nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  const auto suites = elements(root, "testsuite");
  FUZZ_CHECK(suites.size() == 1);
  const auto cases = elements(suites[0], "testcase");
  FUZZ_CHECK(cases.size() == 2);
  for (xmlNode* c : cases) {
    check_names(c, test.kind, name);
    const auto outputs = elements(c, "system-out");
    FUZZ_CHECK(outputs.size() == (output.empty() ? 0u : 1u));
    FUZZ_CHECK(output.empty() || content(outputs[0]) == xml_text(output));
  }
  const auto failures = elements(cases[0], "failure");
  FUZZ_CHECK(failures.size() == 1 && property(failures[0], "message") == xml_text(note));
  xmlFreeDoc(doc);
  return 0;
}
