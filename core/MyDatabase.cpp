#include "MyDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

#include "CSqliteDB.h"
#include "CSqliteException.h"
#include "Config.h"
#include "CxLog.h"
#include "Hooks.h"
#include "SQLThread.h"
#include "Text.h"
#include "ThreadWait.h"
#include "UserDatabaseLog.h"
#include "global.h"

CMyDatabase* g_pMyDatabase = nullptr;

namespace {

constexpr std::size_t kSqlChars = 260;
constexpr int kMaxSerialNo = 99999999;
constexpr int kMaxSerialCount = 1000;
// How much a list from outside may grow the file (a reply is at most 16 MB), the longest
// text, blob or statement it may build, far above any article, and what SQLite may
// allocate for its statements: the longest article the length allows takes 14 MB.
constexpr std::int64_t kOutsideGrowthBytes = 64LL << 20;
constexpr int kOutsideLengthBytes = 4 << 20;
constexpr std::int64_t kOutsideHeapBytes = 32LL << 20;
// And what the lists of one login may grow the file by, for each day it lasts: ten of the
// largest replies, so that a row that doubles the articles at every sync stops there.
constexpr std::int64_t kOutsideGrowthPerDayBytes = 160LL << 20;
// A third of the table lock's time-out: a writer may wait behind both kinds' lists, one
// after the other, each with its commit.
constexpr int kOutsideBudgetMs = 10000;

const wchar_t* SerialName(int serialCode) {
    switch (serialCode) {
    case 5000: return L"AlertNo";
    case 5010: return L"ElementDataRecNo";
    case 5020: return L"ActionDataRecNo";
    default: return L"";
    }
}

void LogException(int level, const wchar_t* function, const std::wstring& context, const CSqliteException& e) {
    CxLog::GetInstance()->WriteFormat(CXLOG_FILE, function, __LINE__, level, L"CSqliteException[%s]:[%d][%s]",
                                      context.c_str(), e.errorCode(), e.errorMessage());
}

// Whether a list's failure was this machine's: its disk, its file and the file's locks. A list
// from outside that fills the database has met its growth bound, unless the disk is full.
bool IsLocalFailure(int code, bool outside, const std::wstring& file) {
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return true;
    case SQLITE_FULL: return !outside || CSqliteDB::isDiskFull(file);
    default: return CSqliteDB::isFileSystemRefusal(code);
    }
}

bool IsColumnName(const std::wstring& name) {
    if (name.empty()) return false;
    for (wchar_t c : name) {
        if (!(std::iswalnum(c) && c < 0x80) && c != L'_') return false;
    }
    return true;
}

}  // namespace

CMyDatabase::CMyDatabase()
    : m_outsideBudgetMs(kOutsideBudgetMs),
      m_outsideGrowthBytes(kOutsideGrowthBytes),
      m_outsideGrowthPerDayBytes(kOutsideGrowthPerDayBytes) {}

CMyDatabase::~CMyDatabase() = default;

int CMyDatabase::Init() {
    if (!m_pSQLThread) {
        // Before the worker opens its connection: the switch needs the file to itself.
        OpenForLogin();
        m_pSQLThread = std::make_unique<CSQLThread>(*this);
        m_pSQLThread->Start(g_Config.m_config.userDBName);
    }
    m_bWriteDBLock = false;
    m_lockTimeoutMs = m_initTimeoutMs;
    m_bReady = true;  // last: a page thread may ask before the worker exists
    return 0;
}

void CMyDatabase::OpenForLogin() {
    m_loginTime = std::chrono::steady_clock::now();
    // The login's configuration step has checked the log already, unless Init came first.
    UserDatabaseLog::Check(g_Config.m_config.userDBName);
    // Readers then never wait for a writer, however long its list.
    UserDatabaseLog::SetUp(g_Config.m_config.userDBName);
    try {
        CSqliteDB db;
        db.open(g_Config.m_config.userDBName);
        m_loginBytes = db.fileBytes();
        db.close();
    } catch (const CSqliteException& e) {
        LOGF(LOG_WARNING, L"CMyDatabase::Init", L"CSqliteException[%s]:[%d][%s]", g_Config.m_config.userDBName.c_str(),
             e.errorCode(), e.errorMessage());
    }
}

