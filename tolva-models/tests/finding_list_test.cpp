/*
 * Tests FindingList, which holds findings in two forms. Findings are either pushed whole through
 * push_back or insert_front, or kept as compact records through push_unexpected_tensor and
 * push_tensor_finding, which are rebuilt into a Finding when the list is read. Each test builds a
 * list and reads it back through for_each, for_each_of, iteration, indexing or to_vector. It then
 * compares every finding field by field through describe against a Finding made by hand, the way a
 * check makes it. Severity counts, stable sorting across both forms, erasing, inserting in front,
 * and name stores shared with copies are checked the same way.
 */
#include "tolva/models/finding_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolva {
namespace {

using Sizes = std::vector<std::uint64_t>;

// Every field of a finding, so that two findings compare whole.
std::string describe(const Finding& f) {
  // A set text is quoted and an absent one reads none, so a field that is set but empty still
  // differs from one that is not set.
  const auto text = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  // Each size is written with a trailing comma inside parentheses: {1, 196} gives "(1,196,)" and
  // an empty but present shape gives "()", which differs from none.
  const auto sizes = [](const std::optional<Sizes>& v) {
    if (!v) return std::string("none");
    std::string out = "(";
    for (const std::uint64_t size : *v) out += std::to_string(size) + ",";
    return out + ")";
  };
  // Expected and found values are compared only by whether they are set, not by content, and
  // tensors_unread only as a flag word.
  return std::string(severity_name(f.severity)) + " " + std::string(f.code_name()) + " \"" + f.message +
         "\" tensor=" + text(f.tensor) + " file=" + text(f.file) + " key=" + text(f.key) +
         " expected=" + sizes(f.expected) + " found=" + sizes(f.found) +
         (f.expected_value ? " expected value" : "") + (f.found_value ? " found value" : "") +
         (f.tensors_unread ? " unread" : "");
}

// One unexpected tensor as a check sees it, together with the exact message the check wrote for
// it.
struct UnexpectedCase {
  std::string name;
  Sizes found;
  ElementType type;
  // Set only for a name that is a known buffer. It becomes the finding's expected shape and goes
  // with the "is not the known buffer" messages.
  std::optional<Sizes> buffer;
  std::string message;
};

// The messages a check wrote when each unexpected tensor was a Finding of its own.
const UnexpectedCase kCases[] = {
    {"text_model.extra.7", {}, ElementType::F32, std::nullopt, "text_model.extra.7 [] is not a tensor of this architecture"},
    {"vision_model.embeddings.position_ids", {1, 196}, ElementType::F32, Sizes{1, 196},
     "vision_model.embeddings.position_ids [1, 196] of F32 is not the known buffer [1, 196] of integers"},
    {"text_model.embeddings.position_ids", {64}, ElementType::I64, Sizes{1, 64},
     "text_model.embeddings.position_ids [64] of I64 is not the known buffer [1, 64] of integers"},
    // Names are kept as their bytes: escaping is the renderer's.
    {"bad\x1b[31m\nname", {2, 3, 4, 5}, ElementType::BF16, std::nullopt,
     "bad\x1b[31m\nname [2, 3, 4, 5] is not a tensor of this architecture"},
    {"\xff\xfe\xc2\x9b", {0}, ElementType::U8, std::nullopt, "\xff\xfe\xc2\x9b [0] is not a tensor of this architecture"},
    {"", {18446744073709551615u}, ElementType::F64, std::nullopt,
     " [18446744073709551615] is not a tensor of this architecture"},
};

// Builds the reference that each compact record must rebuild to. c.type goes into no field and
// shows only inside the buffer messages. Severity is left as Finding::of sets it, which the tests
// below expect to count as a warning.
Finding expected_finding(const UnexpectedCase& c, const std::string& file) {
  Finding finding = Finding::of(FindingCode::unexpected_tensor, c.message);
  finding.tensor = c.name;
  finding.file = file;
  finding.expected = c.buffer;
  finding.found = c.found;
  return finding;
}

// Turns the optional buffer vector into an optional span, nullopt when the name is no known
// buffer.
void push(FindingList& list, std::uint32_t file, const UnexpectedCase& c) {
  list.push_unexpected_tensor(file, c.name, c.type, c.found,
                              c.buffer ? std::optional<std::span<const std::uint64_t>>(*c.buffer) : std::nullopt);
}

// Each case gets a fresh list, so one record is rebuilt alone. It must match the hand-made finding
// in every described field and count as exactly one warning and no error.
TEST(FindingList, AnUnexpectedTensorIsMadeIntoTheFindingACheckMadeOfIt) {
  for (const UnexpectedCase& c : kCases) {
    FindingList list;
    push(list, list.add_file_name("model.safetensors"), c);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(describe(list[0]), describe(expected_finding(c, "model.safetensors"))) << c.message;
    EXPECT_EQ(list.count(Severity::warning), 1u);
    EXPECT_EQ(list.count(Severity::error), 0u);
  }
}

// The walk reuses one Finding: nothing of one record (a buffer's shape, a
// longer name) may stay behind in the next.
TEST(FindingList, AWalkMakesEachRecordWholeWhateverCameBefore) {
  FindingList list;
  // Two files, so the rebuilt file name must follow each record's own index and not the previous
  // record's.
  const std::uint32_t first = list.add_file_name("model-00001-of-00002.safetensors");
  const std::uint32_t second = list.add_file_name("b");
  std::vector<std::string> expected;
  // Two rounds put the empty last name before the first case again. Within a round, a case with a
  // buffer is followed by one without. A field left over from the previous record would therefore
  // change the description.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      // Even cases go to the first file and odd ones to the second: with six cases, indices 0, 2
      // and 4 are in the first.
      const std::uint32_t file = i % 2 == 0 ? first : second;
      push(list, file, kCases[i]);
      expected.push_back(describe(expected_finding(kCases[i], file == first ? "model-00001-of-00002.safetensors" : "b")));
    }
  }
  std::vector<std::string> walked;
  list.for_each([&](const Finding& finding) { walked.push_back(describe(finding)); });
  EXPECT_EQ(walked, expected);
  walked.clear();
  // Every record here is a warning, so filtering by warning must give the whole walk in the same
  // order.
  list.for_each_of(Severity::warning, [&](const Finding& finding) { walked.push_back(describe(finding)); });
  EXPECT_EQ(walked, expected);
  // Nothing was pushed at error severity, so this callback must never run.
  list.for_each_of(Severity::error, [&](const Finding&) { ADD_FAILURE() << "no errors"; });
}

