// The JSON report's escaping: arbitrary bytes as a case's name, ignore
// message and source file, as its captured output and as a failure note.
//
// Input: NUL-separated fields: name, output, note, ignore message, source.
//
// Properties: every event is one line that parses as JSON, and each string
// in it is the lossy UTF-8 decoding of the bytes it came from.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_input.hpp"
#include "string_sink.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto all = fuzz::fields(fuzz::as_text(data, size));
  const std::string_view name = fuzz::field(all, 0), output = fuzz::field(all, 1),
                         note = fuzz::field(all, 2);
  harness::TestCase test;
  test.name = name;
  test.ignore_message = fuzz::field(all, 3);
  test.source_file = fuzz::field(all, 4);
  test.kind = harness::TestKind::Integration;

  fuzz::StringSink out;
  auto writer = harness::make_json_writer(out, harness::WriterConfig{});
  writer->case_discovered(test, false);
  writer->case_started(test);
  writer->long_running(test);
  harness::Outcome outcome{harness::OutcomeKind::FailedWithNote, std::string(note), {}};
  writer->case_result(test, outcome, std::chrono::milliseconds(1), output, harness::RunState{});

  const std::string& text = out.text();
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  std::vector<nlohmann::json> events;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    try {
      events.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    } catch (const nlohmann::json::exception&) {
      FUZZ_CHECK(!"an event line is not JSON");
    }
    start = end + 1;
  }
  FUZZ_CHECK(events.size() == 4);
  for (const auto& e : events) {
    FUZZ_CHECK(e.at("name") == text::decode_lossy(name));
  }
  FUZZ_CHECK(events[0].at("ignore_message") == text::decode_lossy(*test.ignore_message));
  FUZZ_CHECK(events[0].at("source_path") == text::decode_lossy(test.source_file));
  FUZZ_CHECK(events[3].at("message") == text::decode_lossy(note));
  FUZZ_CHECK(output.empty() ? !events[3].contains("stdout")
                            : events[3].at("stdout") == text::decode_lossy(output));
  return 0;
}
