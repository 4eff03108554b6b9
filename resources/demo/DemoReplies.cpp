/*
 * Turns a packet request into the demo server's answer from the loaded DemoData. Answer looks the
 * command up and Choose checks its requirements and picks a reply. Payload encodes the chosen or
 * refusal reply into the wire format, and LogLine builds the request log's line. Placeholder fills
 * what DemoData left in braces from the injected clock and the request's fields. File text goes
 * out converted from UTF-8 to the system code page.
 */
#include "DemoReplies.h"

#include <cstdio>
#include <cstdlib>

#include "Text.h"

namespace {

// Ten times a blood-pressure packet's readings (1500 characters), so that a log line shows
// which readings a request carried.
constexpr std::size_t kLoggedFieldChars = 15000;

std::string RequestField(const PacketRequest& request, std::size_t n) {
    // Fields are numbered from 1; 0 or a number past the last gives an empty string.
    return n >= 1 && n <= request.fields.size() ? request.fields[n - 1] : std::string();
}

// A file text (UTF-8) as the client reads it: the system code page.
std::string ToWire(const std::string& utf8) { return text::ToAnsi(text::FromUtf8(utf8)); }

std::string FormatTime(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char out[32];
    // strftime returns 0 when the buffer is too small; the formats used here fit in 32 bytes.
    const std::size_t n = std::strftime(out, sizeof(out), format, &local);
    return std::string(out, n);
}

// A field from the wire for a log line: UTF-8, a longer one cut at the bound, which its end names.
std::string Shown(const std::string& wire) {
    std::wstring shown = text::FromAnsi(wire);
    if (shown.size() <= kLoggedFieldChars) return text::ToUtf8(shown);
    // Cut by wide characters, not bytes, so no character is split.
    shown.resize(kLoggedFieldChars);
    return text::ToUtf8(shown) + "...(cut at " + std::to_string(kLoggedFieldChars) + " characters)";
}

}  // namespace

DemoReplies::DemoReplies(const DemoData& data, Clock clock) : data_(data), clock_(std::move(clock)) {}

DemoAnswer DemoReplies::Answer(const PacketRequest& request) const {
    DemoAnswer answer;
    const DemoCommand* command = data_.Find(request.commandId);
    if (command == nullptr) {
        char name[32];
        std::snprintf(name, sizeof(name), "unknown 0x%04X", static_cast<unsigned>(request.commandId));
        answer.reply = PacketReply::Fields({"-1", "unknown request"});
        answer.refused = true;
        // Logged as, e.g., "unknown 0x0012 [first field] refused".
        answer.logLine = std::string(name) + " [" + Shown(RequestField(request, 1)) + "] refused";
        return answer;
    }
    const DemoReplyText* chosen = Choose(*command, request);
    answer.refused = chosen == nullptr;
    // A refusal goes through the same Payload path, so its placeholders are filled too.
    answer.reply.payload = Payload(chosen != nullptr ? *chosen : command->refusal, request);
    answer.reply.delay = command->delay;
    answer.logLine = LogLine(command->name, request) + (answer.refused ? " refused" : "");
    return answer;
}

const DemoReplyText* DemoReplies::Choose(const DemoCommand& command, const PacketRequest& request) const {
    for (const auto& [field, wanted] : command.require)
        if (RequestField(request, static_cast<std::size_t>(field)) != ToWire(wanted)) return nullptr;
    // ReadCommand guarantees at least one reply, so front() has something to return.
    if (command.pick == DemoCommand::Pick::First) return &command.replies.front();
    // A non-numeric or missing field reads as 0.
    const long asked = std::strtol(RequestField(request, static_cast<std::size_t>(command.pickField)).c_str(), nullptr, 10);
    for (const DemoReplyText& reply : command.replies) {
        // File order decides. With After and keys 10, 20, 30, asked 15 gives 20, while asked 30
        // gives none, which means a refusal.
        if (command.pick == DemoCommand::Pick::After ? reply.key > asked : reply.key == asked) return &reply;
    }
    return nullptr;
}

std::string DemoReplies::Payload(const DemoReplyText& reply, const PacketRequest& request) const {
    std::string payload;
    for (const std::string& row : reply.rows) {
        // Every separator ends a field: "a|b|" is three fields, the last one empty.
        for (std::size_t start = 0; start <= row.size();) {
            const std::size_t end = std::min(row.find(reply.separator, start), row.size());
            payload += Field(row.substr(start, end - start), request);
            payload += '\x02';
            start = end + 1;
        }
        // Rowed replies end each row with \x03, and the whole payload ends with a NUL.
        if (reply.rowed) payload += '\x03';
    }
    payload += '\0';
    return payload;
}

std::string DemoReplies::Field(const std::string& field, const PacketRequest& request) const {
    std::string out;
    WalkPlaceholders(
        field, [&out](const std::string& piece) { out += ToWire(piece); },
        [&](const std::string& name) {
            // Placeholder values come from the request or from ASCII dates, so they are not
            // converted like the literals.
            out += Placeholder(name, request);
            return true;
        });
    return out;
}

std::string DemoReplies::LogLine(const std::string& name, const PacketRequest& request) const {
    std::string out;
    WalkPlaceholders(
        name, [&out](const std::string& piece) { out += piece; },
        [&](const std::string& placeholder) {
            out += Shown(Placeholder(placeholder, request));
            return true;
        });
    return out;
}

std::string DemoReplies::Placeholder(const std::string& name, const PacketRequest& request) const {
    const std::time_t now = clock_();
    if (name == "now") return FormatTime(now, "%Y-%m-%d %H:%M:%S");
    if (name == "date") return FormatTime(now, "%Y-%m-%d");
    if (name.rfind("today", 0) == 0) {
        // "today+3" has size above 6, so strtol reads "+3" from index 5; "today-2" gives -2, and
        // "today" gives 0. A day is 86400 seconds.
        const long days = name.size() > 6 ? std::strtol(name.c_str() + 5, nullptr, 10) : 0;
        return FormatTime(now + days * 86400, "%Y%m%d");
    }
    // DemoData lets only "req:N" reach here, so the digits follow the four-character prefix.
    return RequestField(request, std::strtoul(name.c_str() + 4, nullptr, 10));  // "req:N"
}
