/*
 * Gives places in a monitor's history to readings that the monitor downloaded without a time of
 * their own, by lining each download up with the same monitor's previous one. Place gathers the
 * kUnplaced readings. LastMemory fetches the previous download from the list held under m_lock,
 * else from the tConfig2 note and the stored rows it names, else from the tail of
 * tDeviceDataList_1002; it also yields the highest place used. Overlap counts how many leading
 * readings end that download: they keep their places and times, and the rest take places above the
 * highest. Remember holds the result and rewrites the note.
 */
#include "BpReadingHistory.h"

#include <algorithm>
#include <tuple>

#include "CxLog.h"
#include "MyDatabase.h"
#include "Text.h"
#include "bloodPressureWin.h"

namespace {

// Every log line of this file uses this name, including those from Select and Remember.
constexpr const wchar_t* kFn = L"CBpReadingHistory::Place";
// The order must follow ValuesOf: EntryOf reads these columns into Values index by index, and
// Matches compares whole arrays, so reordering either side breaks matching.
constexpr const wchar_t* kValueColumns =
    L"systolic, diastolic, pulse, msNumber, msCount, msSetCount, memoFlag, moveFlag, fPulseFlag, serial, userKbn, "
    L"outFlag";

std::wstring Quoted(const std::wstring& s) { return L"'" + text::QuoteSql(s) + L"'"; }

// Rows of the query, or none (logged) when it cannot be read.
SqlRows Select(const std::wstring& sql) {
    SqlRows rows;
    CMyDatabase* db = g_pMyDatabase;
    if (db == nullptr || db->SelectTableWithReturn(sql, rows) < 0) {
        LOGF(LOG_WARNING, kFn, L"not read[%s]", sql.c_str());
        // Clearing makes a failed read look the same as an empty result to every caller.
        rows.clear();
    }
    return rows;
}

// The greatest stored place of the device, or 0 when nothing stored parses as one; max() over no
// rows yields a single null row, which lands in that case.
int HighestPlace(const std::wstring& deviceID) {
    const SqlRows rows = Select(L"select max(secondPassed) from tDeviceDataList_1002 where deviceID=" +
                                Quoted(deviceID) + L" and secondPassed > 0");
    int highest = 0;
    if (rows.empty() || rows[0].empty() || !text::ParseWholeInt(rows[0][0], highest)) return 0;
    return std::max(highest, 0);
}

// A row of place, recTime and the values as an entry; false for one that is not.
bool EntryOf(const std::vector<std::wstring>& row, CBpReadingHistory::Entry& entry) {
    // Twelve values plus the place and recTime columns make 14; a row of any other width is
    // rejected rather than read shifted.
    constexpr std::size_t kValues = std::tuple_size_v<CBpReadingHistory::Values>;
    if (row.size() != kValues + 2 || !text::ParseWholeInt(row[0], entry.place)) return false;
    entry.recTime = row[1];
    for (std::size_t i = 0; i < kValues; ++i)
        if (!text::ParseWholeInt(row[i + 2], entry.values[i])) return false;
    return true;
}

// The places (from, to] as the database holds them; a place without a row is unknown.
std::vector<CBpReadingHistory::Entry> StoredPlaces(const std::wstring& deviceID, int from, int to) {
    // Requires to >= from, which both callers keep: ReadNote checks lastPlace >= undated, and the
    // fallback caps its window at highest. Entry i stands for place from+1+i; e.g. from 5, to 8
    // gives places 6, 7, 8.
    std::vector<CBpReadingHistory::Entry> entries(static_cast<std::size_t>(to - from));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].place = from + 1 + static_cast<int>(i);
        entries[i].known = false;
    }
    // A place holds one row unless a duplicate was kept: room for one each, twice over.
    const SqlRows rows = Select(L"select secondPassed, recTime, " + std::wstring(kValueColumns) +
                                L" from tDeviceDataList_1002 where deviceID=" + Quoted(deviceID) +
                                L" and secondPassed > " + std::to_wstring(from) + L" and secondPassed <= " +
                                std::to_wstring(to) + L" order by secondPassed, rowid limit " +
                                std::to_wstring(2 * entries.size()));
    // A malformed row, or one outside (from, to], is skipped and leaves its place unknown, which
    // Matches then lets stand for any reading.
    for (const std::vector<std::wstring>& row : rows) {
        CBpReadingHistory::Entry read;
        if (!EntryOf(row, read) || read.place <= from || read.place > to) continue;
        // Index place-from-1; e.g. place 6 with from 5 is entry 0, and the range check above keeps
        // it in bounds.
        CBpReadingHistory::Entry& entry = entries[static_cast<std::size_t>(read.place - from - 1)];
        if (!entry.known) entry = read;  // the first stored stands for its place
    }
    return entries;
}

