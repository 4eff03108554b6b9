// A fresh default database, made from the same SQL files as the shipped one.
#pragma once

#include <cstddef>
#include <filesystem>

// Creates a database at file (replacing any file there) from the default
// database's SQL files; throws std::runtime_error with SQLite's message.
void MakeDefaultDatabase(const std::filesystem::path& file);
// Adds articles 1 to count, each with a body of bodyChars letters, to the database at file
// in one transaction; throws std::runtime_error with SQLite's message.
void AddArticles(const std::filesystem::path& file, int count, std::size_t bodyChars);

// The settings file that the build lays out beside the program.
std::filesystem::path IniTemplatePath();
