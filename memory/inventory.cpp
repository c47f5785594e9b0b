#include "memory/inventory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/clean_name.h"
#include "base/unique_fd.h"

namespace memory {
namespace {

namespace fs = std::filesystem;

// Long enough for the other program's scan to commit; a write waits, never fails.
constexpr int kBusyTimeoutMs = 60000;

// The tables of schema version 2. Version 1 lacked the kind, model, watch and seen_in
// columns and the scans table. Scans are numbered (scans.seq, the latest per
// interface); seen_in is the number of the latest scan that saw the device, so "in the
// previous scan" does not depend on clocks or on two scans falling in one second.
constexpr const char* kSchema = R"sql(
CREATE TABLE devices(
  mac TEXT PRIMARY KEY NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  last_ip TEXT NOT NULL DEFAULT '',
  interface TEXT NOT NULL DEFAULT '',
  hostname TEXT NOT NULL DEFAULT '',
  vendor TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT '',
  model TEXT NOT NULL DEFAULT '',
  watch INTEGER NOT NULL DEFAULT 0,
  seen_in INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE presence(
  mac TEXT NOT NULL,
  online_from INTEGER NOT NULL,
  online_to INTEGER NOT NULL,
  PRIMARY KEY(mac, online_from)
) WITHOUT ROWID;
CREATE TABLE scans(
  interface TEXT PRIMARY KEY NOT NULL,
  seq INTEGER NOT NULL,
  at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX watched ON devices(interface, seen_in) WHERE watch != 0;
)sql";

constexpr const char* kMigrateFrom1 = R"sql(
ALTER TABLE devices ADD COLUMN kind TEXT NOT NULL DEFAULT '';
ALTER TABLE devices ADD COLUMN model TEXT NOT NULL DEFAULT '';
ALTER TABLE devices ADD COLUMN watch INTEGER NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN seen_in INTEGER NOT NULL DEFAULT 0;
CREATE TABLE scans(
  interface TEXT PRIMARY KEY NOT NULL,
  seq INTEGER NOT NULL,
  at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX watched ON devices(interface, seen_in) WHERE watch != 0;
)sql";

constexpr const char* kDeviceColumns =
    "mac, label, first_seen, last_seen, last_ip, interface, hostname, vendor, kind, model, watch, "
    "seen_in";

// An SQLite failure: its primary result code and text.
struct SqlFailure {
  int Code = SQLITE_ERROR;
  std::string Text;

  bool Corrupt() const { return Code == SQLITE_CORRUPT || Code == SQLITE_NOTADB; }
};

template <class T>
using SqlResult = std::expected<T, SqlFailure>;
using Fail = std::unexpected<SqlFailure>;

SqlFailure FailureOf(sqlite3* db, int code) {
  return SqlFailure{.Code = code & 0xff,
                    .Text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// One prepared statement: bind, step, read columns.
class Query {
 public:
  Query(sqlite3* db, std::string_view sql) : db_(db) {
    sqlite3_stmt* stmt = nullptr;
    prepared_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    stmt_.reset(stmt);
  }
  Query& Bind(int index, std::string_view text) {
    if (prepared_ == SQLITE_OK) {
      sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT);
    }
    return *this;
  }
  Query& Bind(int index, std::int64_t value) {
    if (prepared_ == SQLITE_OK) sqlite3_bind_int64(stmt_.get(), index, value);
    return *this;
  }
  // True while a row is ready.
  SqlResult<bool> Step() {
    if (prepared_ != SQLITE_OK) return Fail(FailureOf(db_, prepared_));
    const int stepped = sqlite3_step(stmt_.get());
    if (stepped == SQLITE_ROW) return true;
    if (stepped == SQLITE_DONE) return false;
    return Fail(FailureOf(db_, stepped));
  }
  // Runs a statement that returns no rows.
  SqlResult<void> Run() {
    auto stepped = Step();
    if (!stepped) return Fail(stepped.error());
    return {};
  }
  void Reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_.get(), column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  }

 private:
  sqlite3* db_;
  int prepared_ = SQLITE_OK;
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
};

Time TimeOf(std::int64_t seconds) { return Time(std::chrono::seconds(seconds)); }
std::int64_t SecondsOf(Time time) { return time.time_since_epoch().count(); }

// The device of a row of kDeviceColumns.
Device DeviceOf(const Query& q) {
  Device device;
  device.MAC = nic::MacAddress::Parse(q.Text(0)).value_or(nic::MacAddress{});
  device.Label = q.Text(1);
  device.FirstSeen = TimeOf(q.Int(2));
  device.LastSeen = TimeOf(q.Int(3));
  device.LastIP = nic::IPv4Address::Parse(q.Text(4));
  device.Iface = q.Text(5);
  device.Hostname = q.Text(6);
  device.Vendor = q.Text(7);
  device.Kind = q.Text(8);
  device.Model = q.Text(9);
  device.Watch = q.Int(10) != 0;
  device.SeenIn = q.Int(11);
  return device;
}

// One open database file, closed when it goes.
class Connection {
 public:
  // Opens an existing file (never creates one), waits for other writers, keeps the
  // journal in WAL mode and brings the schema up to date.
  static SqlResult<Connection> Open(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection connection(raw);
    if (opened != SQLITE_OK) return Fail(FailureOf(raw, opened));
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (auto ready = connection.Prepare(); !ready) return Fail(ready.error());
    return connection;
  }

  sqlite3* Get() const { return db_.get(); }

  SqlResult<void> Exec(const char* sql) {
    const int done = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (done != SQLITE_OK) return Fail(FailureOf(db_.get(), done));
    return {};
  }

  // BEGIN IMMEDIATE takes the write lock first, so two writers never meet in a
  // deadlock that the busy timeout cannot resolve.
  SqlResult<void> Begin() { return Exec("BEGIN IMMEDIATE"); }
  SqlResult<void> Commit() { return Exec("COMMIT"); }
  void Rollback() {
    if (sqlite3_get_autocommit(db_.get()) == 0)
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  SqlResult<int> UserVersion() {
    Query q(db_.get(), "PRAGMA user_version");
    auto row = q.Step();
    if (!row) return Fail(row.error());
    return static_cast<int>(q.Int(0));
  }

  SqlResult<void> Prepare() {
    std::string journal;
    {
      Query mode(db_.get(), "PRAGMA journal_mode");
      auto row = mode.Step();
      if (!row) return Fail(row.error());
      journal = mode.Text(0);
    }
    if (journal != "wal") {
      if (auto wal = Exec("PRAGMA journal_mode=WAL"); !wal) return wal;
    }
    // In WAL mode a commit survives a crash of the process without a sync of its own.
    // Reads come straight from the mapped file: a new connection starts with no cache.
    if (auto sync = Exec("PRAGMA synchronous=NORMAL; PRAGMA mmap_size=268435456"); !sync) {
      return sync;
    }
    auto version = UserVersion();
    if (!version) return Fail(version.error());
    if (*version == kSchemaVersion) return {};
    if (*version > kSchemaVersion) {
      return Fail(SqlFailure{.Code = SQLITE_ERROR,
                             .Text = "schema version " + std::to_string(*version) +
                                     " is newer than this program's " +
                                     std::to_string(kSchemaVersion)});
    }
    if (auto began = Begin(); !began) return began;
    auto migrated = Migrate();
    if (migrated) migrated = Commit();
    if (!migrated) Rollback();
    return migrated;
  }

  // Inside the write transaction: another process may have migrated meanwhile.
  SqlResult<void> Migrate() {
    auto version = UserVersion();
    if (!version) return Fail(version.error());
    if (*version == 0) {
      if (auto made = Exec(kSchema); !made) return made;
    } else if (*version == 1) {
      if (auto moved = Exec(kMigrateFrom1); !moved) return moved;
    } else if (*version != kSchemaVersion) {
      return Fail(SqlFailure{.Code = SQLITE_ERROR,
                             .Text = "schema version " + std::to_string(*version) + " is unknown"});
    }
    return Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }

  std::unique_ptr<sqlite3, DbCloser> db_;
};

// Runs `body` in one write transaction on a fresh connection.
template <class Body>
auto Write(const fs::path& file, Body body) -> decltype(body(std::declval<Connection&>())) {
  auto connection = Connection::Open(file);
  if (!connection) return Fail(connection.error());
  if (auto began = connection->Begin(); !began) return Fail(began.error());
  auto result = body(*connection);
  if (result) {
    if (auto committed = connection->Commit(); !committed) {
      connection->Rollback();
      return Fail(committed.error());
    }
  } else {
    connection->Rollback();
  }
  return result;
}

std::string UTCStamp(Time time) {
  const std::time_t seconds = SecondsOf(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

fs::path Sibling(const fs::path& file, std::string_view suffix) {
  return fs::path(file.string() + std::string(suffix));
}

// Creates `folder` and its missing parents, each 0700.
std::expected<void, base::Error> MakeFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = MakeFolder(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(
        base::Error("creating " + folder.string() + ": " + std::strerror(errno)));
  }
  return {};
}

base::Error FileError(const fs::path& file, std::string_view doing, const SqlFailure& failure) {
  return base::Error("device memory: " + std::string(doing) + " " + file.string() + ": " +
                     failure.Text);
}

base::Error OffError() {
  MemoryOffError off;
  return base::Error::Domain(off.Error(), off);
}

base::Error UnknownError(nic::MacAddress mac) {
  UnknownDeviceError unknown{.MAC = mac};
  return base::Error::Domain(unknown.Error(), unknown);
}

// One scan's write: see Inventory::RecordScan.
SqlResult<ScanMemory> WriteScan(Connection& db, const std::string& iface, Time now,
                                const std::vector<Sighting>& sightings) {
  const std::int64_t at = SecondsOf(now);
  ScanMemory memory;
  std::optional<std::int64_t> previousScan;  // the number of the interface's last scan
  std::int64_t thisScan = 1;
  {
    Query q(db.Get(), "SELECT seq FROM scans WHERE interface = ?");
    q.Bind(1, iface);
    auto row = q.Step();
    if (!row) return Fail(row.error());
    if (*row) previousScan = q.Int(0);
    Query last(db.Get(), "SELECT coalesce(max(seq), 0) + 1 FROM scans");
    auto next = last.Step();
    if (!next) return Fail(next.error());
    thisScan = last.Int(0);
  }
  Query find(db.Get(), std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE mac = ?");
  Query insert(db.Get(),
               "INSERT INTO devices(mac, first_seen, last_seen, last_ip, interface, hostname, "
               "vendor, kind, model, seen_in) VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  Query update(db.Get(),
               "UPDATE devices SET last_seen = max(last_seen, ?2), last_ip = ?3, interface = ?4, "
               "hostname = CASE WHEN ?5 = '' THEN hostname ELSE ?5 END, "
               "vendor = CASE WHEN ?6 = '' THEN vendor ELSE ?6 END, "
               "kind = CASE WHEN ?7 = '' THEN kind ELSE ?7 END, "
               "model = CASE WHEN ?8 = '' THEN model ELSE ?8 END, seen_in = ?9 WHERE mac = ?1");
  // The latest interval of the device goes on to now.
  Query extend(db.Get(),
               "UPDATE presence SET online_to = max(online_to, ?2) WHERE mac = ?1 AND "
               "online_from = (SELECT max(online_from) FROM presence WHERE mac = ?1)");
  Query open(db.Get(), "INSERT INTO presence(mac, online_from, online_to) VALUES(?1, ?2, ?2)");

  for (const auto& sighting : sightings) {
    const std::string mac = sighting.MAC.String();
    const bool again = memory.Seen.contains(sighting.MAC);
    find.Reset();
    find.Bind(1, mac);
    auto known = find.Step();
    if (!known) return Fail(known.error());
    std::optional<Device> before;
    if (*known) before = DeviceOf(find);

    Query& write = before ? update : insert;
    write.Reset();
    write.Bind(1, mac)
        .Bind(2, at)
        .Bind(3, sighting.IP.String())
        .Bind(4, sighting.Iface)
        .Bind(5, sighting.Hostname)
        .Bind(6, sighting.Vendor)
        .Bind(7, sighting.Kind)
        .Bind(8, sighting.Model)
        .Bind(9, thisScan);
    if (auto written = write.Run(); !written) return Fail(written.error());

    // Online since the interval that reaches the previous scan of this interface (or
    // this very second: last_seen is where the latest interval ends), else from now on.
    const bool inPrevious = before && previousScan && before->SeenIn == *previousScan;
    bool extended = false;
    if (before && (inPrevious || SecondsOf(before->LastSeen) >= at)) {
      extend.Reset();
      extend.Bind(1, mac).Bind(2, at);
      if (auto written = extend.Run(); !written) return Fail(written.error());
      extended = sqlite3_changes(db.Get()) > 0;
    }
    if (!extended) {
      open.Reset();
      open.Bind(1, mac).Bind(2, at);
      if (auto written = open.Run(); !written) return Fail(written.error());
    }

    if (again) continue;  // the first sighting of a MAC in this scan decides its marks
    // The row as the write left it.
    Device stored = before.value_or(Device{.MAC = sighting.MAC, .FirstSeen = now});
    stored.LastSeen = std::max(stored.LastSeen, now);
    stored.LastIP = sighting.IP;
    stored.Iface = sighting.Iface;
    for (auto [field, seen] : {std::pair{&stored.Hostname, &sighting.Hostname},
                               {&stored.Vendor, &sighting.Vendor},
                               {&stored.Kind, &sighting.Kind},
                               {&stored.Model, &sighting.Model}}) {
      if (!seen->empty()) *field = *seen;
    }
    stored.SeenIn = thisScan;
    Recalled recalled{.Stored = std::move(stored)};
    recalled.IsNew = !before;
    recalled.CameBack = before && before->Watch && !inPrevious;
    memory.Seen.emplace(sighting.MAC, std::move(recalled));
  }

  if (previousScan) {
    Query gone(db.Get(), std::string("SELECT ") + kDeviceColumns +
                             " FROM devices WHERE watch != 0 AND interface = ?1 AND "
                             "seen_in = ?2 ORDER BY mac");
    gone.Bind(1, iface).Bind(2, *previousScan);
    for (;;) {
      auto row = gone.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      memory.WentOffline.push_back(DeviceOf(gone));
    }
  }
  Query scan(db.Get(),
             "INSERT INTO scans(interface, seq, at) VALUES(?1, ?2, ?3) ON CONFLICT(interface) "
             "DO UPDATE SET seq = ?2, at = ?3");
  scan.Bind(1, iface).Bind(2, thisScan).Bind(3, at);
  if (auto written = scan.Run(); !written) return Fail(written.error());
  return memory;
}

// Moves a corrupt file (and its journal) aside, never deleting it; the name tells when.
std::expected<fs::path, base::Error> MoveAside(const fs::path& file) {
  const std::string stamp = UTCStamp(Now());
  fs::path aside = Sibling(file, ".corrupt-" + stamp);
  std::error_code ec;
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = Sibling(file, ".corrupt-" + stamp + "-" + std::to_string(n));
  }
  if (std::rename(file.c_str(), aside.c_str()) != 0) {
    return std::unexpected(
        base::Error("moving " + file.string() + " aside: " + std::strerror(errno)));
  }
  // The journal belongs to the moved file; the index beside it is rebuilt from it.
  if (fs::exists(Sibling(file, "-wal"), ec)) {
    std::rename(Sibling(file, "-wal").c_str(), Sibling(aside, "-wal").c_str());
  }
  fs::remove(Sibling(file, "-shm"), ec);
  return aside;
}

// A file this process may not read, in a folder it may change: it is moved aside like
// a corrupt one. A file it may only read, or a folder it may not change, stays as it is.
bool Unreadable(const fs::path& file) {
  return ::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK) != 0 &&
         ::access(file.parent_path().c_str(), W_OK | X_OK) == 0;
}

// Creates an empty file 0600; one that exists is kept.
std::expected<void, base::Error> CreateFile(const fs::path& file) {
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0 && errno != EEXIST) {
    return std::unexpected(base::Error("creating " + file.string() + ": " + std::strerror(errno)));
  }
  return {};
}

}  // namespace

Time Now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::string UnknownDeviceError::Error() const { return "no remembered device " + MAC.String(); }

std::string MemoryOffError::Error() const { return "device memory is off"; }

std::expected<fs::path, base::Error> DefaultFile() {
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    data = fs::path(home) / ".local" / "share";
  } else {
    return std::unexpected(base::Error("device memory: no home folder (HOME is not set)"));
  }
  return data / "bvx-ipscanner" / "devices.sqlite3";
}

bool Inventory::IsOn() const {
  std::error_code ec;
  return fs::exists(file_, ec);
}

std::expected<void, base::Error> Inventory::TurnOn() {
  const auto fail = [&](const base::Error& e) {
    return std::unexpected(base::Error::Wrap("turning device memory on", e));
  };
  if (auto folder = MakeFolder(file_.parent_path()); !folder) return fail(folder.error());
  // The folder is ours alone, whatever it was made with.
  if (::chmod(file_.parent_path().c_str(), 0700) != 0) {
    return fail(
        base::Error("securing " + file_.parent_path().string() + ": " + std::strerror(errno)));
  }
  if (auto created = CreateFile(file_); !created) return fail(created.error());
  auto connection = Connection::Open(file_);
  if (!connection && connection.error().Corrupt()) {
    auto aside = MoveAside(file_);
    if (!aside) return fail(aside.error());
    if (auto created = CreateFile(file_); !created) return fail(created.error());
    connection = Connection::Open(file_);
  }
  if (!connection) return fail(FileError(file_, "opening", connection.error()));
  return {};
}

std::expected<void, base::Error> Inventory::TurnOff() {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::remove(Sibling(file_, suffix), ec);
    if (ec) {
      return std::unexpected(base::Error("turning device memory off: removing " +
                                         Sibling(file_, suffix).string() + ": " + ec.message()));
    }
  }
  return {};
}