CSqliteDB::RowBudget CMyDatabase::OutsideBudget(CSqliteDB& db) {
    // A file that could not be read at login is measured by its first list.
    if (m_loginBytes < 0) m_loginBytes = db.fileBytes();
    const auto days =
        std::chrono::duration_cast<std::chrono::hours>(std::chrono::steady_clock::now() - m_loginTime).count() / 24;
    const std::int64_t fileBytes = m_loginBytes + (days + 1) * m_outsideGrowthPerDayBytes;
    return {m_outsideBudgetMs, m_outsideGrowthBytes, fileBytes, kOutsideLengthBytes, kOutsideHeapBytes};
}

void CMyDatabase::SetLockTiming(int timeoutMs) {
    m_initTimeoutMs = timeoutMs;
    m_lockTimeoutMs = timeoutMs;
}

int CMyDatabase::LockSqliteTable(const std::wstring& tableName, int timeoutMs) {
    // Init clears the lock: one taken before it would be dropped without its owner knowing.
    if (!Ready()) return -1;
    if (timeoutMs < 0) timeoutMs = m_lockTimeoutMs;
    if (timeoutMs == 0) return -1;
    // This thread's own lock is let go only by this thread: waiting for it would only spend
    // the time-out.
    if (HeldHere()) {
        LOGF(LOG_WARNING, L"CMyDatabase::LockSqliteTable", L"[%s] the table lock is this thread's own already",
             tableName.c_str());
        return -1;
    }
    return WaitForTableLock(tableName, std::chrono::milliseconds(timeoutMs)) ? 0 : -1;
}

bool CMyDatabase::WaitForTableLock(const std::wstring& tableName, std::chrono::milliseconds bound) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(m_tableLockGuard);
        ticket = ++m_lastTicket;
        m_waiting.push_back({ticket, std::this_thread::get_id(), std::chrono::steady_clock::now()});
    }
    // Out of the line however the wait ends, or every later writer would wait behind it.
    struct LeaveLine {
        CMyDatabase& db;
        std::uint64_t ticket;
        ~LeaveLine() {
            std::lock_guard<std::mutex> guard(db.m_tableLockGuard);
            const auto at = db.WaiterWith(ticket);
            if (at != db.m_waiting.end()) db.m_waiting.erase(at);
        }
    } const leave{*this, ticket};
    // Another thread holds it: a page thread serves its windows meanwhile.
    return threadwait::WaitForOtherThread([&] { return TakeTableLock(tableName, ticket); }, bound);
}

std::deque<CMyDatabase::Waiter>::iterator CMyDatabase::WaiterWith(std::uint64_t ticket) {
    return std::find_if(m_waiting.begin(), m_waiting.end(), [ticket](const Waiter& w) { return w.ticket == ticket; });
}

bool CMyDatabase::TakeTableLock(const std::wstring& tableName, std::uint64_t ticket) {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    const auto now = std::chrono::steady_clock::now();
    const auto at = WaiterWith(ticket);
    if (at != m_waiting.end()) at->lastLook = now;
    if (m_bWriteDBLock) return false;
    // In the order asked: a thread that writes row after row would otherwise take it again
    // before any other waiter looked, for as long as its rows last. A wait counts as ahead only
    // while it keeps looking: one whose thread serves a call meanwhile (which may itself ask for
    // the lock, or wait for a write that does) goes on only once that call is over, and so is
    // never ahead of an ask of its own thread, which that call makes.
    const auto me = std::this_thread::get_id();
    const auto looking = [now, me](const Waiter& w) { return w.thread != me && now - w.lastLook < kLookingWithin; };
    if (std::any_of(m_waiting.begin(), at, looking)) return false;
    if (at != m_waiting.end()) m_waiting.erase(at);
    m_bWriteDBLock = true;
    m_tableNameLock = tableName;
    m_lockTaker = std::this_thread::get_id();
    ++m_lockTurn;
    return true;
}

