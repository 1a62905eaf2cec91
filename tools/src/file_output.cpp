/*
 * Writes a whole file through OutputFile and pads it to its final size.
 */
#include "file_output.hpp"

#include "output_file.hpp"

namespace tolva {

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view contents,
                                            std::uint64_t total_size, DataFill fill) {
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  file->append(contents);
  // Relies on total_size >= contents.size(). For example, 100 bytes of contents and a total_size
  // of 4096 leave 3996 to fill.
  const std::uint64_t rest = total_size - contents.size();
  if (fill == DataFill::hole) {
    file->skip(rest);
  } else {
    file->append_zeros(rest);
  }
  return file->finish();
}

}  // namespace tolva
