// Where the readings that a monitor left undated stand in that monitor's history. Such a
// reading carries no time of its own (the monitor library dates it with its download), so
// it is known by its place: a download's memory is lined up with what the same monitor's
// last download held (a full memory drops its oldest and shifts the rest; a cleared one
// starts again). A reading the last download held keeps the place and the time it was
// given then; each new one takes the next place. Equal values alone never make two
// readings one.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <vector>

struct struDeviceDataList_1002W;

class CBpReadingHistory {
public:
    // A reading waiting for its place.
    static constexpr int kUnplaced = -1;
    // Monitors whose last download is kept here; the database serves the others.
    static constexpr std::size_t kMostMonitors = 16;

    // The values of the monitor's record that tell one undated reading from another.
    using Values = std::array<int, 12>;
    static Values ValuesOf(const struDeviceDataList_1002W& r);

    // One place of a memory; a place the database holds no row for matches any reading.
    struct Entry {
        int place = 0;
        std::wstring recTime;
        Values values{};
        bool known = true;
    };

    // Gives each reading of deviceID's download marked kUnplaced (in memory order, the
    // oldest first) its place and, when the last download held it, that time. A monitor
    // without an identity cannot be told from another: its readings all take new places.
    void Place(const std::wstring& deviceID, std::vector<struDeviceDataList_1002W>& readings);

    // How many readings at the start of `now` are the last memory's end: the longest
    // stretch that matches. A whole last memory longer than now was cleared since.
    static std::size_t Overlap(const std::vector<Entry>& last, const std::vector<Values>& now, bool lastWhole);

private:
    struct Memory {
        std::wstring deviceID;
        std::vector<Entry> entries;  // in memory order
    };
    // The last download of the device held here, else the places the database holds at
    // the end of its history (as many as `size`), with the database's highest place.
    bool LastMemory(const std::wstring& deviceID, std::size_t size, std::vector<Entry>& last, int& highest);
    void Remember(const std::wstring& deviceID, std::vector<Entry> entries);

    std::mutex m_lock;
    std::list<Memory> m_memories;  // the most recently downloaded first
};
