#include "tolva/models/finding_list.hpp"

#include <array>
#include <utility>

#include "tolva/models/tensor_shape_text.hpp"
#include "tolva/platform/memory_advice.hpp"

namespace tolva {

FindingList::FindingList(std::initializer_list<Finding> findings) {
  for (const Finding& finding : findings) push_back(finding);
}

Finding& FindingList::push_back(Finding finding) {
  order_.push_back(static_cast<std::uint64_t>(owned_.size()) << 1);
  return owned_.emplace_back(std::move(finding));
}

std::uint32_t FindingList::add_file_name(std::string_view file) {
  files_.emplace_back(file);
  return static_cast<std::uint32_t>(files_.size() - 1);
}

void FindingList::reserve_unexpected_tensors(std::size_t count, std::size_t name_bytes) {
  // Tens of megabytes for a million: in huge pages where the system gives them.
  const auto reserve = [](auto& table, std::size_t more) {
    if (table.capacity() - table.size() >= more) return;
    const bool was_empty = table.empty();
    table.reserve(table.size() + more);
    if (was_empty) advise_huge_pages(table.data(), table.capacity() * sizeof(*table.data()));
  };
  reserve(unexpected_, count);
  reserve(order_, count);
  reserve(names_, name_bytes);
}

void FindingList::push_unexpected_tensor(std::uint32_t file, std::string_view name, ElementType type,
                                         std::span<const std::uint64_t> found,
                                         std::optional<std::span<const std::uint64_t>> buffer) {
  UnexpectedTensor& record = unexpected_.emplace_back();
  record.name_at = names_.size();
  record.name_size = static_cast<std::uint32_t>(name.size());
  record.sizes_at = sizes_.size();
  record.file = file;
  record.rank = static_cast<std::uint32_t>(found.size());
  record.buffer = buffer.has_value();
  record.type = type;
  names_ += name;
  sizes_.insert(sizes_.end(), found.begin(), found.end());
  if (buffer) {
    sizes_.push_back(buffer->size());
    sizes_.insert(sizes_.end(), buffer->begin(), buffer->end());
  }
  order_.push_back((static_cast<std::uint64_t>(unexpected_.size() - 1) << 1) | kUnexpected);
}

Severity FindingList::severity_of(std::uint64_t slot) const {
  if ((slot & kUnexpected) != 0) return finding_code_info(FindingCode::unexpected_tensor).severity;
  return owned_[slot >> 1].severity;
}

std::uint64_t FindingList::count(Severity severity) const {
  // The unexpected tensors are all of one severity: only the owned findings are looked at.
  std::uint64_t count = 0;
  for (const Finding& finding : owned_) count += finding.severity == severity ? 1 : 0;
  if (finding_code_info(FindingCode::unexpected_tensor).severity == severity) count += unexpected_.size();
  return count;
}

void FindingList::make_unexpected(const UnexpectedTensor& record, Finding& made) const {
  const std::string_view name(names_.data() + record.name_at, record.name_size);
  const std::span<const std::uint64_t> found(sizes_.data() + record.sizes_at, record.rank);
  made.code = FindingCode::unexpected_tensor;
  made.severity = finding_code_info(made.code).severity;
  made.tensors_unread = false;
  made.key.reset();
  // Assigned, not constructed: the strings keep their room from one record to the next.
  std::string& message = made.message;
  message.assign(name);
  message += ' ';
  append_shape_text(message, found);
  if (record.buffer) {
    const std::uint64_t* buffer_at = sizes_.data() + record.sizes_at + record.rank;
    const std::span<const std::uint64_t> buffer(buffer_at + 1, static_cast<std::size_t>(*buffer_at));
    message += " of ";
    message += element_type_name(record.type);
    message += " is not the known buffer ";
    append_shape_text(message, buffer);
    message += " of integers";
    if (!made.expected) made.expected.emplace();
    made.expected->assign(buffer.begin(), buffer.end());
  } else {
    message += " is not a tensor of this architecture";
    made.expected.reset();
  }
  if (!made.tensor) made.tensor.emplace();
  made.tensor->assign(name);
  if (!made.file) made.file.emplace();
  made.file->assign(files_[record.file]);
  if (!made.found) made.found.emplace();
  made.found->assign(found.begin(), found.end());
}

const Finding& FindingList::resolve(std::uint64_t slot, Finding& made) const {
  if ((slot & kUnexpected) == 0) return owned_[slot >> 1];
  make_unexpected(unexpected_[slot >> 1], made);
  return made;
}

Finding FindingList::operator[](std::size_t position) const {
  Finding made;
  const Finding& finding = resolve(order_[position], made);
  return &finding == &made ? made : finding;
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
  for (std::size_t i = 1; i < order_.size() && sorted; ++i) sorted = severity_of(order_[i - 1]) <= severity_of(order_[i]);
  if (sorted) return;
  std::array<std::size_t, 3> next{};
  for (const std::uint64_t slot : order_) ++next[static_cast<std::size_t>(severity_of(slot))];
  std::size_t start = 0;
  for (std::size_t& count : next) start += std::exchange(count, start);
  std::vector<std::uint64_t> sorted_order(order_.size());
  for (const std::uint64_t slot : order_) sorted_order[next[static_cast<std::size_t>(severity_of(slot))]++] = slot;
  order_ = std::move(sorted_order);
}

void FindingList::clear() {
  owned_.clear();
  unexpected_.clear();
  names_.clear();
  sizes_.clear();
  files_.clear();
  order_.clear();
}

}  // namespace tolva
