/*
 * Keeps one SQLite connection to the user database and runs statements on it either at once, on
 * the caller's thread (ExecSQL, InsertTableWithReturnRowID), or later on a worker thread fed by
 * PostSQL. Every statement passes through RunLocked, which takes the owner's table lock and then
 * connectionLock_, opens the connection when needed, and afterwards judges from the log's frame
 * count whether to ask for a checkpoint. The worker drains queue_ one statement at a time, taking
 * a due checkpoint first. It stops when stopped_ is set or the run state becomes 4, and statements
 * still queued are logged by LogDropped. Queued statements run only after Start.
 */
#include "SQLThread.h"

#include <chrono>
#include <utility>

#include "CSqliteException.h"
#include "Config.h"
#include "CxLog.h"
#include "MyDatabase.h"
#include "Quorvix.h"
#include "ThreadWait.h"

namespace {
// The worker looks at the run state this often while it has nothing to do.
constexpr auto kRunStatePoll = std::chrono::milliseconds(100);
}  // namespace

CSQLThread::CSQLThread(CMyDatabase& owner) : owner_(owner) {}

// Sets stopped_ and wakes the worker before joining, so a worker waiting on an empty queue sees it
// at once instead of at its next poll.
CSQLThread::~CSQLThread() {
    stopped_ = 1;
    wakeUp_.notify_all();
    threadwait::Join(worker_);
    // Logs statements posted after the worker's own LogDropped ran.
    LogDropped();
}

void CSQLThread::SetDBPath(const std::wstring& path) { dbPath_ = path; }

int CSQLThread::LevelOf(const CSqliteException& e) {
    return owner_.FirstFileSystemRefusal(db_.causeOf(e)) ? LOG_ERROR : LOG_MESSAGE;
}

int CSQLThread::OpenDB() {
    std::lock_guard<std::mutex> guard(connectionLock_);
    return OpenDBLocked();
}

int CSQLThread::OpenDBLocked() {
    // An empty path falls back to the configured user database; with neither, the connection stays
    // closed and -1 is returned.
    if (dbPath_.empty()) dbPath_ = g_Config.m_config.userDBName;
    if (dbPath_.empty()) {
        openFlag_ = 0;
        return -1;
    }
    try {
        db_.open(dbPath_);
        openFlag_ = 1;
        return 0;
    } catch (const CSqliteException& e) {
        LOGF(LevelOf(e), L"CSQLThread::OpenDB", L"CSqliteException[%s]:[%d][%s]", L"OpenDB", e.errorCode(),
             e.errorMessage());
        openFlag_ = 0;
        return -1;
    }
}

void CSQLThread::CloseDB() {
    std::lock_guard<std::mutex> guard(connectionLock_);
    CloseDBLocked();
}

void CSQLThread::CloseDBLocked() {
    try {
        db_.close();
    } catch (const CSqliteException& e) {
        LOGF(LOG_MESSAGE, L"CSQLThread::CloseDB", L"CSqliteException[%s]:[%d][%s]", L"CloseDB", e.errorCode(),
             e.errorMessage());
    }
    // Marked closed even when close threw, so the next RunLocked opens it again.
    openFlag_ = 0;
}

template <class Step>
int CSQLThread::RunLocked(const std::wstring& sql, const wchar_t* function, int failure, Step step) {
    // The table lock comes first and connectionLock_ second, released in reverse order. Without
    // the table lock nothing runs and -1 is returned, whatever failure is.
    if (owner_.LockSqliteTable(L"", -1) != 0) return -1;
    int result = failure;
    bool checkpoint = false;
    {
        std::lock_guard<std::mutex> guard(connectionLock_);
        try {
            // A failed open is only logged; openFlag_ stays 0, so the next statement tries again.
            if (openFlag_ == 0) OpenDBLocked();
            result = step();
            const int frames = db_.logFrames();
            // A log restarted by a checkpoint resets the threshold. With K = kCheckpointFrames,
            // checkpointAt_ = 3K and frames = K/2: K/2 < 2K, so the threshold drops back to K.
            if (frames < checkpointAt_ - CSqliteDB::kCheckpointFrames) checkpointAt_ = CSqliteDB::kCheckpointFrames;
            // When frames reach the threshold, the next threshold moves K past the current length.
            // For example, frames = 1.2K with threshold K asks now and sets 2.2K.
            checkpoint = frames >= checkpointAt_;
            if (checkpoint) checkpointAt_ = frames + CSqliteDB::kCheckpointFrames;
        } catch (const CSqliteException& e) {
            LOGF(LevelOf(e), function, L"CSqliteException[%s]:[%d][%s]", sql.c_str(), e.errorCode(), e.errorMessage());
            result = failure;
            // Opened afresh for the next statement: the file may have been refused or replaced.
            CloseDBLocked();
        }
    }
    owner_.UnLockSqliteTable(L"");
    // Asked outside both locks; it only marks the checkpoint due for the worker.
    if (checkpoint) RequestCheckpoint();
    return result;
}

