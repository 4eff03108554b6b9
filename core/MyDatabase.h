// The program's gateway to the logged-in user's database: every write goes through it
// under one program-wide table lock; reads open a connection of their own. The file runs in
// WAL mode where it can (UserDatabaseLog.h), and the SQL worker's connection stays open for the
// run, so that its log is kept from statement to statement instead of made, copied into the
// file and removed at each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CSqliteDB.h"
#include "Value.h"

class CSQLThread;

using SqlRows = std::vector<std::vector<std::wstring>>;

// What a list of statements may do. Statements that come from outside get the rows of one
// table: they insert, update or delete its rows with values and simple expressions, within
// a time, growth, length and memory budget; every other statement fails and is logged with
// its cause and text.
struct SqlScope {
    static SqlScope Any() { return {}; }
    static SqlScope RowsOf(std::wstring table) { return {std::move(table)}; }
    std::wstring rowsOf;  // empty: any statement
};

class CMyDatabase {
public:
    CMyDatabase();
    ~CMyDatabase();
    CMyDatabase(const CMyDatabase&) = delete;
    CMyDatabase& operator=(const CMyDatabase&) = delete;

    // Starts the SQL worker on the user database; the lock, write and queue
    // operations refuse to run (-1) before it.
    int Init();
    // At the program's end, within deadline: waits for a list under way to commit and for its
    // checkpoint, then copies the log into the file and puts it back in rollback mode.
    void End(std::chrono::steady_clock::time_point deadline);

    // Whether Init has run: before it, no list runs and the lock is refused.
    bool Ready() const { return m_bReady; }
    // 0 when taken, -1 after the time-out; a negative time-out means the stored one.
    int LockSqliteTable(const std::wstring& tableName, int timeoutMs);
    int UnLockSqliteTable(const std::wstring& tableName);
    bool IsWriteLocked() const { return m_bWriteDBLock; }
    // Each taking of the table lock has its turn; UnLockTurn lets go of the lock only while
    // that turn still holds it (an owner that ended lets go of its own lock, no later one).
    std::uint64_t LockTurn() const;
    bool UnLockTurn(std::uint64_t turn);
    // Lets go of the lock only when the calling thread took it (a page's unlock: its lock may
    // have been let go at its call's end, and another thread's taken since); whether it did.
    bool UnLockHeldHere();
    // Whether the calling thread took the table lock that is held: its waits for SQLite's
    // file lock serve nothing, since a write served meanwhile would wait for that lock.
    bool HeldHere() const;
    std::wstring LockTableName() const;
    // Tests shorten the wait: the time-out Init would set.
    void SetLockTiming(int timeoutMs);

    int ExecSQL(const std::wstring& sql);
    int InsertTableWithReturnRowID(const std::wstring& sql);
    int ExecSQL_asyn(const std::wstring& sql);
    // 0, -1 when the lock or a statement failed (nothing of the list stays applied
    // inside a transaction), -2 on any other database failure. local, when given, learns
    // whether a failure was this machine's (the table lock, the disk, the file and its locks),
    // which says nothing of the list itself; a list from outside that fills the database has
    // met its growth bound unless the disk itself is full. A failure of the disk or the file
    // is logged naming it.
    int ExecSQLSet(const std::vector<std::wstring>& statements, bool inTransaction,
                   const SqlScope& scope = SqlScope::Any(), bool* local = nullptr);
    // The time a list from outside may take in all, while it holds the table lock (readers
    // never wait for it), and the file's growth: by one list, and by the lists of each day
    // since the login (the first Init). Tests shorten them.
    void SetOutsideBudget(int ms) { m_outsideBudgetMs = ms; }
    void SetOutsideGrowth(std::int64_t perList, std::int64_t perDay) {
        m_outsideGrowthBytes = perList;
        m_outsideGrowthPerDayBytes = perDay;
    }
    // The "sql" text of each element of a script array, run in one transaction; 0 for
    // an empty array.
    int ExecSQLSetFromArray(const uie::value& statements);
    int SetMaxDeletedRecNo(const std::wstring& columnName, int value);
    // Reserves count consecutive numbers of the counter and returns the first.
    int MakeSerialNo(int serialCode, int count);

    int SelectTableWithReturn(const std::wstring& sql, SqlRows& rows);
    int SelectTableWithReturnFromDB(const std::wstring& dbPath, const std::wstring& sql, SqlRows& rows);
    // Text form: 1 and value set when a row came back, 0 when none, -1 on error.
    int ReadFieldValueField(const std::wstring& tableName, const std::wstring& fieldExpr,
                            const std::wstring& whereClause, std::wstring& value);
    // Number form: the first column as a number, defaultValue when no row or on error.
    int ReadFieldValueField(const std::wstring& tableName, const std::wstring& fieldExpr,
                            const std::wstring& whereClause, int defaultValue);
    // An array with one map per row, column names to texts; the integer -1 on error.
    uie::value SelectSQL(const std::wstring& sql);
    int ReadRecordCount(const std::wstring& tableName, const std::wstring& whereClause);

