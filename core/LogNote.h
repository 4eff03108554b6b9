// The note kept beside a database in WAL mode that says which file its write-ahead log belongs
// to. SQLite plays a log into whatever file stands under its name at the next open; a backup put
// back, or a copy of another machine's, would take in pages of another file. So before each
// checkpoint the program writes a new key into the file's header (PRAGMA user_version, which the
// schema leaves free), and once a checkpoint has put all of the log into the file it notes that
// key with the log's salts (which SQLite draws afresh when it makes a log, and steps by one when
// it starts one over after a whole checkpoint). While a checkpoint is under way the note says so:
// the file may hold part of the log then, and only the log completes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class LogNote {
public:
    struct Salts {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        bool operator==(const Salts&) const = default;
    };
    enum class Verdict {
        NoLog,       // nothing beside the file for SQLite to play
        Belongs,     // the log is the file's own
        Foreign,     // the file is not the one the log belongs to, or the log is another's
        CannotTell,  // no note, or a checkpoint was under way
    };

    static LogNote Moving(const Salts& salts) { return LogNote{false, 0, salts}; }
    static LogNote Settled(std::uint32_t fileKey, const Salts& salts) { return LogNote{true, fileKey, salts}; }

    // The note's file beside the database db.
    static std::wstring PathOf(const std::wstring& db);
    // The note beside db; none when there is none or it cannot be read whole.
    static std::optional<LogNote> Read(const std::wstring& db);
    // Writes the note beside db, whole and on the disk before it returns true.
    bool Write(const std::wstring& db) const;

    // The salts of the log beside db; none when it holds no frame SQLite could play.
    static std::optional<Salts> LogSalts(const std::wstring& db);
    // The key in db's header; none when db is no database file.
    static std::optional<std::uint32_t> FileKey(const std::wstring& db);
    // Whether db's header puts it in WAL mode (false also when db is no database file).
    static bool FileInWalMode(const std::wstring& db);
    // Whether the log beside db may be played into it.
    static Verdict Judge(const std::wstring& db);

    bool settled = false;
    std::uint32_t fileKey = 0;
    Salts salts;
};
