/*
 * Wraps a prepared SQLite statement as the script class "Recordset", which a page steps through
 * row by row. next() steps the statement. Item lookup and iteration read the current row's
 * columns, and name() reports where a column comes from. The instance's native data is the
 * sqlite3_stmt pointer itself and is cleared once the statement is finalized; every member reads
 * it through Statement, so a closed recordset shows up as a null statement. Script code cannot
 * construct one; Make wraps a statement. The statement ends through close(), through next()
 * reaching the end or failing, or through the class finalizer.
 */
#include "Recordset.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CxLog.h"
#include "DB.h"
#include "SqliteText.h"

namespace {

constexpr wchar_t kClosed[] = L"Recordset is already closed";
constexpr wchar_t kNotFound[] = L"Field with the index is not found";

using NameReader = const void* (*)(sqlite3_stmt*, int);

// The reader of a name kind: absent or #logical the result column's own name; null for
// a kind that names nothing.
NameReader NameReaderOf(const uie::value& kind) {
    if (kind.is_undefined()) return sqlite3_column_name16;
    // Only symbols name a kind; a string such as "field" gives null, which Name reports as an
    // unknown type of name.
    if (!kind.is_symbol()) return nullptr;
    const std::wstring name = kind.get_string();
    if (name == L"logical") return sqlite3_column_name16;
    // The origin, table and database readers give SQLite's source of a result column; for a column
    // computed by an expression SQLite gives null.
    if (name == L"field") return sqlite3_column_origin_name16;
    if (name == L"table") return sqlite3_column_table_name16;
    if (name == L"database") return sqlite3_column_database_name16;
    return nullptr;
}

// Reads the text in UTF-16 and converts it; the byte count is halved into char16_t units, e.g. 10
// bytes give 5 units. A null pointer or zero bytes (an empty text) give an empty wstring.
std::wstring ColumnText16(sqlite3_stmt* stmt, int column) {
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, column));
    // Asked after the text call, so the count is that of the UTF-16 form the text call produced.
    const int bytes = sqlite3_column_bytes16(stmt, column);
    if (text == nullptr || bytes <= 0) return {};
    return text::FromUtf16(std::u16string_view(text, static_cast<std::size_t>(bytes) / sizeof(char16_t)));
}

}  // namespace

// Builds the class definition once, on the first call, and registers that same definition with
// every VM passed in afterwards.
bool Recordset::Define(HVM vm) {
    static const std::shared_ptr<const uie::NativeClassDef> def = [] {
        auto d = std::make_shared<uie::NativeClassDef>();
        d->name = "Recordset";
        d->constructor = Construct;
        d->methods = {{"next", Next}, {"close", Close}, {"name", Name}};
        d->properties = {{"length", Length, {}}, {"valid", Valid, {}}};
        d->getItem = Item;
        d->iterate = Values;
        d->finalizer = [](void* data) {
            auto* stmt = static_cast<sqlite3_stmt*>(data);
            // Finalizing goes through DB::EndWhenFree, which is given the statement's connection,
            // the finalizing callback and the statement.
            DB::EndWhenFree(sqlite3_db_handle(stmt), [](void* s) { sqlite3_finalize(static_cast<sqlite3_stmt*>(s)); },
                            stmt);
        };
        return std::shared_ptr<const uie::NativeClassDef>(std::move(d));
    }();
    return uie::DefineNativeClass(vm, def);
}

// Takes ownership of stmt: when no instance can be made, the statement is finalized here and the
// caller gets undefined.
uie::value Recordset::Make(HVM vm, sqlite3_stmt* stmt) {
    uie::value instance = uie::NewInstance(vm, "Recordset", stmt);
    if (instance.is_undefined()) sqlite3_finalize(stmt);
    return instance;
}

// Null once the recordset was finalized. For a live statement, DB::RefuseWhileWaiting is given its
// connection before any use, so every member that touches the statement passes this check first.
sqlite3_stmt* Recordset::Statement(const uie::value& self) {
    auto* stmt = static_cast<sqlite3_stmt*>(uie::InstanceData(self));
    if (stmt != nullptr) DB::RefuseWhileWaiting(sqlite3_db_handle(stmt));
    return stmt;
}

// Clears the instance data before finalizing, so later calls find null and report closed instead
// of using a freed statement. False when it was already closed.
bool Recordset::Finalize(const uie::value& self) {
    sqlite3_stmt* stmt = Statement(self);
    if (stmt == nullptr) return false;
    uie::SetInstanceData(self, nullptr);
    sqlite3_finalize(stmt);
    return true;
}

uie::value Recordset::Construct(HVM, const uie::NativeArgs&) {
    throw uie::ScriptError(L"Recordset is creatable only by DB.exec()");
}