int CSQLThread::ExecSQL(const std::wstring& sql) {
    return RunLocked(sql, L"CSQLThread::ExecSQL", -1, [&] { return db_.execDML(sql); });
}

int CSQLThread::InsertTableWithReturnRowID(const std::wstring& sql) {
    return RunLocked(sql, L"CSQLThread::InsertTableWithReturnRowID", 0, [&] {
        db_.execDML(sql);
        // Through uint32_t the 64-bit rowid keeps its low 32 bits, e.g. 4294967297 (2^32+1) gives
        // 1.
        return static_cast<int>(static_cast<std::uint32_t>(db_.lastRowId()));
    });
}

// The count rises under the same lock as the push, so Unrun never misses a queued statement.
// Always 0, even when no worker runs.
int CSQLThread::PostSQL(std::wstring sql) {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        queue_.push_back(std::move(sql));
        ++unrun_;
    }
    wakeUp_.notify_one();
    return 0;
}

void CSQLThread::RequestCheckpoint() {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        checkpointDue_ = true;
    }
    wakeUp_.notify_one();
}

int CSQLThread::Start(const std::wstring& dbPath) {
    // Only a stopped instance starts; a second Start while running returns 0 and keeps the first
    // path.
    if (stopped_ == 0) return 0;
    SetDBPath(dbPath);
    stopped_ = 0;
    try {
        worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        stopped_ = 1;  // nothing runs behind a failed start
        LOGF(LOG_ERROR, L"CSQLThread::Star", L"CreateThread fail!!!");
        return -2;
    }
    return 0;
}

int CSQLThread::Run() {
    // Opened on the worker before the loop; a failure here is retried by RunLocked.
    OpenDB();
    // The wait wakes at least every kRunStatePoll, so a change of g_nRunState is seen without a
    // notify.
    auto running = [this] { return stopped_ == 0 && g_nRunState != 4; };
    while (running()) {
        std::wstring sql;
        bool checkpoint = false;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            const auto work = [&] { return !queue_.empty() || checkpointDue_; };
            while (running() && !work())
                threadwait::WaitFor(wakeUp_, guard, kRunStatePoll, [&] { return !running() || work(); });
            if (!running()) break;
            // Before the next statement, where SQLite's own would come at the commit that made
            // the log long.
            checkpoint = std::exchange(checkpointDue_, false);
            // A due checkpoint takes a pass of its own and leaves the queue untouched.
            if (!checkpoint) {
                sql = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (checkpoint) {
            owner_.CheckpointLog();
            continue;
        }
        // Run outside queueLock_, so PostSQL never waits on a running statement; the result is not
        // looked at, and failures reach only the log.
        ExecSQL(sql);
        // Lowered only after the statement ran, so Unrun counts the one in progress.
        --unrun_;
    }
    LOGF(LOG_WARNING, L"CSQLThread::Run", L"CSQLThread::Run exit...");
    LogDropped();
    CloseDB();
    LOGF(LOG_WARNING, L"CSQLThread::Run", L"CSQLThread::Run exit.");
    return 0;
}

// Swaps the queue out under the lock and logs outside it, so posters are not held up; unrun_ drops
// by the number dropped.
void CSQLThread::LogDropped() {
    std::deque<std::wstring> dropped;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        dropped.swap(queue_);
        unrun_ -= dropped.size();
    }
    for (const auto& sql : dropped) {
        LOGF(LOG_WARNING, L"CSQLThread::Run", L"SQL not run at exit:[%s]", sql.c_str());
    }
}
