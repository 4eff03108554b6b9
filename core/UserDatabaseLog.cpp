#include "UserDatabaseLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "CSqliteDB.h"
#include "CSqliteException.h"
#include "CxLog.h"
#include "DatabaseFile.h"
#include "LogNote.h"
#include "Text.h"
#include "ThreadWait.h"

namespace {

// The name SQLite resolves the file to, beside which it looks for the log.
std::wstring Resolved(const std::wstring& db) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::path(text::ToUtf8(db)), ec);
    return ec ? db : text::FromUtf8(path.string());
}

const wchar_t* Shown(const std::wstring& name) { return name.empty() ? L"(none)" : name.c_str(); }

// Why a connection failed, naming the file where the file system refused it.
std::wstring Why(const CSqliteDB& connection, const CSqliteException& e, const std::wstring& db) {
    int code = connection.causeOf(e);
    // Which file of the log's the disk refused, when SQLite says.
    if ((code & 0xFF) == SQLITE_IOERR && connection.handle() != nullptr)
        code = sqlite3_extended_errcode(connection.handle());
    const std::wstring message = e.errorMessage();
    return CSqliteDB::isFileSystemRefusal(code) ? CSqliteDB::refusalCause(code, db) + L" (" + message + L")" : message;
}

void SetForeignLogAside(const std::wstring& db) {
    const std::wstring log = SetFileAside(db + L"-wal");
    const std::wstring index = SetFileAside(db + L"-shm");
    if (log.empty()) {
        LOGF(LOG_ERROR, L"UserDatabaseLog::Check", L"the log [%s-wal] is not [%s]'s own and cannot be set aside",
             db.c_str(), db.c_str());
        return;
    }
    LOGF(LOG_WARNING, L"UserDatabaseLog::Check",
         L"the log [%s-wal] is not [%s]'s own: set aside as [%s], its index as [%s]; the file opens as it is",
         db.c_str(), db.c_str(), log.c_str(), Shown(index));
}

void CopyFilesAside(const std::wstring& db) {
    const std::wstring file = SetFileAside(db, true);
    const std::wstring log = SetFileAside(db + L"-wal", true);
    const std::wstring index = SetFileAside(db + L"-shm", true);
    LOGF(file.empty() || log.empty() ? LOG_ERROR : LOG_WARNING, L"UserDatabaseLog::Check",
         L"whether the log [%s-wal] is [%s]'s own cannot be told: before it is played, the file is copied aside as "
         L"[%s], the log as [%s], its index as [%s]",
         db.c_str(), db.c_str(), Shown(file), Shown(log), Shown(index));
}

// Rollback mode, kept or gone back to; what stands in the way when it cannot be, else empty.
std::wstring GoBack(const std::wstring& db) {
    try {
        CSqliteDB connection;
        connection.open(db);
        // Holding the file alone, the connection keeps the log's index in its own memory, so it
        // can copy the log into the file and go back to rollback mode without the index's file.
        connection.execQuery(L"pragma locking_mode=exclusive").finalize();
        const std::wstring mode = connection.journalMode(L"delete");
        connection.close();
        return mode == L"delete" ? std::wstring() : L"journal mode \"" + mode + L"\"";
    } catch (const CSqliteException& e) {
        return e.errorMessage();
    }
}

void LogNoGoingBack(const std::wstring& db, const std::wstring& stands, const std::wstring& why) {
    LOGF(LOG_ERROR, L"UserDatabaseLog", L"[%s] cannot go back to rollback mode (%s), and WAL mode cannot be used: %s",
         db.c_str(), stands.c_str(), why.c_str());
}

// Why the log of a file in WAL mode cannot be used now; empty when it can.
std::wstring UnusableLog(const std::wstring& db) {
    // On a full disk a read would give the log's index the room that going back needs.
    if (CSqliteDB::isDiskFull(db)) return CSqliteDB::refusalCause(SQLITE_FULL, db);
    CSqliteDB connection;
    try {
        connection.open(db);
        connection.execQuery(L"select count(*) from sqlite_master").finalize();
        return {};
    } catch (const CSqliteException& e) {
        // Other failures are the file's own: the loading finds them and sets the file aside.
        return CSqliteDB::isFileSystemRefusal(connection.causeOf(e)) ? Why(connection, e, db) : std::wstring();
    }
}

