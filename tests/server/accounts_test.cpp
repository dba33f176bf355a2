// The accounts file and `txpager user`: what is stored, what is refused, and
// that no password or hash is ever shown.
#include "server/accounts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/account_writer.h"
#include "server/command.h"
#include "server/users.h"
#include "support/support.h"

namespace {

using server::AccountStore;
using server::UserRecord;

// Sets only the name and the hash; the other fields keep the defaults of UserRecord. The default
// hash merely starts like an argon2id one, which is enough for the tests that never match a
// password against it.
UserRecord account(const std::string& name, const std::string& hash = "$argon2id$placeholder") {
  UserRecord record;
  record.name = name;
  record.hash = hash;
  return record;
}

TEST(Accounts, Accounts_are_added_found_and_deleted_by_name_in_any_case) {
  testbed::Scratch dir;
  AccountStore store(dir.path() + "/users.db");
  UserRecord sysop = account("Sysop");
  // These settings are filled in so that the lookup below checks that they survive being stored,
  // and not just the name.
  sysop.privileged = true;
  sysop.ansi = server::AnsiSetting::off;
  sysop.rows = 50;
  sysop.charset = server::CharsetSetting::utf8;
  ASSERT_TRUE(store.add(sysop));
  ASSERT_TRUE(store.add(account("alice")));
  EXPECT_FALSE(store.add(account("SYSOP"))) << "a name is taken whatever its case";

  const auto found = store.find("sYsOp");
  ASSERT_TRUE(found);
  // The name comes back as it was added, not as it was typed for the lookup.
  EXPECT_EQ(found->name, "Sysop");
  EXPECT_TRUE(found->privileged);
  EXPECT_EQ(found->ansi, server::AnsiSetting::off);
  EXPECT_EQ(found->rows, 50);
  EXPECT_EQ(found->charset, server::CharsetSetting::utf8);

  const auto all = store.list();
  ASSERT_EQ(all.size(), 2u);
  // Sysop was added first, and in byte order 'S' (0x53) comes before 'a' (0x61). Finding alice
  // first therefore rules out both the order of adding and a case-sensitive sort.
  EXPECT_EQ(all[0].name, "alice");
  EXPECT_TRUE(all[0].hash.empty()) << "a list has no use for hashes";

  // Changes report through their result whether an account matched. Once alice is gone, remove and
  // setHash return false instead of throwing, and the last lookup shows that setHash did not
  // create her again.
  EXPECT_TRUE(store.setHash("ALICE", "$argon2id$other"));
  EXPECT_EQ(store.find("alice")->hash, "$argon2id$other");
  EXPECT_TRUE(store.remove("alice"));
  EXPECT_FALSE(store.remove("alice"));
  EXPECT_FALSE(store.setHash("alice", "$argon2id$x"));
  EXPECT_FALSE(store.find("alice"));
}

TEST(Accounts, A_second_opening_sees_what_the_first_wrote) {
  testbed::Scratch dir;
  {
    // The inner scope closes this store before the second one opens, so bob can only reach the
    // second through the file.
    AccountStore first(dir.path() + "/users.db");
    ASSERT_TRUE(first.add(account("bob")));
  }
  AccountStore second(dir.path() + "/users.db");
  EXPECT_TRUE(second.find("bob"));
}

TEST(Accounts, An_open_store_follows_the_file_put_at_its_path) {
  testbed::Scratch dir;
  const std::string path = dir.path() + "/users.db";
  // This one object stays open while the file under it is renamed, replaced and removed. An open
  // descriptor would go on referring to the renamed file, so the store has to notice that its path
  // now leads elsewhere.
  AccountStore store(path);
  ASSERT_TRUE(store.add(account("alice")));
  // A file that is no accounts file is refused by name, and the store
  // takes the next good one.
  std::filesystem::rename(path, path + ".old");
  // The unnamed stream is destroyed at the end of this statement, which flushes the text to the
  // file before the lookup reads it.
  std::ofstream(path) << "not a database\n";
  EXPECT_THROW(store.find("alice"), server::AccountError);
  std::filesystem::remove(path);
  {
    AccountStore other(path);
    ASSERT_TRUE(other.add(account("bob")));
  }
  // alice exists only in the file renamed to ".old" and bob only in the new one, so the two
  // lookups together tell which file is being read. They also show that the earlier exception left
  // the store usable.
  EXPECT_FALSE(store.find("alice"));
  EXPECT_TRUE(store.find("bob"));
  // Gone, it has no accounts and is not made again by a lookup; a change
  // makes it.
  std::filesystem::remove(path);
  EXPECT_FALSE(store.find("bob"));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(store.add(account("carol")));
  EXPECT_TRUE(store.find("carol"));
  // Seen, then taken away before it was opened (a logon being noted as the
  // operator removes the file): nothing is made.
  std::filesystem::remove(path);
  AccountStore late(path, 2000, AccountStore::Missing::leaveClosed);
  // With no file there, this call has to pass quietly: an exception would fail the test, and a
  // created file would be caught by the last check.
  late.setLastLogon("carol", 5);
  EXPECT_FALSE(late.find("carol"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Run SQL on a database file as another program would.
void runSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  // ASSERT macros return from the function they stand in, so a failure here leaves this helper but
  // does not by itself stop the test that called it.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  // The message is copied before SQLite's buffer is freed, and the result is asserted only after
  // the close, because a failing ASSERT returns at once and would skip the cleanup.
  const std::string why = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(result, SQLITE_OK) << why;
}

TEST(Accounts, An_accounts_file_of_before_places_were_kept_keeps_its_accounts_and_gets_places) {
  testbed::Scratch dir;
  const std::string path = dir.path() + "/users.db";
  // The accounts table as the program made it before.
  runSql(path,
         "CREATE TABLE users (name TEXT PRIMARY KEY COLLATE NOCASE, hash TEXT NOT NULL,"
         " privileged INTEGER NOT NULL DEFAULT 0, ansi TEXT NOT NULL DEFAULT 'auto'"
         " CHECK (ansi IN ('auto', 'on', 'off')), rows INTEGER NOT NULL DEFAULT 0,"
         " utf8 INTEGER NOT NULL DEFAULT 0);"
         "INSERT INTO users VALUES ('Sysop', '$argon2id$old', 1, 'on', 50, 1);");
  {
    // The table above has no column for a last logon and the file has no places at all, so the
    // store must supply both without losing the row. An account from such a file reads as
    // lastLogon 0.
    AccountStore store(path);
    const auto sysop = store.find("sysop");
    ASSERT_TRUE(sysop);
    EXPECT_EQ(sysop->hash, "$argon2id$old");
    EXPECT_TRUE(sysop->privileged);
    EXPECT_EQ(sysop->rows, 50);
    EXPECT_EQ(sysop->lastLogon, 0);
    store.setLastLogon("sysop", 1700000000);
    store.keepPlace("sysop", {"a.txt", 100, 5, 40});
  }
  // A fresh store shows that the added data is in the file and not just remembered by the first
  // object.
  AccountStore again(path);
  EXPECT_EQ(again.find("Sysop")->lastLogon, 1700000000);
  const std::vector<host::Place> places = again.places("SYSOP");
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0].path, "a.txt");
  EXPECT_EQ(places[0].top, 40);
}

TEST(Accounts, An_account_keeps_its_latest_places_and_they_go_with_it) {
  testbed::Scratch dir;
  AccountStore store(dir.path() + "/users.db");
  ASSERT_TRUE(store.add(account("ann")));
  ASSERT_TRUE(store.add(account("bob")));
  // Ten more than the limit are kept, so f1 to f10 drop out and f11 becomes the oldest. Below, f12
  // moves to the end and f13 is forgotten, which leaves one fewer than the limit, with f11 in
  // front and f12 at the back.
  for (int i = 1; i <= maxKeptPlaces + 10; ++i)
    store.keepPlace("ann", {fmt::format("f{}", i), i, i, i});
  store.keepPlace("bob", {"f1", 1, 1, 7});
  // The first file read again becomes the latest; a top of 0 forgets one.
  store.keepPlace("ann", {"f12", 12, 12, 99});
  store.keepPlace("ann", {"f13", 13, 13, 0});
  const std::vector<host::Place> places = store.places("ann");
  ASSERT_EQ(places.size(), static_cast<std::size_t>(maxKeptPlaces - 1));
  EXPECT_EQ(places.back().path, "f12");
  EXPECT_EQ(places.back().top, 99);
  EXPECT_EQ(places.front().path, "f11");
  // ann's many places did not push out bob's, so the limit counts for each account separately.
  EXPECT_EQ(store.places("bob").size(), 1u);
  // An account that is not there keeps nothing; a new one of a deleted
  // name starts with none.
  store.keepPlace("carol", {"f1", 1, 1, 5});
  EXPECT_TRUE(store.places("carol").empty());
  ASSERT_TRUE(store.remove("ann"));
  ASSERT_TRUE(store.add(account("ann")));
  EXPECT_TRUE(store.places("ann").empty());
  EXPECT_EQ(store.places("bob").size(), 1u);
}

TEST(Accounts, The_writer_writes_in_order_and_makes_no_file_where_the_operator_took_it_away) {
  testbed::Scratch dir;
  const std::string path = dir.path() + "/users.db";
  {
    server::AccountWriter writer(path);
    writer.setLastLogon("ann", 5);
    writer.keepPlace("ann", {"a.txt", 1, 1, 10});
    writer.settle();
    // Writes for which there is no accounts file are dropped without being counted as failures.
    EXPECT_TRUE(writer.takeFailures().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  {
    AccountStore store(path);
    ASSERT_TRUE(store.add(account("ann")));
  }
  server::AccountWriter writer(path);
  writer.setLastLogon("ann", 5);
  writer.keepPlace("ann", {"a.txt", 1, 1, 10});
  // The same file is kept twice, with top 10 and then 20. One place with top 20 below shows that
  // the writes ran in order and the later one replaced the earlier.
  writer.keepPlace("ann", {"a.txt", 1, 1, 20});
  writer.settle("ann");
  EXPECT_TRUE(writer.takeFailures().empty());
  AccountStore store(path);
  EXPECT_EQ(store.find("ann")->lastLogon, 5);
  ASSERT_EQ(store.places("ann").size(), 1u);
  EXPECT_EQ(store.places("ann")[0].top, 20);
}

TEST(Accounts, Passwords_are_kept_only_as_salted_argon2id_hashes) {
  testbed::Scratch dir;
  const std::string hash = server::hashPassword("open sesame");
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u);
  // Hashing the same password twice gives different text because of the salt, so hashes can't be
  // compared as strings; passwordMatches has to do it.
  EXPECT_NE(server::hashPassword("open sesame"), hash);
  EXPECT_TRUE(server::passwordMatches(hash, "open sesame"));
  EXPECT_FALSE(server::passwordMatches(hash, "open sesame "));
  // An empty or malformed hash matches nothing and does not throw, even when the password is empty
  // too.
  EXPECT_FALSE(server::passwordMatches("", ""));
  EXPECT_FALSE(server::passwordMatches("not a hash", "open sesame"));
  {
    AccountStore store(dir.path() + "/users.db");
    ASSERT_TRUE(store.add(account("carol", hash)));
  }
  const std::string file = dir.read("users.db");
  // Finding the hash in the raw bytes first gives the next check its meaning: stored text is
  // visible to this search, so a stored password would be too.
  EXPECT_NE(file.find("$argon2id$"), std::string::npos);
  EXPECT_EQ(file.find("open sesame"), std::string::npos);
}

TEST(Accounts, Bad_names_and_settings_are_refused_and_hostile_lookups_find_nothing) {
  testbed::Scratch dir;
  AccountStore store(dir.path() + "/users.db");
  for (const std::string& name :
       {std::string(), std::string(32, 'a'), std::string("guest"), std::string("GUEST"),
        std::string("a b"), std::string("-dash"), std::string("x'); DROP TABLE users; --"),
        std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(server::nameProblem(name).empty()) << name;
    // add refuses the same names by itself, so a caller that skips nameProblem still can't store
    // one.
    EXPECT_THROW(store.add(account(name)), server::AccountError) << name;
  }
  // The longest name allowed is 31 characters; the 32 in the list above is the first length
  // refused.
  EXPECT_TRUE(server::nameProblem(std::string(31, 'a')).empty());
  EXPECT_TRUE(server::nameProblem("j.r_smith-2").empty());
  UserRecord tiny = account("tiny");
  tiny.rows = 6;
  EXPECT_THROW(store.add(tiny), server::AccountError);
  ASSERT_TRUE(store.add(account("dave")));
  // Typed names are compared literally. As SQL patterns, "%" and "_ave" would both match dave, and
  // the trailing space is not trimmed either.
  for (const char* typed : {"' OR '1'='1", "dave' --", "%", "_ave", "dave "})
    EXPECT_FALSE(store.find(typed)) << typed;
  EXPECT_EQ(store.list().size(), 1u);
}

TEST(Accounts, A_file_that_is_no_accounts_file_is_refused_and_left_as_it_was) {
  testbed::Scratch dir;
  const std::string junk = "These are my notes, not a database.\n" + std::string(2000, 'x');
  dir.write("users.db", junk);
  // The exception is caught by hand, not with EXPECT_THROW, so that its message can be checked for
  // the file's name.
  try {
    AccountStore store(dir.path() + "/users.db");
    FAIL() << "opened a file that is not a database";
  } catch (const server::AccountError& error) {
    EXPECT_NE(std::string(error.what()).find("users.db"), std::string::npos) << error.what();
  }
  EXPECT_EQ(dir.read("users.db"), junk);
}

// The user subcommand in a scratch data directory, with passwords given by
// the test.
class UserCommand : public ::testing::Test {
 protected:
  // Clears both streams and the count first, so after each call they describe that run alone. The
  // options are taken by value, so setting dir does not touch the caller's copy.
  int run(server::UserOptions options, const std::string& password = "pa55word") {
    options.dir = dir.path();
    out.str("");
    err.str("");
    asked = 0;
    return server::runUser(
        options,
        [&] {
          // Counting the prompts lets a test tell a refusal made before the password was asked for
          // from one made after.
          ++asked;
          return password;
        },
        out, err);
  }

  testbed::Scratch dir;
  std::ostringstream out, err;
  int asked = 0;
};

TEST_F(UserCommand, Accounts_are_added_listed_given_new_passwords_and_deleted) {
  ASSERT_EQ(run({.action = "add",
                 .name = "sysop",
                 .privileged = true,
                 .ansi = "off",
                 .rows = 30,
                 .utf8 = true}),
            0)
      << err.str();
  EXPECT_EQ(out.str(), "added account sysop (privileged)\n");
  ASSERT_EQ(run({.action = "add", .name = "eve"}, "first one"), 0) << err.str();

  ASSERT_EQ(run({.action = "list"}), 0);
  EXPECT_NE(out.str().find("sysop                           yes         off   30    utf8"),
            std::string::npos)
      << out.str();
  // An account added without settings lists "-" for its rows and "auto" for the rest.
  EXPECT_NE(out.str().find("eve                             no          auto  -     auto"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("argon2"), std::string::npos);
  EXPECT_EQ(out.str().find("pa55word"), std::string::npos);

  ASSERT_EQ(run({.action = "passwd", .name = "EVE"}, "second one"), 0) << err.str();
  // The message gives the name as stored, although EVE was typed.
  EXPECT_EQ(out.str(), "changed the password of eve\n");
  AccountStore store(dir.path() + "/users.db");
  const auto eve = store.find("eve");
  ASSERT_TRUE(eve);
  EXPECT_TRUE(server::passwordMatches(eve->hash, "second one"));
  EXPECT_FALSE(server::passwordMatches(eve->hash, "first one"));

  ASSERT_EQ(run({.action = "delete", .name = "eve"}), 0);
  // This store was opened before the delete ran through its own opening of the file, so it must
  // see a change made by another.
  EXPECT_FALSE(store.find("eve"));
}

TEST_F(UserCommand, Refusals_are_one_line_and_change_nothing) {
  ASSERT_EQ(run({.action = "add", .name = "frank"}), 0);
  struct Case {
    server::UserOptions options;
    std::string password;
    std::string says;
    bool asks;
  };
  // Bad options, taken names and missing accounts are refused before any prompt. Only the three
  // cases where the password itself is at fault ask for it.
  const Case cases[] = {
      {{.action = "add", .name = "Frank"}, "pw", "already", false},
      {{.action = "add", .name = "guest"}, "pw", "guest", false},
      {{.action = "add", .name = "g h"}, "pw", "letters", false},
      {{.action = "add", .name = "gina", .ansi = "maybe"}, "pw", "--ansi", false},
      {{.action = "add", .name = "gina", .rows = 300}, "pw", "--rows", false},
      {{.action = "add", .name = "gina", .charset = "latin1"}, "pw", "--charset", false},
      {{.action = "add", .name = "gina", .charset = "cp437", .utf8 = true}, "pw", "--utf8", false},
      {{.action = "add", .name = "gina"}, "", "empty password", true},
      {{.action = "add", .name = "gina"}, "tab\there", "control", true},
      {{.action = "add", .name = "gina"}, std::string(256, 'p'), "at most", true},
      {{.action = "passwd", .name = "nobody"}, "pw", "no account nobody", false},
      {{.action = "delete", .name = "nobody"}, "pw", "no account nobody", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.options, c.password), 2) << c.says;
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    // The first newline must be the last character, which means exactly one line. Empty output
    // would also pass, since npos equals 0 - 1 in size_t, but the check before this one rules that
    // out.
    EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
    EXPECT_EQ(asked > 0, c.asks) << c.says;
  }
  ASSERT_EQ(run({.action = "list"}), 0);
  EXPECT_EQ(out.str().find("gina"), std::string::npos);
  EXPECT_NE(out.str().find("frank"), std::string::npos);
}

}  // namespace
