/*
 * Reads and writes INI-style profile files through the Windows profile-call signatures, keeping
 * each file's encoding and the bytes of lines it does not change. Every call loads the whole file
 * into a Document under one process-wide mutex: Load picks the encoding from a leading marker,
 * SplitLines cuts the bytes into Lines, and Parse classifies a line's text on demand as a section
 * header, a key or anything else. Reads search the lines with case-folded names. Writes edit the
 * line list, and Save re-encodes only edited lines before ReplaceFile swaps the whole file in
 * through a renamed sibling. Writes run through threadwait::RunAside.
 */
#include "Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "Text.h"
#include "ThreadWait.h"

namespace fs = std::filesystem;

namespace {

// One lock for every profile file: a write is read-modify-write of the whole file, and
// readers must not interleave with it.
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

// Utf16Le and Utf8 are chosen only when the file starts with that encoding's marker, Ansi for any
// other non-empty file; Save writes the same marker back.
enum class Encoding { Ansi, Utf8, Utf16Le };

struct Line {
    std::wstring text;
    // The bytes as read, without the line end: untouched lines are written back from them,
    // so bytes the code page cannot decode survive a write to another line.
    std::string raw;
    // Set on lines made or replaced by a write; Save encodes their text afresh instead of writing
    // raw.
    bool edited = false;
};

struct Document {
    // Utf16Le is what a missing or empty file keeps, so a newly created file is written as
    // UTF-16LE.
    Encoding encoding = Encoding::Utf16Le;
    std::vector<Line> lines;
};

// Missing is kept apart from Failed so that a delete on an absent file succeeds without writing,
// while a set creates the file.
enum class LoadStatus { Loaded, Missing, Failed };

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::wstring name;
    std::wstring value;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// ASCII letters fold by arithmetic, so they compare alike in any locale; only characters from 0x80
// up go through towlower and so follow the current C locale.
wchar_t Fold(wchar_t c) {
    if (c >= L'A' && c <= L'Z') {
        return static_cast<wchar_t>(c - L'A' + L'a');
    }
    if (c < 0x80) {
        return c;
    }
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// Compares character by character after folding, so names of different lengths never match.
bool SameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

// A ';' comment is recognised only after leading blanks are trimmed; a '[' line without ']' is
// Other, and text after ']' is ignored. The first '=' splits a key line, so "a=b=c" gives key a
// and value b=c; one pair of matching outer quotes is stripped, so x = 'hi' yields hi, while 'hi"
// keeps both quotes.
Parsed Parse(std::wstring_view line) {
    Parsed p;
    const std::wstring_view t = Trim(line);
    if (t.empty() || t.front() == L';') {
        return p;
    }
    if (t.front() == L'[') {
        const std::size_t close = t.find(L']');
        if (close != std::wstring_view::npos) {
            p.kind = Kind::Section;
            p.name = Trim(t.substr(1, close - 1));
        }
        return p;
    }
    const std::size_t equals = t.find(L'=');
    if (equals == std::wstring_view::npos) {
        return p;
    }
    const std::wstring_view key = Trim(t.substr(0, equals));
    if (key.empty()) {
        return p;
    }
    std::wstring_view value = Trim(t.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    p.kind = Kind::Key;
    p.name = key;
    p.value = value;
    return p;
}

std::wstring Decode(Encoding encoding, std::string_view bytes) {
    switch (encoding) {
    case Encoding::Utf16Le: return text::FromUtf16LeBytes(bytes);
    case Encoding::Utf8: return text::FromUtf8(bytes);
    case Encoding::Ansi: break;
    }
    return text::FromAnsi(bytes);
}

std::string Encode(Encoding encoding, std::wstring_view s) {
    switch (encoding) {
    case Encoding::Utf16Le: return text::ToUtf16LeBytes(s);
    case Encoding::Utf8: return text::ToUtf8(s);
    case Encoding::Ansi: break;
    }
    return text::ToAnsi(s);
}

// A trailing CR is dropped from both text and raw so CRLF and LF files parse alike; raw loses one
// code unit (two bytes in UTF-16), and Save adds CRLF back to every line.
void AddLine(Document& doc, std::string raw) {
    Line line;
    line.text = Decode(doc.encoding, raw);
    if (!line.text.empty() && line.text.back() == L'\r') {
        line.text.pop_back();
        const std::size_t unitBytes = doc.encoding == Encoding::Utf16Le ? 2 : 1;
        if (raw.size() >= unitBytes) raw.erase(raw.size() - unitBytes);
    }
    line.raw = std::move(raw);
    doc.lines.push_back(std::move(line));
}

void SplitLines(Document& doc, std::string_view bytes) {
    // A line feed is never part of a GBK or UTF-8 multi-byte character, so splitting on the
    // raw bytes is safe; UTF-16 is split on whole code units.
    const std::size_t step = doc.encoding == Encoding::Utf16Le ? 2 : 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
        const bool lineFeed = bytes[i] == '\n' && (step == 1 || bytes[i + 1] == 0);
        if (lineFeed) {
            AddLine(doc, std::string(bytes.substr(start, i - start)));
            start = i + step;
        }
    }
    // Bytes after the last line feed form a final line; a file ending in a line feed adds no empty
    // line. In UTF-16 an odd trailing byte is never reached by the loop and lands in this last
    // piece.
    if (start < bytes.size()) {
        AddLine(doc, std::string(bytes.substr(start)));
    }
}

fs::path ToPath(const wchar_t* fileName) { return fs::path(text::ToUtf8(fileName)); }

// Missing only when status reports not_found; any other status error, a directory or a failed read
// is Failed.
LoadStatus Load(const wchar_t* fileName, Document& doc) {
    if (fileName == nullptr || *fileName == 0) {
        return LoadStatus::Failed;
    }
    const fs::path path = ToPath(fileName);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return LoadStatus::Missing;
    }
    if (ec || status.type() == fs::file_type::directory) {
        return LoadStatus::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return LoadStatus::Failed;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return LoadStatus::Failed;
    }
    std::string_view body = bytes;
    // The marker is removed before splitting so it never becomes part of the first line's text or
    // raw bytes.
    if (body.starts_with("\xFF\xFE")) {
        doc.encoding = Encoding::Utf16Le;
        body.remove_prefix(2);
    } else if (body.starts_with("\xEF\xBB\xBF")) {
        doc.encoding = Encoding::Utf8;
        body.remove_prefix(3);
    } else if (body.empty()) {
        // Nothing to keep: an empty file is filled like a new one.
        doc.encoding = Encoding::Utf16Le;
    } else {
        doc.encoding = Encoding::Ansi;
    }
    SplitLines(doc, body);
    return LoadStatus::Loaded;
}

// write may take fewer bytes than asked, so it loops on the rest; EINTR retries, and any other
// error fails the whole write.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a sibling file and renames it over the target, so the file is always either the
// old or the new whole text.
bool ReplaceFile(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::path target = path;
    // A symlink is resolved so the rename replaces the file it points at rather than the link; if
    // canonical fails, the link itself is replaced.
    if (fs::is_symlink(target, ec)) {
        fs::path real = fs::canonical(target, ec);
        if (!ec) {
            target = std::move(real);
        }
    }
    struct stat existing {};
    // The new file takes the old permission bits when the target exists; otherwise it keeps the
    // 0666 given to open, less the umask.
    const bool keepMode = ::stat(target.c_str(), &existing) == 0;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");

    static std::atomic<unsigned> counter{0};
    fs::path temp;
    int fd = -1;
    // O_EXCL makes an existing temporary name move on to the next counter value, for up to 100
    // tries; any error other than EEXIST gives up at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        temp = folder / name;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // fsync runs before the rename so the file that replaces the target holds its contents on
    // disk; close happens even after a failed step, and any failure removes the temporary file and
    // leaves the target as it was.
    bool ok = (!keepMode || ::fchmod(fd, existing.st_mode & 07777) == 0) && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

bool Save(const wchar_t* fileName, const Document& doc) {
    std::string bytes;
    if (doc.encoding == Encoding::Utf16Le) {
        bytes = "\xFF\xFE";
    } else if (doc.encoding == Encoding::Utf8) {
        bytes = "\xEF\xBB\xBF";
    }
    // Every line, the last included, ends with CRLF in the document's encoding: two bytes in Ansi
    // or UTF-8, four in UTF-16LE.
    const std::string lineEnd = Encode(doc.encoding, L"\r\n");
    for (const Line& line : doc.lines) {
        bytes += line.edited ? Encode(doc.encoding, line.text) : line.raw;
        bytes += lineEnd;
    }
    return ReplaceFile(ToPath(fileName), bytes);
}

Line NewLine(std::wstring text) {
    Line line;
    line.text = std::move(text);
    line.edited = true;
    return line;
}

// Keys above the first header belong to no section; the first matching key in any block of the
// section wins, so later duplicates stay hidden.
std::optional<std::wstring> FindValue(const Document& doc, std::wstring_view section, std::wstring_view key) {
    bool inSection = false;
    for (const Line& line : doc.lines) {
        const Parsed p = Parse(line.text);
        if (p.kind == Kind::Section) {
            inSection = SameName(p.name, section);
        } else if (p.kind == Kind::Key && inSection && SameName(p.name, key)) {
            return p.value;
        }
    }
    return std::nullopt;
}

// Case-insensitive, so the first spelling seen is the one listed.
void AddUnique(std::vector<std::wstring>& names, std::wstring name) {
    for (const std::wstring& known : names) {
        if (SameName(known, name)) {
            return;
        }
    }
    names.push_back(std::move(name));
}

// Key names of the section, or the section names when section is null.
std::vector<std::wstring> ListNames(const Document& doc, const wchar_t* section) {
    std::vector<std::wstring> names;
    bool inSection = false;
    for (const Line& line : doc.lines) {
        Parsed p = Parse(line.text);
        if (p.kind == Kind::Section) {
            // A null section lists headers and never enters a section, so no key is listed; a
            // named section lists keys from every block of that name.
            inSection = section != nullptr && SameName(p.name, section);
            if (section == nullptr) {
                AddUnique(names, std::move(p.name));
            }
        } else if (p.kind == Kind::Key && inSection) {
            AddUnique(names, std::move(p.name));
        }
    }
    return names;
}

std::wstring TrimmedDefault(const wchar_t* defaultValue) {
    std::wstring value = defaultValue ? defaultValue : L"";
    while (!value.empty() && (value.back() == L' ' || value.back() == L'\t')) {
        value.pop_back();
    }
    return value;
}

// Joins names with a NUL after each, plus one closing NUL, and returns the count without the
// closing one. For names ab and c the list ab\0c\0 fits when size is at least 6 and 5 is returned;
// with size 5, ab\0 is copied, two NULs follow and 3 is returned.
DWORD CopyList(const std::vector<std::wstring>& names, wchar_t* out, DWORD size) {
    std::wstring list;
    for (const std::wstring& name : names) {
        list += name;
        list += L'\0';
    }
    if (list.size() + 1 <= size) {
        list.copy(out, list.size());
        out[list.size()] = 0;
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        out[0] = 0;
        return 0;
    }
    // Cut: the list still ends with two NULs so a reader walking it stops.
    list.copy(out, size - 2);
    out[size - 2] = 0;
    out[size - 1] = 0;
    return size - 2;
}

// Windows reads leading digits the way strtol does: decimal, or hexadecimal after "0x".
UINT ParseProfileInt(std::wstring_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == L'+' || s.front() == L'-')) {
        negative = s.front() == L'-';
        s.remove_prefix(1);
    }
    std::uint64_t v = 0;
    // Hex needs a hex digit right after the prefix, so "0x" alone reads as decimal and gives 0.
    // Hex saturates at UINT32_MAX and a '-' negates modulo 2^32: "-0x1" gives 0xFFFFFFFF.
    if (s.size() > 2 && s[0] == L'0' && (s[1] == L'x' || s[1] == L'X') && std::iswxdigit(static_cast<wint_t>(s[2]))) {
        s.remove_prefix(2);
        for (wchar_t c : s) {
            int digit = 0;
            if (c >= L'0' && c <= L'9') {
                digit = c - L'0';
            } else if (c >= L'a' && c <= L'f') {
                digit = c - L'a' + 10;
            } else if (c >= L'A' && c <= L'F') {
                digit = c - L'A' + 10;
            } else {
                break;
            }
            v = std::min<std::uint64_t>(v * 16 + static_cast<std::uint64_t>(digit), UINT32_MAX);
        }
        return static_cast<UINT>(negative ? 0 - v : v);
    }
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') {
            break;
        }
        // Decimal saturates at INT_MAX+1 so the sign can still be applied: "-99999999999" gives
        // INT_MIN, "99999999999" gives INT_MAX, and "-5" returns 4294967291 as a UINT.
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - L'0'), std::uint64_t{INT_MAX} + 1);
    }
    const long long signedValue = negative ? -static_cast<long long>(v) : std::min<long long>(v, INT_MAX);
    return static_cast<UINT>(static_cast<int>(signedValue));
}