// A finding held whole, with code io, a chosen severity and tensors_unread set. No
// unexpected-tensor record has that flag. The message carries the identity used to check order.
Finding owned(Severity severity, std::string message) {
  Finding finding = Finding::of(FindingCode::io, std::move(message));
  finding.severity = severity;
  finding.file = "config.json";
  finding.tensors_unread = true;
  return finding;
}

// Sorted, then findings appended and sorted again, as a check and then its
// value scan do: the result is a stable sort of the whole, whatever the
// severities of the first part and of the appended one.
TEST(FindingList, SortingAgainAfterAppendingIsAStableSortOfTheWhole) {
  // A fixed seed makes a failing round repeat. Each round appends up to 11 findings, sorts,
  // appends up to 11 more and sorts again, so empty halves come up too.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    FindingList list;
    std::vector<std::pair<Severity, std::string>> all;
    const auto append = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) {
        // Severities as the values 0 to 2. The reference sort below orders by that value, so the
        // lower value comes first.
        const auto severity = static_cast<Severity>(random() % 3);
        // The message is the position in insertion order, so the fourth finding gets "3" and
        // stability shows in the result.
        all.emplace_back(severity, std::to_string(all.size()));
        list.push_back(owned(severity, all.back().second));
      }
    };
    append(random() % 12);
    list.sort_by_severity();
    append(random() % 12);
    if (round % 2 == 0) append(0);
    list.sort_by_severity();
    // The reference is one stable sort of the whole insertion history by severity value. Two sorts
    // with an append between them must give the same result.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> expected;
    for (const auto& [severity, message] : all) expected.push_back(message);
    std::vector<std::string> sorted;
    list.for_each([&](const Finding& finding) { sorted.push_back(finding.message); });
    ASSERT_EQ(sorted, expected) << "round " << round;
  }
}

