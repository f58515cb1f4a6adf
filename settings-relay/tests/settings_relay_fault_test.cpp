// The settings program when its store misbehaves underneath it: killed in the
// middle of writes, a full disk, a read-only folder, a store file replaced by
// something that is not a store. Real SQLite files, real mounts.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "relay_program.h"

namespace orvane::settings_relay {
namespace {

using namespace std::chrono_literals;

std::string writeLine(const json& data, const std::string& version) {
  return json{{"cmd", "write"}, {"data", data}, {"version", version}}.dump();
}

const json kAcknowledged = {{"ok", true}};

// A mount of the test's own, taken away when it goes.
class Mount {
 public:
  explicit Mount(fs::path target) : target_(std::move(target)) {}
  ~Mount() { remove(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  // An empty file system of `bytes` over the target.
  std::string tmpfs(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return done(::mount("tmpfs", target_.c_str(), "tmpfs", 0, options.c_str()));
  }
  // The target itself again, read-only.
  std::string readOnly() {
    if (auto failure = done(::mount(target_.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr));
        !failure.empty())
      return failure;
    return done(
        ::mount(nullptr, target_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
  }
  void remove() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string done(int result) {
    if (result != 0) return "mount on " + target_.string() + ": " + std::strerror(errno);
    mounted_ = true;
    return {};
  }

  fs::path target_;
  bool mounted_ = false;
};

bool writeFile(const char* path, const std::string& text) {
  std::ofstream file(path);
  return bool(file << text << std::flush);
}

// Gives this test process (and the programs it starts) mounts of their own,
// which go with it however it ends. As root a new mount namespace is enough;
// otherwise a user namespace in which we are root comes with it.
std::string privateMounts() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    const auto uid = geteuid();
    const auto gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string("unshare (not root, no user namespaces?): ") + std::strerror(errno);
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map our user in the new namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making mounts private: ") + std::strerror(errno);
  return {};
}

// Fills the file system that holds `folder` up to its last byte; the file that
// does it.
fs::path fillDisk(const fs::path& folder) {
  const fs::path filler = folder / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  const std::string chunk(1 << 16, 'f');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  EXPECT_EQ(errno, ENOSPC);
  ::close(fd);
  return filler;
}

class SettingsRelayFaults : public SettingsRelayProgram {
 protected:
  void SetUp() override {
    SettingsRelayProgram::SetUp();
    fs::create_directories(home_ / "data");
  }

  // The error line every refusal is: one line, the failure in words.
  static json refusal(const std::string& why) { return {{"error", "store unavailable: " + why}}; }
  // The next line of an observer, parsed.
  static json nextChange(ChildProcess& observer) {
    auto line = observer.readLine(10s);
    return line ? json::parse(*line, nullptr, false) : json("no change line");
  }
};

// Two writers killed at random points of their writes, two at a time, while an
// observer watches: every acknowledged write reads back, each snapshot is one
// write whole, the store stays sound, and the observer reports only what was
// written, in the order it was committed.
TEST_F(SettingsRelayFaults, SurvivesAThousandKillsMidWrite) {
  constexpr int kRounds = 500;  // two writers killed in each
  std::mt19937 random(20261213);
  std::set<std::string> sent;
  auto versionOf = [](int round, int writer, int index) {
    return std::to_string(round) + "." + "ab"[writer] + "." + std::to_string(index);
  };
  // The version a snapshot names, once its settings are seen to be that
  // write's; "" when nothing is stored, "torn" when they are not.
  auto versionIn = [&](const json& snapshot) -> std::string {
    if (!snapshot.contains("version")) return snapshot.contains("settings") ? "torn" : "";
    const auto& settings = snapshot.value("settings", json());
    if (!settings.is_object() || !settings.contains("r")) return "torn";
    const std::string version =
        versionOf(settings["r"], settings["w"] == "a" ? 0 : 1, settings["j"]);
    return snapshot["version"] == version ? version : "torn";
  };
  // Observed snapshots never go back: a later round, or the same writer later.
  std::string lastObserved;
  auto before = [](const std::string& a, const std::string& b) {
    int ra = 0, rb = 0, ja = 0, jb = 0;
    char wa = 0, wb = 0;
    std::sscanf(a.c_str(), "%d.%c.%d", &ra, &wa, &ja);
    std::sscanf(b.c_str(), "%d.%c.%d", &rb, &wb, &jb);
    return ra < rb || (ra == rb && wa == wb && ja < jb);
  };
  auto drainObserver = [&](ChildProcess& observer) {
    while (auto line = observer.readLine(0ms)) {
      const json change = json::parse(*line, nullptr, false);
      const std::string version = versionIn(change);
      ASSERT_EQ(change.value("changed", false), true) << *line;
      ASSERT_TRUE(sent.count(version)) << "observed what was never written: " << *line;
      ASSERT_FALSE(before(version, lastObserved)) << version << " after " << lastObserved;
      lastObserved = version;
    }
  };

  auto observer =
      std::make_unique<ChildProcess>(SETTINGS_RELAY, std::vector<std::string>{"observe"}, env());
  ASSERT_EQ(observer->readLine(), "{}");
  std::string stored;
  int kills = 0, inFlight = 0, committedUnacknowledged = 0, observerKills = 0;
  for (int round = 0; round < kRounds; ++round) {
    ChildProcess writers[] = {{SETTINGS_RELAY, {}, env()}, {SETTINGS_RELAY, {}, env()}};
    int writes[2], acknowledged[2];
    for (int w = 0; w < 2; ++w) writes[w] = 1 + int(random() % 8);
    for (int i = 0; i < 8; ++i) {
      for (int w = 0; w < 2; ++w) {
        if (i >= writes[w]) continue;
        const std::string version = versionOf(round, w, i);
        // Now and then a value of several pages, so that kills also land in
        // the middle of a long commit.
        const size_t pad = random() % 4 == 0 ? random() % 40000 : 0;
        sent.insert(version);
        writers[w].writeLine(writeLine({{"r", round},
                                        {"w", std::string(1, "ab"[w])},
                                        {"j", i},
                                        {"pad", std::string(pad, 'p')}},
                                       version));
      }
    }
    for (int w = 0; w < 2; ++w) {
      acknowledged[w] = int(random() % (writes[w] + 1));
      for (int i = 0; i < acknowledged[w]; ++i)
        ASSERT_EQ(json::parse(writers[w].readLine(30s).value_or("null")), kAcknowledged);
    }
    // The kill point: a random pause of up to a few commits' time, so that
    // kills land all along the write path (not a wait for anything).
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    for (auto& writer : writers) writer.kill(SIGKILL);
    for (int w = 0; w < 2; ++w) {
      writers[w].wait();
      ++kills;
      inFlight += acknowledged[w] < writes[w];
    }

    const json state = oneShot({"read"});
    const std::string version = versionIn(state);
    ASSERT_NE(version, "torn") << state.dump().substr(0, 200);
    int r = -1, j = -1;
    char w = 0;
    std::sscanf(version.c_str(), "%d.%c.%d", &r, &w, &j);
    if (r == round) {
      const int writer = w - 'a';
      ASSERT_GE(j + 1, acknowledged[writer]) << "an acknowledged write of " << w << " lost";
      committedUnacknowledged += j >= acknowledged[writer];
    } else {
      ASSERT_EQ(acknowledged[0] + acknowledged[1], 0) << "acknowledged writes lost: " << version;
      ASSERT_EQ(version, stored);
    }
    stored = version;

    drainObserver(*observer);
    if (HasFatalFailure()) return;
    // Now and then the observer is killed in the middle of it all, too.
    if (round % 100 == 99) {
      observer->kill(SIGKILL);
      observer->wait();
      ++observerKills;
      observer = std::make_unique<ChildProcess>(SETTINGS_RELAY, std::vector<std::string>{"observe"},
                                                env());
      // A program that opens the store first after all others have gone
      // reads the whole log again, and may find one more commit of the killed
      // writers than the others saw: sent, never acknowledged, and whole.
      const std::string first = versionIn(json::parse(observer->readLine().value_or("null")));
      ASSERT_TRUE(sent.count(first)) << first;
      ASSERT_FALSE(before(first, stored)) << first << " after " << stored;
      lastObserved = stored = first;
      ASSERT_EQ(integrity(), "ok") << "after round " << round;
    }
  }
  // The observer catches up with the last write.
  while (lastObserved != stored) {
    auto line = observer->readLine(10s);
    ASSERT_TRUE(line) << "the observer never reported " << stored;
    lastObserved = versionIn(json::parse(*line));
  }
  EXPECT_EQ(integrity(), "ok");
  std::cout << kills << " writers killed (" << inFlight << " with writes unanswered, "
            << committedUnacknowledged << " after a commit but before its reply), " << observerKills
            << " observers killed\n";
  RecordProperty("kills", kills);
  RecordProperty("committed_unacknowledged", committedUnacknowledged);
}

// A full disk refuses what does not fit with one error line, loses nothing
// acknowledged before, and takes writes again once there is room.
TEST_F(SettingsRelayFaults, FullDisk) {
  const auto isolated = privateMounts();
  ASSERT_EQ(isolated, "") << "no way to give SQLite a full disk here";
  Mount data(home_ / "data");
  ASSERT_EQ(data.tmpfs(1 << 20), "");
  const json full = refusal("database or disk is full");
  const json big = {{"big", std::string(300000, 'b')}};

  // No store yet, no room to make one.
  fs::path filler = fillDisk(home_ / "data");
  EXPECT_EQ(oneShot({"read"}), full);
  EXPECT_EQ(exchange({writeLine({{"n", 0}}, "0")}), std::vector<json>{full});
  fs::remove(filler);

  auto writer = lineMode();
  ChildProcess observer(SETTINGS_RELAY, {"observe"}, env());
  ASSERT_TRUE(observer.readLine());
  writer->writeLine(writeLine({{"n", 1}}, "1"));
  ASSERT_EQ(writer->readLine(), kAcknowledged.dump());
  EXPECT_EQ(nextChange(observer)["version"], "1");

  filler = fillDisk(home_ / "data");
  const json one = {{"settings", {{"n", 1}}}, {"version", "1"}};
  writer->writeLine(writeLine(big, "2"));
  EXPECT_EQ(json::parse(writer->readLine().value_or("null")), full);
  writer->writeLine(R"({"cmd":"read"})");
  EXPECT_EQ(json::parse(writer->readLine().value_or("null")), one);
  EXPECT_EQ(oneShot({"read"}), one) << "a program started on the full disk";

  // Room again: the same program writes what it could not.
  fs::remove(filler);
  writer->writeLine(writeLine(big, "3"));
  ASSERT_EQ(writer->readLine(), kAcknowledged.dump());
  EXPECT_EQ(oneShot({"read"}), (json{{"settings", big}, {"version", "3"}}));
  EXPECT_EQ(nextChange(observer)["version"], "3") << "the refused write never shows";
  writer->closeInput();
  EXPECT_EQ(writer->wait(), 0);
  EXPECT_EQ(writer->readStderr(), "");
  EXPECT_EQ(integrity(), "ok");
}

// Programs that find their folder read-only read what is there, refuse writes
// with one error line, and write again once the folder is writable.
TEST_F(SettingsRelayFaults, ReadOnlyFolder) {
  ASSERT_EQ(privateMounts(), "");
  const fs::path folder = database().parent_path();
  const std::pair<const char*, fs::path> cases[] = {
      {"the store's folder, the store in it", folder},
      {"the data folder, no store yet", home_ / "data"},
  };
  int round = 0;
  for (const auto& [what, readOnly] : cases) {
    SCOPED_TRACE(what);
    ++round;
    json stored = json::object();
    if (readOnly == folder) {
      ASSERT_EQ(exchange({writeLine({{"n", round}}, "before")}), std::vector<json>{kAcknowledged});
      stored = {{"settings", {{"n", round}}}, {"version", "before"}};
    } else {
      fs::remove_all(folder);
    }
    // An observer needs a store to watch: only where there is one.
    std::optional<ChildProcess> observer;
    if (readOnly == folder) {
      observer.emplace(SETTINGS_RELAY, std::vector<std::string>{"observe"}, env());
      ASSERT_EQ(json::parse(observer->readLine().value_or("null")), stored);
    }
    {
      Mount mount(readOnly);
      ASSERT_EQ(mount.readOnly(), "");
      const auto replies = exchange(
          {R"({"cmd":"read"})", writeLine({{"lost", true}}, "refused"), R"({"cmd":"read"})"});
      if (readOnly == folder) {
        EXPECT_EQ(replies[0], stored);
        EXPECT_EQ(replies[1], refusal("attempt to write a readonly database"));
        EXPECT_EQ(replies[2], stored);
      } else {
        const json noFolder =
            refusal("cannot create " + folder.string() + ": Read-only file system");
        EXPECT_EQ(replies, std::vector<json>(3, noFolder));
      }
    }
    const std::string version = "after" + std::to_string(round);
    ASSERT_EQ(exchange({writeLine({{"n", round}}, version)}), std::vector<json>{kAcknowledged});
    EXPECT_EQ(oneShot({"read"}), (json{{"settings", {{"n", round}}}, {"version", version}}));
    if (observer) {
      EXPECT_EQ(nextChange(*observer)["version"], version) << "the refused write never shows";
    }
    EXPECT_EQ(integrity(), "ok");
  }
}

// The store file replaced under running programs by something that is not a
// store: each command is refused with one error line, nothing is written over
// the file, and once it is taken away the same programs go on with a new store.
TEST_F(SettingsRelayFaults, StoreReplacedByGarbage) {
  // A sound copy of a store of several pages, for the truncated case.
  ASSERT_EQ(exchange({writeLine({{"big", std::string(50000, 'b')}}, "copy")}),
            std::vector<json>{kAcknowledged});
  const fs::path copy = home_ / "copy.sqlite3";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("VACUUM INTO '" + copy.string() + "'").c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  std::string sound;
  sound.assign(std::istreambuf_iterator<char>(std::ifstream(copy, std::ios::binary).rdbuf()), {});
  ASSERT_GT(sound.size(), 8192u);

  const struct {
    const char* what;
    std::string bad;
    bool logLeft;  // the old store's log and index left beside the new file
    std::string why;
  } cases[] = {
      {"bytes that are no database", std::string(8192, 'x'), false, "file is not a database"},
      {"bytes that are no database, the old log beside them", std::string(8192, 'x'), true,
       "file is not a database"},
      {"a truncated database", sound.substr(0, sound.size() / 2), false,
       "database disk image is malformed"},
  };
  int round = 0;
  for (const auto& [what, bad, logLeft, why] : cases) {
    SCOPED_TRACE(what);
    ++round;
    auto writer = lineMode();
    writer->writeLine(writeLine({{"n", round}}, "before"));
    ASSERT_EQ(writer->readLine(), kAcknowledged.dump());
    ChildProcess observer(SETTINGS_RELAY, {"observe"}, env());
    ASSERT_TRUE(observer.readLine());

    // The store's files replaced, as a restore or a sync tool replaces them.
    const fs::path next = database().string() + ".next";
    std::ofstream(next, std::ios::binary) << bad;
    if (!logLeft) {
      for (const char* suffix : {"-wal", "-shm"}) fs::remove(database().string() + suffix);
    }
    fs::rename(next, database());
    const json malformed = refusal(why);
    for (const char* line : {R"({"cmd":"read"})", R"({"cmd":"write","data":{},"version":"no"})"}) {
      writer->writeLine(line);
      EXPECT_EQ(json::parse(writer->readLine().value_or("null")), malformed) << line;
    }
    EXPECT_EQ(oneShot({"read"}), malformed);
    std::string onDisk;
    onDisk.assign(
        std::istreambuf_iterator<char>(std::ifstream(database(), std::ios::binary).rdbuf()), {});
    EXPECT_TRUE(onDisk == bad) << "the file was written over";

    // Taken away: the running programs make and follow a new store.
    fs::remove(database());
    const std::string version = "after" + std::to_string(round);
    writer->writeLine(writeLine({{"n", round}}, version));
    ASSERT_EQ(writer->readLine(), kAcknowledged.dump());
    const json now = {{"settings", {{"n", round}}}, {"version", version}};
    writer->writeLine(R"({"cmd":"read"})");
    EXPECT_EQ(json::parse(writer->readLine().value_or("null")), now);
    EXPECT_EQ(oneShot({"read"}), now);
    json change = nextChange(observer);
    while (change.is_object() && change.value("version", "") != version)
      change = nextChange(observer);
    EXPECT_EQ(change.value("version", ""), version);
    writer->closeInput();
    EXPECT_EQ(writer->wait(), 0);
    EXPECT_EQ(integrity(), "ok");
  }
}

}  // namespace
}  // namespace orvane::settings_relay
