#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/finding.hpp"
#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-values/position_iterator.hpp"

namespace tolva {

// The findings of a report, in report order. Most are held as Finding
// objects. An unexpected tensor, of which a header can list millions, is a
// record of a few dozen bytes (its name among the others in one buffer) and
// becomes a Finding only when it is visited: a Finding with its strings takes
// hundreds of bytes, more than the header entry it is about.
class FindingList {
 public:
  FindingList() = default;
  FindingList(std::initializer_list<Finding> findings);

  // Appends a finding. The reference is valid until the list changes.
  Finding& push_back(Finding finding);

  // The number that names `file` in the unexpected tensors' records.
  std::uint32_t add_file_name(std::string_view file);
  // Room for `count` more unexpected tensors whose names take `name_bytes`.
  void reserve_unexpected_tensors(std::size_t count, std::size_t name_bytes);
  // Appends the unexpected-tensor finding of `name`, of shape `found` and
  // element type `type`, in the file numbered `file`. With `buffer`, the
  // tensor is named as a known buffer (of that shape, of integers) but is not it.
  void push_unexpected_tensor(std::uint32_t file, std::string_view name, ElementType type,
                              std::span<const std::uint64_t> found,
                              std::optional<std::span<const std::uint64_t>> buffer = std::nullopt);

  // Writes the message of a tensor finding from the tensor's name and the numbers the check kept.
  using TensorMessage = void (*)(std::string& out, std::string_view tensor, const std::array<std::uint64_t, 3>& numbers);
  // Appends a finding about the tensor `tensor` of the file numbered `file`
  // that a check makes once per tensor (the value findings): up to three
  // numbers are kept, and `message` writes its message from them when it is
  // visited. It names the tensor and the file and nothing else.
  void push_tensor_finding(FindingCode code, Severity severity, std::uint32_t file, std::string_view tensor,
                           const std::array<std::uint64_t, 3>& numbers, TensorMessage message);
  // Room for `count` more tensor findings whose names take at most `name_bytes`.
  void reserve_tensor_findings(std::size_t count, std::size_t name_bytes);

  // Names of tensors that tensor findings may view instead of copying them
  // (a million names take tens of megabytes): the list, and each copy of
  // it, keeps the store. The number that names it.
  std::uint32_t add_name_store(std::shared_ptr<const char[]> names);
  // The same as push_tensor_finding, of the tensor named by the `name_size`
  // bytes at `name_at` of the store numbered `store`.
  void push_tensor_finding(FindingCode code, Severity severity, std::uint32_t file, std::uint32_t store,
                           std::uint64_t name_at, std::uint32_t name_size,
                           const std::array<std::uint64_t, 3>& numbers, TensorMessage message);

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  std::uint64_t count(Severity severity) const;

  // The finding at `position`, made whole.
  Finding operator[](std::size_t position) const;
  // The same, after a check of the position (std::out_of_range).
  Finding at(std::size_t position) const;
  Finding front() const { return (*this)[0]; }
  Finding back() const { return (*this)[size() - 1]; }
  std::vector<Finding> to_vector() const;

  // Calls visit(const Finding&) for each finding in order. A record is made
  // into one Finding that is reused from one call to the next (its strings
  // keep their room), so a walk over millions allocates nothing per finding;
  // what must outlive the call is to be copied.
  template <class Visit>
  void for_each(Visit&& visit) const {
    Finding made;
    for (const std::uint64_t slot : order_) visit(resolve(slot, made));
  }
  // The same for the findings of one severity.
  template <class Visit>
  void for_each_of(Severity severity, Visit&& visit) const {
    Finding made;
    for (const std::uint64_t slot : order_) {
      if (severity_of(slot) == severity) visit(resolve(slot, made));
    }
  }

  // Whether test(const Finding&) holds for a finding held whole. The
  // per-tensor records (unexpected tensors, value findings) are not asked:
  // for a test that none of them can pass, without making a million findings.
  template <class Test>
  bool any_besides_tensor_records(Test&& test) const {
    return std::any_of(owned_.begin(), owned_.end(), [&](const Finding& finding) { return test(finding); });
  }

  // Removes the findings that remove(const Finding&) takes (a record is made
  // into a Finding to be asked); the others keep their order. The number removed.
  template <class Remove>
  std::size_t erase_if(Remove&& remove) {
    Finding made;
    return erase_slots_if([&](std::uint64_t slot) { return remove(resolve(slot, made)); });
  }
  // Puts `findings` before all the others, in their order.
  void insert_front(std::vector<Finding> findings);

  // Errors first, then warnings, then notes, each severity's in the order they came.
  void sort_by_severity();
  void clear();

  // Hands out whole findings by value, for range-for and the algorithms.
  using const_iterator = PositionIterator<FindingList, Finding>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  struct UnexpectedTensor {
    std::uint64_t name_at = 0;   // in names_
    // In sizes_: the shape found, then for a buffer its rank and shape.
    std::uint64_t sizes_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t file = 0;  // in files_
    std::uint32_t rank = 0;
    bool buffer = false;
    ElementType type = ElementType::F32;
  };

  struct TensorFinding {
    std::uint64_t name_at = 0;  // in names_, or in its store
    std::uint32_t name_size = 0;
    std::uint32_t file = 0;  // in files_
    std::array<std::uint64_t, 3> numbers{};
    TensorMessage message = nullptr;
    FindingCode code = FindingCode::io;
    Severity severity = Severity::error;
    std::uint32_t store = kNamesHere;  // in name_stores_, or kNamesHere
  };
  static constexpr std::uint32_t kNamesHere = ~std::uint32_t{0};

  // A slot is a source (its low two bits: owned_, unexpected_ or tensor_)
  // and a number in it (the rest).
  static constexpr std::uint64_t kOwned = 0;
  static constexpr std::uint64_t kUnexpected = 1;
  static constexpr std::uint64_t kTensor = 2;
  static constexpr std::uint64_t kSourceBits = 3;

  Severity severity_of(std::uint64_t slot) const;
  const Finding& resolve(std::uint64_t slot, Finding& made) const;
  void make_unexpected(const UnexpectedTensor& record, Finding& made) const;
  void make_tensor_finding(const TensorFinding& record, Finding& made) const;
  // Removes the slots `remove(slot)` takes; renumbers the owned findings kept.
  std::size_t erase_slots_if(const std::function<bool(std::uint64_t)>& remove);
  // Where `name` is in names_: the last name's place when it is the same.
  std::uint64_t add_name(std::string_view name);

  std::vector<Finding> owned_;
  std::vector<UnexpectedTensor> unexpected_;
  std::vector<TensorFinding> tensor_;
  std::uint64_t last_name_at_ = 0;
  std::array<std::uint64_t, 3> compact_counts_{};  // per severity, of the records
  std::string names_;
  std::vector<std::uint64_t> sizes_;
  std::vector<std::string> files_;
  std::vector<std::shared_ptr<const char[]>> name_stores_;
  std::vector<std::uint64_t> order_;
};

}  // namespace tolva
