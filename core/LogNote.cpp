/*
 * Reads and writes a one-line note kept in a profile file beside the database, and reads fixed
 * byte offsets in the headers of the database file and its "-wal" log. Judge combines these checks
 * in order. It needs a log holding at least one frame, a settled note, a header key equal to the
 * noted one, and salts equal to the noted ones or stepped once. Only then does it answer Belongs.
 * A missing, short or wrongly marked file makes each reader answer none or false.
 */
#include "LogNote.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "Profile.h"
#include "Text.h"

namespace {

// Read accepts only these two state words as the note's first field; any other word makes the note
// unreadable.
const wchar_t kSection[] = L"WriteAheadLog";
const wchar_t kKey[] = L"Note";
const wchar_t kSettled[] = L"settled";
const wchar_t kMoving[] = L"moving";
// A note is one short line; anything longer is not one.
constexpr DWORD kNoteChars = 80;

// The log's header and a frame's: SQLite's file format.
constexpr std::size_t kLogHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
constexpr std::uint32_t kLogMagic = 0x377f0682;  // the low bit says the checksums' byte order
// The file's header: its first 100 bytes, the key (user_version) at 60.
constexpr std::size_t kFileHeaderBytes = 100;
constexpr std::size_t kFileKeyAt = 60;
// Bytes 18 and 19 are the write and read format versions; a 2 in both puts the file in WAL mode.
constexpr std::size_t kWriteVersionAt = 18;
constexpr std::size_t kReadVersionAt = 19;
constexpr unsigned char kWalVersion = 2;
constexpr char kFileMagic[] = "SQLite format 3";

std::filesystem::path FsPath(const std::wstring& path) { return std::filesystem::path(text::ToUtf8(path)); }

template <std::size_t N>
bool ReadStart(const std::wstring& file, std::array<unsigned char, N>& bytes) {
    // A missing or shorter file leaves gcount below N, so the answer is false.
    std::ifstream in(FsPath(file), std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(N));
    return in.gcount() == static_cast<std::streamsize>(N);
}

std::uint32_t BigEndian(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

bool ReadFileHeader(const std::wstring& db, std::array<unsigned char, kFileHeaderBytes>& header) {
    // The view points into header before it is filled, but && runs ReadStart first. sizeof counts
    // the terminating NUL, so all 16 bytes, the zero included, must match.
    const std::string_view magic(reinterpret_cast<const char*>(header.data()), sizeof kFileMagic);
    return ReadStart(db, header) && magic == std::string_view(kFileMagic, sizeof kFileMagic);
}

// x & (x - 1) clears the lowest set bit, so it is zero only for powers of two from 512 to 65536.
bool IsPageSize(std::uint32_t bytes) { return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0; }

}  // namespace

std::wstring LogNote::PathOf(const std::wstring& db) { return db + L"-walnote"; }

std::optional<LogNote> LogNote::Read(const std::wstring& db) {
    // Read then needs exactly four fields and nothing after them: "settled 7 11 12" gives settled,
    // fileKey 7 and salts {11, 12}.
    wchar_t text[kNoteChars] = {};
    GetPrivateProfileStringW(kSection, kKey, L"", text, kNoteChars, PathOf(db).c_str());
    std::wistringstream fields(text);
    std::wstring state;
    LogNote note;
    fields >> state >> note.fileKey >> note.salts.first >> note.salts.second;
    if (fields.fail() || !(fields >> std::ws).eof() || (state != kSettled && state != kMoving)) return std::nullopt;
    note.settled = state == kSettled;
    return note;
}

bool LogNote::Write(const std::wstring& db) const {
    // Same field order and single spaces that Read parses back.
    const std::wstring text = std::wstring(settled ? kSettled : kMoving) + L" " + std::to_wstring(fileKey) + L" " +
                              std::to_wstring(salts.first) + L" " + std::to_wstring(salts.second);
    return WritePrivateProfileStringW(kSection, kKey, text.c_str(), PathOf(db).c_str()) != FALSE;
}

std::optional<LogNote::Salts> LogNote::LogSalts(const std::wstring& db) {
    const std::wstring log = db + L"-wal";
    std::array<unsigned char, kLogHeaderBytes> header{};
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(FsPath(log), ec);
    // Masking the low bit accepts both magic values, 0x377f0682 and 0x377f0683.
    if (ec || !ReadStart(log, header) || (BigEndian(&header[0]) & ~1u) != kLogMagic) return std::nullopt;
    const std::uint32_t pageBytes = BigEndian(&header[8]);
    // The log must hold its header, one frame header and one page. With 4096-byte pages that is at
    // least 32 + 24 + 4096 = 4152 bytes.
    if (!IsPageSize(pageBytes) || size < kLogHeaderBytes + kFrameHeaderBytes + pageBytes) return std::nullopt;
    return Salts{BigEndian(&header[16]), BigEndian(&header[20])};
}

std::optional<std::uint32_t> LogNote::FileKey(const std::wstring& db) {
    std::array<unsigned char, kFileHeaderBytes> header{};
    if (!ReadFileHeader(db, header)) return std::nullopt;
    return BigEndian(&header[kFileKeyAt]);
}

bool LogNote::FileInWalMode(const std::wstring& db) {
    std::array<unsigned char, kFileHeaderBytes> header{};
    return ReadFileHeader(db, header) && header[kWriteVersionAt] == kWalVersion &&
           header[kReadVersionAt] == kWalVersion;
}

LogNote::Verdict LogNote::Judge(const std::wstring& db) {
    const std::optional<Salts> log = LogSalts(db);
    if (!log) return Verdict::NoLog;
    const std::optional<LogNote> note = Read(db);
    if (!note || !note->settled) return Verdict::CannotTell;
    // A header that cannot be read gives nullopt, which compares unequal to every key and so
    // counts as Foreign.
    if (FileKey(db) != note->fileKey) return Verdict::Foreign;
    // Started over after the noted checkpoint, which left the file whole: one step, not two,
    // as every checkpoint that could let SQLite start the log over notes it.
    const bool startedOver = log->first == note->salts.first + 1;
    // The +1 is unsigned and wraps, so a noted first salt of 0xFFFFFFFF matches a log salt of 0.
    // In the stepped case the second salt is not compared.
    return *log == note->salts || startedOver ? Verdict::Belongs : Verdict::Foreign;
}
