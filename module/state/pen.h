// The pen: the attributes a terminal draws characters with, as a file's
// colour sequences set them. A pen carries on from row to row and line to
// line, as it does on a terminal fed the whole file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct Pen {
  // Bits of attributes.
  static constexpr uint16_t bold = 1 << 0;
  static constexpr uint16_t faint = 1 << 1;
  static constexpr uint16_t italic = 1 << 2;
  static constexpr uint16_t underlineMask = 3 << 3;  // 1 single, 2 double, 3 curly
  static constexpr int underlineShift = 3;
  static constexpr uint16_t blink = 1 << 5;
  static constexpr uint16_t reverse = 1 << 6;
  static constexpr uint16_t conceal = 1 << 7;
  static constexpr uint16_t strike = 1 << 8;

  // A colour: the terminal's own, one of the 256 indexed, or 24-bit RGB.
  static constexpr uint32_t defaultColour = 0;
  static constexpr uint32_t indexed = 1u << 24;
  static constexpr uint32_t rgb = 2u << 24;

  uint16_t attributes = 0;
  uint32_t foreground = defaultColour;
  uint32_t background = defaultColour;

  bool operator==(const Pen&) const = default;
  bool isDefault() const { return *this == Pen{}; }
};

// The pen at one offset of a viewed file, noted while the file was read, so
// that the pen at a top above can be found without reading from the start.
struct PenMark {
  int64_t offset;
  Pen pen;
};

// Pen notes in offset order, kept on the two sides of the place the last
// one went. A search notes pens in order as it reads on, between notes an
// earlier read left: each note goes where the last one went or a little
// after, and moving the place there costs the notes passed, not all those
// after it.
class PenMarks {
 public:
  std::size_t size() const { return before_.size() + after_.size(); }
  bool empty() const { return size() == 0; }

  // The note at a place in offset order.
  const PenMark& operator[](std::size_t i) const {
    return i < before_.size() ? before_[i] : after_[after_.size() - 1 - (i - before_.size())];
  }

  // The place of the first note past an offset; size() when there is none.
  std::size_t firstAfter(int64_t offset) const {
    if (!before_.empty() && before_.back().offset > offset) {
      return static_cast<std::size_t>(
          std::partition_point(before_.begin(), before_.end(),
                               [offset](const PenMark& mark) { return mark.offset <= offset; }) -
          before_.begin());
    }
    // after_ runs from the last note back to the one just after the place.
    const auto past =
        std::partition_point(after_.begin(), after_.end(),
                             [offset](const PenMark& mark) { return mark.offset > offset; });
    return before_.size() + static_cast<std::size_t>(after_.end() - past);
  }

  // Put a note at a place in offset order. Room for `most` notes is taken
  // on each side at the first, so that they are never copied as they grow;
  // memory they do not reach is never touched.
  void insert(std::size_t at, const PenMark& mark, std::size_t most) {
    if (before_.capacity() == 0) before_.reserve(most);
    moveTo(at);
    before_.push_back(mark);
  }

  // Keep every other note, the first one kept.
  void keepEveryOther() {
    moveTo(size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < before_.size(); i += 2) before_[kept++] = before_[i];
    before_.resize(kept);
  }

  // Forget every note, and the memory they had.
  void clear() {
    std::vector<PenMark>().swap(before_);
    std::vector<PenMark>().swap(after_);
  }

 private:
  // Move the place to `at`, carrying the notes passed to its other side.
  void moveTo(std::size_t at) {
    if (before_.size() > at && after_.capacity() == 0) after_.reserve(before_.capacity());
    while (before_.size() > at) {
      after_.push_back(before_.back());
      before_.pop_back();
    }
    while (before_.size() < at && !after_.empty()) {
      before_.push_back(after_.back());
      after_.pop_back();
    }
  }

  std::vector<PenMark> before_;  // the notes before the place, in order
  std::vector<PenMark> after_;   // the notes after it, the last one first
};
