// The settings program as the host runs it, in a folder of the test's own
// with a real SQLite file: the fixture shared by its process tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace orvane::settings_relay {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ChildProcess;

// Each test gets a folder of its own under the temporary directory, which SetUp empties and
// recreates and TearDown removes; every program started here has HOME and XDG_DATA_HOME inside it.
class SettingsRelayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test binary apart; the test name keeps the tests
    // of one run apart.
    home_ = fs::temp_directory_path() /
            ("settings-relay-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier run with the same process id and test name left behind.
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (home_ / "data").string()}, {"HOME", home_.string()}};
  }
  fs::path database() const {
    // Where the program's store file lies under the XDG data folder; integrity() opens it.
    return home_ / "data" / "com.orvane.settings-relay" / "store.sqlite3";
  }

  std::unique_ptr<ChildProcess> lineMode() {
    return std::make_unique<ChildProcess>(SETTINGS_RELAY, std::vector<std::string>{}, env());
  }

  // Sends each line and returns each reply, parsed.
  std::vector<json> exchange(const std::vector<std::string>& lines) {
    auto child = lineMode();
    std::vector<json> replies;
    for (const auto& line : lines) {
      child->writeLine(line);
      auto reply = child->readLine();
      // A missing reply becomes the JSON string "no reply", so the comparison fails with a
      // readable value instead of a parse exception.
      replies.push_back(reply ? json::parse(*reply) : json("no reply"));
    }
    // Closing input ends the program's read loop; it must then exit with status 0 and print
    // nothing on stderr.
    child->closeInput();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->readStderr(), "");
    return replies;
  }

  json oneShot(const std::vector<std::string>& args) {
    auto run = test::runProgram(SETTINGS_RELAY, args, env());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    // With exceptions off, text that is not JSON gives a discarded value that fails the
    // comparison.
    return json::parse(run.out, nullptr, false);
  }

  // What PRAGMA integrity_check says of the store ("ok" when sound).
  std::string integrity() const {
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    // Read-write without create, so a missing store reports "cannot open" rather than creating an
    // empty file.
    if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* check = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
      // Only the first row is read; when there is none, SQLite's error message is the verdict.
      verdict = sqlite3_step(check) == SQLITE_ROW
                    ? reinterpret_cast<const char*>(sqlite3_column_text(check, 0))
                    : sqlite3_errmsg(db);
      sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return verdict;
  }

  fs::path home_;
};

}  // namespace orvane::settings_relay