std::uint64_t CMyDatabase::LockTurn() const {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    return m_lockTurn;
}

bool CMyDatabase::UnLockTurn(std::uint64_t turn) {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    if (!m_bWriteDBLock || m_lockTurn != turn) return false;
    m_bWriteDBLock = false;
    return true;
}

bool CMyDatabase::HeldHere() const {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    return m_bWriteDBLock && m_lockTaker == std::this_thread::get_id();
}

int CMyDatabase::UnLockSqliteTable(const std::wstring&) {
    m_bWriteDBLock = false;
    return 0;
}

bool CMyDatabase::UnLockHeldHere() {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    if (!m_bWriteDBLock || m_lockTaker != std::this_thread::get_id()) return false;
    m_bWriteDBLock = false;
    return true;
}

std::wstring CMyDatabase::LockTableName() const {
    std::lock_guard<std::mutex> guard(m_tableLockGuard);
    return m_tableNameLock;
}

template <class Work>
int CMyDatabase::WriteAside(Work work) {
    // This thread's own table lock is here, where the write must run.
    if (HeldHere()) return work();
    int result = -1;
    threadwait::RunAside([&] { result = work(); });
    return result;
}

int CMyDatabase::ExecSQL(const std::wstring& sql) {
    return Ready() ? WriteAside([&] { return m_pSQLThread->ExecSQL(sql); }) : -1;
}

int CMyDatabase::InsertTableWithReturnRowID(const std::wstring& sql) {
    return Ready() ? WriteAside([&] { return m_pSQLThread->InsertTableWithReturnRowID(sql); }) : -1;
}

int CMyDatabase::ExecSQL_asyn(const std::wstring& sql) { return Ready() ? m_pSQLThread->PostSQL(sql) : -1; }

int CMyDatabase::ExecSQLSet(const std::vector<std::wstring>& statements, bool inTransaction, const SqlScope& scope,
                            bool* local) {
    if (local != nullptr) *local = true;
    if (!Ready()) return -1;
    return WriteAside([&] { return RunSQLSet(statements, inTransaction, scope, local); });
}

int CMyDatabase::RunSQLSet(const std::vector<std::wstring>& statements, bool inTransaction, const SqlScope& scope,
                           bool* local) {
    const std::wstring first = statements.empty() ? L"" : statements.front();
    if (LockSqliteTable(L"", -1) != 0 && LockSqliteTable(L"", -1) != 0) {
        LOGF(LOG_ERROR, L"CMyDatabase::ExecSQLSet", L"SQL:[%s] LockSqliteTable fail!", first.c_str());
        return -1;
    }
    int result = 0;
    int logFrames = 0;
    const bool outside = !scope.rowsOf.empty();
    try {
        // The restriction holds for this list only, and the connection ends with it.
        CSqliteDB db;
        db.open(g_Config.m_config.userDBName);
        if (outside) db.restrictToRows(scope.rowsOf, OutsideBudget(db));
        CSqliteDB::SetFailure failure;
        result = db.execDMLSet(statements, inTransaction, &failure);
        const bool machine = result < 0 && IsLocalFailure(failure.code, outside, db.fileName());
        if (result < 0) LogListFailure(db.fileName(), statements, failure, outside, machine);
        if (local != nullptr) *local = machine;
        logFrames = db.logFrames();
        db.close();
    } catch (const CSqliteException&) {
        LOGF(LOG_ERROR, L"CMyDatabase::ExecSQLSet", L"SQL:[%s] try fail!", first.c_str());
        if (result == 0) result = -2;
        if (local != nullptr) *local = true;
    }
    UnLockSqliteTable(L"");
    // What a list from outside wrote reaches the file once its lock is free: neither readers
    // nor writers wait for that (a writer under way leaves it to the worker). Other lists
    // leave it to the worker once the log is long.
    const bool copied = outside && CheckpointLog() != CSqliteDB::Checkpoint::Busy;
    if (!copied && (outside || logFrames >= CSqliteDB::kCheckpointFrames)) m_pSQLThread->RequestCheckpoint();
    return result;
}

