/*
 * Loads the program's settings at start and writes single settings back later. InitConfig must run
 * first: it sets the working and binary folders, then ReadDefaultConfig reads the active tConfig2
 * rows of the default database into a map and derives page paths and media folders, then
 * ReadLoginConfig reads the ini file that ReadDefaultConfig named. Later writes go through
 * SetKeyValue, which for the user database waits on the list's table lock off the calling thread.
 * A mutex-guarded map tracks the load state of named pages.
 */
#include "Config.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sqlite3.h>

#include "CSqliteDB.h"
#include "CSqliteException.h"
#include "CxLog.h"
#include "Hooks.h"
#include "MyDatabase.h"
#include "Profile.h"
#include "Quorvix.h"
#include "Text.h"
#include "ThreadWait.h"
#include "global.h"

CConfig g_Config;

namespace {

// Buffer bounds handed to FormatCut; the paths built in ReadDefaultConfig ignore its result, so a
// working folder near this length yields cut paths.
constexpr std::size_t kPathChars = 260;
constexpr std::size_t kStatementChars = 260;
// Sizes in wide characters of the ini read buffers, the terminator included;
// GetPrivateProfileStringW truncates longer values to fit.
constexpr unsigned kIniTextChars = 100;
constexpr unsigned kIniAddressChars = 200;
const wchar_t kLoginSection[] = L"Login";
const wchar_t kDefaultTrayHint[] = L"Quorvix---关心您的健康";
const wchar_t kDefaultUpdateHtml[] = L"http://127.0.0.1:18092/download/";

// Only the exact text "TCP" gives 1; an empty or missing key, or "tcp", gives 2.
int SocketTypeOf(const std::wstring& text) { return text == L"TCP" ? 1 : 2; }

// A media folder with exactly one separator at its end.
std::wstring MediaFolder(std::wstring folder) {
    while (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
    // An empty or all-separator folder becomes just "/"; a trailing backslash is replaced, so
    // "D:\media\\" gives "D:\media/".
    return folder + L'/';
}

// The stored password is plain text, or "$" and the Base64 form of its ANSI bytes.
std::wstring DecodePassword(const std::wstring& stored) {
    // A missing key reads as empty and is returned unchanged.
    if (stored.empty() || stored[0] != L'$') return stored;
    std::string bytes = Base64Decode(text::ToAnsi(stored.substr(1)));
    // Drops everything from the first zero byte the decoding produced, so the text stops there.
    bytes.resize(std::strlen(bytes.c_str()));
    return text::FromAnsi(bytes);
}

// The search goes on after each inserted text, so a replacement that contains the
// pattern cannot loop.
template <class String>
String& ReplaceAll(String& text, const String& from, const String& to) {
    // An empty pattern would match at every position without end, so the text is returned
    // untouched.
    if (from.empty()) return text;
    // Example: text "aa", from "a", to "ba": the match at 0 gives "baa", the search resumes at 2
    // and gives "baba", then resumes at 4 and stops.
    for (auto pos = text.find(from); pos != String::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

}  // namespace

// Registers the key with state -1 so SetLoadPageState accepts it from the start.
CConfig::CConfig() { AddLoadPageState(L"healthElement"); }

int CConfig::InitConfig() {
    std::error_code ec;
    // On failure ec is set and the path is empty, so workDir is empty and every derived path
    // starts with "/".
    std::wstring cwd = text::FromUtf8(std::filesystem::current_path(ec).string());
    // Backslashes become forward slashes so the "%s/..." formats below join with one separator
    // style.
    m_config.workDir = StrReplaceAll(cwd, L"\\", L"/");
    m_config.binDir = m_config.workDir;
    // ReadDefaultConfig also names the ini file that ReadLoginConfig reads, so this order is
    // required.
    if (ReadDefaultConfig() < 0) return -1;
    ReadLoginConfig();
    // Compares the ini's Version with the default database's; when both are missing they are equal
    // and start-up goes on.
    if (m_config.version != m_config.versionInDefaultDB) {
        MessageBoxW(nullptr, L"运行程序与配置版本不一致，必须重新安装软件。", L"提示", 0x40030);
        // Opens updateHtml, the database value or the built-in default, through the shell before
        // the exit hook runs.
        ShellExecuteW(nullptr, nullptr, m_config.updateHtml.c_str(), nullptr, nullptr, 0);
        g_nRunState = 4;
        AppExit();
        return -1;  // reached only when the exit hook returns
    }
    return 0;
}

int CConfig::ReadDefaultConfig() {
    FormatCut(m_config.tempDBName, kPathChars, L"%s/Quorv10.db", m_config.workDir.c_str());
    FormatCut(m_config.iniFileName, kPathChars, L"%s/Quorv10.ini", m_config.workDir.c_str());
    ConfigMap map;
    // Any negative result, -1 or the unusable-database code, is logged and aborts InitConfig
    // before any value is taken.
    if (ReadDBConfigToMap(m_config.tempDBName, map) < 0) {
        LOGF(LOG_ERROR, L"CConfig::ReadDefaultConfig", L"ReadDBConfigToMap:[%s]fail!!!", m_config.tempDBName.c_str());
        return -1;
    }
    m_config.versionInDefaultDB = GetMapString(L"Version", map, L"");
    m_config.dbVersionInDefaultDB = GetMapString(L"DBVersion", map, L"");
    m_config.updateHtml = GetMapString(L"updateHtml", map, kDefaultUpdateHtml);
    // Uses binDir, which InitConfig set to workDir before calling here.
    BuildPagePaths();
    m_config.trayIconHint = GetMapString(L"TrayIconHint", map, kDefaultTrayHint);
    m_config.DevID = GetMapString(L"DevID", map, L"");
    m_config.AreaCodeNo = GetMapInt(L"AreaCodeNo", map, -1);
    m_config.LocalUrlHead = GetMapString(L"LocalUrlHead", map, L"");
    // Example: with workDir "C:/app", "%WORKDIR%/media" becomes "C:/app/media".
    StrReplaceAll(m_config.LocalUrlHead, L"%WORKDIR%", m_config.workDir);
    StrReplaceAll(m_config.LocalUrlHead, L"%INSTALLDIR%", m_config.binDir);
    // An empty LocalUrlHead falls back to binDir; both folders end in exactly one "/".
    m_config.mediaFolder1 = MediaFolder(m_config.LocalUrlHead.empty() ? m_config.binDir : m_config.LocalUrlHead);
    m_config.mediaFolder2 = MediaFolder(m_config.binDir);
    m_config.RemoteUrlHead = GetMapString(L"RemoteUrlHead", map, L"");
    GetMacAddress(m_config.macAddress);
    // InitConfig only tests for a negative result, so 1 means success here.
    return 1;
}

void CConfig::BuildPagePaths() {
    struct Page {
        std::wstring* path;
        const wchar_t* format;
    };
    // Each entry pairs a member with its format; adding a page needs only a row here.
    const Page pages[] = {
        {&m_config.mainPage, L"%s/content/quorvix.htm"},
        {&m_config.popPage, L"%s/content/popQuorv.htm"},
        {&m_config.alertPopPage, L"%s/content/assistant/alert-popwin/default.htm"},
        {&m_config.commonMessagePage, L"%s/content/common-message/default.htm"},
        {&m_config.articleSyncPage, L"%s/content/article/sync-message/default.htm"},
        {&m_config.singleArticlePage, L"%s/content/article/sync-message/single-article.htm"},
        {&m_config.pedometerPage, L"%s/content/theme/pedometer/default.htm"},
        {&m_config.bloodPressurePage, L"%s/content/theme/blood-pressure/default.htm"},
        {&m_config.expiredAlertPage, L"%s/content/assistant/expired-alert/expired-alert.htm"},
        {&m_config.mediaResourcePage, L"%s/content/media-resource/default.htm"},
        {&m_config.eyeMovePage, L"%s/content/assistant/eyeMove.htm"},
        {&m_config.loginPage, L"%s/content/user-login/default.htm"},
        {&m_config.floatUserEnvPage, L"%s/content/float-userenv/default.htm"},
        {&m_config.floatHealthNotePage, L"%s/content/float-h-note/default.htm"},
        {&m_config.floatUserOpPage, L"%s/content/float-userop/default.htm"},
        {&m_config.floatNavigationPage, L"%s/content/float-navigation/default.htm"},
        {&m_config.floatAlertPage, L"%s/content/float-alert/default.htm"},
    };
    // Every path is formatted against binDir and cut to kPathChars.
    for (const auto& page : pages) FormatCut(*page.path, kPathChars, page.format, m_config.binDir.c_str());
}

std::wstring CConfig::ReadIniText(const wchar_t* key, unsigned size) {
    // The buffer starts zeroed and data() ends at the first terminator, so a missing key returns
    // "".
    std::vector<wchar_t> buffer(size, L'\0');
    GetPrivateProfileStringW(kLoginSection, key, L"", buffer.data(), size, m_config.iniFileName.c_str());
    return buffer.data();
}

int CConfig::ReadLoginConfig() {
    const wchar_t* ini = m_config.iniFileName.c_str();
    // True only when the value reads as exactly 1; a missing key gives -1 and any other number, 2
    // included, gives false.
    auto readFlag = [ini](const wchar_t* key) { return static_cast<int>(GetPrivateProfileIntW(kLoginSection, key, -1, ini)) == 1; };
    m_config.version = ReadIniText(L"Version", kIniTextChars);
    m_config.UserID = ReadIniText(L"UserID", kIniTextChars);
    m_config.UserNo = static_cast<int>(GetPrivateProfileIntW(kLoginSection, L"UserNo", -1, ini));
    m_config.LoginAccount = ReadIniText(L"LoginAccount", kIniTextChars);
    m_config.LoginPassword = DecodePassword(ReadIniText(L"LoginPassword", kIniTextChars));
    m_config.RememberPassword = readFlag(L"RememberPassword");
    m_config.AutoRunWithWindows = readFlag(L"AutoRunWithWindows");
    m_config.AutoLoginWhenRun = readFlag(L"AutoLoginWhenRun");
    m_config.LoginURL = ReadIniText(L"LoginURL", kIniTextChars);
    m_config.LoginPort = ReadIniText(L"LoginPort", kIniTextChars);
    m_config.socketType = SocketTypeOf(ReadIniText(L"SocketType", kIniTextChars));
    m_config.LoginURLBak = ReadIniText(L"LoginURLBak", kIniTextChars);
    m_config.LoginPortBak = ReadIniText(L"LoginPortBak", kIniTextChars);
    m_config.socketTypeBak = SocketTypeOf(ReadIniText(L"SocketTypeBak", kIniTextChars));
    m_config.HttpServiceAddr = ReadIniText(L"HttpServiceAddr", kIniAddressChars);
    // A missing DataSyncCheck key gives 2, not -1 as the other numbers do.
    m_config.DataSyncCheck = static_cast<int>(GetPrivateProfileIntW(kLoginSection, L"DataSyncCheck", 2, ini));
    // Only registers start-up when the flag is set and the Run value is absent; a failing
    // registration is logged and ReadLoginConfig still returns 1. A cleared flag never removes the
    // value.
    if (m_config.AutoRunWithWindows &&
        !RegValueExists(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Quorvix") && !SetAutoRun(true)) {
        LOGF(LOG_ERROR, L"CConfig::ReadLoginConfig", L"SetAutoRun(true):fail.");
    }
    return 1;
}

int CConfig::ReadDBConfigToMap(const std::wstring& dbPath, ConfigMap& map) {
    CSqliteDB db;
    CSqliteQuery query;
    try {
        db.open(dbPath);
        query = db.execQuery(L"select ID,value from tConfig2 where status='1' ;");
        // Rows whose status is not '1' are skipped; when two rows share an ID, the last one read
        // wins.
        for (; !query.eof(); query.nextRow()) map[query.getStringField(0)] = query.getStringField(1);
        query.finalize();
        db.close();
    } catch (const CSqliteException& e) {
        LOGF(LOG_MESSAGE, L"CConfig::ReadDBConfigToMap", L"CSqliteException[%s]:[%d][%s]", L"ReadDefaultDBConfigToMap",
             e.errorCode(), e.errorMessage());
        // The statement is fixed: an error in it means the table is not there.
        const int code = e.errorCode();
        // Other codes, such as a busy or unopenable file, give -1.
        return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_ERROR ? kUnusableDatabase : -1;
    }
    return 0;
}

bool CConfig::GetMapBool(const std::wstring& key, const ConfigMap& map, bool defaultValue) {
    const auto it = map.find(key);
    // Any value that converts to a nonzero number is true.
    return it == map.end() ? defaultValue : text::WToI(it->second.c_str()) != 0;
}

int CConfig::GetMapInt(const std::wstring& key, const ConfigMap& map, int defaultValue) {
    const auto it = map.find(key);
    return it == map.end() ? defaultValue : text::WToI(it->second.c_str());
}

std::wstring CConfig::GetMapString(const std::wstring& key, const ConfigMap& map, const std::wstring& defaultValue) {
    const auto it = map.find(key);
    return it == map.end() ? defaultValue : it->second;
}

int CConfig::SetConfigDBKeyValue(const std::wstring& key, const std::wstring& value) {
    // Writes to the user database, whose path the login sets; the default database goes through
    // tempDBName below.
    return SetKeyValue(m_config.userDBName, key, value);
}

int CConfig::SetDefaultConfigDBKeyValue(const std::wstring& key, const std::wstring& value) {
    return SetKeyValue(m_config.tempDBName, key, value);
}

namespace {

// Returns 1 only when at least one row changed; no matching row or any SQLite exception gives 0.
int WriteKeyValue(const std::wstring& dbPath, const std::wstring& sql) {
    try {
        CSqliteDB db;
        db.open(dbPath);
        const int changed = db.execDML(sql);
        db.close();
        // A database without the setting's row stores nothing: not a success.
        if (changed == 0) {
            LOGF(LOG_WARNING, L"CConfig::SetConfigDBKeyValue", L"SQL:[%s] no such setting: not stored", sql.c_str());
            return 0;
        }
    } catch (const CSqliteException& e) {
        LOGF(LOG_MESSAGE, L"CConfig::SetConfigDBKeyValue", L"CSqliteException[%s]:[%d][%s]", sql.c_str(),
             e.errorCode(), e.errorMessage());
        return 0;
    }
    return 1;
}

// Under the table lock of `lists`, where the setting is in the user database.
int WriteKeyValueLocked(CMyDatabase* lists, const std::wstring& dbPath, const std::wstring& sql) {
    // A nonzero lock result is a failure and nothing is written; without a list no lock is taken.
    if (lists != nullptr && lists->LockSqliteTable(L"", -1) != 0) {
        LOGF(LOG_ERROR, L"CConfig::SetConfigDBKeyValue", L"SQL:[%s] LockSqliteTable fail!", sql.c_str());
        return 0;
    }
    const int stored = WriteKeyValue(dbPath, sql);
    // Reached after every write attempt, since WriteKeyValue catches its own SQLite exceptions, so
    // a taken lock is always released.
    if (lists != nullptr) lists->UnLockSqliteTable(L"");
    return stored;
}

}  // namespace

// Values come from pages too, so they are quoted; a statement cut to its buffer
// could lose its where clause and is never run.
int CConfig::SetKeyValue(const std::wstring& dbPath, const std::wstring& key, const std::wstring& value) {
    std::wstring sql;
    // The fixed text takes 83 characters of the 260, so the quoted value and key share what is
    // left; longer ones make FormatCut fail and nothing is written.
    if (!FormatCut(sql, kStatementChars,
                   L"update tConfig2 set value='%s',modifyTime=datetime('now','localtime') where ID = '%s' ;",
                   text::QuoteSql(value).c_str(), text::QuoteSql(key).c_str())) {
        return 0;
    }
    // A list holds the user database for as long as it runs, longer than SQLite's own wait:
    // the setting waits for the list's table lock, as every other write does.
    CMyDatabase* lists = dbPath == m_config.userDBName && g_pMyDatabase != nullptr && g_pMyDatabase->Ready()
                             ? g_pMyDatabase
                             : nullptr;
    // A page between its lock and its unlock writes here, under the lock it holds.
    if (lists != nullptr && lists->HeldHere()) return WriteKeyValue(dbPath, sql);
    // Elsewhere the wait for a list and for the disk holds no window of the calling thread.
    int stored = 0;
    // stored is captured by reference and read after the call, so this relies on RunAside
    // finishing the work before it returns.
    threadwait::RunAside([&] { stored = WriteKeyValueLocked(lists, dbPath, sql); });
    return stored;
}

int CConfig::WriteProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    // Returns the Win32 result: nonzero on success, 0 on failure.
    return WritePrivateProfileStringW(section, key, value, m_config.iniFileName.c_str());
}

// Writes nothing; always reports success.
int CConfig::SaveConfig() { return 1; }

int CConfig::AddLoadPageState(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(loadPageLock_);
    // An existing key is left with its state, and the call returns 0.
    return loadPageStates_.emplace(key, -1).second ? 1 : 0;
}

int CConfig::SetLoadPageState(const std::wstring& key, int state) {
    std::lock_guard<std::mutex> lock(loadPageLock_);
    const auto it = loadPageStates_.find(key);
    // Unknown keys are not added; only AddLoadPageState registers them.
    if (it == loadPageStates_.end()) return -1;
    it->second = state;
    return 0;
}

int CConfig::GetLoadPageState(const std::wstring& key) {
    std::lock_guard<std::mutex> lock(loadPageLock_);
    const auto it = loadPageStates_.find(key);
    // -1 means both an unknown key and a registered key whose state was never set.
    return it == loadPageStates_.end() ? -1 : it->second;
}

// Both wrappers share ReplaceAll, so an empty pattern leaves the text unchanged in each.
std::wstring& StrReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    return ReplaceAll(text, from, to);
}

std::string& StrReplaceAllA(std::string& text, const std::string& from, const std::string& to) {
    return ReplaceAll(text, from, to);
}