// Held findings and compact records are interleaved in one list. Counts must add both forms, so
// the two unexpected tensors plus w1 make three warnings.
TEST(FindingList, SeverityOrderIsStableAcrossHeldAndCompactFindings) {
  FindingList list;
  const std::uint32_t file = list.add_file_name("model.safetensors");
  list.push_back(owned(Severity::error, "e1"));
  push(list, file, kCases[0]);
  list.push_back(owned(Severity::note, "n1"));
  push(list, file, kCases[1]);
  list.push_back(owned(Severity::warning, "w1"));
  list.push_back(owned(Severity::error, "e2"));
  EXPECT_EQ(list.count(Severity::error), 2u);
  EXPECT_EQ(list.count(Severity::warning), 3u);
  EXPECT_EQ(list.count(Severity::note), 1u);

  // Stable order: e1 and e2, then the two records and w1 in push order, then the note.
  list.sort_by_severity();
  const std::vector<std::string> expected = {
      describe(owned(Severity::error, "e1")),
      describe(owned(Severity::error, "e2")),
      describe(expected_finding(kCases[0], "model.safetensors")),
      describe(expected_finding(kCases[1], "model.safetensors")),
      describe(owned(Severity::warning, "w1")),
      describe(owned(Severity::note, "n1")),
  };
  // Every way of reading the list gives the same findings in the same order.
  std::vector<std::string> walked, iterated, indexed, copied;
  list.for_each([&](const Finding& finding) { walked.push_back(describe(finding)); });
  for (const Finding& finding : list) iterated.push_back(describe(finding));
  for (std::size_t i = 0; i < list.size(); ++i) indexed.push_back(describe(list[i]));
  for (const Finding& finding : list.to_vector()) copied.push_back(describe(finding));
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(iterated, expected);
  EXPECT_EQ(indexed, expected);
  EXPECT_EQ(copied, expected);
  // back() is the note n1, a held finding, after the sort.
  EXPECT_EQ(describe(list.back()), expected.back());

  std::vector<std::string> warnings;
  list.for_each_of(Severity::warning, [&](const Finding& finding) { warnings.push_back(describe(finding)); });
  // Positions 2 to 4 of the sorted order are exactly the three warnings, records first.
  EXPECT_EQ(warnings, std::vector<std::string>(expected.begin() + 2, expected.begin() + 5));

  // clear drops both forms, so the counts return to zero as well.
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.count(Severity::warning), 0u);
}

// A severity changed through the reference push_back gives counts and order.
TEST(FindingList, HeldFindingsCanBeChangedAfterTheyAreAdded) {
  FindingList list{owned(Severity::warning, "w"), owned(Severity::note, "n")};
  // push_back returns a reference to the stored finding. Its severity is changed to error after
  // the push, and the test requires count and sort_by_severity to see that change.
  list.push_back(owned(Severity::warning, "z")).severity = Severity::error;
  EXPECT_EQ(list.count(Severity::error), 1u);
  list.sort_by_severity();
  // z is now the only error, so it sorts ahead of w although it was pushed after it.
  EXPECT_EQ(list[0].message, "z");
  EXPECT_EQ(list[1].message, "w");
  EXPECT_EQ(list[2].message, "n");
}

// The diagnosis removes the findings it explains, held or compact, and puts its own first.
TEST(FindingList, EraseAndInsertInFrontKeepTheOrderAndCounts) {
  FindingList list;
  const std::uint32_t file = list.add_file_name("model.safetensors");
  list.push_back(owned(Severity::error, "e1"));
  push(list, file, kCases[0]);
  push(list, file, kCases[3]);
  list.push_back(owned(Severity::note, "n1"));
  list.push_back(owned(Severity::error, "e2"));
  // Removes held e1 and the record of case 0, the record matched through its rebuilt tensor name.
  // The record of case 3 stays.
  const std::size_t removed = list.erase_if([](const Finding& f) {
    return f.message == "e1" || (f.tensor && *f.tensor == kCases[0].name);
  });
  // erase_if returns how many findings it removed: here one held finding and one record.
  EXPECT_EQ(removed, 2u);
  // insert_front puts the given findings before all others in the order given, w0 then e0, without
  // sorting them by severity.
  list.insert_front({owned(Severity::warning, "w0"), owned(Severity::error, "e0")});
  std::vector<std::string> walked;
  list.for_each([&](const Finding& finding) { walked.push_back(describe(finding)); });
  EXPECT_EQ(walked, (std::vector<std::string>{
                        describe(owned(Severity::warning, "w0")),
                        describe(owned(Severity::error, "e0")),
                        describe(expected_finding(kCases[3], "model.safetensors")),
                        describe(owned(Severity::note, "n1")),
                        describe(owned(Severity::error, "e2")),
                    }));
  EXPECT_EQ(list.size(), 5u);
  // Errors are e0 and e2, warnings are w0 and the record of case 3, and the note is n1.
  EXPECT_EQ(list.count(Severity::error), 2u);
  EXPECT_EQ(list.count(Severity::warning), 2u);
  EXPECT_EQ(list.count(Severity::note), 1u);
}