void CMyDatabase::LogListFailure(const std::wstring& file, const std::vector<std::wstring>& statements,
                                 const CSqliteDB::SetFailure& failure, bool outside, bool local) {
    const std::wstring failed = failure.index < statements.size() ? statements[failure.index] : std::wstring();
    if (!local || !CSqliteDB::isFileSystemRefusal(failure.code)) {
        // The cause first: a long statement is cut at the end of the line.
        if (outside && failure.index < statements.size())
            LOGF(LOG_WARNING, L"CMyDatabase::ExecSQLSet", L"refused:[%s] SQL:[%s]", failure.message.c_str(),
                 failed.c_str());
        return;
    }
    const int level = FirstFileSystemRefusal(failure.code) ? LOG_ERROR : LOG_MESSAGE;
    LOGF(level, L"CMyDatabase::ExecSQLSet", L"%s: [%d][%s] SQL:[%s]",
         CSqliteDB::refusalCause(failure.code, file).c_str(), failure.code, failure.message.c_str(), failed.c_str());
}

CSqliteDB::Checkpoint CMyDatabase::CheckpointLog() {
    try {
        CSqliteDB db;
        db.open(g_Config.m_config.userDBName);
        const CSqliteDB::Checkpoint done = db.checkpointPassively();
        db.close();
        return done;
    } catch (const CSqliteException& e) {
        LOGF(LOG_MESSAGE, L"CMyDatabase::CheckpointLog", L"CSqliteException[%s]:[%d][%s]", L"checkpoint",
             e.errorCode(), e.errorMessage());
        return CSqliteDB::Checkpoint::Partly;
    }
}

void CMyDatabase::End(std::chrono::steady_clock::time_point deadline) {
    if (!Ready()) return;
    const std::wstring& file = g_Config.m_config.userDBName;
    // A list under way holds the table lock until it has committed.
    if (!WaitForTableLock(L"", UserDatabaseLog::Left(deadline))) {
        LOGF(LOG_WARNING, L"CMyDatabase::End", L"a list still runs at the end's bound: the log stays beside [%s]",
             file.c_str());
        return;
    }
    m_pSQLThread->CloseDB();  // idle while the lock is ours
    UserDatabaseLog::End(file, deadline);
    UnLockSqliteTable(L"");
}

std::size_t CMyDatabase::QueuedStatements() const { return Ready() ? m_pSQLThread->Unrun() : 0; }

int CMyDatabase::ExecSQLSetFromArray(const uie::value& statements) {
    if (statements.length() < 1) return 0;
    const uie::value key(std::wstring(L"sql"));
    std::vector<std::wstring> list;
    for (std::size_t i = 0; i < statements.length(); ++i) {
        const uie::value sql = statements.nth(i).get_item(key);
        list.push_back(sql.is_string() ? sql.get_string() : std::wstring());
    }
    return ExecSQLSet(list, true);
}

int CMyDatabase::SetMaxDeletedRecNo(const std::wstring& columnName, int value) {
    if (value < 0 || !IsColumnName(columnName)) return -2;
    return WriteAside([&] { return StoreMaxDeletedRecNo(columnName, value); });
}

int CMyDatabase::StoreMaxDeletedRecNo(const std::wstring& columnName, int value) {
    std::lock_guard<std::mutex> serial(m_serialLock);
    std::wstring sql;
    if (!FormatCut(sql, kSqlChars, L"update tMaxDeletedRecNo set %s=%d, modifyTime=datetime('now','localtime');",
                   columnName.c_str(), value)) {
        return -999;
    }
    return ExecSQL(sql);
}

