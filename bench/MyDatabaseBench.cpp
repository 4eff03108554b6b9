// Writes through the program-wide table lock: direct statements from several threads,
// and statements queued on the SQL worker until the last one has run. Each statement is its
// own transaction there, on the worker's connection, which stays open with the file's log; the
// baseline runs the same statements, each its own transaction too, through SQLite's own UTF-16
// calls (as the wrapper compiles) on one open connection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Config.h"
#include "MyDatabase.h"
#include "RawSqlite.h"
#include "Text.h"

namespace {

// 1,000 and the last one; a brief run, beside every other program at once, queues a fifth as
// many.
int Queued() { return bench::Brief() ? 201 : 1001; }

const char kCreateTable[] = "create table tUserAction (n integer, note text)";

// The user database: a file of its own, made afresh with the table and no rows, that
// the database object opens.
class UserDatabase {
public:
    UserDatabase() { g_Config.m_config.userDBName = text::FromUtf8(file_.Path().string()); }
    const std::filesystem::path& Fresh() { return file_.Fresh(); }
    const std::filesystem::path& Path() const { return file_.Path(); }

private:
    bench::FreshDatabase file_{"user.db", kCreateTable};
};

std::string Insert(int n, const char* note) {
    return "insert into tUserAction values (" + std::to_string(n) + ", '" + note + "')";
}

std::vector<std::string> QueuedInserts() {
    std::vector<std::string> statements;
    for (int i = 0; i + 1 < Queued(); ++i) statements.push_back(Insert(i, "q"));
    statements.push_back(Insert(-1, "last"));
    return statements;
}

// False, with the benchmark failed, unless the table holds that many rows.
bool CheckRows(benchmark::State& state, const std::filesystem::path& file, int rows) {
    std::string count;
    if (bench::RawSqlite(file).ReadFirst("select count(*) from tUserAction", count) && count == std::to_string(rows))
        return true;
    state.SkipWithError(("expected " + std::to_string(rows) + " rows, found " + count).c_str());
    return false;
}

std::unique_ptr<UserDatabase> g_file;
std::unique_ptr<CMyDatabase> g_db;

void Setup(const benchmark::State&) {
    g_file = std::make_unique<UserDatabase>();
    g_file->Fresh();
    g_db = std::make_unique<CMyDatabase>();
    g_db->Init();
}

void Teardown(const benchmark::State&) {
    g_db.reset();
    g_file.reset();
}

void BM_ExecSQLThroughTheLock(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        if (g_db->ExecSQL(text::FromUtf8(Insert(++i, "x"))) != 1) {
            state.SkipWithError("ExecSQL failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExecSQLThroughTheLock)->Setup(Setup)->Teardown(Teardown)->Threads(1)->Threads(8)->UseRealTime()
    ->Apply(bench::Steady);

// From queuing the statements until the worker has run the last one, beside the same
// statements through SQLite's own calls, in turns. Each side keeps its connection, and so its
// thread, from turn to turn, as the program's worker does for the run (a thread of the turn's
// own took some 15 % longer, on either side), and empties its table before a turn. The worker
// copies its log into the file every 1,000 pages, where SQLite's own checkpoint comes for the
// baseline. The wait asks the worker how many statements it has left: a connection opened to
// count the rows would copy the log into the file at its close and spare the worker that work.
void BM_QueuedInserts(benchmark::State& state) {
    UserDatabase queued;
    const std::filesystem::path& path = queued.Fresh();
    CMyDatabase db;
    db.Init();
    bench::FreshDatabase rawFile{"raw.db", kCreateTable};
    bench::RawSqlite raw(rawFile.Fresh());
    const std::string empty = "delete from tUserAction";
    std::vector<std::wstring> wide;
    std::vector<std::u16string> units;
    for (const std::string& s : QueuedInserts()) {
        wide.push_back(text::FromUtf8(s));
        units.push_back(text::ToUtf16(wide.back()));
    }
    bench::InTurns(
        state,
        [&] {
            if (db.ExecSQL(text::FromUtf8(empty)) < 0) return -1.0;
            const double seconds = bench::Seconds([&] {
                for (const std::wstring& sql : wide) db.ExecSQL_asyn(sql);
                return bench::WaitFor(state, "the last queued insert", std::chrono::seconds(30),
                                      std::chrono::microseconds(500), [&] { return db.QueuedStatements() == 0; });
            });
            return seconds >= 0 && CheckRows(state, path, Queued()) ? seconds : -1;
        },
        [&] {
            if (!raw.Run(std::vector<std::string>{empty})) return -1.0;
            return bench::Seconds([&] { return raw.Run(units); });
        },
        "the queued or the raw inserts failed");
    CheckRows(state, rawFile.Path(), Queued());
    state.SetItemsProcessed(state.iterations() * Queued());
}
BENCHMARK(BM_QueuedInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(bench::Steady);

}  // namespace
