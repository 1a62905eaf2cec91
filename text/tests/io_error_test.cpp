/*
 * Tests IoError's kind table, its messages and both rendered forms. Expected messages come from
 * std::strerror, a route to the C library's text that does not go through IoError. A parameterized
 * suite mixes numbers inside and outside the table. A sweep from -200 to 300 checks that every
 * unlisted number falls back to Uncategorized.
 */
#include "tolva/text/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

namespace tolva {
namespace {

// The C library's own text for a number, through a path independent of IoError.
std::string library_text(int code) { return std::strerror(code); }

// Each helper collects the appended output in a fresh string, so a check sees only what one call
// wrote.
std::string render(const IoError& error) {
  std::string out;
  error.render(out);
  return out;
}

std::string render_short(const IoError& error) {
  std::string out;
  error.render_short(out);
  return out;
}

TEST(IoError, RendersTheExampleFormsExactly) {
  EXPECT_EQ(render(IoError(2)), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(render_short(IoError(2)), "No such file or directory (os error 2)");
  EXPECT_EQ(render_short(IoError(21)), "Is a directory (os error 21)");
  // A number the library does not know still gets its "Unknown error N" text, and its kind is
  // Uncategorized.
  EXPECT_EQ(render(IoError(-1)), R"(Os { code: -1, kind: Uncategorized, message: "Unknown error -1" })");
}

struct RenderCase {
  int code;
  const char* kind;
};

// Gives gtest a readable label for a case in failure output instead of a dump of its bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.code << " " << c.kind; }

class IoErrorRendering : public testing::TestWithParam<RenderCase> {};

TEST_P(IoErrorRendering, UsesKindTableAndLibraryDescription) {
  const RenderCase& c = GetParam();
  const IoError error(c.code);
  const std::string text = library_text(c.code);
  EXPECT_EQ(error.code(), c.code);
  EXPECT_EQ(error.kind_name(), c.kind);
  // The expected render below embeds this text with no escapes, so these messages must need none
  // beyond the surrounding quotes.
  EXPECT_EQ(error.description(), text);
  EXPECT_EQ(render(error), "Os { code: " + std::to_string(c.code) + ", kind: " + c.kind +
                               ", message: \"" + text + "\" }");
  EXPECT_EQ(render_short(error), text + " (os error " + std::to_string(c.code) + ")");
}

// 5, 19, 23 and 24 fall between table entries, while 0, 9999, -1 and INT_MIN lie outside the
// library's range of numbers.
INSTANTIATE_TEST_SUITE_P(
    InsideAndOutsideTheTable, IoErrorRendering,
    testing::Values(RenderCase{2, "NotFound"}, RenderCase{13, "PermissionDenied"},
                    RenderCase{21, "IsADirectory"}, RenderCase{32, "BrokenPipe"},
                    RenderCase{5, "Uncategorized"}, RenderCase{19, "Uncategorized"},
                    RenderCase{23, "Uncategorized"}, RenderCase{24, "Uncategorized"},
                    RenderCase{0, "Uncategorized"}, RenderCase{9999, "Uncategorized"},
                    RenderCase{-1, "Uncategorized"}, RenderCase{INT_MIN, "Uncategorized"}),
    [](const testing::TestParamInfo<RenderCase>& info) {
      const int code = info.param.code;
      // Test names may hold only letters, digits and underscores, so a negative becomes MinusN.
      // Widening before negating keeps INT_MIN from overflowing; with a 32-bit int it gives
      // Minus2147483648.
      return code < 0 ? "Minus" + std::to_string(-static_cast<long long>(code)) : std::to_string(code);
    });

// The list repeats kind_name's cases. A number added to kind_name but not here fails the sweep,
// and a name changed in one place but not the other fails the first loop.
TEST(IoError, KindNamesCoverExactlyTheTable) {
  const RenderCase table[] = {
      {1, "PermissionDenied"}, {2, "NotFound"},          {4, "Interrupted"},
      {7, "ArgumentListTooLong"}, {11, "WouldBlock"},    {12, "OutOfMemory"},
      {13, "PermissionDenied"}, {16, "ResourceBusy"},    {17, "AlreadyExists"},
      {18, "CrossesDevices"},   {20, "NotADirectory"},   {21, "IsADirectory"},
      {22, "InvalidInput"},     {26, "ExecutableFileBusy"}, {27, "FileTooLarge"},
      {28, "StorageFull"},      {29, "NotSeekable"},     {30, "ReadOnlyFilesystem"},
      {31, "TooManyLinks"},     {32, "BrokenPipe"},      {35, "Deadlock"},
      {36, "InvalidFilename"},  {38, "Unsupported"},     {39, "DirectoryNotEmpty"},
      {40, "FilesystemLoop"},   {95, "Unsupported"},     {98, "AddrInUse"},
      {99, "AddrNotAvailable"}, {100, "NetworkDown"},    {101, "NetworkUnreachable"},
      {103, "ConnectionAborted"}, {104, "ConnectionReset"}, {107, "NotConnected"},
      {110, "TimedOut"},        {111, "ConnectionRefused"}, {113, "HostUnreachable"},
      {115, "InProgress"},      {116, "StaleNetworkFileHandle"}, {122, "QuotaExceeded"},
  };
  std::set<int> listed;
  for (const RenderCase& c : table) {
    EXPECT_EQ(IoError(c.code).kind_name(), c.kind) << "error number " << c.code;
    listed.insert(c.code);
  }
  // Checks that the two macros share one number, so the single WouldBlock entry covers both.
  EXPECT_EQ(EWOULDBLOCK, EAGAIN);
  for (int code = -200; code <= 300; ++code) {
    if (!listed.contains(code)) {
      EXPECT_EQ(IoError(code).kind_name(), "Uncategorized") << "error number " << code;
    }
  }
}

TEST(IoError, LastTakesErrno) {
  // errno is set just before last(), since any library call in between could overwrite it.
  errno = EACCES;
  const IoError error = IoError::last();
  EXPECT_EQ(error.code(), EACCES);
  EXPECT_EQ(error.kind_name(), "PermissionDenied");
}

}  // namespace
}  // namespace tolva