// A number is handed out only once it is stored: any failure to store it returns an
// error, never the number.
int CMyDatabase::MakeSerialNo(int serialCode, int count) {
    if (count > kMaxSerialCount || count < 0) return -2;
    return WriteAside([&] { return NextSerialNo(serialCode, count); });
}

// Read and written under the serial lock.
int CMyDatabase::NextSerialNo(int serialCode, int count) {
    std::lock_guard<std::mutex> serial(m_serialLock);
    std::wstring stored;
    const int found = ReadFieldValueField(L"tSerialNo", L"serialNo", L"where serialCode=" + std::to_wstring(serialCode),
                                          stored);
    if (found < 0) return -997;
    std::wstring sql;
    int first = 1;
    bool cut = false;
    if (found == 0) {
        cut = !FormatCut(sql, kSqlChars,
                         L"insert into tSerialNo (serialCode, serialName, serialNo, modifyTime) values "
                         L"(%d,'%s',%d,datetime('now','localtime'));",
                         serialCode, SerialName(serialCode), 1 + count);
    } else {
        first = text::WToI(stored.c_str());
        int next = first + count;
        if (first < 1 || next > kMaxSerialNo) {
            first = 1;
            next = 1 + count;
        }
        cut = !FormatCut(sql, kSqlChars,
                         L"update tSerialNo set serialNo=%d, modifyTime=datetime('now','localtime') where serialCode=%d;",
                         next, serialCode);
    }
    if (cut) return -999;
    const int changed = ExecSQL(sql);
    if (changed < 0) return changed;
    return changed == 1 ? first : -1;
}

int CMyDatabase::SelectRows(const std::wstring& dbPath, const std::wstring& sql, SqlRows& rows,
                            const wchar_t* context) {
    try {
        CSqliteDB db;
        db.open(dbPath);
        CSqliteQuery query = db.execQuery(sql);
        for (; !query.eof(); query.nextRow()) {
            std::vector<std::wstring> row;
            for (int i = 0; i < query.numFields(); ++i) row.push_back(query.getStringField(i));
            rows.push_back(std::move(row));
        }
        query.finalize();
        db.close();
        return 0;
    } catch (const CSqliteException& e) {
        if (context != nullptr) LogException(LOG_MESSAGE, L"CMyDatabase::SelectSQL", context, e);
        return -1;
    }
}

int CMyDatabase::SelectTableWithReturn(const std::wstring& sql, SqlRows& rows) {
    return SelectRows(g_Config.m_config.userDBName, sql, rows, L"SelectTableWithReturn");
}

int CMyDatabase::SelectTableWithReturnFromDB(const std::wstring& dbPath, const std::wstring& sql, SqlRows& rows) {
    return SelectRows(dbPath, sql, rows, nullptr);
}

int CMyDatabase::ReadFieldValueField(const std::wstring& tableName, const std::wstring& fieldExpr,
                                     const std::wstring& whereClause, std::wstring& value) {
    std::wstring sql;
    if (!FormatCut(sql, kSqlChars, L"select %s from %s %s;", fieldExpr.c_str(), tableName.c_str(),
                   whereClause.c_str())) {
        return -1;
    }
    SqlRows rows;
    if (SelectRows(g_Config.m_config.userDBName, sql, rows, sql.c_str()) < 0) return -1;
    if (rows.empty() || rows.front().empty()) return 0;
    value = rows.front().front();
    return 1;
}

int CMyDatabase::ReadFieldValueField(const std::wstring& tableName, const std::wstring& fieldExpr,
                                     const std::wstring& whereClause, int defaultValue) {
    std::wstring sql;
    if (!FormatCut(sql, kSqlChars, L"select %s %s %s %s;", fieldExpr.c_str(), tableName.empty() ? L"" : L"from",
                   tableName.c_str(), whereClause.c_str())) {
        return defaultValue;
    }
    SqlRows rows;
    if (SelectRows(g_Config.m_config.userDBName, sql, rows, sql.c_str()) < 0) return defaultValue;
    if (rows.empty() || rows.front().empty()) return defaultValue;
    return text::WToI(rows.front().front().c_str());
}

