/*
 * Holds a long list of checker findings in three forms: full Finding objects, compact records for
 * unexpected tensors, and compact tensor findings. The compact findings keep their names in one
 * shared string or in an added name store, and their shapes in one shared array. order_ keeps the
 * list's order as 64-bit slots: each slot is an index into one table, shifted left by two, with
 * that table's tag in the low two bits. Reading a position resolves its slot, and only then is a
 * Finding built from a compact record into scratch space. Per-severity counts are kept for compact
 * records as they are pushed and removed, while owned findings are counted when asked.
 */
#include "tolva/models/finding_list.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "tolva/models/tensor_shape_text.hpp"
#include "tolva/platform/memory_advice.hpp"

namespace tolva {

using namespace std::string_view_literals;  // appended without measuring them each time

FindingList::FindingList(std::initializer_list<Finding> findings) {
  for (const Finding& finding : findings) push_back(finding);
}

Finding& FindingList::push_back(Finding finding) {
  // The slot is made before the move, so its index is the new element's position: with 3 owned
  // findings it is (3 << 2) | kOwned.
  order_.push_back((static_cast<std::uint64_t>(owned_.size()) << 2) | kOwned);
  return owned_.emplace_back(std::move(finding));
}

std::uint32_t FindingList::add_file_name(std::string_view file) {
  files_.emplace_back(file);
  return static_cast<std::uint32_t>(files_.size() - 1);
}

namespace {

// Room for `more` elements, one growth for them all; tens of megabytes for a
// million findings, in huge pages where the system gives them.
template <class Table>
void reserve_more(Table& table, std::size_t more) {
  // Growth is at least doubling. With capacity 100, size 90 and 20 more, the table is reserved to
  // max(110, 200) = 200, so many small reserves still cost amortized constant time.
  if (table.capacity() - table.size() >= more) return;
  const bool was_empty = table.empty();
  table.reserve(std::max(table.size() + more, 2 * table.capacity()));
  // Only a table's first buffer gets the advice; a later reallocation is not advised again.
  if (was_empty) advise_huge_pages(table.data(), table.capacity() * sizeof(*table.data()));
}

}  // namespace

void FindingList::reserve_unexpected_tensors(std::size_t count, std::size_t name_bytes) {
  reserve_more(unexpected_, count);
  reserve_more(order_, count);
  reserve_more(names_, name_bytes);
}

void FindingList::reserve_tensor_findings(std::size_t count, std::size_t name_bytes) {
  reserve_more(tensor_, count);
  reserve_more(order_, count);
  reserve_more(names_, name_bytes);
}

void FindingList::push_unexpected_tensor(std::uint32_t file, std::string_view name, ElementType type,
                                         std::span<const std::uint64_t> found,
                                         std::optional<std::span<const std::uint64_t>> buffer) {
  UnexpectedTensor& record = unexpected_.emplace_back();
  record.name_at = add_name(name);
  record.name_size = static_cast<std::uint32_t>(name.size());
  // The dimensions go into sizes_ as [found dims][buffer rank][buffer dims], the last two only
  // when a buffer is given; make_unexpected reads them back in that layout from sizes_at and rank.
  record.sizes_at = sizes_.size();
  record.file = file;
  record.rank = static_cast<std::uint32_t>(found.size());
  record.buffer = buffer.has_value();
  record.type = type;
  sizes_.insert(sizes_.end(), found.begin(), found.end());
  if (buffer) {
    sizes_.push_back(buffer->size());
    sizes_.insert(sizes_.end(), buffer->begin(), buffer->end());
  }
  order_.push_back((static_cast<std::uint64_t>(unexpected_.size() - 1) << 2) | kUnexpected);
  ++compact_counts_[static_cast<std::size_t>(finding_code_info(FindingCode::unexpected_tensor).severity)];
}

// Returns the offset of `name` in names_, sharing only the most recent name. With names_ "ab"
// added at offset 0, adding "ab" again returns 0 and appends nothing. Adding "cd" then returns 2
// and makes names_ "abcd", after which "ab" would be appended anew at 4.
std::uint64_t FindingList::add_name(std::string_view name) {
  // A tensor's findings come one after another: its name is kept once.
  if (last_name_at_ + name.size() == names_.size() &&
      std::string_view(names_).substr(static_cast<std::size_t>(last_name_at_)) == name && !names_.empty()) {
    return last_name_at_;
  }
  last_name_at_ = names_.size();
  names_ += name;
  return last_name_at_;
}

void FindingList::push_tensor_finding(FindingCode code, Severity severity, std::uint32_t file, std::string_view tensor,
                                      const std::array<std::uint64_t, 3>& numbers, TensorMessage message) {
  // A name given as text is copied into names_ and tagged kNamesHere, so make_tensor_finding reads
  // it from names_ rather than from a name store.
  push_tensor_finding(code, severity, file, kNamesHere, add_name(tensor), static_cast<std::uint32_t>(tensor.size()),
                      numbers, message);
}

// The returned index goes with an offset and length into the other push_tensor_finding; the shared
// pointer keeps those bytes alive while the list holds it.
std::uint32_t FindingList::add_name_store(std::shared_ptr<const char[]> names) {
  name_stores_.push_back(std::move(names));
  return static_cast<std::uint32_t>(name_stores_.size() - 1);
}

void FindingList::push_tensor_finding(FindingCode code, Severity severity, std::uint32_t file, std::uint32_t store,
                                      std::uint64_t name_at, std::uint32_t name_size,
                                      const std::array<std::uint64_t, 3>& numbers, TensorMessage message) {
  tensor_.push_back(TensorFinding{.name_at = name_at,
                                  .name_size = name_size,
                                  .file = file,
                                  .numbers = numbers,
                                  .message = message,
                                  .code = code,
                                  .severity = severity,
                                  .store = store});
  order_.push_back((static_cast<std::uint64_t>(tensor_.size() - 1) << 2) | kTensor);
  ++compact_counts_[static_cast<std::size_t>(severity)];
}

// Any tag other than kUnexpected or kTensor is read as an owned finding, with its index in the
// bits above the tag.
Severity FindingList::severity_of(std::uint64_t slot) const {
  switch (slot & kSourceBits) {
    case kUnexpected: return finding_code_info(FindingCode::unexpected_tensor).severity;
    case kTensor: return tensor_[slot >> 2].severity;
    default: return owned_[slot >> 2].severity;
  }
}

std::uint64_t FindingList::count(Severity severity) const {
  // The owned findings are counted each time: their severity may change after they are added.
  std::uint64_t count = compact_counts_[static_cast<std::size_t>(severity)];
  for (const Finding& finding : owned_) count += finding.severity == severity ? 1 : 0;
  return count;
}

void FindingList::make_unexpected(const UnexpectedTensor& record, Finding& made) const {
  const std::string_view name(names_.data() + record.name_at, record.name_size);
  const std::span<const std::uint64_t> found(sizes_.data() + record.sizes_at, record.rank);
  made.code = FindingCode::unexpected_tensor;
  made.severity = finding_code_info(made.code).severity;
  made.tensors_unread = false;
  made.key.reset();
  made.expected_value.reset();
  made.found_value.reset();
  // Assigned, not constructed: the strings keep their room from one record to the next.
  std::string& message = made.message;
  message.assign(name);
  message += ' ';
  append_shape_text(message, found);
  if (record.buffer) {
    // The word just before the buffer's dims holds their count, as push_unexpected_tensor wrote
    // it.
    const std::uint64_t* buffer_at = sizes_.data() + record.sizes_at + record.rank;
    const std::span<const std::uint64_t> buffer(buffer_at + 1, static_cast<std::size_t>(*buffer_at));
    message += " of "sv;
    message += element_type_name(record.type);
    message += " is not the known buffer "sv;
    append_shape_text(message, buffer);
    message += " of integers"sv;
    // An engaged optional is reassigned in place, so a scratch Finding reused across records keeps
    // its allocation.
    if (!made.expected) made.expected.emplace();
    made.expected->assign(buffer.begin(), buffer.end());
  } else {
    message += " is not a tensor of this architecture"sv;
    made.expected.reset();
  }
  if (!made.tensor) made.tensor.emplace();
  made.tensor->assign(name);
  if (!made.file) made.file.emplace();
  made.file->assign(files_[record.file]);
  if (!made.found) made.found.emplace();
  made.found->assign(found.begin(), found.end());
}

void FindingList::make_tensor_finding(const TensorFinding& record, Finding& made) const {
  const char* const names = record.store == kNamesHere ? names_.data() : name_stores_[record.store].get();
  const std::string_view name(names + record.name_at, record.name_size);
  made.code = record.code;
  made.severity = record.severity;
  made.tensors_unread = false;
  made.key.reset();
  made.expected.reset();
  made.found.reset();
  made.expected_value.reset();
  made.found_value.reset();
  made.message.clear();
  record.message(made.message, name, record.numbers);
  if (!made.tensor) made.tensor.emplace();
  made.tensor->assign(name);
  if (!made.file) made.file.emplace();
  made.file->assign(files_[record.file]);
}

// Owned findings come back by reference into owned_, and compact ones are built into `made`. The
// result therefore holds only while both the list and `made` are unchanged.
const Finding& FindingList::resolve(std::uint64_t slot, Finding& made) const {
  switch (slot & kSourceBits) {
    case kUnexpected: make_unexpected(unexpected_[slot >> 2], made); return made;
    case kTensor: make_tensor_finding(tensor_[slot >> 2], made); return made;
    default: return owned_[slot >> 2];
  }
}

Finding FindingList::operator[](std::size_t position) const {
  Finding made;
  const Finding& finding = resolve(order_[position], made);
  // The address comparison tells which of the two was returned; either way the caller gets its own
  // copy.
  return &finding == &made ? made : finding;
}

// Calls `remove` once per slot, in order, with the old slot value. Kept owned findings move to a
// new table with fresh indexes, while kept compact slots pass through unchanged; relative order is
// kept. Returns the number of slots dropped.
std::size_t FindingList::erase_slots_if(const std::function<bool(std::uint64_t)>& remove) {
  std::vector<Finding> kept;
  std::vector<std::uint64_t> order;
  order.reserve(order_.size());
  for (const std::uint64_t slot : order_) {
    const bool removed = remove(slot);
    if ((slot & kSourceBits) == kOwned) {
      if (!removed) {
        order.push_back((static_cast<std::uint64_t>(kept.size()) << 2) | kOwned);
        kept.push_back(std::move(owned_[slot >> 2]));
      }
    } else if (removed) {
      // The record stays in its table, unreferenced.
      --compact_counts_[static_cast<std::size_t>(severity_of(slot))];
    } else {
      order.push_back(slot);
    }
  }
  const std::size_t removed = order_.size() - order.size();
  owned_ = std::move(kept);
  order_ = std::move(order);
  return removed;
}

// The new findings are appended to owned_, but their slots go before all existing ones: with order
// [a, b] and findings [x, y], the order becomes [x, y, a, b].
void FindingList::insert_front(std::vector<Finding> findings) {
  std::vector<std::uint64_t> order;
  order.reserve(findings.size() + order_.size());
  for (Finding& finding : findings) {
    order.push_back((static_cast<std::uint64_t>(owned_.size()) << 2) | kOwned);
    owned_.push_back(std::move(finding));
  }
  order.insert(order.end(), order_.begin(), order_.end());
  order_ = std::move(order);
}

Finding FindingList::at(std::size_t position) const {
  // A position past the end throws instead of indexing order_.
  if (position >= size()) throw std::out_of_range("FindingList::at");
  return (*this)[position];
}

std::vector<Finding> FindingList::to_vector() const {
  std::vector<Finding> findings;
  findings.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) findings.push_back((*this)[i]);
  return findings;
}

