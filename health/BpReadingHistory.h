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
    // The settings-table row (status '0': no setting) that notes a monitor's last memory
    // for a later start: this and the monitor's identity, valued "<last place>,<undated
    // readings>,<size>".
    static constexpr const wchar_t* kNoteKey = L"bpLastMemory:";
    // A noted memory larger than this is no note of ours: far above the 700 readings a
    // download brings.
    static constexpr int kMostNoted = 10000;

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
    // A monitor's last download: its undated readings' places and its whole memory's size
    // (0: not known).
    struct Memory {
        std::wstring deviceID;
        std::vector<Entry> entries;  // in memory order
        std::size_t size = 0;
    };

    // Gives each reading of deviceID's download (its whole memory, in memory order, the
    // oldest first) marked kUnplaced its place and, when the last download held it, that
    // time. A monitor without an identity cannot be told from another: its readings all
    // take new places.
    void Place(const std::wstring& deviceID, std::vector<struDeviceDataList_1002W>& readings);

    // How many undated readings at the start of `now`, of a memory of nowSize readings, are
    // the last memory's end: the longest stretch that matches; none when the memory is
    // smaller than the last one (cleared since: a full one keeps its size).
    static std::size_t Overlap(const Memory& last, const std::vector<Values>& now, std::size_t nowSize);

private:
    // The last download of the device held here, else as the database holds it: the places
    // the note names, else the places at the end of the history (as many as `undated`);
    // and the highest place given.
    Memory LastMemory(const std::wstring& deviceID, std::size_t undated, int& highest);
    // Held here, and noted in the database.
    void Remember(Memory memory);

    std::mutex m_lock;
    std::list<Memory> m_memories;  // the most recently downloaded first
};