// Drops the lines of the section for which drop() holds, then saves when any went.
template <class Drop>
BOOL RemoveLines(Document& doc, const wchar_t* section, const wchar_t* fileName, Drop drop) {
    // Every block of the named section is visited, and lines above the first header never go. For
    // DeleteSection the header itself is dropped, since drop sees it after inSection is set.
    bool inSection = false;
    bool removed = false;
    std::vector<Line> kept;
    kept.reserve(doc.lines.size());
    for (Line& line : doc.lines) {
        const Parsed p = Parse(line.text);
        if (p.kind == Kind::Section) {
            inSection = SameName(p.name, section);
        }
        if (inSection && drop(p)) {
            removed = true;
        } else {
            kept.push_back(std::move(line));
        }
    }
    doc.lines = std::move(kept);
    // Nothing removed means nothing saved, which counts as success.
    return !removed || Save(fileName, doc) ? TRUE : FALSE;
}

BOOL DeleteSection(Document& doc, const wchar_t* section, const wchar_t* fileName) {
    return RemoveLines(doc, section, fileName, [](const Parsed&) { return true; });
}

// Every copy of the key goes, so no later duplicate shows through after the delete.
BOOL DeleteKey(Document& doc, const wchar_t* section, const wchar_t* key, const wchar_t* fileName) {
    return RemoveLines(doc, section, fileName,
                       [key](const Parsed& p) { return p.kind == Kind::Key && SameName(p.name, key); });
}