Recorded Inventory::RecordScan(const std::string& iface, Time now,
                               const std::vector<Sighting>& sightings) {
  Recorded recorded;
  if (!IsOn()) return recorded;
  const auto write = [&] {
    return Write(file_, [&](Connection& db) { return WriteScan(db, iface, now, sightings); });
  };
  auto written = write();
  if (!written && (written.error().Corrupt() || Unreadable(file_)) && IsOn()) {
    auto aside = MoveAside(file_);
    if (!aside) {
      recorded.Warning = "device memory: " + file_.string() + " is unreadable (" +
                         written.error().Text +
                         ") and could not be moved aside: " + aside.error().Message();
      return recorded;
    }
    recorded.Warning = "device memory: " + file_.string() + " was unreadable (" +
                       written.error().Text + "); moved it to " + aside->string() +
                       " and started a new one";
    if (auto created = CreateFile(file_); !created) {
      *recorded.Warning += ", which failed: " + created.error().Message();
      return recorded;
    }
    written = write();
  }
  // Turned off by another process meanwhile: nothing to warn about.
  if (!written && !IsOn()) return recorded;
  if (!written) {
    const std::string line =
        "device memory: saving the scan in " + file_.string() + " failed: " + written.error().Text;
    recorded.Warning = recorded.Warning ? *recorded.Warning + "; " + line : line;
    return recorded;
  }
  recorded.Memory = *std::move(written);
  return recorded;
}

