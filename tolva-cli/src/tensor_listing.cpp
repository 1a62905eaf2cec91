#include "tolva/cli/tensor_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "tolva/json/unique_fd.hpp"
#include "tolva/models/model_error.hpp"
#include "tolva/platform/file_shrink_watch.hpp"
#include "tolva/platform/mapped_file_read.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "tolva/platform/memory_mapping.hpp"

namespace tolva::cli {
namespace {

std::string io_failure(std::string_view what, const std::string& path, int code) {
  std::string message = std::string(what) + " " + path + ": ";
  IoError(code).render_short(message);
  return message;
}

// The file as the listing's messages name it.
std::string listed_file(const TensorListing& listing, std::size_t file_number) {
  return listing.directory ? listing.path + ": " + listing.files[file_number].name : listing.path;
}

// Copies the names and shapes of a file's tensors out of its header, which
// is then not read again: another process may cut the file while its values
// are read, and its mapping then faults. A file already cut is reported, and
// its index emptied, so that nothing of it is listed or scanned.
void add_tensors(TensorListing& listing, std::size_t file_number) {
  CheckedWeightFile& file = listing.files[file_number];
  const TensorIndex& index = file.index;
  const std::span<const std::uint8_t> bytes = file.indexed_bytes();
  const auto& entries = index.entries();
  std::size_t name_bytes = 0;
  for (const TensorEntry& entry : entries) name_bytes += entry.replaced ? 0 : index.name(entry).size();
  // The sizes are counted first: nothing is allocated while the header is read.
  std::size_t sizes = 0;
  std::uint64_t header_length = 0;
  const bool counted = read_mapped_file(bytes, [&] {
    // The data follow the 8-byte length and the header it gives.
    for (std::size_t b = 0; b < 8; ++b) header_length |= std::uint64_t{bytes[b]} << (8 * b);
    for (const TensorEntry& entry : entries) sizes += entry.replaced ? 0 : index.shape(entry).size();
  });
  char* const names = listing.name_storage.emplace_back(std::make_unique_for_overwrite<char[]>(name_bytes)).get();
  std::uint64_t* const shapes =
      listing.shape_storage.emplace_back(std::make_unique_for_overwrite<std::uint64_t[]>(sizes)).get();
  const std::size_t first = listing.tensors.size();
  if (listing.tensors.capacity() < first + entries.size()) {
    listing.tensors.reserve(first + entries.size());
    // A million tensors take tens of megabytes: in huge pages where the system gives them.
    advise_huge_pages(listing.tensors.data(), listing.tensors.capacity() * sizeof(ListedTensor));
  }
  const std::uint64_t data_start = 8 + header_length;
  const bool copied = counted && read_mapped_file(bytes, [&] {
    char* next_name = names;
    std::uint64_t* next_size = shapes;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const TensorEntry& entry = entries[e];
      if (entry.replaced) continue;
      ListedTensor& tensor = listing.tensors.emplace_back();
      const std::string_view name = index.name(entry);
      std::memcpy(next_name, name.data(), name.size());
      tensor.name = std::string_view(next_name, name.size());
      next_name += name.size();
      std::uint64_t* const shape = next_size;
      // The header check bounds every tensor's bytes by the file, so the product fits.
      tensor.elements = 1;
      for (const std::uint64_t size : index.shape(entry)) {
        *next_size++ = size;
        tensor.elements *= size;
      }
      tensor.shape = std::span<const std::uint64_t>(shape, next_size);
      tensor.dtype = entry.dtype;
      tensor.bytes = entry.end - entry.start;
      tensor.file = file_number;
      tensor.offset = data_start + entry.start;
      tensor.entry = e;
    }
  });
  if (copied) {
    // The header of a mapped file is not read again: its pages may leave the
    // process (a header of a million tensors is tens of megabytes).
    if (file.header.empty()) release_file_pages(bytes.data(), std::min<std::uint64_t>(data_start, bytes.size()));
    return;
  }
  listing.tensors.resize(first);
  listing.errors.push_back(listed_file(listing, file_number) + " changed while being read; its tensors cannot be listed");
  file.index = TensorIndex();
}

// The messages name files within the directory, which is said first; read
// from a URL (`from_url`), a message of a failure to fetch names the file's
// URL, which says it already.
void list_reports(TensorListing& listing, std::vector<CheckReport> reports, bool from_url) {
  listing.sharded = reports.front().sharded;
  for (CheckReport& report : reports) {
    report.findings.for_each([&](const Finding& finding) {
      if (!finding.tensors_unread) return;
      const bool names_location = from_url && finding.message.find(listing.path) != std::string::npos;
      listing.errors.push_back(names_location ? finding.message : listing.path + ": " + finding.message);
    });
    for (CheckedWeightFile& file : report.weight_files) listing.files.push_back(std::move(file));
  }
}

void list_file(TensorListing& listing, const std::string& path, UniqueFd file) {
  auto mapping = MemoryMapping::map(file.get());
  file.reset();
  if (!mapping) {
    listing.errors.push_back(io_failure("cannot map", path, mapping.error().code()));
    return;
  }
  // Another process may cut the file while its header is parsed: past the
  // cut, the mapping then reads as zeros, and the listing says the file changed.
  FileShrinkWatch watch(mapping->bytes());
  auto index = TensorIndex::parse(mapping->bytes());
  if (watch.shrank()) {
    listing.errors.push_back(path + " changed while being read; its tensors cannot be listed");
    return;
  }
  if (!index) {
    listing.errors.push_back("cannot read the header of " + path + ": " +
                             ModelError(std::move(index.error())).to_string());
    return;
  }
  // The file's own name, as the listing shows it.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::uint64_t size = mapping->bytes().size();
  listing.files.push_back(CheckedWeightFile{name, FileMapping(std::move(*mapping)), std::move(*index), {}, size, {}});
}

void add_all_tensors(TensorListing& listing) {
  for (std::size_t f = 0; f < listing.files.size(); ++f) add_tensors(listing, f);
}

}  // namespace