BOOL SetKey(Document& doc, const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* fileName) {
    bool inSection = false;
    bool inFirstBlock = false;
    std::optional<std::size_t> insertAfter;
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Parsed p = Parse(doc.lines[i].text);
        if (p.kind == Kind::Section) {
            inSection = SameName(p.name, section);
            // insertAfter follows the header and then each key of the first block of the section
            // only. For lines [a], x=1, [b], [a], y=2, setting a/z inserts after x=1, while
            // setting a/y still rewrites y=2 in the later block.
            inFirstBlock = inSection && !insertAfter;
            if (inFirstBlock) {
                insertAfter = i;
            }
        } else if (p.kind == Kind::Key && inSection) {
            if (SameName(p.name, key)) {
                // The new line keeps the stored key's spelling and drops blanks and quotes; only
                // an exact match skips the save, so " x = 1 " is rewritten as x=1 even for the
                // same value.
                std::wstring text = p.name + L"=" + value;
                if (text == doc.lines[i].text) {
                    return TRUE;
                }
                doc.lines[i] = NewLine(std::move(text));
                return Save(fileName, doc) ? TRUE : FALSE;
            }
            if (inFirstBlock) {
                insertAfter = i;
            }
        }
    }
    std::wstring keyLine = std::wstring(key) + L"=" + value;
    if (insertAfter) {
        doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter + 1), NewLine(std::move(keyLine)));
    } else {
        // No header matched, so a header and the key are appended at the end of the file.
        doc.lines.push_back(NewLine(L"[" + std::wstring(section) + L"]"));
        doc.lines.push_back(NewLine(std::move(keyLine)));
    }
    return Save(fileName, doc) ? TRUE : FALSE;
}

