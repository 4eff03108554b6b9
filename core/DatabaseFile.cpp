/*
 * Moves a SQLite database and the files SQLite keeps beside it to new names without ever
 * overwriting an existing file, or sets single files aside under free, time-stamped names.
 * MoveDatabaseNoReplace moves the main file first and only then its companions and log note;
 * SetDatabaseLeftoversAside runs SetFileAside on each companion found beside a path and logs the
 * outcome.
 */
#include "DatabaseFile.h"

#include <filesystem>
#include <system_error>

#include "CxLog.h"
#include "FileCopy.h"
#include "Hooks.h"
#include "LogNote.h"
#include "Text.h"

namespace {

namespace fs = std::filesystem;

// Companion names are the database path with one of these suffixes appended.
const wchar_t* const kBeside[] = {L"-wal", L"-shm", L"-journal"};

fs::path FsPath(const std::wstring& path) { return fs::path(text::ToUtf8(path)); }

// Renames without ever replacing a file: the link fails when the name is taken.
bool MoveFileNoReplace(const std::wstring& from, const std::wstring& to) {
    std::error_code ec;
    fs::create_hard_link(FsPath(from), FsPath(to), ec);
    if (ec) return false;
    // When the old name cannot be removed, the new link is removed again so the file keeps a
    // single name.
    if (!fs::remove(FsPath(from), ec)) {
        fs::remove(FsPath(to), ec);
        return false;
    }
    return true;
}

// Names set aside carry the local time, to the second, for the user who looks for them.
std::wstring AsideStamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::wstring stamp;
    // Fourteen digits from year to second; each modulo keeps a field within its printed width.
    text::FormatW(stamp, 16, L"%04d%02d%02d%02d%02d%02d", now.wYear % 10000, now.wMonth % 100, now.wDay % 100,
                  now.wHour % 100, now.wMinute % 100, now.wSecond % 100);
    return stamp;
}

}  // namespace

bool MoveDatabaseNoReplace(const std::wstring& from, const std::wstring& to) {
    // Companions move only once the main file has; a companion that fails to move leaves the
    // result true.
    if (!MoveFileNoReplace(from, to)) return false;
    std::error_code ec;
    for (const wchar_t* suffix : kBeside) {
        if (fs::exists(FsPath(from + suffix), ec)) MoveFileNoReplace(from + suffix, to + suffix);
    }
    if (fs::exists(FsPath(LogNote::PathOf(from)), ec)) MoveFileNoReplace(LogNote::PathOf(from), LogNote::PathOf(to));
    return true;
}

std::wstring SetFileAside(const std::wstring& path, bool copy) {
    std::error_code ec;
    if (!fs::exists(FsPath(path), ec)) return {};
    // A few names taken in the same second, then the next second's name is as good.
    constexpr int kNames = 100;
    const std::wstring first = path + L"-aside-" + AsideStamp();
    for (int n = 0; n < kNames; ++n) {
        // Tries the stamp, then stamp-1 through stamp-99; the first free name is used, and if its
        // copy or move fails no further name is tried.
        const std::wstring name = n == 0 ? first : first + L"-" + std::to_wstring(n);
        if (fs::exists(FsPath(name), ec)) continue;
        const bool done = copy ? CopyFileW(path.c_str(), name.c_str(), TRUE) != FALSE : MoveFileNoReplace(path, name);
        return done ? name : std::wstring();
    }
    return {};
}

void SetDatabaseLeftoversAside(const std::wstring& path) {
    for (const wchar_t* suffix : kBeside) {
        const std::wstring leftover = path + suffix;
        std::error_code ec;
        if (!fs::exists(FsPath(leftover), ec)) continue;
        const std::wstring aside = SetFileAside(leftover);
        LOGF(aside.empty() ? LOG_ERROR : LOG_WARNING, L"SetDatabaseLeftoversAside",
             L"[%s] stands without its database: set aside as [%s]", leftover.c_str(),
             aside.empty() ? L"(failed)" : aside.c_str());
    }
}
