// The key-value store on Linux: one SQLite database per user under the user's
// data folder. WAL mode with full synchronisation, one transaction a write, so
// a write lands whole or not at all and survives a crash once acknowledged.
// Another process's commit is an external change: PRAGMA data_version is the
// truth, file notifications on the folder are only the wake-up, and a slow
// periodic check is the safety net.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/key_value_store.h"
#include "runtime/main_queue.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStoreFolder = "com.orvane.settings-relay";
constexpr const char* kStoreFile = "store.sqlite3";
constexpr int kBusyTimeoutMs = 5000;
// How often the store is looked at when no file notification came.
constexpr auto kSafetyNetPeriod = 200ms;

std::string dataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.local/share";
}

// mkdir -p, private to the user for the folders we create.
bool makeFolders(const std::string& path) {
  for (size_t slash = 1; slash <= path.size(); ++slash) {
    if (slash != path.size() && path[slash] != '/') continue;
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False only for a file that is there, not empty, and does not start as every
// SQLite database starts.
bool mayBeDatabase(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // made new, or SQLite says why it cannot be opened
  static constexpr char kHeader[] = "SQLite format 3";  // and its NUL: 16 bytes
  char start[sizeof kHeader] = {};
  const ssize_t got = ::read(fd, start, sizeof start);
  ::close(fd);
  return got == 0 ||
         (got == ssize_t(sizeof start) && std::memcmp(start, kHeader, sizeof start) == 0);
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

class SqliteKeyValueStore final : public KeyValueStore {
 public:
  // The queue outlives the store: the watch and the check are taken off it
  // here, before the descriptor they read is closed.
  ~SqliteKeyValueStore() override {
    if (queue_) {
      queue_->cancel(folderWatchId_);
      queue_->cancel(safetyNet_);
    }
    if (folderWatch_ >= 0) ::close(folderWatch_);
    close();
  }

  void synchronize() override {}  // one machine's file: always up to date

  std::variant<std::vector<StoredValue>, StoreFailure> read(
      std::span<const std::string> keys) override {
    if (auto failure = open()) return *failure;
    // One read transaction: all keys from the same commit.
    if (auto failure = exec("BEGIN")) return *failure;
    std::vector<StoredValue> values;
    Statement& select = *select_;
    for (const auto& key : keys) {
      sqlite3_reset(select.get());
      sqlite3_bind_text(select.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
      const int step = sqlite3_step(select.get());
      if (step == SQLITE_DONE) {
        values.emplace_back();
      } else if (step == SQLITE_ROW) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select.get(), 0));
        const int size = sqlite3_column_bytes(select.get(), 0);
        switch (sqlite3_column_type(select.get(), 0)) {
          case SQLITE_BLOB:
            values.emplace_back(Bytes(data, data + size));
            break;
          case SQLITE_TEXT:
            values.emplace_back(std::string(reinterpret_cast<const char*>(data), size_t(size)));
            break;
          default:
            values.emplace_back();
        }
      } else {
        return rollback(failureText());
      }
    }
    sqlite3_reset(select.get());
    readVersion_ = dataVersion();  // the commit these values came from
    if (auto failure = exec("COMMIT")) return rollback(failure->reason);
    return values;
  }

  std::optional<StoreFailure> write(
      std::span<const std::pair<std::string, StoredValue>> entries) override {
    if (auto failure = open()) return failure;
    // IMMEDIATE takes the write lock up front (waiting up to the busy
    // time-out), so the transaction cannot fail half-way for a lock.
    if (auto failure = exec("BEGIN IMMEDIATE")) return failure;
    Statement& upsert = *upsert_;
    for (const auto& [key, value] : entries) {
      sqlite3_reset(upsert.get());
      sqlite3_bind_text(upsert.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
      if (const auto* bytes = std::get_if<Bytes>(&value)) {
        sqlite3_bind_blob64(upsert.get(), 2, bytes->data(), bytes->size(), SQLITE_STATIC);
      } else if (const auto* text = std::get_if<std::string>(&value)) {
        sqlite3_bind_text64(upsert.get(), 2, text->data(), text->size(), SQLITE_STATIC,
                            SQLITE_UTF8);
      } else {
        sqlite3_bind_null(upsert.get(), 2);
      }
      if (sqlite3_step(upsert.get()) != SQLITE_DONE) return rollback(failureText());
    }
    sqlite3_reset(upsert.get());
    if (auto failure = exec("COMMIT")) return rollback(failure->reason);
    // Observers in other processes watch the folder: touching it wakes them
    // at once (the commit itself updates the WAL index through shared memory,
    // which no file notification reports).
    utimensat(AT_FDCWD, folder_.c_str(), nullptr, 0);
    return std::nullopt;
  }

  std::optional<StoreFailure> observeExternalChanges(
      MainQueue& queue, std::function<void(std::optional<int64_t>)> onChange) override {
    // Changes count from the last read (the snapshot the caller has just
    // reported), on the file it came from: a commit, or a new file, that came
    // in between is a change like any later one.
    if (!db_) {
      if (auto failure = open()) return failure;
    }
    auto version = readVersion_ ? readVersion_ : dataVersion();
    if (!version) return StoreFailure{failureText()};
    lastVersion_ = *version;
    onChange_ = std::move(onChange);

    // The commit of another process writes the WAL and its index in this
    // folder: a notification there is the cue to look.
    queue_ = &queue;
    folderWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderWatch_ >= 0 && watchFolder()) {
      folderWatchId_ = queue.watchReadable(folderWatch_, [this] {
        char events[4096];
        while (::read(folderWatch_, events, sizeof events) > 0) {
        }
        check();
      });
    }
    safetyNet_ = queue.every(kSafetyNetPeriod, [this] { check(); });
    return std::nullopt;
  }

 private:
  // Opens the database on first use, creating its folder and table, and again
  // whenever the file at the store's path is no longer the one open: a store
  // that was deleted (and perhaps made again by another process) must not
  // keep taking writes into a file that nobody else will ever see.
  std::optional<StoreFailure> open() {
    if (db_) {
      if (fileState() == FileState::same) return std::nullopt;
      close();
    }
    const std::string base = dataFolder();
    if (base.empty()) return StoreFailure{"no home folder to keep the store in"};
    folder_ = base + "/" + kStoreFolder;
    if (!makeFolders(folder_))
      return StoreFailure{"cannot create " + folder_ + ": " + std::strerror(errno)};
    const std::string path = folder_ + "/" + kStoreFile;
    path_ = path;
    // SQLite reads the log beside the file before the file itself: a file
    // replaced by something that is no database, with the old store's log
    // still beside it, would pass for the old store and take writes into that
    // log. It is refused as SQLite refuses it when no log is there.
    if (!mayBeDatabase(path)) return StoreFailure{sqlite3_errstr(SQLITE_NOTADB)};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      StoreFailure failure{db ? sqlite3_errmsg(db) : "cannot open " + path};
      sqlite3_close_v2(db);
      return failure;
    }
    db_ = db;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // journal_mode answers with a row; the others answer nothing.
    for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                            "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, "
                            "value) WITHOUT ROWID"}) {
      if (auto failure = execWhileBusy(sql)) {
        close();
        return failure;
      }
    }
    select_ = std::make_unique<Statement>(db_, "SELECT value FROM entries WHERE key = ?1");
    upsert_ = std::make_unique<Statement>(
        db_, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)");
    version_ = std::make_unique<Statement>(db_, "PRAGMA data_version");
    if (!*select_ || !*upsert_ || !*version_) {
      StoreFailure failure{failureText()};
      close();
      return failure;
    }
    struct stat file {};
    if (stat(path_.c_str(), &file) == 0) {
      device_ = file.st_dev;
      inode_ = file.st_ino;
    }
    return std::nullopt;
  }

  void close() {
    select_.reset();
    upsert_.reset();
    version_.reset();
    readVersion_.reset();
    // SQLite leaves the WAL and shared-memory files at the path alone when the
    // file it has open was unlinked, so closing a replaced store cannot harm
    // the store that took its place.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  enum class FileState { same, gone, replaced };
  FileState fileState() const {
    struct stat file {};
    if (stat(path_.c_str(), &file) != 0) return FileState::gone;
    return file.st_dev == device_ && file.st_ino == inode_ ? FileState::same : FileState::replaced;
  }

  // The folder of the store, which may be a new one after the store was
  // deleted: the watch on the old one ended with it.
  bool watchFolder() {
    return inotify_add_watch(folderWatch_, folder_.c_str(),
                             IN_ATTRIB | IN_CREATE | IN_MODIFY | IN_DELETE | IN_DELETE_SELF |
                                 IN_MOVE_SELF | IN_MOVED_FROM | IN_MOVED_TO) >= 0;
  }

  std::optional<StoreFailure> exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return StoreFailure{failureText()};
    return std::nullopt;
  }

  // Like exec, but a statement that finds the file busy is tried again until
  // the busy time-out. Switching a new file to WAL while another process sets
  // it up too answers "database is locked" at once, without the busy handler.
  std::optional<StoreFailure> execWhileBusy(const char* sql) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    auto pause = 1ms;
    for (;;) {
      const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
      if (result == SQLITE_OK) return std::nullopt;
      if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() + pause > deadline)
        return StoreFailure{failureText()};
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  StoreFailure rollback(std::string reason) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return StoreFailure{std::move(reason)};
  }

  std::string failureText() const { return db_ ? sqlite3_errmsg(db_) : "the store is not open"; }

  std::optional<int64_t> dataVersion() {
    sqlite3_stmt* pragma = version_->get();
    std::optional<int64_t> version;
    if (sqlite3_step(pragma) == SQLITE_ROW) version = sqlite3_column_int64(pragma, 0);
    sqlite3_reset(pragma);
    return version;
  }

  void check() {
    if (!db_ || fileState() == FileState::replaced) {
      // Another process made the store again (or it could not be opened at
      // the last check): what it holds now is a change. A store that is only
      // gone has nothing new to read until then.
      if (!db_ && fileState() == FileState::gone) return;
      if (open()) return;
      if (folderWatch_ >= 0) watchFolder();
      lastVersion_ = dataVersion().value_or(0);
      onChange_(0);
      return;
    }
    auto version = dataVersion();
    if (!version || *version == lastVersion_) return;
    lastVersion_ = *version;
    onChange_(0);
  }

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> select_, upsert_, version_;
  std::string folder_, path_;
  dev_t device_ = 0;  // the identity of the file open
  ino_t inode_ = 0;
  int64_t lastVersion_ = 0;
  std::optional<int64_t> readVersion_;  // data_version of the last read
  std::function<void(std::optional<int64_t>)> onChange_;
  MainQueue* queue_ = nullptr;
  int folderWatch_ = -1;
  MainQueue::Id folderWatchId_ = 0, safetyNet_ = 0;
};

}  // namespace

std::unique_ptr<KeyValueStore> makeKeyValueStore() {
  return std::make_unique<SqliteKeyValueStore>();
}

}  // namespace orvane::platform
