/*
 * Maps element type names to ElementType values and back, and gives each type's width in bits and
 * its kind. One table, indexed by the enum's numeric value, holds each name and width, and the
 * name, width and message functions read it by that index. Name lookup does not search the table:
 * it dispatches on the name's length and compares the name packed into a 64-bit word against words
 * built from literals at compile time. A compile-time check runs the lookup over every table entry
 * and requires it to give back that entry's own index, so the table's order must follow the enum.
 */
#include "tolva/tensor-file/element_type.hpp"

#include <array>
#include <string>

namespace tolva {
namespace {

struct ElementTypeInfo {
  std::string_view name;
  std::uint64_t bits;
};

// An entry's position is its ElementType's numeric value. Widths are in bits so that sub-byte
// types fit: TensorIndex::element_count takes (end - start) * 8 / bits, so 3 bytes of F6_E2M3 hold
// 24 / 6 = 4 elements.
constexpr std::array<ElementTypeInfo, kElementTypeCount> kElementTypes = {{
    {"BOOL", 8},        {"F4", 4},           {"F6_E2M3", 6},     {"F6_E3M2", 6}, {"U8", 8},    {"I8", 8},
    {"F8_E5M2", 8},     {"F8_E4M3", 8},      {"F8_E8M0", 8},     {"F8_E4M3FNUZ", 8},           {"F8_E5M2FNUZ", 8},
    {"I16", 16},        {"U16", 16},         {"F16", 16},        {"BF16", 16},   {"I32", 32},  {"U32", 32},
    {"F32", 32},        {"C64", 64},         {"F64", 64},        {"I64", 64},    {"U64", 64},
}};

// The first N bytes of a name (N <= 8) as one little-endian word, zero-padded;
// with N fixed, the compiler reads them with one or two loads.
template <std::size_t N>
constexpr std::uint64_t word_of(const char* text) {
  static_assert(N <= 8);
  std::uint64_t packed = 0;
  // Byte i lands in bits 8i to 8i+7, so "U8" packs to 'U' | '8' << 8. The cast to unsigned char
  // keeps a byte above 0x7F from sign-extending over the bytes above it.
  for (std::size_t i = 0; i < N; ++i) packed |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return packed;
}

// The same word of a name literal, for case labels.
template <std::size_t Size>
constexpr std::uint64_t word(const char (&literal)[Size]) {
  // Size counts the literal's terminating NUL, so Size - 1 is the name's length. A name longer
  // than eight bytes keeps only its first eight, which is why of_size_11 compares the last three
  // on their own.
  return word_of<(Size - 1 < 8 ? Size - 1 : 8)>(literal);
}

constexpr std::optional<ElementType> of_size_2(std::uint64_t w) {
  switch (w) {
    case word("F4"): return ElementType::F4;
    case word("U8"): return ElementType::U8;
    case word("I8"): return ElementType::I8;
    default: return std::nullopt;
  }
}

constexpr std::optional<ElementType> of_size_3(std::uint64_t w) {
  switch (w) {
    case word("I16"): return ElementType::I16;
    case word("U16"): return ElementType::U16;
    case word("F16"): return ElementType::F16;
    case word("I32"): return ElementType::I32;
    case word("U32"): return ElementType::U32;
    case word("F32"): return ElementType::F32;
    case word("C64"): return ElementType::C64;
    case word("F64"): return ElementType::F64;
    case word("I64"): return ElementType::I64;
    case word("U64"): return ElementType::U64;
    default: return std::nullopt;
  }
}

constexpr std::optional<ElementType> of_size_4(std::uint64_t w) {
  switch (w) {
    case word("BOOL"): return ElementType::BOOL;
    case word("BF16"): return ElementType::BF16;
    default: return std::nullopt;
  }
}

constexpr std::optional<ElementType> of_size_7(std::uint64_t w) {
  switch (w) {
    case word("F6_E2M3"): return ElementType::F6_E2M3;
    case word("F6_E3M2"): return ElementType::F6_E3M2;
    case word("F8_E5M2"): return ElementType::F8_E5M2;
    case word("F8_E4M3"): return ElementType::F8_E4M3;
    case word("F8_E8M0"): return ElementType::F8_E8M0;
    default: return std::nullopt;
  }
}

// The two 11-byte names differ in their first eight bytes and share "NUZ".
constexpr std::optional<ElementType> of_size_11(const char* text) {
  // Bytes 8 to 10 are checked first. The first eight bytes, "F8_E4M3F" against "F8_E5M2F", then
  // tell the two names apart, since word() of an 11-byte literal keeps only those eight.
  if (word_of<3>(text + 8) != word("NUZ")) return std::nullopt;
  switch (word_of<8>(text)) {
    case word("F8_E4M3FNUZ"): return ElementType::F8_E4M3FNUZ;
    case word("F8_E5M2FNUZ"): return ElementType::F8_E5M2FNUZ;
    default: return std::nullopt;
  }
}

// A header names a type once per tensor: the length picks a handful of
// candidates and one word compare (a switch) picks among them.
constexpr std::optional<ElementType> lookup(std::string_view name) {
  const char* text = name.data();
  // Only the lengths 2, 3, 4, 7 and 11 occur in the table, and any other length gives nullopt
  // without reading the text. Each case reads exactly as many bytes as the size it matched, so no
  // read passes the end of the name.
  switch (name.size()) {
    case 2: return of_size_2(word_of<2>(text));
    case 3: return of_size_3(word_of<3>(text));
    case 4: return of_size_4(word_of<4>(text));
    case 7: return of_size_7(word_of<7>(text));
    case 11: return of_size_11(text);
    default: return std::nullopt;
  }
}

// The switches above agree with the table: every name maps back to its own type.
static_assert([] {
  // The cast makes the loop index stand for the enum value, so this fails to compile if a switch
  // case or the table's order strays from the enum.
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
    if (lookup(kElementTypes[i].name) != static_cast<ElementType>(i)) return false;
  }
  return true;
}());

}  // namespace

std::optional<ElementType> element_type_from_name(std::string_view name) { return lookup(name); }

// The enum's value is the table index, as for element_bits below.
std::string_view element_type_name(ElementType type) { return kElementTypes[static_cast<std::size_t>(type)].name; }

std::uint64_t element_bits(ElementType type) { return kElementTypes[static_cast<std::size_t>(type)].bits; }

ElementKind element_kind(ElementType type) {
  switch (type) {
    case ElementType::BOOL:
      return ElementKind::boolean;
    case ElementType::U8:
    case ElementType::I8:
    case ElementType::I16:
    case ElementType::U16:
    case ElementType::I32:
    case ElementType::U32:
    case ElementType::I64:
    case ElementType::U64:
      return ElementKind::integer;
    case ElementType::F4:
    case ElementType::F6_E2M3:
    case ElementType::F6_E3M2:
    case ElementType::F8_E5M2:
    case ElementType::F8_E4M3:
    case ElementType::F8_E8M0:
    case ElementType::F8_E4M3FNUZ:
    case ElementType::F8_E5M2FNUZ:
    case ElementType::F16:
    case ElementType::BF16:
    case ElementType::F32:
    case ElementType::F64:
      return ElementKind::floating;
    case ElementType::C64:
      return ElementKind::complex;
  }
  return ElementKind::complex;  // not reached: the switch names every type
}

std::string unknown_element_type_message(std::string_view name) {
  // Builds, for example, "unknown variant `X`, expected one of `BOOL`, `F4`, ..." with every table
  // name in table order, separated by ", ".
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected one of ";
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += kElementTypes[i].name;
    out += '`';
  }
  return out;
}

}  // namespace tolva
