#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tolva {

// A tensor's sizes, outermost first, read from the header text on the fly: a
// header may list tens of millions of sizes, and the index keeps only where
// each shape's text starts. The text has been checked whole by the parse: the
// sizes are unsigned decimal integers separated by commas and white space.
class TensorShape {
 public:
  class iterator {
   public:
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::uint64_t;
    using pointer = void;
    // Each size is decoded as it is reached; the iterator may be copied and
    // read again (a forward range) but hands out values, not references.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;

    iterator() = default;
    std::uint64_t operator*() const { return value_; }
    iterator& operator++() {
      read_next(after_);
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class TensorShape;
    explicit iterator(const char* text) { read_from(text); }

    static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

    // At the first size or the closing bracket.
    void read_from(const char* p) {
      while (is_space(*p)) ++p;
      if (*p == ']') {
        at_ = nullptr;
        return;
      }
      at_ = p;
      std::uint64_t value = 0;
      while (*p >= '0' && *p <= '9') value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
      value_ = value;
      after_ = p;
    }
    // After a size: a comma and the next size, or the closing bracket.
    void read_next(const char* p) {
      while (is_space(*p)) ++p;
      if (*p == ',') ++p;
      read_from(p);
    }

    const char* at_ = nullptr;  // the current size's first digit; null at the end
    const char* after_ = nullptr;
    std::uint64_t value_ = 0;
  };

  TensorShape() = default;
  // `text` points just after the shape's opening bracket.
  explicit TensorShape(const char* text) : text_(text) {}

  iterator begin() const { return text_ == nullptr ? iterator() : iterator(text_); }
  iterator end() const { return iterator(); }
  bool empty() const { return begin() == end(); }
  // The rank; counted, so linear in it.
  std::size_t size() const {
    std::size_t count = 0;
    for (auto it = begin(); it != end(); ++it) ++count;
    return count;
  }

 private:
  const char* text_ = nullptr;
};

static_assert(std::forward_iterator<TensorShape::iterator>);

}  // namespace tolva
