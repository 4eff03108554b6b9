// The user database's write-ahead log at a login's start and at the program's end. A log is
// played only into the file it belongs to (LogNote.h) and set aside, never deleted, when it is
// another's; where the log's files cannot be made or used (a full disk, a read-only folder, a
// file system without shared mapping for the index) the file runs in rollback mode instead.
#pragma once

#include <chrono>
#include <string>

class UserDatabaseLog {
public:
    // Before this run's first connection to db; later calls for the same file do nothing, as
    // connections of this run may be open then. A log beside db that is not its own is set
    // aside with its index; one whose owner cannot be told is copied aside with db and the
    // index before SQLite plays it. A file left in WAL mode whose log's files cannot be used
    // now goes back to rollback mode, so that it can be read.
    static void Check(const std::wstring& db);
    // Once the file is known fit: WAL mode, or rollback mode kept (or gone back to) with one
    // line naming why; then what its log holds copied into it, noted.
    static void SetUp(const std::wstring& db);
    // At the program's end, while nobody writes: the log copied into db and db put back in
    // rollback mode, which leaves no log beside it; a checkpoint already under way is waited
    // for until deadline. False when the log stays.
    static bool End(const std::wstring& db, std::chrono::steady_clock::time_point deadline);
    // What is left of the time until deadline, never below nothing.
    static std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline);
};
