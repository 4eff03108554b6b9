// A database file together with the files SQLite keeps beside it under its name: the
// write-ahead log ("-wal", commits not yet copied into the file), the log's shared index
// ("-shm") and a rollback journal ("-journal"). They belong to the file: SQLite plays a log
// or journal it finds beside a name into whatever file bears the name.
#pragma once

#include <string>

// Moves a closed database to a name not taken, never replacing a file, and what SQLite
// keeps beside it (and the note on its log, LogNote.h) with it.
bool MoveDatabaseNoReplace(const std::wstring& from, const std::wstring& to);
// A file set aside under a name of its own beside it, "<path>-aside-<local time>" (a number
// after it when that is taken), never replacing a file: renamed, or copied when copy is set.
// The new name; empty when path is not there or the move or copy failed.
std::wstring SetFileAside(const std::wstring& path, bool copy = false);
// Before a database file is made under path: sets aside what an earlier file of that name
// left beside it (its log may hold that file's last commits), each logged with its new name.
void SetDatabaseLeftoversAside(const std::wstring& path);