// True while a row is available. On SQLITE_DONE or any error the statement is finalized at once,
// so after the last row the recordset is closed: valid is false and length is undefined.
uie::value Recordset::Next(HVM vm, const uie::NativeArgs& args) {
    sqlite3_stmt* stmt = Statement(args.self);
    if (stmt == nullptr) {
        uie::RaiseScriptError(vm, kClosed);
        return uie::value(false);
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return uie::value(true);
    // The page sees only the end of the rows; the cause is kept in the log.
    if (rc != SQLITE_DONE) {
        LOGF(LOG_ERROR, L"Recordset::next", L"[%d][%s]", rc, SqliteErrorText(sqlite3_db_handle(stmt)).c_str());
    }
    Finalize(args.self);
    return uie::value(false);
}

// True on the first close and false when already closed; unlike next, a second close raises no
// script error.
uie::value Recordset::Close(HVM, const uie::NativeArgs& args) { return uie::value(Finalize(args.self)); }

uie::value Recordset::Name(HVM vm, const uie::NativeArgs& args) {
    sqlite3_stmt* stmt = Statement(args.self);
    if (stmt == nullptr) {
        uie::RaiseScriptError(vm, kClosed);
        return uie::value(false);
    }
    const int column = uie::ArgInt(args, 0);
    const NameReader read = NameReaderOf(args[1]);
    if (read == nullptr) {
        uie::RaiseScriptError(vm, L"Unknown type of name");
        return uie::value(false);
    }
    const void* name = read(stmt, column);
    // A null name, such as the origin of an expression column, becomes undefined.
    return name != nullptr ? uie::value(FromSqlite16(name)) : uie::value();
}

// The result's column count, whether or not a row is current; undefined once closed.
uie::value Recordset::Length(HVM, const uie::NativeArgs& args) {
    sqlite3_stmt* stmt = Statement(args.self);
    return stmt != nullptr ? uie::value(sqlite3_column_count(stmt)) : uie::value();
}

uie::value Recordset::Valid(HVM, const uie::NativeArgs& args) { return uie::value(Statement(args.self) != nullptr); }

// A string key is compared with the UTF-16 names converted to wstring, and a symbol key in UTF-8
// with the UTF-8 names. Matching is exact and case-sensitive, and with duplicate names the first
// column wins. Any other key type, or no match, gives -1.
int Recordset::FindColumn(sqlite3_stmt* stmt, const uie::value& key) {
    const int count = sqlite3_column_count(stmt);
    if (key.is_string()) {
        for (int i = 0; i < count; ++i)
            if (FromSqlite16(sqlite3_column_name16(stmt, i)) == *key.string_ptr()) return i;
    } else if (key.is_symbol()) {
        const std::string wanted = text::ToUtf8(key.get_string());
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            if (name != nullptr && wanted == name) return i;
        }
    }
    return -1;
}

// An integer key is a column index, and one out of range gives undefined quietly, while a name
// that matches no column raises kNotFound. For example, rs[5] on a 3-column result is undefined,
// and rs["x"] with no column x raises an error.
uie::value Recordset::Item(HVM vm, const uie::NativeArgs& args) {
    sqlite3_stmt* stmt = Statement(args.self);
    if (stmt == nullptr) {
        uie::RaiseScriptError(vm, kClosed);
        return {};
    }
    const uie::value& key = args[0];
    if (key.is_int()) {
        const int column = key.get_int();
        if (column < 0 || column >= sqlite3_column_count(stmt)) return {};  // nothing, and no error
        return ColumnValue(vm, stmt, column);
    }
    const int column = FindColumn(stmt, key);
    if (column < 0) {
        uie::RaiseScriptError(vm, kNotFound);
        return {};
    }
    return ColumnValue(vm, stmt, column);
}

// Collects every column of the current row in order; a closed recordset yields an empty list, not
// an error.
std::vector<uie::value> Recordset::Values(HVM vm, const uie::value& self) {
    std::vector<uie::value> values;
    sqlite3_stmt* stmt = Statement(self);
    if (stmt == nullptr) return values;
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) values.push_back(ColumnValue(vm, stmt, i));
    return values;
}

// The script type follows the storage type of this value in this row, so one column can give
// different types from row to row.
uie::value Recordset::ColumnValue(HVM vm, sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return uie::value(sqlite3_column_int(stmt, column));  // the low 32 bits of a wider value
    case SQLITE_FLOAT:
        return uie::value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT:
        return uie::value(ColumnText16(stmt, column));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        // SQLite gives null for a zero-length blob; it comes back as empty bytes.
        if (data == nullptr || size <= 0) return uie::value::from_bytes({});
        return uie::value::from_bytes(uie::value::bytes_t(data, data + size));
    }
    case SQLITE_NULL:
        return uie::value::null();
    default:
        uie::RaiseScriptError(vm, L"Unknown type of field");
        return {};
    }
}