    std::wstring GetDictLiveIndexIDName(const std::wstring& indexID);
    std::wstring GetDictWindDirectionName(int windDirectionNo);
    std::wstring GetDictWeatherName(int weatherNo);
    std::wstring GetDictSolarTermsName(int solarTermsNo);
    std::wstring GetDictAreaNameByAreaCodeNo(int areaCodeNo);
    std::wstring GetDictAreaCodeName(int areaCodeNo);
    std::wstring GetDictAreaName(int areaNo);

    // True for the first failure of each cause that says the file system refused a
    // write (a read-only or full disk ...): that one is logged as an error, so that a
    // database that stores nothing stands out; the others are logged as before.
    bool FirstFileSystemRefusal(int sqliteCode);
    // Copies the log into the file, noted, on a connection of its own; not when another
    // checkpoint or a writer is under way.
    CSqliteDB::Checkpoint CheckpointLog();
    // Statements queued on the SQL worker and not yet run to their end.
    std::size_t QueuedStatements() const;

private:
    // At the first Init: the database put in WAL mode, its size and the time noted.
    void OpenForLogin();
    // Waits, in line, for the table lock until `bound`; true when taken.
    bool WaitForTableLock(const std::wstring& tableName, std::chrono::milliseconds bound);
    // The table lock's test-and-set for the waiter with `ticket`, once; true when taken.
    bool TakeTableLock(const std::wstring& tableName, std::uint64_t ticket);
    // Runs a write, which may wait for another thread's table lock and for the disk, aside
    // from a thread whose windows others call (threadwait::RunAside); its result.
    template <class Work>
    int WriteAside(Work work);
    int RunSQLSet(const std::vector<std::wstring>& statements, bool inTransaction, const SqlScope& scope,
                  bool* local);
    int StoreMaxDeletedRecNo(const std::wstring& columnName, int value);
    int NextSerialNo(int serialCode, int count);
    void LogListFailure(const std::wstring& file, const std::vector<std::wstring>& statements,
                        const CSqliteDB::SetFailure& failure, bool outside, bool local);
    CSqliteDB::RowBudget OutsideBudget(CSqliteDB& db);
    int SelectRows(const std::wstring& dbPath, const std::wstring& sql, SqlRows& rows, const wchar_t* context);
    std::wstring ReadLastText(const std::wstring& sql);
    std::wstring DictName(const wchar_t* format, int key);

    std::atomic<bool> m_bWriteDBLock{false};
    mutable std::mutex m_tableLockGuard;
    std::wstring m_tableNameLock;
    std::thread::id m_lockTaker;
    std::uint64_t m_lockTurn = 0;
    // The waits for the table lock in the order asked, each with when it last looked; one that
    // has not looked for kLookingWithin is not ahead of the others (its thread is busy elsewhere;
    // it looks every few milliseconds while it waits).
    static constexpr std::chrono::milliseconds kLookingWithin{50};
    struct Waiter {
        std::uint64_t ticket;
        std::thread::id thread;
        std::chrono::steady_clock::time_point lastLook;
    };
    std::deque<Waiter> m_waiting;
    // The wait with `ticket` in m_waiting, or its end; under m_tableLockGuard.
    std::deque<Waiter>::iterator WaiterWith(std::uint64_t ticket);
    std::uint64_t m_lastTicket = 0;
    std::unique_ptr<CSQLThread> m_pSQLThread;  // set once by Init, before m_bReady
    std::atomic<bool> m_bReady{false};
    std::mutex m_serialLock;
    std::atomic<int> m_lockTimeoutMs{30000};
    int m_initTimeoutMs = 30000;
    std::atomic<int> m_outsideBudgetMs;
    std::atomic<std::int64_t> m_outsideGrowthBytes;
    std::atomic<std::int64_t> m_outsideGrowthPerDayBytes;
    // Read and set by lists from outside, which run one at a time under the table lock.
    std::int64_t m_loginBytes = -1;
    std::chrono::steady_clock::time_point m_loginTime = std::chrono::steady_clock::now();
    std::mutex m_refusalLock;
    std::set<int> m_refusalsLogged;  // primary SQLite result codes
};

extern CMyDatabase* g_pMyDatabase;
