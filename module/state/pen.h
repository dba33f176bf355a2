// The pen: the attributes a terminal draws characters with, as a file's
// colour sequences set them. A pen carries on from row to row and line to
// line, as it does on a terminal fed the whole file.
#pragma once

#include <cstdint>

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