std::map<std::string, DtypeTotals> TensorListing::totals_by_dtype() const {
  // Summed by type number, named once at the end: a listing can hold a million.
  std::array<DtypeTotals, kElementTypeCount> by_type{};
  for (const ListedTensor& tensor : tensors) {
    DtypeTotals& sum = by_type[static_cast<std::size_t>(tensor.dtype)];
    ++sum.tensors;
    sum.elements += tensor.elements;
    sum.bytes += tensor.bytes;
  }
  std::map<std::string, DtypeTotals> totals;
  for (std::size_t type = 0; type < kElementTypeCount; ++type) {
    if (by_type[type].tensors > 0) totals[std::string(element_type_name(static_cast<ElementType>(type)))] = by_type[type];
  }
  return totals;
}

DtypeTotals TensorListing::totals() const {
  DtypeTotals sum;
  for (const ListedTensor& tensor : tensors) {
    ++sum.tensors;
    sum.elements += tensor.elements;
    sum.bytes += tensor.bytes;
  }
  return sum;
}

TensorListing list_tensors(const std::string& path) {
  TensorListing listing;
  listing.path = path;
  // Non-blocking: a FIFO given by mistake must not hang the open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    listing.errors.push_back(io_failure("cannot open", listing.path, errno));
    return listing;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    listing.errors.push_back(io_failure("cannot read", listing.path, errno));
    return listing;
  }
  if (S_ISDIR(status.st_mode)) {
    file.reset();
    listing.directory = true;
    // Every layout's weights, when the directory holds more than one.
    list_reports(listing, check_checkpoint_layouts(path, CheckOptions{.keep_weight_files = true,
                                                                      .weight_files_only = true}),
                 false);
  } else if (!S_ISREG(status.st_mode)) {
    listing.errors.push_back(listing.path + " is neither a model directory nor a weight file");
    return listing;
  } else {
    list_file(listing, listing.path, std::move(file));
  }
  add_all_tensors(listing);
  return listing;
}

TensorListing list_checked_weights(const std::string& location, std::vector<CheckReport> reports) {
  TensorListing listing;
  listing.path = location;
  listing.directory = true;
  list_reports(listing, std::move(reports), true);
  add_all_tensors(listing);
  return listing;
}

TensorListing list_weight_header(const std::string& location,
                                 std::expected<std::vector<std::uint8_t>, std::string> header,
                                 std::uint64_t file_size) {
  TensorListing listing;
  listing.path = location;
  if (!header) {
    listing.errors.push_back(std::move(header.error()));
    return listing;
  }
  auto index = TensorIndex::parse_header(*header, file_size);
  if (!index) {
    listing.errors.push_back("cannot read the header of " + location + ": " +
                             ModelError(std::move(index.error())).to_string());
    return listing;
  }
  const std::string name = location.substr(location.find_last_of('/') + 1);
  listing.files.push_back(CheckedWeightFile{name, FileMapping(), std::move(*index), std::move(*header), file_size, {}});
  add_all_tensors(listing);
  return listing;
}

std::expected<std::vector<FileValueScan>, ValueScanCancelled> scan_listing_values(TensorListing& listing,
                                                                                   const ValueScanOptions& options) {
  std::vector<const TensorIndex*> indexes;
  for (const CheckedWeightFile& file : listing.files) indexes.push_back(&file.index);
  // The listed files are mappings of the files: their pages may go once read.
  ValueScanOptions mapped = options;
  mapped.release_read_pages = true;
  auto scanned = scan_values(indexes, mapped);
  if (!scanned) return scanned;
  for (std::size_t f = 0; f < scanned->size(); ++f) {
    if (!(*scanned)[f].changed_while_read) continue;
    // Its values are not shown; the rest of the listing stands.
    listing.errors.push_back(listed_file(listing, f) + " changed while being read; its values cannot be shown");
  }
  return scanned;
}

}  // namespace tolva::cli
