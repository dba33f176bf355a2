// Text streams: lines and chunks in text and binary mode, raw reads, looks
// at the buffer, positions and the end-of-file indicator after each read,
// seeking, and what cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/core_state.h"
#include "host/host.h"
#include "host/internal.h"
#include "support/support.h"

namespace {

// One read: what it returns (nullopt for nullptr), the position and the
// end-of-file indicator after it.
struct Step {
  std::optional<std::string> text;
  int64_t tell;
  bool atEnd;
};

struct ReadCase {
  const char* name;
  std::string content;
  const char* mode;
  int limit;
  std::vector<Step> steps;
};

// A scratch data directory that streams are opened in.
class TextStreamTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (TextStream* stream : streams) textClose(stream);
  }

  // Write a file and open it; closed at the end of the test.
  TextStream* openWith(const std::string& content, const char* mode = "rt",
                       const std::string& name = "file.txt") {
    dir.write(name, content);
    TextStream* stream = textOpen(name.c_str(), mode);
    if (stream != nullptr) streams.push_back(stream);
    return stream;
  }

  // Read with a limit; nullopt when the read returns nullptr.
  static std::optional<std::string> read(TextStream* stream, int limit = 81) {
    std::vector<char> buffer(static_cast<std::size_t>(limit) + 1, '#');
    const char* line = textReadLine(buffer.data(), limit, stream);
    if (line == nullptr) return std::nullopt;
    EXPECT_EQ(line, buffer.data());
    return std::string(line);
  }

  testbed::Scratch dir;
  host::Host host{1, dir.path()};
  std::vector<TextStream*> streams;
};

std::string xs(int n) {
  return std::string(static_cast<std::size_t>(n), 'x');
}