BOOL WriteProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* value, const wchar_t* fileName) {
    // The lock spans load through save, so two writes to the same file cannot drop each other's
    // change.
    std::lock_guard<std::mutex> lock(ProfileMutex());
    Document doc;
    const LoadStatus status = Load(fileName, doc);
    if (status == LoadStatus::Failed) {
        return FALSE;
    }
    if (key == nullptr) {
        // A null key deletes the section and a null value deletes the key; on a missing file both
        // succeed with nothing written.
        return status == LoadStatus::Missing ? TRUE : DeleteSection(doc, section, fileName);
    }
    if (value == nullptr) {
        return status == LoadStatus::Missing ? TRUE : DeleteKey(doc, section, key, fileName);
    }
    return SetKey(doc, section, key, value, fileName);
}

}  // namespace

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* out, DWORD size, const wchar_t* fileName) {
    if (out == nullptr || size == 0) {
        return 0;
    }
    Document doc;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        // Load's status is ignored: a missing or unreadable file reads as empty, which gives the
        // default or an empty list. The lock is let go before searching, since doc is this call's
        // own copy.
        Load(fileName, doc);
    }
    if (section == nullptr || key == nullptr) {
        // A null section lists section names; a named section with a null key lists its key names.
        return CopyList(ListNames(doc, section), out, size);
    }
    const std::wstring value = FindValue(doc, section, key).value_or(TrimmedDefault(defaultValue));
    return static_cast<DWORD>(text::CopyW(out, size, value) ? value.size() : size - 1);
}

UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* fileName) {
    if (section == nullptr || key == nullptr) {
        return static_cast<UINT>(defaultValue);
    }
    Document doc;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        Load(fileName, doc);
    }
    const std::optional<std::wstring> value = FindValue(doc, section, key);
    // An empty value counts as missing and yields the default.
    if (!value || value->empty()) {
        return static_cast<UINT>(defaultValue);
    }
    return ParseProfileInt(*value);
}

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
    if (section == nullptr) {
        return FALSE;
    }
    // The file is made durable before it replaces the old one, which a slow disk makes a
    // wait of seconds: it holds no window of the calling thread.
    BOOL written = FALSE;
    // RunAside returns only once the work is over, so written, captured by reference, is set
    // before it is returned.
    threadwait::RunAside([&] { written = WriteProfileText(section, key, value, fileName); });
    return written;
}

std::wstring GetProfileText(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                            const wchar_t* fileName) {
    if (section == nullptr || key == nullptr) {
        // Null names give the trimmed default rather than a list of names.
        return TrimmedDefault(defaultValue);
    }
    Document doc;
    {
        std::lock_guard<std::mutex> lock(ProfileMutex());
        Load(fileName, doc);
    }
    return FindValue(doc, section, key).value_or(TrimmedDefault(defaultValue));
}
