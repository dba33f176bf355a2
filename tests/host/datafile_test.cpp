// Keyed data files: key order, the located record and the writes on it,
// sharing and reopening a file, refusing files that are not data files, and
// writes that fail while another process holds the file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/core.h"
#include "host/host.h"
#include "host/internal.h"
#include "support/support.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A record of the test files: key 0 is `key`.
struct Record {
  char key[16];
  char text[24];
};
constexpr int recordLength = sizeof(Record);

// A record with its fields NUL-padded.
Record record(const std::string& key, const std::string& text = "") {
  Record r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.key, key.data(), std::min(key.size(), sizeof r.key));
  std::memcpy(r.text, text.data(), std::min(text.size(), sizeof r.text));
  return r;
}

// A Host in a scratch data directory, so no data file is current, with its
// warnings captured.
class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.emplace(1, dir.path());
    host->log = [this](std::string_view line) { warnings.emplace_back(line); };
  }

  void TearDown() override {
    for (DataFile* file : opened) closeDataFile(file);
    host.reset();
  }

  // Open a data file of the scratch directory and make it current; closed
  // at the end of the test.
  DataFile* open(const std::string& name = "TEST.DAT", int length = recordLength) {
    DataFile* file = openDataFile(name.c_str(), length);
    opened.push_back(file);
    selectDataFile(file);
    return file;
  }

  void close(DataFile* file) {
    std::erase(opened, file);
    closeDataFile(file);
  }

  // Insert records with these keys (text "<key> text").
  static void insertAll(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      const Record r = record(key, key + " text");
      ASSERT_NE(insertRecord(&r), 0) << key;
    }
  }

  // Every key of the current file, read as the catalogue reads: the first,
  // then each time the record after the one just read, in one buffer.
  static std::vector<std::string> keysInOrder() {
    std::vector<std::string> keys;
    Record r = record("");
    int found = findRecord(&r, nullptr, 0, findFirst, 0);
    while (found != 0) {
      keys.emplace_back(r.key, strnlen(r.key, sizeof r.key));
      found = findRecord(&r, &r, 0, findGreater, 0);
    }
    return keys;
  }

  // The text of the record with this key, or "(none)".
  static std::string textOf(const std::string& key) {
    const Record wanted = record(key);
    Record r = record("");
    if (findRecord(&r, &wanted, 0, findEqual, 0) == 0) return "(none)";
    return std::string(r.text, strnlen(r.text, sizeof r.text));
  }

  std::string bytesOf(const std::string& name) const { return dir.read(name); }

  testbed::Scratch dir;
  std::vector<std::string> warnings;
  std::optional<host::Host> host;
  std::vector<DataFile*> opened;
};

TEST_F(DataFileTest, Records_come_back_in_byte_order_of_their_keys_whatever_order_they_went_in) {
  open();
  insertAll({"m", "bb", "Z", "b", "", "a\xE9", "B"});

  EXPECT_THAT(keysInOrder(), ElementsAre("", "B", "Z", "a\xE9", "b", "bb", "m"));
  EXPECT_EQ(textOf("bb"), "bb text");
  EXPECT_EQ(textOf("BB"), "(none)");

  Record r = record("untouched");
  const Record missing = record("c");
  EXPECT_EQ(findRecord(&r, &missing, 0, findEqual, 0), 0);
  EXPECT_STREQ(r.key, "untouched");
  EXPECT_NE(findRecord(&r, &missing, 0, findGreater, 0), 0);
  EXPECT_STREQ(r.key, "m");
  EXPECT_EQ(findRecord(&r, &r, 0, findGreater, 0), 0);
  EXPECT_THAT(warnings, IsEmpty());
}