uie::value CMyDatabase::SelectSQL(const std::wstring& sql) {
    try {
        CSqliteDB db;
        db.open(g_Config.m_config.userDBName);
        CSqliteQuery query = db.execQuery(sql);
        uie::value rows = uie::value::make_array();
        for (; !query.eof(); query.nextRow()) {
            uie::value row = uie::value::make_map();
            for (int i = 0; i < query.numFields(); ++i) row.set_item(query.fieldName(i), query.getStringField(i));
            rows.append(std::move(row));
        }
        query.finalize();
        db.close();
        return rows;
    } catch (const CSqliteException& e) {
        LogException(LOG_MESSAGE, L"CMyDatabase::SelectSQL", sql, e);
        return uie::value(-1);
    }
}

int CMyDatabase::ReadRecordCount(const std::wstring& tableName, const std::wstring& whereClause) {
    std::wstring sql;
    if (!FormatCut(sql, kSqlChars, L"select count(*) from %s %s;", tableName.c_str(), whereClause.c_str())) return -1;
    SqlRows rows;
    if (SelectRows(g_Config.m_config.userDBName, sql, rows, sql.c_str()) < 0) return -1;
    return rows.empty() || rows.front().empty() ? 0 : text::WToI(rows.front().front().c_str());
}

// The last matching row wins, as the dictionaries are read row by row.
std::wstring CMyDatabase::ReadLastText(const std::wstring& sql) {
    SqlRows rows;
    SelectRows(g_Config.m_config.userDBName, sql, rows, sql.c_str());
    return rows.empty() || rows.back().empty() ? std::wstring() : rows.back().front();
}

std::wstring CMyDatabase::DictName(const wchar_t* format, int key) {
    std::wstring sql;
    return FormatCut(sql, kSqlChars, format, key) ? ReadLastText(sql) : std::wstring();
}

bool CMyDatabase::FirstFileSystemRefusal(int sqliteCode) {
    if (!CSqliteDB::isFileSystemRefusal(sqliteCode)) return false;
    std::lock_guard<std::mutex> guard(m_refusalLock);
    return m_refusalsLogged.insert(sqliteCode & 0xFF).second;
}

std::wstring CMyDatabase::GetDictLiveIndexIDName(const std::wstring& indexID) {
    std::wstring sql;
    if (!FormatCut(sql, kSqlChars, L"select indexName from tDictIndexID where indexID = '%s';",
                   text::QuoteSql(indexID).c_str())) {
        return std::wstring();
    }
    return ReadLastText(sql);
}

std::wstring CMyDatabase::GetDictWindDirectionName(int windDirectionNo) {
    return DictName(L"select windDirectionName from tDictWindDirection where windDirectionNo = %d;", windDirectionNo);
}

std::wstring CMyDatabase::GetDictWeatherName(int weatherNo) {
    return DictName(L"select weatherName from tDictWeather where weatherNo = %d;", weatherNo);
}

std::wstring CMyDatabase::GetDictSolarTermsName(int solarTermsNo) {
    return DictName(L"select solarTermsName from tDictSolarTerms where solarTermsNo = %d;", solarTermsNo);
}

std::wstring CMyDatabase::GetDictAreaNameByAreaCodeNo(int areaCodeNo) {
    return DictName(L"select areaName from tWeatherAreaCode where areaCodeNo = %d;", areaCodeNo);
}

std::wstring CMyDatabase::GetDictAreaCodeName(int areaCodeNo) {
    return DictName(L"select areaCodeName from tWeatherAreaCode where areaCodeNo = %d;", areaCodeNo);
}

std::wstring CMyDatabase::GetDictAreaName(int areaNo) {
    return DictName(L"select note from tAreaNo where areaNo = %d;", areaNo);
}