// WAL mode with the start's checkpoint, which gives the file its key, noted, before anything
// else writes; why not, empty when it is.
std::wstring WriteAheadLog(const std::wstring& db) {
    if (CSqliteDB::isDiskFull(db)) return CSqliteDB::refusalCause(SQLITE_FULL, db);
    CSqliteDB connection;
    try {
        connection.open(db);
        connection.useWriteAheadLog();
        connection.checkpointPassively();
        return {};
    } catch (const CSqliteException& e) {
        return Why(connection, e, db);
    }
}

}  // namespace

void UserDatabaseLog::Check(const std::wstring& configured) {
    static std::mutex guard;
    static std::set<std::wstring> checked;
    const std::wstring db = Resolved(configured);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(text::ToUtf8(db)), ec)) return;
    // Held through the check: a second caller for the same file waits for it, then finds it done.
    const std::lock_guard<std::mutex> lock(guard);
    if (!checked.insert(db).second) return;
    switch (LogNote::Judge(db)) {
    case LogNote::Verdict::Foreign: SetForeignLogAside(db); break;
    case LogNote::Verdict::CannotTell: CopyFilesAside(db); break;
    default: break;
    }
    if (!LogNote::FileInWalMode(db)) return;
    // Gone back, the file gets its line from the set-up, which meets the same obstacle.
    const std::wstring why = UnusableLog(db);
    if (why.empty()) return;
    if (const std::wstring stands = GoBack(db); !stands.empty()) LogNoGoingBack(db, stands, why);
}

void UserDatabaseLog::SetUp(const std::wstring& configured) {
    const std::wstring db = Resolved(configured);
    // No database file: the loading finds that out and says so.
    if (!LogNote::FileKey(db)) return;
    const std::wstring why = WriteAheadLog(db);
    if (why.empty()) return;
    if (const std::wstring stands = GoBack(db); !stands.empty())
        LogNoGoingBack(db, stands, why);
    else
        LOGF(LOG_WARNING, L"UserDatabaseLog::SetUp", L"[%s] runs in rollback mode: %s", db.c_str(), why.c_str());
}

bool UserDatabaseLog::End(const std::wstring& configured, std::chrono::steady_clock::time_point deadline) {
    const std::wstring db = Resolved(configured);
    try {
        CSqliteDB connection;
        connection.open(db);
        CSqliteDB::Checkpoint done = CSqliteDB::Checkpoint::Busy;
        threadwait::WaitForOtherThread(
            [&] {
                done = connection.checkpointPassively();
                return done != CSqliteDB::Checkpoint::Busy;
            },
            Left(deadline));
        if (done != CSqliteDB::Checkpoint::Done) {
            LOGF(LOG_WARNING, L"UserDatabaseLog::End", L"the log [%s-wal] is not all in the file at the end: it stays",
                 db.c_str());
            return false;
        }
        // Back to rollback mode, which takes the log away; a reader still there keeps it.
        connection.setBusyTimeout(static_cast<int>(Left(deadline).count()));
        const std::wstring mode = connection.journalMode(L"delete");
        connection.close();
        if (mode != L"delete") {
            LOGF(LOG_MESSAGE, L"UserDatabaseLog::End", L"[%s] stays in WAL mode (%s)", db.c_str(), mode.c_str());
        } else if (!LogNote::Moving({}).Write(db)) {
            // The next log begins afresh, with salts no note names until the next start's
            // checkpoint: one made before that (its checkpoint busy, a kill) is not to be taken
            // for another file's.
            LOGF(LOG_WARNING, L"UserDatabaseLog::End", L"the note [%s] cannot be written", LogNote::PathOf(db).c_str());
        }
        return true;
    } catch (const CSqliteException& e) {
        LOGF(LOG_MESSAGE, L"UserDatabaseLog::End", L"CSqliteException[%s]:[%d][%s]", db.c_str(), e.errorCode(),
             e.errorMessage());
        return false;
    }
}

std::chrono::milliseconds UserDatabaseLog::Left(std::chrono::steady_clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}