// A walk's next step follows the key it is given, whatever was looked up or
// changed between its steps.
TEST_F(DataFileTest, A_walk_steps_on_from_its_key_between_other_lookups_and_changes) {
  open();
  insertAll({"a", "c", "e", "g"});
  Record r = record("");
  ASSERT_NE(findRecord(&r, nullptr, 0, findFirst, 0), 0);
  ASSERT_STREQ(r.key, "a");

  EXPECT_EQ(textOf("g"), "g text");  // a lookup elsewhere
  ASSERT_NE(findRecord(&r, &r, 0, findGreater, 0), 0);
  EXPECT_STREQ(r.key, "c");

  const Record inserted = record("d", "d text");  // a record just after the walk's
  ASSERT_NE(insertRecord(&inserted), 0);
  ASSERT_NE(findRecord(&r, &r, 0, findGreater, 0), 0);
  EXPECT_STREQ(r.key, "d");

  ASSERT_NE(findRecord(&r, &r, 0, findGreater, 0), 0);
  ASSERT_STREQ(r.key, "e");
  ASSERT_NE(deleteRecord(), 0);  // the record the walk stands on goes
  ASSERT_NE(findRecord(&r, &r, 0, findGreater, 0), 0);
  EXPECT_STREQ(r.key, "g");
  EXPECT_EQ(findRecord(&r, &r, 0, findGreater, 0), 0);
}

TEST_F(DataFileTest, A_missing_file_is_created_empty) {
  open("NEW.DAT");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir.path()) / "NEW.DAT"));
  Record r = record("");
  EXPECT_EQ(findRecord(&r, nullptr, 0, findFirst, 0), 0);
  EXPECT_THAT(keysInOrder(), IsEmpty());
}