bool Matches(const CBpReadingHistory::Entry& entry, const CBpReadingHistory::Values& values) {
    return !entry.known || entry.values == values;
}

// The settings row's ID is the key prefix followed by the identity, quoted as an SQL literal.
std::wstring NoteID(const std::wstring& deviceID) { return Quoted(CBpReadingHistory::kNoteKey + deviceID); }

// The last memory's extent as the note gives it: false when there is none that reads whole.
bool ReadNote(const std::wstring& deviceID, int& lastPlace, int& undated, int& size) {
    const SqlRows rows = Select(L"select value from tConfig2 where ID=" + NoteID(deviceID));
    if (rows.empty() || rows[0].empty()) return false;
    const std::wstring& value = rows[0][0];
    const std::size_t first = value.find(L',');
    // A missing first comma carries npos into second, so the single check below rejects the note.
    const std::size_t second = first == std::wstring::npos ? first : value.find(L',', first + 1);
    // The note reads whole only as three parsed parts within range; lastPlace >= undated keeps the
    // StoredPlaces window at places of 1 and above.
    return second != std::wstring::npos && text::ParseWholeInt(value.substr(0, first), lastPlace) &&
           text::ParseWholeInt(value.substr(first + 1, second - first - 1), undated) &&
           text::ParseWholeInt(value.substr(second + 1), size) && undated >= 0 && lastPlace >= undated && size >= 0 &&
           undated <= CBpReadingHistory::kMostNoted && size <= CBpReadingHistory::kMostNoted;
}

}  // namespace

CBpReadingHistory::Values CBpReadingHistory::ValuesOf(const struDeviceDataList_1002W& r) {
    return {r.systolic, r.diastolic, r.pulse,      r.msNumber, r.msCount, r.msSetCount,
            r.memoFlag, r.moveFlag,  r.fPulseFlag, r.serial,   r.userKbn, r.outFlag};
}

// Tries the longest stretch first and shrinks it: the last k entries of the last memory against
// the first k undated readings. E.g. last values A B C D and now C D E: k=3 compares B C D with C
// D E and fails, then k=2 matches C D and returns 2. A size of 0 never refuses, because nowSize <
// 0 cannot hold.
std::size_t CBpReadingHistory::Overlap(const Memory& last, const std::vector<Values>& now, std::size_t nowSize) {
    if (nowSize < last.size) return 0;
    const std::vector<Entry>& entries = last.entries;
    for (std::size_t k = std::min(entries.size(), now.size()); k > 0; --k) {
        const std::size_t from = entries.size() - k;
        bool all = true;
        for (std::size_t i = 0; all && i < k; ++i) all = Matches(entries[from + i], now[i]);
        if (all) return k;
    }
    return 0;
}

CBpReadingHistory::Memory CBpReadingHistory::LastMemory(const std::wstring& deviceID, std::size_t undated,
                                                        int& highest) {
    // The stored highest is read first, then raised by what is held here or noted, so new places
    // start above both.
    highest = HighestPlace(deviceID);
    {
        std::lock_guard lock(m_lock);
        const auto it = std::find_if(m_memories.begin(), m_memories.end(),
                                     [&](const Memory& m) { return m.deviceID == deviceID; });
        if (it != m_memories.end()) {
            // Places this run gave may not be stored yet.
            for (const Entry& e : it->entries) highest = std::max(highest, e.place);
            // A copy goes back, so the caller works on it after the lock is released.
            return *it;
        }
    }
    Memory last{deviceID, {}, 0};
    int lastPlace = 0;
    int noted = 0;
    int size = 0;
    // With a note, the window is exactly the noted undated readings ending at lastPlace, and the
    // noted size lets Overlap detect a cleared memory.
    if (ReadNote(deviceID, lastPlace, noted, size)) {
        last.entries = StoredPlaces(deviceID, lastPlace - noted, lastPlace);
        last.size = static_cast<std::size_t>(size);
        highest = std::max(highest, lastPlace);
        return last;
    }
    // Without a note, the last stored places stand in for the last download: as many as this
    // download's undated readings, but none below place 1. E.g. 5 undated with highest 3 reads
    // places 1 to 3; size stays 0, so Overlap skips the cleared-memory check.
    const int window = static_cast<int>(std::min<std::size_t>(undated, static_cast<std::size_t>(highest)));
    last.entries = StoredPlaces(deviceID, highest - window, highest);
    return last;
}

