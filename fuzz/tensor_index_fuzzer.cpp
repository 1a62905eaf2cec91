// The weight file's header parse: any bytes as the whole file. Errors render as
// one line, and the checks before the JSON parse are the right ones in the
// right order. An accepted index tiles the data section exactly with its
// tensors, each as long as its shape and element type say, and every lookup
// hands out a view inside the data section. The one-pass reader of common
// headers must agree exactly with the exact reader: both parses, with and
// without kept repetitions, must give the same error or the same index.
//
// A file is slow to grow by mutation, so an input of exactly 8 + N + 8 bytes
// (N the header length it starts with) is also read as a header followed by a
// data section of the length in its last 8 bytes (below 2^32), made of zero
// pages that are mapped but never touched.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fuzz_check.hpp"
#include "index_summary.hpp"
#include "parse_tensor_index.hpp"
#include "reference_utf8.hpp"
#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/text/quoted_text.hpp"

namespace {

using namespace tolva;
using namespace tolva::fuzz;
using Kind = TensorFileError::Kind;

std::uint64_t read_le64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

void check_one_line(const std::string& text) {
  FUZZ_CHECK(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos,
             "rendering is not one line: " + text);
}

// An error at or before the UTF-8 check must be exactly the one the first
// failing check gives; later errors come from the JSON parse or the entries.
void check_error(const TensorFileError& error, std::span<const std::uint8_t> file) {
  const std::string rendered = error.to_string();
  check_one_line(rendered);
  FUZZ_CHECK(error.kind() != Kind::TensorNotFound, "a parse failed with TensorNotFound");
  if (file.size() < 8) {
    FUZZ_CHECK(error.kind() == Kind::HeaderTooSmall, rendered);
    return;
  }
  const std::uint64_t n = read_le64(file.data());
  if (n > TensorIndex::kMaxHeaderLength) {
    FUZZ_CHECK(error.kind() == Kind::HeaderTooLarge, rendered);
    return;
  }
  if (file.size() - 8 < n) {
    FUZZ_CHECK(error.kind() == Kind::InvalidHeaderLength, rendered);
    return;
  }
  const std::string_view text(reinterpret_cast<const char*>(file.data() + 8), n);
  if (const auto utf8 = reference_check(text)) {
    const std::string expected = "InvalidHeader(Utf8Error { valid_up_to: " + std::to_string(utf8->valid_up_to) +
                                 ", error_len: " +
                                 (utf8->error_len ? "Some(" + std::to_string(*utf8->error_len) + ")" : "None") + " })";
    FUZZ_CHECK(rendered == expected, rendered + " where " + expected + " was due");
    return;
  }
  switch (error.kind()) {
    case Kind::InvalidHeaderDeserialization:
      FUZZ_CHECK(rendered.starts_with("InvalidHeaderDeserialization(Error(\"") && rendered.ends_with("))"), rendered);
      break;
    case Kind::InvalidOffset:
      FUZZ_CHECK(rendered.starts_with("InvalidOffset(\"") && rendered.ends_with("\")"), rendered);
      break;
    case Kind::ValidationOverflow:
    case Kind::MisalignedSlice:
    case Kind::TensorInvalidInfo:
    case Kind::MetadataIncompleteBuffer:
      break;
    default:
      FUZZ_CHECK(false, "an early error for a file that passes the early checks: " + rendered);
  }
}

void check_index(const TensorIndex& index, std::span<const std::uint8_t> file) {
  const std::uint64_t n = read_le64(file.data());
  const auto data = index.data_section();
  FUZZ_CHECK(data.data() == file.data() + 8 + n && data.size() == file.size() - 8 - n,
             "the data section is not the bytes after the header");

  // The entries tile [0, data size) in order, each as long as its shape says.
  std::uint64_t expected_start = 0;
  std::unordered_set<std::string_view> names;
  const auto& entries = index.entries();
  for (const TensorEntry& entry : entries) {
    FUZZ_CHECK(entry.start == expected_start && entry.end >= entry.start, "entries do not tile the data section");
    expected_start = entry.end;
    constexpr unsigned __int128 kU64Max = ~std::uint64_t{0};
    unsigned __int128 count = 1;
    for (std::uint64_t size : index.shape(entry)) {
      count *= size;  // both factors below 2^64: no wrap
      FUZZ_CHECK(count <= kU64Max, "an element count beyond 64 bits accepted");
    }
    const unsigned __int128 bits = count * element_bits(entry.dtype);
    FUZZ_CHECK(bits <= kU64Max, "a bit count beyond 64 bits accepted");
    FUZZ_CHECK(bits % 8 == 0, "a misaligned tensor accepted");
    FUZZ_CHECK(bits / 8 == entry.end - entry.start, "a tensor's byte length differs from its shape");
    FUZZ_CHECK(index.name(entry) != "__metadata__", "a tensor named __metadata__");
    FUZZ_CHECK(names.insert(index.name(entry)).second, "a tensor name twice: " + quoted(index.name(entry)));
  }
  FUZZ_CHECK(expected_start == data.size(), "the tensors do not end at the end of the file");

  // Names in data order; every lookup gives its entry's type, shape and bytes.
  const auto listed = index.tensor_names();
  FUZZ_CHECK(listed.size() == entries.size(), "tensor_names() and entries() differ in length");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = index.name(entries[i]);
    FUZZ_CHECK(listed[i] == name, "tensor_names() is not in data order");
    const auto found = index.find(name);
    FUZZ_CHECK(found.has_value(), "a listed tensor is not found: " + quoted(name));
    const auto shape = index.shape(entries[i]);
    FUZZ_CHECK(found->dtype == entries[i].dtype, "lookup gives another element type");
    FUZZ_CHECK(std::equal(shape.begin(), shape.end(), found->shape.begin(), found->shape.end()),
               "lookup gives another shape");
    FUZZ_CHECK(found->data.data() == data.data() + entries[i].start &&
                   found->data.size() == entries[i].end - entries[i].start,
               "lookup gives other bytes");
  }