// The check asks whether any finding leaves tensors unread, over a list that
// may hold a million unexpected tensors: only the findings held whole are
// made and asked, which is sound because no record is ever such a finding.
TEST(FindingList, AQuestionBesidesTheRecordsAsksOnlyTheFindingsHeldWhole) {
  FindingList list;
  const std::uint32_t file = list.add_file_name("model.safetensors");
  // All six records come first, then held e1, another record, and held n1.
  for (const UnexpectedCase& c : kCases) push(list, file, c);
  list.push_back(owned(Severity::error, "e1"));
  push(list, file, kCases[1]);
  list.push_back(owned(Severity::note, "n1"));

  std::vector<std::string> asked;
  // The predicate is asked only about held findings, in list order, so asked ends as e1, n1. It
  // answers false every time, so the result is false.
  EXPECT_FALSE(list.any_besides_tensor_records([&](const Finding& f) {
    asked.push_back(f.message);
    return false;
  }));
  EXPECT_EQ(asked, (std::vector<std::string>{"e1", "n1"}));
  // owned sets tensors_unread on both held findings, so the first one asked already answers true.
  EXPECT_TRUE(list.any_besides_tensor_records([](const Finding& f) { return f.tensors_unread; }));
  // Bears out why records may be skipped: no rebuilt unexpected-tensor finding has tensors_unread
  // set.
  list.for_each([](const Finding& f) {
    if (f.code == FindingCode::unexpected_tensor) {
      EXPECT_FALSE(f.tensors_unread) << f.message;
    }
  });
  // An empty list asks nothing and answers false, even for a predicate that always says true.
  EXPECT_FALSE(FindingList{}.any_besides_tensor_records([](const Finding&) { return true; }));
}

// A message writer for push_tensor_finding. It appends the tensor name and the three kept numbers,
// so "t.weight" with {1, 2, 3} gives "t.weight has 1/2/3".
void count_message(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& n) {
  out += tensor;
  out += " has " + std::to_string(n[0]) + "/" + std::to_string(n[1]) + "/" + std::to_string(n[2]);
}