TEST_F(DataFileTest, The_key_ends_at_its_terminator_and_a_taken_key_is_refused) {
  open();
  Record first = record("same", "first");
  std::memcpy(first.key + 5, "AAAA", 4);  // bytes after the terminator
  Record second = record("same", "second");
  std::memcpy(second.key + 5, "BBBB", 4);

  EXPECT_NE(insertRecord(&first), 0);
  EXPECT_EQ(insertRecord(&second), 0);
  EXPECT_EQ(textOf("same"), "first");
  EXPECT_THAT(keysInOrder(), ElementsAre("same"));

  // A key with no terminator runs to the end of the record.
  Record full;
  std::memset(&full, 'k', sizeof full);
  EXPECT_NE(insertRecord(&full), 0);
  Record found = record("");
  EXPECT_NE(findRecord(&found, &full, 0, findEqual, 0), 0);
  EXPECT_EQ(std::memcmp(&found, &full, sizeof full), 0);
  EXPECT_EQ(textOf(std::string(16, 'k')), "(none)");
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(DataFileTest, Update_and_delete_work_on_the_located_record) {
  open();
  insertAll({"b", "m"});

  // Located without a destination, then replaced.
  const Record b = record("b");
  ASSERT_NE(findRecord(nullptr, &b, 0, findEqual, 0), 0);
  const Record newText = record("b", "new text");
  EXPECT_NE(updateRecord(&newText), 0);
  EXPECT_EQ(textOf("b"), "new text");

  // A new key that is free moves the record; it stays located.
  ASSERT_NE(findRecord(nullptr, &b, 0, findEqual, 0), 0);
  const Record moved = record("c", "moved");
  EXPECT_NE(updateRecord(&moved), 0);
  EXPECT_THAT(keysInOrder(), ElementsAre("c", "m"));
  const Record again = record("c", "moved again");
  ASSERT_NE(findRecord(nullptr, &moved, 0, findEqual, 0), 0);
  EXPECT_NE(updateRecord(&again), 0);
  EXPECT_EQ(textOf("c"), "moved again");

  // A new key that is taken changes nothing, and "c" stays located.
  ASSERT_NE(findRecord(nullptr, &moved, 0, findEqual, 0), 0);
  const Record clash = record("m", "clash");
  EXPECT_EQ(updateRecord(&clash), 0);
  EXPECT_EQ(textOf("m"), "m text");
  EXPECT_EQ(textOf("c"), "moved again");
  ASSERT_NE(findRecord(nullptr, &moved, 0, findEqual, 0), 0);
  EXPECT_NE(deleteRecord(), 0);
  EXPECT_THAT(keysInOrder(), ElementsAre("m"));

  // After a delete nothing is located.
  EXPECT_EQ(deleteRecord(), 0);
  EXPECT_EQ(updateRecord(&again), 0);
  EXPECT_THAT(keysInOrder(), ElementsAre("m"));
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(DataFileTest, Nothing_is_located_before_a_find_or_after_one_that_failed) {
  open();
  insertAll({"b", "m"});
  close(opened.front());
  open();
  const Record replacement = record("b", "replacement");
  EXPECT_EQ(updateRecord(&replacement), 0);
  EXPECT_EQ(deleteRecord(), 0);

  const Record b = record("b");
  const Record missing = record("nope");
  ASSERT_NE(findRecord(nullptr, &b, 0, findEqual, 0), 0);
  EXPECT_EQ(findRecord(nullptr, &missing, 0, findEqual, 0), 0);
  EXPECT_EQ(deleteRecord(), 0);
  EXPECT_THAT(keysInOrder(), ElementsAre("b", "m"));

  // With no data file selected every operation answers 0.
  selectDataFile(nullptr);
  EXPECT_EQ(findRecord(nullptr, nullptr, 0, findFirst, 0), 0);
  EXPECT_EQ(insertRecord(&b), 0);
}

TEST_F(DataFileTest, Records_outlive_closing_and_two_handles_see_each_others_writes) {
  DataFile* server = open();
  insertAll({"one", "two"});
  DataFile* operatorLine = open();  // the operator's command line, as a second handle
  insertAll({"three"});
  const Record two = record("two");
  ASSERT_NE(findRecord(nullptr, &two, 0, findEqual, 0), 0);
  ASSERT_NE(deleteRecord(), 0);

  selectDataFile(server);
  EXPECT_THAT(keysInOrder(), ElementsAre("one", "three"));
  close(operatorLine);
  close(server);

  open();
  EXPECT_THAT(keysInOrder(), ElementsAre("one", "three"));
  EXPECT_EQ(textOf("three"), "three text");
}

// Write bytes at an offset of a file, in place.
void overwrite(const std::filesystem::path& file, std::streamoff offset, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(DataFileTest, Files_that_are_not_such_data_files_are_refused_naming_the_file) {
  const std::filesystem::path base(dir.path());
  // A data file of records of another length.
  close(open("SHORT.DAT", 20));
  // Text that is no database at all.
  dir.write("TEXT.DAT", std::string(4096, 'x') + "\nsome text\n");
  // A database that another program made: our mark in the header cleared.
  close(open("OTHER.DAT"));
  overwrite(base / "OTHER.DAT", 68, std::string(4, '\0'));
  // A data file whose pages were scribbled over.
  open("DAMAGED.DAT");
  for (int i = 0; i < 400; ++i) {
    const Record r = record("key" + std::to_string(i), std::string(20, 'd'));
    ASSERT_NE(insertRecord(&r), 0);
  }
  close(opened.back());
  overwrite(base / "DAMAGED.DAT", 2 * 4096 + 8, std::string(2 * 4096, '\x5A'));
  std::filesystem::create_directory(base / "FOLDER.DAT");

  struct Case {
    std::string name;
    std::string says;
  };
  const Case cases[] = {
      {"SHORT.DAT", "holds records of 20 bytes, opened for records of 40 bytes"},
      {"TEXT.DAT", "not a database"},
      {"OTHER.DAT", "not a data file"},
      {"DAMAGED.DAT", ""},
      {"FOLDER.DAT", "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool folder = std::filesystem::is_directory(base / c.name);
    const std::string before = folder ? "" : bytesOf(c.name);
    try {
      openDataFile(c.name.c_str(), recordLength);
      ADD_FAILURE() << "opened";
    } catch (const host::StartupError& error) {
      const std::string what = error.what();
      EXPECT_THAT(what, StartsWith(c.name + ": "));
      EXPECT_THAT(what, HasSubstr(c.says));
      EXPECT_THAT(what, Not(HasSubstr("\n")));
    }
    if (!folder) {
      EXPECT_EQ(bytesOf(c.name), before) << "the refused file was changed";
    }
  }
}

// A child process that holds a write lock on a whole file, as a process in
// the middle of a long write would, until it is ended.
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const char answer = fd >= 0 && fcntl(fd, F_SETLKW, &lock) == 0 ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    ::close(ready[1]);
    char answer = 'n';
    locked_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~ForeignLock() { release(); }

  bool locked() const { return locked_; }
  void release() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  bool locked_ = false;
};

TEST_F(DataFileTest, Writes_that_cannot_get_the_file_fail_and_leave_record_and_location_alone) {
  open();
  insertAll({"b", "m"});
  const Record b = record("b");
  ASSERT_NE(findRecord(nullptr, &b, 0, findEqual, 0), 0);

  ForeignLock lock((std::filesystem::path(dir.path()) / "TEST.DAT").string());
  ASSERT_TRUE(lock.locked());
  const Record fresh = record("c", "fresh");
  const Record changed = record("b", "changed");
  EXPECT_EQ(insertRecord(&fresh), 0);
  EXPECT_EQ(dataFileFailure(), changeLocked);
  EXPECT_EQ(updateRecord(&changed), 0);
  EXPECT_EQ(dataFileFailure(), changeLocked);
  EXPECT_EQ(deleteRecord(), 0);
  EXPECT_EQ(dataFileFailure(), changeLocked);
  ASSERT_GE(warnings.size(), 3u);
  for (const std::string& line : warnings) EXPECT_THAT(line, StartsWith("TEST.DAT: "));
  // Reads that cannot get the file answer from the records as last committed.
  Record found{};
  EXPECT_NE(findRecord(&found, &fresh, 0, findGreater, 0), 0);
  EXPECT_STREQ(found.key, "m");
  lock.release();

  // Nothing of the failed writes stayed, and writes work again.
  ASSERT_NE(findRecord(nullptr, &b, 0, findEqual, 0), 0);
  EXPECT_NE(updateRecord(&changed), 0);
  EXPECT_EQ(dataFileFailure(), changeMade);
  EXPECT_THAT(keysInOrder(), ElementsAre("b", "m"));
  EXPECT_EQ(textOf("b"), "changed");
}

TEST_F(DataFileTest, A_change_refused_for_its_key_or_its_location_says_so) {
  open();
  insertAll({"b"});
  const Record b = record("b", "again");
  EXPECT_EQ(insertRecord(&b), 0);
  EXPECT_EQ(dataFileFailure(), changeRefused);
  const Record none = record("none");
  EXPECT_EQ(findRecord(nullptr, &none, 0, findEqual, 0), 0);
  EXPECT_EQ(updateRecord(&b), 0);
  EXPECT_EQ(dataFileFailure(), changeRefused);
  EXPECT_EQ(deleteRecord(), 0);
  EXPECT_EQ(dataFileFailure(), changeRefused);
  EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(DataFileTest, The_version_moves_on_with_every_change_by_this_handle_or_another_writer) {
  DataFile* mine = open();
  DataFile* other = openDataFile("TEST.DAT", recordLength);
  opened.push_back(other);
  selectDataFile(mine);
  const uint32_t start = dataFileVersion();
  EXPECT_EQ(dataFileVersion(), start);  // asking changes nothing

  insertAll({"a"});
  const uint32_t afterOwn = dataFileVersion();
  EXPECT_NE(afterOwn, start);

  // Another writer's change is seen at the next look, and the reads answer
  // with it.
  selectDataFile(other);
  insertAll({"b"});
  selectDataFile(mine);
  EXPECT_NE(dataFileVersion(), afterOwn);
  EXPECT_THAT(keysInOrder(), ElementsAre("a", "b"));

  // A change that changes nothing leaves it.
  const uint32_t settled = dataFileVersion();
  const Record taken = record("a");
  EXPECT_EQ(insertRecord(&taken), 0);
  EXPECT_EQ(dataFileVersion(), settled);
}

}  // namespace