TEST_F(TextStreamTest, Reads_end_after_a_line_end_or_at_the_limit) {
  const std::optional<std::string> none;
  const ReadCase cases[] = {
      {"LF lines", "ab\ncd\n", "rt", 81, {{"ab\n", 3, false}, {"cd\n", 6, false}, {none, 6, true}}},
      {"last line without a line end", "ab\ncd", "rt", 81, {{"ab\n", 3, false}, {"cd", 5, true}}},
      {"CR LF lines",
       "ab\r\ncd\r\n",
       "rt",
       81,
       {{"ab\n", 4, false}, {"cd\n", 8, false}, {none, 8, true}}},
      {"CR LF, last without", "ab\r\ncd", "rt", 81, {{"ab\n", 4, false}, {"cd", 6, true}}},
      {"lone CR is a character", "a\rb\r\n\r", "rt", 81, {{"a\rb\n", 5, false}, {"\r", 6, true}}},
      {"binary mode keeps the CR", "ab\r\ncd", "rb", 81, {{"ab\r\n", 4, false}, {"cd", 6, true}}},
      {"mode r is binary", "ab\r\n", "r", 81, {{"ab\r\n", 4, false}, {none, 4, true}}},
      {"empty file", "", "rt", 81, {{none, 0, true}, {none, 0, true}}},
      {"empty lines",
       "\n\r\n\n",
       "rt",
       81,
       {{"\n", 1, false}, {"\n", 3, false}, {"\n", 4, false}, {none, 4, true}}},
      {"a long line in 80-character chunks",
       xs(170) + "\n",
       "rt",
       81,
       {{xs(80), 80, false}, {xs(80), 160, false}, {xs(10) + "\n", 171, false}}},
      {"80 characters and LF give two chunks",
       xs(80) + "\n",
       "rt",
       81,
       {{xs(80), 80, false}, {"\n", 81, false}, {none, 81, true}}},
      {"a CR LF at the cut waits for the next read",
       xs(80) + "\r\ny\r\n",
       "rt",
       81,
       {{xs(80), 80, false}, {"\n", 82, false}, {"y\n", 85, false}}},
      {"79 characters and CR LF fit",
       xs(79) + "\r\n",
       "rt",
       81,
       {{xs(79) + "\n", 81, false}, {none, 81, true}}},
      {"80 characters, CR and no LF",
       xs(80) + "\rz",
       "rt",
       81,
       {{xs(80), 80, false}, {"\rz", 82, true}}},
      {"the limit at the last byte leaves the indicator clear",
       "abc",
       "rt",
       4,
       {{"abc", 3, false}, {none, 3, true}}},
      {"limit 2 takes a CR LF whole",
       "a\r\n\r\n",
       "rt",
       2,
       {{"a", 1, false}, {"\n", 3, false}, {"\n", 5, false}}},
      {"limit 1 reads nothing", "abc", "rt", 1, {{"", 0, false}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextStream* stream = openWith(c.content, c.mode);
    ASSERT_NE(stream, nullptr);
    int64_t tell = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      const uint64_t before = host::internal::bytesRead();
      EXPECT_EQ(read(stream, c.limit), step.text);
      EXPECT_EQ(textTell(stream), step.tell);
      EXPECT_EQ(textAtEnd(stream) != 0, step.atEnd);
      EXPECT_EQ(host::internal::bytesRead() - before, static_cast<uint64_t>(step.tell - tell));
      tell = step.tell;
    }
  }
}

// The reads of a plain model of the text mode: one byte at a time, a CR LF
// one "\n", stopping after a newline or at limit - 1 characters.
struct ModelStream {
  const std::string& content;
  bool text;
  int64_t position = 0;
  bool atEnd = false;

  std::optional<std::string> read(int limit) {
    std::string out;
    const auto n = static_cast<int64_t>(content.size());
    while (out.size() + 1 < static_cast<std::size_t>(limit)) {
      if (position >= n) {
        atEnd = true;
        break;
      }
      const char c = content[static_cast<std::size_t>(position)];
      if (text && c == '\r' && position + 1 < n &&
          content[static_cast<std::size_t>(position) + 1] == '\n') {
        out += '\n';
        position += 2;
        break;
      }
      out += c;
      ++position;
      if (c == '\n') break;
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // A raw read of up to size bytes.
  std::string readBytes(std::size_t size) {
    const std::size_t at = static_cast<std::size_t>(std::min<int64_t>(position, content.size()));
    std::string out = content.substr(at, size);
    position += static_cast<int64_t>(out.size());
    if (out.size() < size) atEnd = true;
    return out;
  }
};

TEST_F(TextStreamTest, Reads_and_seeks_agree_with_a_plain_model_across_buffer_boundaries) {
  std::mt19937 random(20240611);
  std::string content;
  const char* pieces[] = {"\r\n", "\n", "\r", "\r\r\n"};
  while (content.size() < 300 * 1024) {
    if (random() % 3 == 0) {
      content += pieces[random() % 4];
    } else {
      content += std::string(random() % 120, static_cast<char>('a' + random() % 26));
    }
  }
  // A CR LF across every 4 KiB boundary, where buffers begin and end.
  for (std::size_t at = 4096; at < content.size(); at += 4096) {
    content[at - 1] = '\r';
    content[at] = '\n';
  }

  for (const char* mode : {"rt", "rb"}) {
    for (const int limit : {81, 2, 3, 200}) {
      SCOPED_TRACE(std::string(mode) + " limit " + std::to_string(limit));
      TextStream* stream = openWith(content, mode);
      ASSERT_NE(stream, nullptr);
      ModelStream model{content, mode[1] == 't'};
      // The whole file once, then short runs after seeks back a little (as
      // the pager steps back) or anywhere.
      for (int run = 0; run <= 300 && !HasFailure(); ++run) {
        if (run > 0) {
          const int64_t target =
              run % 2 == 0
                  ? std::max<int64_t>(0, model.position - static_cast<int64_t>(random() % 600))
                  : static_cast<int64_t>(random() % content.size());
          ASSERT_EQ(textSeek(stream, target, SEEK_SET), 0);
          model.position = target;
          model.atEnd = false;
        }
        for (int reads = 0; !model.atEnd && (run == 0 || reads < 8); ++reads) {
          if (run > 0 && reads % 5 == 4) {
            // A look at what the stream holds, and a step over part of it.
            const char* held = nullptr;
            bool last = false;
            const std::size_t count = textPeek(stream, &held, &last);
            const auto at = static_cast<std::size_t>(model.position);
            ASSERT_EQ(std::string(held != nullptr ? held : "", count), content.substr(at, count));
            ASSERT_EQ(count == 0, at >= content.size());
            if (last) {
              ASSERT_EQ(at + count, content.size());
            }
            const std::size_t step = count > 0 ? random() % (count + 1) : 0;
            textSkip(stream, step);
            model.position += static_cast<int64_t>(step);
            ASSERT_EQ(textTell(stream), model.position);
            continue;
          }
          if (run > 0 && reads % 3 == 2) {
            // A raw read in between, of any size up to past a buffer.
            const std::size_t size = random() % 70000;
            std::string bytes(size, '#');
            bytes.resize(textRead(bytes.data(), size, stream));
            ASSERT_EQ(bytes, model.readBytes(size)) << "at " << model.position;
            ASSERT_EQ(textAtEnd(stream) != 0, model.atEnd);
            continue;
          }
          ASSERT_EQ(read(stream, limit), model.read(limit)) << "at " << model.position;
          ASSERT_EQ(textTell(stream), model.position);
          ASSERT_EQ(textAtEnd(stream) != 0, model.atEnd);
        }
      }
      textClose(stream);
      streams.pop_back();
    }
  }
}

TEST_F(TextStreamTest, Seeks_from_start_current_and_end_and_refuse_a_target_before_the_start) {
  TextStream* stream = openWith("line1\nline2\nline3\n");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(read(stream), "line1\n");

  struct Case {
    int64_t offset;
    int whence;
    int result;
    int64_t tell;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {6, SEEK_SET, 0, 6, "line2\n"},       {-6, SEEK_CUR, 0, 6, "line2\n"},
      {-6, SEEK_END, 0, 12, "line3\n"},     {-4, SEEK_CUR, 0, 14, "ne3\n"},
      {0, SEEK_SET, 0, 0, "line1\n"},       {-1, SEEK_SET, -1, 6, "line2\n"},
      {-1000, SEEK_CUR, -1, 12, "line3\n"}, {-19, SEEK_END, -1, 18, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " from " + std::to_string(c.whence));
    EXPECT_EQ(textSeek(stream, c.offset, c.whence), c.result);
    EXPECT_EQ(textTell(stream), c.tell);
    EXPECT_EQ(read(stream), c.next);
  }

  // At the end the indicator is set. A refused seek leaves it so; a seek
  // clears it, even one that goes nowhere, and a target past the end is
  // allowed: the next read finds the end.
  ASSERT_NE(textAtEnd(stream), 0);
  EXPECT_EQ(textSeek(stream, -1, SEEK_SET), -1);
  EXPECT_NE(textAtEnd(stream), 0);
  EXPECT_EQ(textSeek(stream, 0, SEEK_CUR), 0);
  EXPECT_EQ(textAtEnd(stream), 0);
  EXPECT_EQ(textSeek(stream, 100, SEEK_SET), 0);
  EXPECT_EQ(textTell(stream), 100);
  EXPECT_EQ(textAtEnd(stream), 0);
  EXPECT_EQ(read(stream), std::nullopt);
  EXPECT_NE(textAtEnd(stream), 0);
  EXPECT_EQ(textLength(stream), 18);
}

TEST_F(TextStreamTest, A_seek_back_inside_the_buffer_reads_no_file) {
  std::string content;
  for (int i = 0; i < 100; ++i) content += "line " + std::to_string(i) + "\r\n";
  TextStream* stream = openWith(content);
  ASSERT_NE(stream, nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(read(stream).has_value());
  const int64_t top = textTell(stream);

  // Change the file under the stream: what is served after a short seek back
  // comes from the buffer, not from the file.
  {
    std::fstream file(std::filesystem::path(dir.path()) / "file.txt",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(content.size(), '?').data(),
               static_cast<std::streamsize>(content.size()));
  }
  ASSERT_EQ(textSeek(stream, -260, SEEK_CUR), 0);
  std::string again;
  while (textTell(stream) < top) again += read(stream).value_or("?");
  std::string expected = content.substr(static_cast<std::size_t>(top) - 260, 260);
  for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
  EXPECT_EQ(again, expected);
}

// Reading ahead between a reader's steps moves what the buffer holds and
// reads on; the reader still gets every byte of the file once and in order,
// and by then finds its next bytes buffered. A stream closed while it waits
// to be read ahead is simply left out.
TEST_F(TextStreamTest,
       Reading_ahead_between_steps_keeps_the_bytes_and_reads_before_they_are_needed) {
  std::mt19937 random(11);
  std::string content(300 * 1024 + 17, '\0');
  for (char& c : content) c = static_cast<char>('a' + random() % 26);
  TextStream* stream = openWith(content, "rb");
  TextStream* closed = openWith(content, "rb", "other.txt");
  ASSERT_NE(stream, nullptr);
  ASSERT_NE(closed, nullptr);

  std::string got;
  int stepsShort = 0;
  for (int step = 0;; ++step) {
    const char* bytes = nullptr;
    bool last = false;
    const std::size_t held = textPeek(stream, &bytes, &last);
    if (held == 0) break;
    if (!last && held < 16 * 1024) ++stepsShort;
    const std::size_t taken = std::min<std::size_t>(held, 5000 + 997 * (step % 7));
    got.append(bytes, taken);
    textSkip(stream, taken);
    if (step == 3) {
      const char* other = nullptr;
      textSkip(closed, textPeek(closed, &other, nullptr));
      textClose(closed);
      std::erase(streams, closed);
    }
    ASSERT_TRUE(host::core::readAhead({}));
  }
  EXPECT_EQ(got.size(), content.size());

  // A stream that asked to be read ahead and then went elsewhere, before
  // its buffer or far past it, is left for its next read to fill.
  for (const int64_t target : {int64_t{0}, int64_t{200 * 1024}}) {
    ASSERT_EQ(textSeek(stream, 40 * 1024, SEEK_SET), 0);
    const char* bytes = nullptr;
    const std::size_t held = textPeek(stream, &bytes, nullptr);
    ASSERT_GT(held, 0u);
    textSkip(stream, held - 100);  // within 100 bytes of the buffer's end: it asks
    ASSERT_EQ(textSeek(stream, target, SEEK_SET), 0);
    ASSERT_TRUE(host::core::readAhead({}));
    ASSERT_GT(textPeek(stream, &bytes, nullptr), 0u);
    EXPECT_EQ(std::string(bytes, 64), content.substr(static_cast<std::size_t>(target), 64));
  }
  ASSERT_EQ(textSeek(stream, 0, SEEK_END), 0);
  EXPECT_TRUE(got == content) << "the bytes read differ from the file's";
  EXPECT_EQ(stepsShort, 0) << "a reader came to fewer than 16 KiB buffered before the end";
  EXPECT_EQ(textTell(stream), static_cast<int64_t>(content.size()));
}

TEST_F(TextStreamTest, Only_regular_files_open_and_only_for_reading) {
  const std::filesystem::path base(dir.path());
  dir.write("kept.txt", "keep me\n");
  std::filesystem::create_directory(base / "folder");
  ASSERT_EQ(mkfifo((base / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* path;
    const char* mode;
  };
  const Case refused[] = {{"missing.txt", "rt"}, {"folder", "rt"},   {"pipe", "rt"},
                          {"kept.txt", "w"},     {"kept.txt", "r+"}, {"kept.txt", "a"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    TextStream* stream = textOpen(c.path, c.mode);
    EXPECT_EQ(stream, nullptr);
    if (stream != nullptr) textClose(stream);
  }
  EXPECT_EQ(dir.read("kept.txt"), "keep me\n");

  // Why each refused path does not open.
  EXPECT_EQ(textOpenProblem("kept.txt"), fileOpens);
  EXPECT_EQ(textOpenProblem("missing.txt"), fileMissing);
  EXPECT_EQ(textOpenProblem("kept.txt/below"), fileMissing);
  EXPECT_EQ(textOpenProblem("folder"), fileIsDirectory);
  EXPECT_EQ(textOpenProblem("pipe"), fileUnreadable);

  // A relative path is taken against the data directory; an absolute one
  // stands as it is.
  for (const std::string& path : {std::string("kept.txt"), (base / "kept.txt").string()}) {
    TextStream* stream = textOpen(path.c_str(), "rt");
    ASSERT_NE(stream, nullptr) << path;
    EXPECT_EQ(read(stream), "keep me\n");
    EXPECT_EQ(textClose(stream), 0);
  }
}

TEST_F(TextStreamTest, Offsets_beyond_4_GiB_are_kept_whole) {
  const int64_t hole = int64_t{5} << 30;
  const std::string path = (std::filesystem::path(dir.path()) / "huge.txt").string();
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail\r\nend", 9, hole), 9);  // sparse: no disk used for the hole
    ::close(fd);
  }
  TextStream* stream = textOpen("huge.txt", "rt");
  ASSERT_NE(stream, nullptr);
  streams.push_back(stream);

  EXPECT_EQ(textLength(stream), hole + 9);
  ASSERT_EQ(textSeek(stream, -9, SEEK_END), 0);
  EXPECT_EQ(textTell(stream), hole);
  EXPECT_EQ(read(stream), "tail\n");
  EXPECT_EQ(textTell(stream), hole + 6);
  ASSERT_EQ(textSeek(stream, -2, SEEK_CUR), 0);
  EXPECT_EQ(read(stream), "\n");
  EXPECT_EQ(read(stream), "end");
  EXPECT_NE(textAtEnd(stream), 0);
  ASSERT_EQ(textSeek(stream, hole + 6, SEEK_SET), 0);
  EXPECT_EQ(read(stream), "end");
}

}  // namespace
