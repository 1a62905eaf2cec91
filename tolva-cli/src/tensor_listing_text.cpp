#include <fmt/compile.h>
#include <fmt/format.h>

#include <array>
#include <iterator>

#include "plain_ascii.hpp"
#include "tolva/cli/number_text.hpp"
#include "tolva/cli/printable_text.hpp"
#include "tolva/cli/tensor_listing_render.hpp"
#include "tolva/cli/tensor_pattern.hpp"
#include "tolva/models/tensor_shape_text.hpp"

namespace tolva::cli {
namespace {

enum class Align : bool { left, right };

// Characters, not bytes: "×" and replaced names take one column each.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// The width of each column of a table whose rows are made on demand:
// make_row(r, cells) fills the cells of row r.
template <class MakeRow>
std::vector<std::size_t> measured_widths(std::size_t rows, std::size_t columns, MakeRow&& make_row) {
  std::vector<std::string> cells(columns);
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::string& cell : cells) cell.clear();
    make_row(r, cells);
    for (std::size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], display_width(cells[c]));
  }
  return widths;
}

// Writes a table whose columns are `widths` wide, two spaces between them,
// no trailing blanks; its rows are made as they are written, so that none of
// a million rows is kept.
template <class MakeRow>
void write_table(TextOutput& out, std::size_t rows, const std::vector<Align>& aligns,
                 const std::vector<std::size_t>& widths, MakeRow&& make_row) {
  std::vector<std::string> cells(aligns.size());
  std::string& text = out.text();
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::string& cell : cells) cell.clear();
    make_row(r, cells);
    const std::size_t line_start = text.size();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) text += "  ";
      const std::size_t padding = widths[c] - display_width(cells[c]);
      if (aligns[c] == Align::right) text.append(padding, ' ');
      text += cells[c];
      if (aligns[c] == Align::left) text.append(padding, ' ');
    }
    std::size_t line_end = text.size();
    while (line_end > line_start && text[line_end - 1] == ' ') --line_end;
    text.resize(line_end);
    text += '\n';
    out.flush_if_large();
  }
}

// The same, each column as wide as its widest cell: the rows are made twice.
template <class MakeRow>
void write_table(TextOutput& out, std::size_t rows, const std::vector<Align>& aligns, MakeRow&& make_row) {
  write_table(out, rows, aligns, measured_widths(rows, aligns.size(), make_row), make_row);
}

// Widths of the cells of a listed tensor, without writing them (a listing
// can hold a million): name, type, shape, elements, bytes, file, offset.
void widen_to_tensor(std::vector<std::size_t>& widths, const ListedTensor& tensor,
                     const std::vector<std::size_t>& file_widths, bool sharded) {
  std::size_t c = 0;
  const auto widen = [&](std::size_t width) {
    widths[c] = std::max(widths[c], width);
    ++c;
  };
  widen(is_plain_ascii(tensor.name) ? tensor.name.size() : display_width(printable_text(tensor.name)));
  widen(element_type_name(tensor.dtype).size());
  // "[]", "[3]", "[3, 4]".
  std::size_t shape = 2;
  for (const std::uint64_t size : tensor.shape) shape += decimal_width(size);
  if (!tensor.shape.empty()) shape += 2 * (tensor.shape.size() - 1);
  widen(shape);
  widen(separated_width(tensor.elements));
  widen(human_byte_size(tensor.bytes).size());
  if (sharded) widen(file_widths[tensor.file]);
  widen(decimal_width(tensor.offset));
}

// Rows of cells kept for a small table (the totals).
class Table {
 public:
  void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

