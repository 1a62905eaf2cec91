#include <fmt/format.h>

#include <array>

#include "tolva/cli/number_text.hpp"
#include "tolva/cli/printable_text.hpp"
#include "tolva/cli/tensor_listing_render.hpp"
#include "tolva/cli/tensor_pattern.hpp"

namespace tolva::cli {
namespace {

enum class Align : bool { left, right };

// Rows of cells, printed with each column as wide as its widest cell and two
// spaces between columns; trailing blanks are not written.
class Table {
 public:
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  std::string render(const std::vector<Align>& aligns) const {
    std::vector<std::size_t> widths(aligns.size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], display_width(row[c]));
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) line += "  ";
        const std::string padding(widths[c] - display_width(row[c]), ' ');
        line += aligns[c] == Align::right ? padding + row[c] : row[c] + padding;
      }
      while (line.ends_with(' ')) line.pop_back();
      out += line;
      out += '\n';
    }
    return out;
  }

 private:
  // Characters, not bytes: "×" and replaced names take one column each.
  static std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
  }

  std::vector<std::vector<std::string>> rows_;
};

std::string shape_text(std::span<const std::uint64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::string real_text(const std::optional<double>& value) {
  return value ? fmt::format("{:.4g}", *value) : std::string("-");
}

constexpr std::array<const char*, 9> kValueHeadings = {"NAN", "+INF", "-INF", "ZEROS", "HUGE", "MIN", "MAX", "MEAN", "STD"};

void add_value_cells(std::vector<std::string>& row, const TensorStatistics& s) {
  if (!s.scanned) {
    row.insert(row.end(), kValueHeadings.size(), "-");
    return;
  }
  for (const std::uint64_t count : {s.nan, s.pos_inf, s.neg_inf, s.zeros, s.huge}) {
    row.push_back(with_thousands_separators(count));
  }
  for (const auto* real : {&s.min, &s.max, &s.mean, &s.std}) row.push_back(real_text(*real));
}

std::string totals_text(const TensorListing& listing) {
  Table table;
  const auto row = [&](std::string label, const DtypeTotals& totals) {
    table.add_row({"  " + std::move(label), with_thousands_separators(totals.tensors) + (totals.tensors == 1 ? " tensor" : " tensors"),
                   with_thousands_separators(totals.elements) + " elements", human_byte_size(totals.bytes)});
  };
  for (const auto& [dtype, totals] : listing.totals_by_dtype()) row(printable_text(dtype), totals);
  row("total", listing.totals());
  return "\ntotals\n" + table.render({Align::left, Align::right, Align::right, Align::right});
}

}  // namespace

std::string render_tensor_listing_text(const TensorListing& listing, const ListingRenderOptions& options) {
  Table table;
  std::vector<Align> aligns;
  std::vector<std::string> heading;
  const auto column = [&](const char* name, Align align) {
    heading.push_back(name);
    aligns.push_back(align);
  };
  column("NAME", Align::left);
  if (options.pattern) column("COUNT", Align::right);
  column("TYPE", Align::left);
  column("SHAPE", Align::left);
  column("ELEMENTS", Align::right);
  column("BYTES", Align::right);
  if (!options.pattern) {
    if (listing.sharded) column("FILE", Align::left);
    column("OFFSET", Align::right);
  }
  if (options.values != nullptr) {
    for (const char* name : kValueHeadings) column(name, Align::right);
  }
  table.add_row(std::move(heading));

  if (options.pattern) {
    for (const TensorPattern& pattern : fold_tensor_patterns(listing.tensors)) {
      std::vector<std::string> row{printable_text(pattern.pattern),
                                   pattern.count > 1 ? "×" + with_thousands_separators(pattern.count) : "",
                                   std::string(element_type_name(pattern.dtype)), shape_text(pattern.shape),
                                   with_thousands_separators(pattern.elements), human_byte_size(pattern.bytes)};
      if (options.values != nullptr) add_value_cells(row, listed_statistics(listing, *options.values, pattern.members));
      table.add_row(std::move(row));
    }
  } else {
    for (std::size_t t = 0; t < listing.tensors.size(); ++t) {
      const ListedTensor& tensor = listing.tensors[t];
      std::vector<std::string> row{printable_text(tensor.name), std::string(element_type_name(tensor.dtype)),
                                   shape_text(tensor.shape), with_thousands_separators(tensor.elements),
                                   human_byte_size(tensor.bytes)};
      if (listing.sharded) row.push_back(printable_text(listing.files[tensor.file].name));
      row.push_back(std::to_string(tensor.offset));
      if (options.values != nullptr) add_value_cells(row, listed_statistics(listing, *options.values, {&t, 1}));
      table.add_row(std::move(row));
    }
  }
  return table.render(aligns) + totals_text(listing);
}

TensorStatistics listed_statistics(const TensorListing& listing, const std::vector<FileValueScan>& values,
                                   std::span<const std::size_t> tensors) {
  TensorStatistics combined;
  for (const std::size_t t : tensors) {
    const ListedTensor& tensor = listing.tensors[t];
    if (tensor.file >= values.size() || tensor.entry >= values[tensor.file].tensors.size()) continue;
    combined = combine_statistics(combined, values[tensor.file].tensors[tensor.entry]);
  }
  return combined;
}

}  // namespace tolva::cli
