#include "tolva/cli/tensor_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "tolva/json/unique_fd.hpp"
#include "tolva/models/model_error.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "tolva/platform/memory_mapping.hpp"

namespace tolva::cli {
namespace {


std::string io_failure(std::string_view what, const std::string& path, int code) {
  std::string message = std::string(what) + " " + path + ": ";
  IoError(code).render_short(message);
  return message;
}

void add_tensors(TensorListing& listing, std::size_t file_number) {
  const CheckedWeightFile& file = listing.files[file_number];
  const TensorIndex& index = file.index;
  // The data follow the 8-byte length and the header it gives.
  const std::span<const std::uint8_t> head = file.header.empty() ? file.mapping.bytes() : file.header;
  std::uint64_t header_length = 0;
  for (std::size_t b = 0; b < 8; ++b) header_length |= std::uint64_t{head[b]} << (8 * b);
  const std::uint64_t data_start = 8 + header_length;
  const auto& entries = index.entries();
  if (listing.tensors.capacity() < listing.tensors.size() + entries.size()) {
    listing.tensors.reserve(listing.tensors.size() + entries.size());
    // A million tensors take tens of megabytes: in huge pages where the system gives them.
    advise_huge_pages(listing.tensors.data(), listing.tensors.capacity() * sizeof(ListedTensor));
  }
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const TensorEntry& entry = entries[e];
    if (entry.replaced) continue;
    ListedTensor& tensor = listing.tensors.emplace_back();
    tensor.name = index.name(entry);
    tensor.dtype = entry.dtype;
    const auto shape = index.shape(entry);
    tensor.shape.assign(shape.begin(), shape.end());
    // The header check bounds every tensor's bytes by the file, so the product fits.
    tensor.elements = 1;
    for (const std::uint64_t size : shape) tensor.elements *= size;
    tensor.bytes = entry.end - entry.start;
    tensor.file = file_number;
    tensor.offset = data_start + entry.start;
    tensor.entry = e;
  }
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
  auto index = TensorIndex::parse(mapping->bytes());
  if (!index) {
    listing.errors.push_back("cannot read the header of " + path + ": " +
                             ModelError(std::move(index.error())).to_string());
    return;
  }
  // The file's own name, as the listing shows it.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  const std::uint64_t size = mapping->bytes().size();
  listing.files.push_back(CheckedWeightFile{name, FileMapping(std::move(*mapping)), std::move(*index), {}, size});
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
  listing.files.push_back(CheckedWeightFile{name, FileMapping(), std::move(*index), std::move(*header), file_size});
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
    listing.errors.push_back((listing.directory ? listing.path + ": " + listing.files[f].name : listing.path) +
                             " changed while being read; its values cannot be shown");
  }
  return scanned;
}

}  // namespace tolva::cli