  std::string render(const std::vector<Align>& aligns) const {
    TextOutput out;
    write_table(out, rows_.size(), aligns, [&](std::size_t r, std::vector<std::string>& cells) { cells = rows_[r]; });
    return std::move(out.text());
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

// "{:.4g}", or "-" for none.
void append_real_text(std::string& out, const std::optional<double>& value) {
  if (!value) {
    out += '-';
  } else if (!append_small_whole_number(out, *value)) {
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.4g}"), *value);
  }
}

constexpr std::array<const char*, 9> kValueHeadings = {"NAN", "+INF", "-INF", "ZEROS", "HUGE", "MIN", "MAX", "MEAN", "STD"};

// Into cleared cells.
void add_value_cells(std::string* cells, const TensorStatistics& s) {
  if (!s.scanned) {
    for (std::size_t i = 0; i < kValueHeadings.size(); ++i) cells[i] += '-';
    return;
  }
  for (const std::uint64_t count : {s.nan, s.pos_inf, s.neg_inf, s.zeros, s.huge}) {
    append_with_thousands_separators(*cells++, count);
  }
  for (const auto* real : {&s.min, &s.max, &s.mean, &s.std}) append_real_text(*cells++, *real);
}

// Widths of a tensor's value cells from the column `first` on, without
// writing them out (a listing can hold a million): counts are reckoned,
// and only a figure that is not a small whole number is formatted, in `scratch`.
void widen_to_values(std::vector<std::size_t>& widths, std::size_t first, const TensorStatistics& s,
                     std::string& scratch) {
  std::size_t c = first;
  const auto widen = [&](std::size_t width) {
    widths[c] = std::max(widths[c], width);
    ++c;
  };
  if (!s.scanned) {
    for (std::size_t i = 0; i < kValueHeadings.size(); ++i) widen(1);
    return;
  }
  for (const std::uint64_t count : {s.nan, s.pos_inf, s.neg_inf, s.zeros, s.huge}) {
    widen(separated_width(count));
  }
  for (const auto* real : {&s.min, &s.max, &s.mean, &s.std}) {
    scratch.clear();
    append_real_text(scratch, *real);
    widen(scratch.size());
  }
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

// A listed tensor's line without values, padded as write_table pads its
// cells to `widths`, written straight into the text: a listing can hold a million.
class TensorLineWriter {
 public:
  static constexpr std::string_view kSpaces = "                                                                ";

  TensorLineWriter(const std::vector<std::size_t>& widths, const std::vector<std::string>& file_cells,
                   const std::vector<std::size_t>& file_widths, bool sharded)
      : widths_(widths), file_cells_(file_cells), file_widths_(file_widths), sharded_(sharded) {}

  // The line of `tensor`, with the value cells of `statistics` when a listing has values.
  void append(std::string& text, const ListedTensor& tensor, const TensorStatistics* statistics = nullptr) {
    std::size_t start = text.size();
    append_printable_text(text, tensor.name);
    pad(text, widths_[0] - display_width(std::string_view(text).substr(start)));
    left(text, element_type_name(tensor.dtype), widths_[1]);
    text += "  ";
    start = text.size();
    append_shape_text(text, tensor.shape);
    pad(text, widths_[2] - (text.size() - start));
    cell_.clear();
    append_with_thousands_separators(cell_, tensor.elements);
    right(text, cell_, widths_[3]);
    right(text, human_byte_size(tensor.bytes), widths_[4]);
    std::size_t c = 5;
    if (sharded_) {
      text += "  ";
      text += file_cells_[tensor.file];
      pad(text, widths_[c++] - file_widths_[tensor.file]);
    }
    cell_.clear();
    append_decimal(cell_, tensor.offset);
    right(text, cell_, widths_[c++]);
    if (statistics != nullptr) {
      for (std::string& cell : value_cells_) cell.clear();
      add_value_cells(value_cells_.data(), *statistics);
      for (const std::string& cell : value_cells_) right(text, cell, widths_[c++]);
    }
    text += '\n';
  }

 private:
  // Most pads are short: copied from spaces at hand rather than filled.
  static void pad(std::string& text, std::size_t spaces) {
    if (spaces <= kSpaces.size()) {
      text.append(kSpaces.data(), spaces);
    } else {
      text.append(spaces, ' ');
    }
  }
  // After two spaces: an ASCII cell and its padding.
  static void left(std::string& text, std::string_view cell, std::size_t width) {
    text += "  ";
    text += cell;
    pad(text, width - cell.size());
  }
  static void right(std::string& text, std::string_view cell, std::size_t width) {
    text += "  ";
    pad(text, width - cell.size());
    text += cell;
  }

  const std::vector<std::size_t>& widths_;
  const std::vector<std::string>& file_cells_;
  const std::vector<std::size_t>& file_widths_;
  bool sharded_;
  std::string cell_;
  std::array<std::string, kValueHeadings.size()> value_cells_;
};

}  // namespace

void render_tensor_listing_text(const TensorListing& listing, const ListingRenderOptions& options, TextOutput& out) {
  std::vector<Align> aligns;
  std::vector<const char*> heading;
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
  const auto write_heading = [&](std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < heading.size(); ++c) cells[c] = heading[c];
  };

  if (options.pattern) {
    const std::vector<TensorPattern> patterns = fold_tensor_patterns(listing.tensors);
    write_table(out, patterns.size() + 1, aligns, [&](std::size_t r, std::vector<std::string>& cells) {
      if (r == 0) return write_heading(cells);
      const TensorPattern& pattern = patterns[r - 1];
      cells[0] = printable_text(pattern.pattern);
      if (pattern.count > 1) cells[1] = "×" + with_thousands_separators(pattern.count);
      cells[2] = element_type_name(pattern.dtype);
      append_shape_text(cells[3], pattern.shape);
      cells[4] = with_thousands_separators(pattern.elements);
      cells[5] = human_byte_size(pattern.bytes);
      if (options.values != nullptr) add_value_cells(&cells[6], listed_statistics(listing, *options.values, pattern.members));
    });
  } else {
    std::vector<std::size_t> widths;
    for (const char* name : heading) widths.push_back(std::string_view(name).size());
    std::vector<std::size_t> file_widths;
    for (const auto& file : listing.files) file_widths.push_back(display_width(printable_text(file.name)));
    const std::size_t first_value_column = options.values != nullptr ? heading.size() - kValueHeadings.size() : 0;
    const auto statistics_of = [&](std::size_t t) { return listed_statistics(listing, *options.values, {&t, 1}); };
    std::string scratch;
    for (std::size_t t = 0; t < listing.tensors.size(); ++t) {
      widen_to_tensor(widths, listing.tensors[t], file_widths, listing.sharded);
      if (options.values != nullptr) widen_to_values(widths, first_value_column, statistics_of(t), scratch);
    }
    // The heading as any table writes it, then each tensor's line written whole.
    write_table(out, 1, aligns, widths, [&](std::size_t, std::vector<std::string>& cells) { write_heading(cells); });
    std::vector<std::string> file_cells;
    for (const auto& file : listing.files) file_cells.push_back(printable_text(file.name));
    TensorLineWriter line(widths, file_cells, file_widths, listing.sharded);
    for (std::size_t t = 0; t < listing.tensors.size(); ++t) {
      if (options.values != nullptr) {
        const TensorStatistics statistics = statistics_of(t);
        line.append(out.text(), listing.tensors[t], &statistics);
      } else {
        line.append(out.text(), listing.tensors[t]);
      }
      out.flush_if_large();
    }
  }
  out.text() += totals_text(listing);
  out.flush();
}

std::string render_tensor_listing_text(const TensorListing& listing, const ListingRenderOptions& options) {
  TextOutput out;
  render_tensor_listing_text(listing, options, out);
  return std::move(out.text());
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
