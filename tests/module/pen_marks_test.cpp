// The pen notes kept beside the place of the last one: the same notes, in
// the same order, as a plain sorted list given the same inserts, lookups and
// thinning, wherever the inserts fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "module/state/pen.h"

namespace {

// The place of the first note past an offset in a plain sorted list.
std::size_t firstAfter(const std::vector<PenMark>& model, int64_t offset) {
  return static_cast<std::size_t>(
      std::upper_bound(model.begin(), model.end(), offset,
                       [](int64_t at, const PenMark& mark) { return at < mark.offset; }) -
      model.begin());
}

std::vector<int64_t> offsetsOf(const PenMarks& marks) {
  std::vector<int64_t> offsets;
  for (std::size_t i = 0; i < marks.size(); ++i) offsets.push_back(marks[i].offset);
  return offsets;
}

TEST(PenMarks, Agree_with_a_sorted_list_through_runs_of_notes_jumps_back_and_thinning) {
  constexpr std::size_t most = 64;
  std::mt19937 random(3);
  PenMarks marks;
  std::vector<PenMark> model;
  int64_t reading = 0;
  for (int step = 0; step < 20000; ++step) {
    // Mostly reading on in order; now and then a jump to anywhere.
    if (random() % 50 == 0) reading = static_cast<int64_t>(random() % 100000);
    reading += static_cast<int64_t>(random() % 300);
    const int64_t offset = reading;
    const std::size_t at = firstAfter(model, offset);
    ASSERT_EQ(marks.firstAfter(offset), at) << "step " << step;
    const int64_t probe = static_cast<int64_t>(random() % 110000);
    ASSERT_EQ(marks.firstAfter(probe), firstAfter(model, probe)) << "step " << step;
    if ((at > 0 && model[at - 1].offset == offset) || random() % 3 == 0) continue;

    Pen pen;
    pen.attributes = static_cast<uint16_t>(step);
    marks.insert(at, {offset, pen}, most + 1);
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {offset, pen});
    if (model.size() > most) {
      marks.keepEveryOther();
      std::vector<PenMark> kept;
      for (std::size_t i = 0; i < model.size(); i += 2) kept.push_back(model[i]);
      model.swap(kept);
    }
    ASSERT_EQ(marks.size(), model.size());
  }
  std::vector<int64_t> expected;
  for (const PenMark& mark : model) expected.push_back(mark.offset);
  EXPECT_EQ(offsetsOf(marks), expected);
  for (std::size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(marks[i].pen.attributes, model[i].pen.attributes) << "note " << i;
  }

  marks.clear();
  EXPECT_TRUE(marks.empty());
  EXPECT_EQ(marks.firstAfter(5), 0u);
}

}  // namespace