  // Names that are not there.
  for (std::string missing : {std::string("vision_model.embeddings.patch_embedding.weight"), std::string("__metadata__"),
                              entries.empty() ? std::string() : std::string(index.name(entries.front())) + "\n"}) {
    if (names.contains(missing)) continue;
    const auto absent = index.find(missing);
    FUZZ_CHECK(!absent.has_value(), "found a tensor that is not there");
    FUZZ_CHECK(absent.error().kind() == Kind::TensorNotFound, absent.error().to_string());
    const std::string rendered = absent.error().to_string();
    check_one_line(rendered);
    FUZZ_CHECK(rendered == "TensorNotFound(" + quoted(missing) + ")", rendered);
  }
}

// The parse as the library makes it against the exact reader alone.
void compare_readers(std::span<const std::uint8_t> file, const std::expected<TensorIndex, TensorFileError>& parsed) {
  const std::string fast = index_summary(parsed);
  const std::string exact = index_summary(parse_tensor_index(file, {}, ReaderChoice::exact_only));
  FUZZ_CHECK(fast == exact, "the readers disagree:\n" + fast + "where the exact reader gives\n" + exact);
  const HeaderParseOptions keep{.keep_replaced_entries = true};
  const std::string fast_kept = index_summary(TensorIndex::parse(file, keep));
  const std::string exact_kept = index_summary(parse_tensor_index(file, keep, ReaderChoice::exact_only));
  FUZZ_CHECK(fast_kept == exact_kept,
             "the readers disagree on kept entries:\n" + fast_kept + "where the exact reader gives\n" + exact_kept);

  // From the bytes header_bytes asks for, the header alone gives the same
  // outcome, entries and errors, with no data section.
  if (file.size() < 8) return;
  const std::uint64_t head = TensorIndex::header_bytes(file.first<8>(), file.size());
  FUZZ_CHECK(head <= file.size(), "header_bytes beyond the file");
  const auto from_header = TensorIndex::parse_header(file.first(head), file.size());
  FUZZ_CHECK(from_header.has_value() == parsed.has_value(), "the header alone parses differently");
  if (!parsed) {
    FUZZ_CHECK(from_header.error().to_string() == parsed.error().to_string(), from_header.error().to_string());
    return;
  }
  FUZZ_CHECK(from_header->entries().size() == parsed->entries().size(), "the header alone has other entries");
  for (std::size_t i = 0; i < parsed->entries().size(); ++i) {
    const TensorEntry& a = parsed->entries()[i];
    const TensorEntry& b = from_header->entries()[i];
    FUZZ_CHECK(parsed->name(a) == from_header->name(b) && a.start == b.start && a.end == b.end && a.dtype == b.dtype,
               "the header alone reads another entry: " + quoted(parsed->name(a)));
  }
  FUZZ_CHECK(head == file.size() || from_header->data_section().empty(), "a data section from the header alone");
}

void parse_and_check(std::span<const std::uint8_t> file) {
  const auto index = TensorIndex::parse(file);
  compare_readers(file, index);
  if (index) {
    check_index(*index, file);
  } else {
    check_error(index.error(), file);
  }
}

// Header and a data section of `data_length` untouched zero bytes; one byte
// more and one byte less must both fail with MetadataIncompleteBuffer when the
// exact length is accepted.
void parse_with_data_section(std::span<const std::uint8_t> header_part, std::uint64_t data_length) {
  const std::size_t length = header_part.size() + data_length + 1;
  void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  auto* bytes = static_cast<std::uint8_t*>(memory);
  std::memcpy(bytes, header_part.data(), header_part.size());
  const std::span<const std::uint8_t> file(bytes, length - 1);
  const auto index = TensorIndex::parse(file);
  compare_readers(file, index);
  if (index) {
    check_index(*index, file);
    const auto longer = TensorIndex::parse(std::span<const std::uint8_t>(bytes, length));
    FUZZ_CHECK(!longer && longer.error().kind() == Kind::MetadataIncompleteBuffer,
               "one byte more accepted, or another error");
    if (data_length > 0) {
      const auto shorter = TensorIndex::parse(file.first(file.size() - 1));
      FUZZ_CHECK(!shorter && shorter.error().kind() == Kind::MetadataIncompleteBuffer,
                 "one byte less accepted, or another error");
    }
  } else {
    check_error(index.error(), file);
  }
  ::munmap(memory, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  parse_and_check(input);
  if (size >= 16) {
    const std::uint64_t n = read_le64(data);
    if (n <= TensorIndex::kMaxHeaderLength && n == size - 16) {
      parse_with_data_section(input.first(8 + n), read_le64(data + size - 8) & 0xFFFF'FFFFu);
    }
  }
  return 0;
}