void CBpReadingHistory::Remember(Memory memory) {
    // E.g. entries at places 7 to 9 of a 30-reading memory note "9,3,30", which ReadNote later
    // turns into the window (6, 9].
    const std::wstring value = std::to_wstring(memory.entries.empty() ? 0 : memory.entries.back().place) + L"," +
                               std::to_wstring(memory.entries.size()) + L"," + std::to_wstring(memory.size);
    const std::wstring deviceID = memory.deviceID;
    {
        std::lock_guard lock(m_lock);
        // The device's earlier memory is replaced, and the newest goes first; past kMostMonitors
        // the least recently downloaded is dropped, and LastMemory then falls back to its note.
        m_memories.remove_if([&](const Memory& m) { return m.deviceID == deviceID; });
        m_memories.push_front(std::move(memory));
        if (m_memories.size() > kMostMonitors) m_memories.pop_back();
    }
    CMyDatabase* db = g_pMyDatabase;
    // A memory without an identity is still held in the list but is never noted.
    if (deviceID.empty() || db == nullptr) return;
    const std::wstring sql = L"insert or replace into tConfig2 (ID, value, status, modifyTime) values (" +
                             NoteID(deviceID) + L", '" + value + L"', '0', datetime('now','localtime'))";
    if (db->ExecSQL(sql) < 0) LOGF(LOG_WARNING, kFn, L"not noted[%s]", sql.c_str());
}

void CBpReadingHistory::Place(const std::wstring& deviceID, std::vector<struDeviceDataList_1002W>& readings) {
    // These pointers into readings stay valid because the vector is not resized here.
    std::vector<struDeviceDataList_1002W*> undated;
    std::vector<Values> now;
    for (struDeviceDataList_1002W& r : readings) {
        if (r.historyPlace != kUnplaced) continue;
        undated.push_back(&r);
        now.push_back(ValuesOf(r));
    }
    if (undated.empty()) return;
    int highest = 0;
    // The undated count sizes the fallback window to as many readings as could overlap.
    const Memory last = LastMemory(deviceID, now.size(), highest);
    // Without an identity the last download may have been another monitor's: a duplicate
    // is kept rather than a reading taken for one of its.
    const std::size_t overlap = deviceID.empty() ? 0 : Overlap(last, now, readings.size());
    LOGF(LOG_MESSAGE, kFn, L"[%s] undated readings[%d], held before[%d], first new place[%d]", deviceID.c_str(),
         static_cast<int>(now.size()), static_cast<int>(overlap), highest + 1);
    // The whole download's size, not only the undated count, is kept, to compare with the next
    // download's readings.size().
    Memory memory{deviceID, std::vector<Entry>(undated.size()), readings.size()};
    for (std::size_t i = 0; i < undated.size(); ++i) {
        Entry& e = memory.entries[i];
        if (i < overlap) {
            // The i-th overlapping reading lines up with the i-th of the last memory's final
            // overlap entries; e.g. 4 entries and overlap 2 use entries 2 and 3.
            const Entry& held = last.entries[last.entries.size() - overlap + i];
            e.place = held.place;
            // A place without a stored row has no time to keep, so the reading keeps its own.
            e.recTime = held.known ? held.recTime : undated[i]->recTime;
        } else {
            // New places continue from the highest, after every stored and held one.
            e.place = ++highest;
            e.recTime = undated[i]->recTime;
        }
        e.values = now[i];
        // The place and time are written back into the caller's readings.
        undated[i]->historyPlace = e.place;
        undated[i]->recTime = e.recTime;
    }
    Remember(std::move(memory));
}