std::expected<std::vector<Device>, base::Error> Inventory::Devices() {
  if (!IsOn()) return std::unexpected(OffError());
  auto connection = Connection::Open(file_);
  if (!connection) return std::unexpected(FileError(file_, "reading", connection.error()));
  Query q(connection->Get(),
          std::string("SELECT ") + kDeviceColumns + " FROM devices ORDER BY mac");
  std::vector<Device> devices;
  for (;;) {
    auto row = q.Step();
    if (!row) return std::unexpected(FileError(file_, "reading", row.error()));
    if (!*row) break;
    devices.push_back(DeviceOf(q));
  }
  return devices;
}

std::expected<Device, base::Error> Inventory::Find(nic::MacAddress mac) {
  if (!IsOn()) return std::unexpected(OffError());
  auto connection = Connection::Open(file_);
  if (!connection) return std::unexpected(FileError(file_, "reading", connection.error()));
  Query q(connection->Get(),
          std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE mac = ?");
  q.Bind(1, mac.String());
  auto row = q.Step();
  if (!row) return std::unexpected(FileError(file_, "reading", row.error()));
  if (!*row) return std::unexpected(UnknownError(mac));
  return DeviceOf(q);
}

std::expected<std::vector<Presence>, base::Error> Inventory::PresenceOf(nic::MacAddress mac) {
  if (!IsOn()) return std::unexpected(OffError());
  auto connection = Connection::Open(file_);
  if (!connection) return std::unexpected(FileError(file_, "reading", connection.error()));
  Query q(connection->Get(),
          "SELECT online_from, online_to FROM presence WHERE mac = ? ORDER BY online_from");
  q.Bind(1, mac.String());
  std::vector<Presence> intervals;
  for (;;) {
    auto row = q.Step();
    if (!row) return std::unexpected(FileError(file_, "reading", row.error()));
    if (!*row) break;
    intervals.push_back(Presence{.From = TimeOf(q.Int(0)), .To = TimeOf(q.Int(1))});
  }
  return intervals;
}

namespace {

// Runs one statement on the row of `mac`; fails when no row matched.
std::expected<void, base::Error> ChangeDevice(const fs::path& file, nic::MacAddress mac,
                                              std::string_view doing, const char* sql,
                                              const std::function<void(Query&)>& bind) {
  bool matched = false;
  auto written = Write(file, [&](Connection& db) -> SqlResult<void> {
    Query q(db.Get(), sql);
    bind(q);
    if (auto ran = q.Run(); !ran) return ran;
    matched = sqlite3_changes(db.Get()) > 0;
    return {};
  });
  if (!written) return std::unexpected(FileError(file, doing, written.error()));
  if (!matched) return std::unexpected(UnknownError(mac));
  return {};
}

}  // namespace

std::expected<void, base::Error> Inventory::SetLabel(nic::MacAddress mac,
                                                     const std::string& label) {
  if (!IsOn()) return std::unexpected(OffError());
  // Shown wherever names are, so held to the same rules.
  const std::string clean = base::CleanName(label);
  return ChangeDevice(file_, mac, "labelling a device in",
                      "UPDATE devices SET label = ?2 WHERE mac = ?1",
                      [&](Query& q) { q.Bind(1, mac.String()).Bind(2, clean); });
}

std::expected<void, base::Error> Inventory::SetWatch(nic::MacAddress mac, bool watch) {
  if (!IsOn()) return std::unexpected(OffError());
  return ChangeDevice(
      file_, mac, "watching a device in", "UPDATE devices SET watch = ?2 WHERE mac = ?1",
      [&](Query& q) { q.Bind(1, mac.String()).Bind(2, std::int64_t{watch ? 1 : 0}); });
}

std::expected<void, base::Error> Inventory::Forget(nic::MacAddress mac) {
  if (!IsOn()) return std::unexpected(OffError());
  bool matched = false;
  auto written = Write(file_, [&](Connection& db) -> SqlResult<void> {
    Query device(db.Get(), "DELETE FROM devices WHERE mac = ?");
    device.Bind(1, mac.String());
    if (auto ran = device.Run(); !ran) return ran;
    matched = sqlite3_changes(db.Get()) > 0;
    Query presence(db.Get(), "DELETE FROM presence WHERE mac = ?");
    presence.Bind(1, mac.String());
    return presence.Run();
  });
  if (!written) return std::unexpected(FileError(file_, "forgetting a device in", written.error()));
  if (!matched) return std::unexpected(UnknownError(mac));
  return {};
}

std::expected<std::int64_t, base::Error> Inventory::Import(const std::vector<Device>& devices) {
  if (!IsOn()) return std::unexpected(OffError());
  std::int64_t added = 0;
  auto written = Write(file_, [&](Connection& db) -> SqlResult<void> {
    Query insert(
        db.Get(),
        "INSERT INTO devices(mac, label, first_seen, last_seen, last_ip, interface, "
        "hostname, vendor, kind, model, watch) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(mac) DO UPDATE SET "
        "label = CASE WHEN ?2 = '' THEN label ELSE ?2 END, "
        "first_seen = min(first_seen, ?3), "
        "last_ip = CASE WHEN ?4 > last_seen AND ?5 != '' THEN ?5 ELSE last_ip END, "
        "interface = CASE WHEN ?4 > last_seen AND ?6 != '' THEN ?6 ELSE interface END, "
        "hostname = CASE WHEN ?4 > last_seen AND ?7 != '' THEN ?7 ELSE hostname END, "
        "vendor = CASE WHEN vendor = '' THEN ?8 ELSE vendor END, "
        "kind = CASE WHEN kind = '' THEN ?9 ELSE kind END, "
        "model = CASE WHEN model = '' THEN ?10 ELSE model END, "
        "watch = max(watch, ?11), last_seen = max(last_seen, ?4)");
    Query known(db.Get(), "SELECT 1 FROM devices WHERE mac = ?");
    for (const auto& device : devices) {
      const std::string mac = device.MAC.String();
      known.Reset();
      known.Bind(1, mac);
      auto exists = known.Step();
      if (!exists) return Fail(exists.error());
      insert.Reset();
      insert.Bind(1, mac)
          .Bind(2, base::CleanName(device.Label))
          .Bind(3, SecondsOf(device.FirstSeen))
          .Bind(4, SecondsOf(device.LastSeen))
          .Bind(5, device.LastIP ? device.LastIP->String() : std::string())
          .Bind(6, device.Iface)
          .Bind(7, device.Hostname)
          .Bind(8, device.Vendor)
          .Bind(9, device.Kind)
          .Bind(10, device.Model)
          .Bind(11, std::int64_t{device.Watch ? 1 : 0});
      if (auto ran = insert.Run(); !ran) return ran;
      if (!*exists) ++added;
    }
    return {};
  });
  if (!written) return std::unexpected(FileError(file_, "importing devices into", written.error()));
  return added;
}

}  // namespace memory