// A tensor finding is its check's message from the numbers kept, the tensor
// and its file, nothing else: not what the record visited before it had.
TEST(FindingList, ATensorFindingIsMadeFromItsNumbersAlone) {
  FindingList list;
  const std::uint32_t file = list.add_file_name("model-00002-of-00002.safetensors");
  push(list, file, kCases[1]);  // a buffer: expected and found set
  // Each tensor finding keeps a code, a severity, a file index, a name and three numbers. Its
  // message is written by count_message only when it is rebuilt.
  list.push_tensor_finding(FindingCode::nan, Severity::error, file, "t.weight", {1, 2, 3}, &count_message);
  list.push_tensor_finding(FindingCode::inf, Severity::error, file, "t.weight", {4, 5, 6}, &count_message);
  list.push_tensor_finding(FindingCode::all_zero, Severity::note, file, "t", {7, 0, 0}, &count_message);
  // An empty name still yields " has 0/0/0" and a tensor field set to the empty string, not to
  // none.
  list.push_tensor_finding(FindingCode::all_zero, Severity::warning, file, "", {0, 0, 0}, &count_message);
  // What each tensor record must rebuild to: no expected or found shapes. The buffer shapes of the
  // record before must not carry over.
  const auto made = [](FindingCode code, Severity severity, std::string tensor, std::string message) {
    Finding finding = Finding::of(code, std::move(message));
    finding.severity = severity;
    finding.tensor = std::move(tensor);
    finding.file = "model-00002-of-00002.safetensors";
    return describe(finding);
  };
  std::vector<std::string> walked;
  list.for_each([&](const Finding& finding) { walked.push_back(describe(finding)); });
  EXPECT_EQ(walked, (std::vector<std::string>{
                        describe(expected_finding(kCases[1], "model-00002-of-00002.safetensors")),
                        made(FindingCode::nan, Severity::error, "t.weight", "t.weight has 1/2/3"),
                        made(FindingCode::inf, Severity::error, "t.weight", "t.weight has 4/5/6"),
                        made(FindingCode::all_zero, Severity::note, "t", "t has 7/0/0"),
                        made(FindingCode::all_zero, Severity::warning, "", " has 0/0/0"),
                    }));
  // The errors are nan and inf. The warnings are the buffer record and the empty-name all_zero.
  // The note is t.
  EXPECT_EQ(list.count(Severity::error), 2u);
  EXPECT_EQ(list.count(Severity::warning), 2u);
  EXPECT_EQ(list.count(Severity::note), 1u);
  // After the stable sort: nan, then inf, then the buffer record ahead of the empty-name warning,
  // with the note last.
  list.sort_by_severity();
  EXPECT_EQ(list[0].message, "t.weight has 1/2/3");
  EXPECT_EQ(list[2].code, FindingCode::unexpected_tensor);
  EXPECT_EQ(list[3].message, " has 0/0/0");
  EXPECT_EQ(list[4].message, "t has 7/0/0");
}

// Tensor findings that view their names in a store keep it alive, in the
// list and in its copies, after whoever made the store let it go.
TEST(FindingList, TensorFindingsInAStoreOfNamesOutliveItsMaker) {
  // Declared outside the block so it outlives both the list and the local pointer to the store.
  FindingList copy;
  {
    FindingList list;
    const std::uint32_t file = list.add_file_name("model.safetensors");
    // A name given as a string, for contrast with the store-backed names below.
    list.push_tensor_finding(FindingCode::nan, Severity::error, file, "copied", {1, 2, 0}, &count_message);
    {
      // The first nine of the sixteen bytes hold "a.weight" and "b" back to back, with nothing
      // between them.
      auto names = std::make_shared<char[]>(16);
      std::memcpy(names.get(), "a.weightb", 9);
      // add_name_store returns the index by which later findings name this store.
      const std::uint32_t store = list.add_name_store(names);
      // Names are given as store, offset and length: offset 0 length 8 is "a.weight", offset 8
      // length 1 is "b", and offset 8 length 0 is the empty name.
      list.push_tensor_finding(FindingCode::all_zero, Severity::warning, file, store, 0, 8, {3, 0, 0},
                               &count_message);
      list.push_tensor_finding(FindingCode::all_zero, Severity::note, file, store, 8, 1, {4, 0, 0}, &count_message);
      list.push_tensor_finding(FindingCode::inf, Severity::error, file, store, 8, 0, {5, 6, 7}, &count_message);
    }
    // The copy must hold the stores as well, since the original is cleared and then destroyed
    // before the copy is read.
    copy = list;
    list.clear();
    EXPECT_TRUE(list.empty());
  }
  // Errors come in push order, the string-named one first, then the warning, then the note.
  copy.sort_by_severity();
  std::vector<std::string> walked;
  copy.for_each([&](const Finding& finding) {
    // An absent tensor or file would print "-". The empty name prints nothing between the bars,
    // which shows it is set but empty.
    walked.push_back(std::string(severity_name(finding.severity)) + " " + finding.message + " | " +
                     finding.tensor.value_or("-") + " | " + finding.file.value_or("-"));
  });
  EXPECT_EQ(walked, (std::vector<std::string>{
                        "error copied has 1/2/0 | copied | model.safetensors",
                        "error  has 5/6/7 |  | model.safetensors",
                        "warning a.weight has 3/0/0 | a.weight | model.safetensors",
                        "note b has 4/0/0 | b | model.safetensors",
                    }));
}

}  // namespace
}  // namespace tolva
