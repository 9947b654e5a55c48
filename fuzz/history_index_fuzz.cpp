// pelm's history index reader (the latest message per sender).
//
// Properties: any bytes read as an index or as damaged, never a crash; an
// index that reads is the canonical text of itself (so a damaged file never
// passes for a different index); an index written from arbitrary senders
// and names (those it can hold) reads back equal.

#include "fuzz_input.hpp"
#include "history_index.hpp"
#include "perch_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const auto index = pelm::parse_history_index(text)) {
    FUZZ_CHECK(pelm::history_index_text(*index) == text);
  }

  // Fields taken two by two as (sender, name); each later name of a sender
  // counts only when newer.
  const auto all = fuzz::fields(text);
  pelm::HistoryIndex made;
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    if (pelm::is_valid_id(all[i]) && pelm::indexable_message_name(all[i + 1])) {
      const auto before = made.find(all[i]);
      const bool newer = before == made.end() || before->second < all[i + 1];
      FUZZ_CHECK(pelm::note_message(made, all[i], all[i + 1]) == newer);
    }
  }
  const auto back = pelm::parse_history_index(pelm::history_index_text(made));
  FUZZ_CHECK(back && *back == made);
  return 0;
}