void FindingList::sort_by_severity() {
  // A counting sort of the slots (8 bytes each), stable within each severity.
  bool sorted = true;
  // A list already in ascending severity value returns here without allocating.
  for (std::size_t i = 1; i < order_.size() && sorted; ++i) sorted = severity_of(order_[i - 1]) <= severity_of(order_[i]);
  if (sorted) return;
  std::array<std::size_t, 3> next{};
  for (const std::uint64_t slot : order_) ++next[static_cast<std::size_t>(severity_of(slot))];
  std::size_t start = 0;
  // Turns counts into start positions: counts [2, 0, 3] become [0, 2, 2], and `start` ends at 5.
  for (std::size_t& count : next) start += std::exchange(count, start);
  std::vector<std::uint64_t> sorted_order;
  sorted_order.reserve(order_.size());
  // Advised while the reserved buffer is still untouched, before resize writes to it.
  advise_huge_pages(sorted_order.data(), order_.size() * sizeof(std::uint64_t));
  sorted_order.resize(order_.size());
  // Slots are placed in scan order, which keeps each severity's slots in their earlier order.
  for (const std::uint64_t slot : order_) sorted_order[next[static_cast<std::size_t>(severity_of(slot))]++] = slot;
  order_ = std::move(sorted_order);
}

void FindingList::clear() {
  owned_.clear();
  unexpected_.clear();
  tensor_.clear();
  // Reset together with names_, so add_name cannot match an offset into the old names.
  last_name_at_ = 0;
  compact_counts_ = {};
  names_.clear();
  sizes_.clear();
  files_.clear();
  name_stores_.clear();
  order_.clear();
}

}  // namespace tolva
