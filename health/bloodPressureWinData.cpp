// The blood-pressure data path: the monitor's records into readings, manual and demo
// readings, their statements, the upload packets and the server's replies.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>
#include <initializer_list>
#include <map>
#include <optional>

#include "BloodPressureLevel.h"
#include "CommandIds.h"
#include "Communication.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "HealthResources.h"
#include "IntDate.h"
#include "MyDatabase.h"
#include "Text.h"
#include "Vepcom.h"
#include "bloodPressureWin.h"
#include "deviceManager.h"

namespace {

constexpr const wchar_t* kUploadBusy = L"正在处理数据，请稍后...";
constexpr const wchar_t* kUploadDone = L"处理成功.";
constexpr const wchar_t* kCommError = L"通讯错误";
constexpr const wchar_t* kRegisterFailed = L"设备注册处理失败!";
constexpr const wchar_t* kStoreFailed = L"处理数据失败：ExecSQLSet。";

// A device text field up to its NUL or its end, whichever comes first.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// One 72-byte record as a reading.
struDeviceDataList_1002W ReadingOf(const str_bp_retdata& rec) {
    struDeviceDataList_1002W r;
    const std::string date = FieldText(rec.date);
    const std::string time = FieldText(rec.time);
    std::wstring recTime = text::FromAnsi(date + " " + time);
    std::replace(recTime.begin(), recTime.end(), L'/', L'-');
    r.recTime = std::move(recTime);
    int year = 0;
    int month = 0;
    int day = 0;
    if (std::sscanf(date.c_str(), "%d/%d/%d", &year, &month, &day) == 3) r.recDate = year * 10000 + month * 100 + day;
    r.systolic = rec.systolic;
    r.diastolic = rec.diastolic;
    r.pulse = rec.pulse;
    r.msNumber = rec.number;
    r.msCount = rec.count;
    r.msSetCount = rec.setCount;
    r.memoFlag = rec.memo;
    r.moveFlag = rec.moveFlag;
    r.fPulseFlag = rec.irregularPulse;
    r.bpKbn = rec.kind;
    r.serial = rec.serial;
    r.userKbn = rec.reserved44;
    r.outFlag = rec.reserved68;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (r.bpKbn == 0 && std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second) == 3)
        r.bpKbn = GetBloodPressureBand(hour);
    r.bpLevel = GetBloodPressureLevel(r.systolic, r.diastolic);
    r.save = 1;
    r.valid = true;
    return r;
}

// A reading the monitor left undated: the library dates it with the time of its download.
bool DatedAtDownload(const std::wstring& recTime, const struBpDeviceReadState& orig) {
    return !orig.beginTime.empty() && recTime >= orig.beginTime && recTime <= orig.readTime;
}

// A reading its monitor's history gave the time it was first stored under: the date and,
// where the record gave no kind, the band follow that time.
void Retime(struDeviceDataList_1002W& r, const str_bp_retdata& rec) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    const int read = std::swscanf(r.recTime.c_str(), L"%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
    r.recDate = read >= 3 ? year * 10000 + month * 100 + day : 0;
    if (rec.kind == 0 && read == 6) r.bpKbn = GetBloodPressureBand(hour);
}

// The read state's whole records, at most its record count, as a batch, each undated one
// placed in its monitor's history; false when the readings cannot be allocated.
bool BatchOfRecords(const struBpDeviceReadState& orig, struBpDeviceBussData& buss, CBpReadingHistory& history) {
    const std::size_t whole = orig.origData.size() / sizeof(str_bp_retdata);
    const std::size_t n = std::min(whole, static_cast<std::size_t>(std::max(orig.recordCount, 0)));
    std::vector<str_bp_retdata> records(n);
    try {
        buss.pDeviceDataList.reserve(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (n > 0) std::memcpy(records.data(), orig.origData.data(), n * sizeof(str_bp_retdata));
    for (const str_bp_retdata& rec : records) {
        struDeviceDataList_1002W& r = buss.pDeviceDataList.emplace_back(ReadingOf(rec));
        if (DatedAtDownload(r.recTime, orig)) r.historyPlace = CBpReadingHistory::kUnplaced;
    }
    std::vector<std::wstring> downloadTimes;
    for (const struDeviceDataList_1002W& r : buss.pDeviceDataList) downloadTimes.push_back(r.recTime);
    history.Place(orig.deviceID, buss.pDeviceDataList);
    for (std::size_t i = 0; i < n; ++i)
        if (buss.pDeviceDataList[i].recTime != downloadTimes[i]) Retime(buss.pDeviceDataList[i], records[i]);
    buss.userNo = orig.userNo;
    buss.sourceNo = orig.sourceNo;
    buss.regDeviceID = orig.regDeviceID;
    buss.deviceID = orig.deviceID;
    buss.recordCount = orig.recordCount;
    buss.readTime = orig.readTime;
    buss.count = static_cast<int>(n);
    return true;
}

// A free text as a packet field: '|' ends a field and codes 1..3 separate the packet's
// fields and lists, so they travel as blanks.
std::wstring PacketText(std::wstring s) {
    for (wchar_t& c : s) {
        if (c == L'|' || (c >= 1 && c <= 3)) c = L' ';
    }
    return s;
}

// A reading's text in a packet: the time of a discarded one, all 17 fields of a kept one.
std::wstring PacketTextOf(const struDeviceDataList_1002W& r) {
    std::wstring out = PacketText(r.recTime) + L"|";
    if (r.save != 1) return out;
    for (const int n : {r.systolic, r.diastolic, r.pulse, r.msNumber, r.msCount, r.msSetCount, r.memoFlag,
                        r.moveFlag, r.fPulseFlag, r.bpKbn, r.serial, r.userKbn, r.outFlag})
        out += std::to_wstring(n) + L"|";
    out += PacketText(r.summary) + L"|" + std::to_wstring(r.bpLevel) + L"|" + PacketText(r.bpAssessNote) + L"|";
    return out;
}

std::wstring Quoted(const std::wstring& s) { return L"'" + text::QuoteSql(s) + L"'"; }

constexpr const wchar_t* kTable = L"tDeviceDataList_1002";

// The rows that are this very reading: a dated one by its monitor, its time and its
// values; an undated one by its monitor, its place in the monitor's history, and the time
// and values it was stored with.
std::wstring SameReading(const std::wstring& deviceID, const struDeviceDataList_1002W& r) {
    std::wstring where = L"deviceID=" + Quoted(deviceID) + L" and recTime=" + Quoted(r.recTime) + L" and systolic=" +
                         std::to_wstring(r.systolic) + L" and diastolic=" + std::to_wstring(r.diastolic) +
                         L" and pulse=" + std::to_wstring(r.pulse);
    if (r.historyPlace > 0) where += L" and secondPassed=" + std::to_wstring(r.historyPlace);
    return where;
}

std::wstring RowsOf(const std::wstring& same) {
    return std::wstring(L"(select count(*) from ") + kTable + L" where " + same + L")";
}

// The insert of a kept reading, unless the database holds `held` rows of it already: the
// batch's held-th reading of the same identity (two measurements of one minute are two).
std::wstring InsertOf(const struBpDeviceBussData& buss, const struDeviceDataList_1002W& r, const std::wstring& same,
                      int held) {
    std::wstring sql = std::wstring(L"insert into ") + kTable +
                       L" (userNo, recTime, systolic, diastolic, pulse, msNumber,msCount, "
                       L"msSetCount, memoFlag, moveFlag, fPulseFlag, bpKbn, serial, userKbn, outFlag, generatedTime, "
                       L"deviceID,userID, summary, bpLevel, bpAssessNote, recDate, secondPassed, status, note) select ";
    sql += std::to_wstring(buss.userNo) + L"," + Quoted(r.recTime);
    for (const int n : {r.systolic, r.diastolic, r.pulse, r.msNumber, r.msCount, r.msSetCount, r.memoFlag,
                        r.moveFlag, r.fPulseFlag, r.bpKbn, r.serial, r.userKbn, r.outFlag})
        sql += L"," + std::to_wstring(n);
    sql += L"," + Quoted(buss.readTime) + L"," + Quoted(buss.deviceID) + L",''," + Quoted(r.summary) + L"," +
           std::to_wstring(r.bpLevel) + L"," + Quoted(r.bpAssessNote) + L"," + std::to_wstring(r.recDate) + L"," +
           std::to_wstring(r.historyPlace) + L"," + Quoted(r.status) + L"," + Quoted(r.note);
    return sql + L" where " + RowsOf(same) + L" <= " + std::to_wstring(held);
}

// The user's discard removes one row that is the reading, while more rows of it stand than
// the batch keeps.
std::wstring DeleteOneOf(const std::wstring& same, int kept) {
    return std::wstring(L"delete from ") + kTable + L" where rowid=(select rowid from " + kTable + L" where " + same +
           L" limit 1) and " + RowsOf(same) + L" > " + std::to_wstring(kept);
}

// Whether a packet of an upload is stored: without the upload's states, the packets
// before this one are taken as stored, in order.
bool StoredBefore(int other, int packet, const std::vector<BpPacketState>* states) {
    if (states == nullptr) return packet == -1 || other < packet;
    return other >= 1 && static_cast<std::size_t>(other) <= states->size() &&
           (*states)[static_cast<std::size_t>(other) - 1] == BpPacketState::Stored;
}

// The statements of one packet's readings of a batch (-1: all). A kept reading is held
// already when the database holds as many rows of its identity as the batch keeps of it
// in the packets stored and before it in this packet: its packets may be stored in any order.
void AppendStatements(const struBpDeviceBussData& buss, int packet, std::vector<std::wstring>& statements,
                      const std::vector<BpPacketState>* states = nullptr) {
    if (buss.count < 1) return;
    std::map<std::wstring, int> kept;
    std::map<std::wstring, int> keptBefore;
    for (const struDeviceDataList_1002W& r : buss.pDeviceDataList) {
        if (r.save != 1) continue;
        const std::wstring same = SameReading(buss.deviceID, r);
        ++kept[same];
        if (r.packet != packet && StoredBefore(r.packet, packet, states)) ++keptBefore[same];
    }
    std::vector<std::wstring> discards;
    std::vector<std::wstring> inserts;
    for (const struDeviceDataList_1002W& r : buss.pDeviceDataList) {
        if (packet != -1 && r.packet != packet) continue;
        const std::wstring same = SameReading(buss.deviceID, r);
        if (r.save == 0) discards.push_back(DeleteOneOf(same, kept[same]));
        if (r.save == 1) inserts.push_back(InsertOf(buss, r, same, keptBefore[same]++));
    }
    statements.insert(statements.end(), discards.begin(), discards.end());
    statements.push_back(L"delete from tDeviceDataList_1002 where deviceID='VirtualData' ");
    statements.insert(statements.end(), inserts.begin(), inserts.end());
}

std::size_t PacketChars(const struBpPacketW& p) { return p.keptData.size() + p.discardedData.size(); }

// The packets of a batch, each reading tagged with the packet that carries it; readings
// with neither save value travel in none and keep no tag.
std::vector<struBpPacketW> PackBatch(struBpDeviceBussData& buss) {
    std::vector<struBpPacketW> packets;
    struBpPacketW head;
    head.userNo = buss.userNo;
    head.sourceNo = buss.sourceNo;
    head.regDeviceID = buss.regDeviceID;
    head.deviceID = buss.deviceID;
    head.readTime = buss.readTime;
    head.recordCount = buss.recordCount;
    for (struDeviceDataList_1002W& r : buss.pDeviceDataList) {
        r.packet = -1;
        if (r.save != 0 && r.save != 1) continue;
        const std::wstring text = PacketTextOf(r);
        // A reading too long for any packet still travels alone, never after an empty one.
        if (packets.empty() || text.size() + PacketChars(packets.back()) > CBloodPressureWin::kPacketChars) {
            packets.push_back(head);
            packets.back().packetNo = static_cast<int>(packets.size());
        }
        struBpPacketW& packet = packets.back();
        r.packet = packet.packetNo;
        if (r.save == 1) {
            packet.keptData += text;
            ++packet.keptCount;
        } else {
            packet.discardedData += text;
            ++packet.discardedCount;
        }
    }
    return packets;
}

// The reply's field n as a whole number; false (logged) when it is missing or not one.
bool ReplyNumber(const std::wstring& reply, int n, int& out) {
    if (text::ParseWholeInt(records::ReplyField(reply, n), out)) return true;
    LOGF(LOG_WARNING, L"CBloodPressureWin::BussDataProc_1002", L"field[%d] reply[%s]", n, reply.c_str());
    return false;
}

uie::value ElementItem(const wchar_t* id, int valueNo) {
    return records::MakeObject({{L"healthElementID", uie::value(id)},
                                {L"valueNo", uie::value(valueNo)},
                                {L"value", uie::value(std::to_wstring(valueNo))},
                                {L"recordDataList", uie::value(1)}});
}

// The upload a request belongs to, while it has not ended.
struBpUpload* FindUpload(std::deque<struBpUpload>& uploads, std::uint64_t request) {
    const int id = CBloodPressureWin::UploadOf(request);
    const auto it = std::find_if(uploads.begin(), uploads.end(), [id](const struBpUpload& u) { return u.id == id; });
    return it != uploads.end() ? &*it : nullptr;
}

BpPacketState* FindPacket(std::deque<struBpUpload>& uploads, std::uint64_t request) {
    struBpUpload* upload = FindUpload(uploads, request);
    const int packet = CBloodPressureWin::PacketOf(request);
    if (upload == nullptr || packet < 1 || static_cast<std::size_t>(packet) > upload->states.size()) return nullptr;
    return &upload->states[static_cast<std::size_t>(packet) - 1];
}

bool AnyPacketIs(const struBpUpload& upload, BpPacketState state) {
    return std::find(upload.states.begin(), upload.states.end(), state) != upload.states.end();
}

// A packet that will not be stored, named in the log: the next download brings its
// readings again, as the database does not hold them.
void LosePacket(struBpUpload& upload, std::size_t at, const wchar_t* why) {
    upload.states[at] = BpPacketState::Lost;
    LOGF(LOG_WARNING, L"CBloodPressureWin::BpDataUpload", L"packet[%d] of [%s] not stored: %s",
         static_cast<int>(at) + 1, upload.batch.readTime.c_str(), why);
}

void KeepFirstFailure(struBpUpload& upload, const struUploadState& failure) {
    if (upload.failure.retCode == 0) upload.failure = failure;
}

}  // namespace

// ---- conversion ----

int CBloodPressureWin::OrigDataToBussData_1002() {
    constexpr const wchar_t* kFn = L"CBloodPressureWin::OrigDataToBussData_1002";
    const struBpDeviceReadState orig = GetReadState();
    struBpDeviceBussData buss;
    int made = 0;
    // Another monitor's readings are not converted; the old batch must not pass for its.
    if (orig.sourceNo == kMonitorSource) {
        if (BatchOfRecords(orig, buss, m_history)) {
            made = buss.count;
        } else {
            LOGF(LOG_ERROR, kFn, L"new struDeviceDataList_1002W fail!");
            buss = {};
            made = -1;
        }
    }
    ReplaceBatch(std::move(buss), kFn);
    return made;
}

void CBloodPressureWin::ReplaceBatch(struBpDeviceBussData batch, const wchar_t* function) {
    std::lock_guard lock(m_bussLock);
    if (!m_deviceBussData.pDeviceDataList.empty())
        LOGF(LOG_ERROR, function, L"delete (struDeviceDataList_1002W *)m_deviceBussData.pDeviceDataList try!");
    m_deviceBussData = std::move(batch);
    ++m_nBatchNo;
}

void CBloodPressureWin::BeginBatchRead() {
    std::lock_guard lock(m_bussLock);
    m_deviceBussData.deviceID.clear();
    ++m_nBatchNo;
}

struBpDeviceBussData CBloodPressureWin::ShowDeviceBussData() {
    std::lock_guard lock(m_bussLock);
    m_nBatchShown = m_nBatchNo;
    return m_deviceBussData;
}

// ---- statements ----

int CBloodPressureWin::BpDataListSave_1002(std::vector<std::wstring>* statements, int packet) const {
    if (statements != nullptr) AppendStatements(GetDeviceBussData(), packet, *statements);
    return 0;
}

// ---- upload and replies ----

std::uint64_t CBloodPressureWin::RequestTag(int uploadId, int packet) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(uploadId)) << 32) |
           static_cast<std::uint32_t>(packet);
}

int CBloodPressureWin::BpDataUpload() {
    // An upload past its time ends before another waits behind it.
    m_uploadState.Get();
    bool running = false;
    bool refused = false;
    bool queued = false;
    int id = 0;
    {
        std::lock_guard lock(m_bussLock);
        std::vector<struBpPacketW> packets = PackBatch(m_deviceBussData);
        m_deviceBussData.packets = static_cast<int>(packets.size());
        m_deviceBussData.replies = 0;
        running = !m_uploads.empty();
        refused = m_uploads.size() > kMostUploadsWaiting;  // the running one and those behind it
        if (!packets.empty() && !refused) {
            struBpUpload& upload = m_uploads.emplace_back();
            upload.id = id = ++m_nLastUploadId;
            for (struBpPacketW& p : packets) p.requestTag = RequestTag(id, p.packetNo);
            upload.batch = m_deviceBussData;
            upload.packets = std::move(packets);
            upload.states.assign(upload.packets.size(), BpPacketState::Unsent);
            queued = true;
        }
    }
    if (refused) {
        LOGF(LOG_WARNING, L"CBloodPressureWin::BpDataUpload", L"%d uploads wait already: this one is not made",
             static_cast<int>(kMostUploadsWaiting));
        return -1;
    }
    // Nothing to wait for: the page must not see an upload running, unless one does.
    if (!queued) return running ? 0 : m_uploadState.End(0, 0, kUploadDone);
    if (running) {
        LOGF(LOG_MESSAGE, L"CBloodPressureWin::BpDataUpload", L"upload[%d] waits for the uploads before it", id);
        return 0;
    }
    return StartUploads();
}

int CBloodPressureWin::StartUploads() {
    int first = 0;
    CCommunication* comm = g_pCommunication;
    for (;;) {
        std::vector<struBpPacketW> packets;
        int id = 0;
        WithBussData([&](struBpDeviceBussData&) {
            if (m_uploads.empty() || m_uploads.front().started) return;
            m_uploads.front().started = true;
            id = m_uploads.front().id;
            packets = m_uploads.front().packets;
        });
        if (id == 0) return first;
        // Far above an honest upload: a thousand packets' allowance is 19 hours.
        const auto allowed = static_cast<DWORD>(std::min<std::size_t>(packets.size(), 1000));
        m_uploadState.Begin(kUploadBusy, allowed * kReplyAllowanceMs, static_cast<std::uint64_t>(id));
        for (const struBpPacketW& packet : packets) {
            bool send = false;
            // Waiting before it goes: its reply may come before the send returns.
            WithBussData([&](struBpDeviceBussData&) {
                BpPacketState* state = FindPacket(m_uploads, packet.requestTag);
                send = state != nullptr && *state == BpPacketState::Unsent;
                if (send) *state = BpPacketState::Waiting;
            });
            if (!send) break;  // the upload ended already
            const int sent = comm != nullptr ? comm->BloodPressureDataUpLoad_asyn(packet) : -1;
            if (sent >= 0) continue;
            LOGF(LOG_WARNING, L"CBloodPressureWin::BpDataUpload", L"BloodPressureDataUpLoad_asyn[%d][%d]",
                 packet.packetNo, sent);
            if (first == 0) first = sent;
            // This packet and those after it are lost; the ones sent before still wait.
            WithBussData([&](struBpDeviceBussData&) {
                struBpUpload* upload = FindUpload(m_uploads, packet.requestTag);
                if (upload == nullptr) return;
                KeepFirstFailure(*upload, {false, sent, kCommError});
                for (std::size_t i = static_cast<std::size_t>(packet.packetNo) - 1; i < upload->states.size(); ++i)
                    if (upload->states[i] != BpPacketState::Stored && upload->states[i] != BpPacketState::Lost)
                        LosePacket(*upload, i, L"not sent");
            });
            break;
        }
        // Ends it when nothing of it waits, and then starts the next, as a reply would.
        FinishIfDone(id);
    }
}

void CBloodPressureWin::LoseWaiting(int uploadId, const wchar_t* why) {
    int id = 0;
    WithBussData([&](struBpDeviceBussData&) {
        if (m_uploads.empty() || m_uploads.front().id != uploadId || !m_uploads.front().started) return;
        struBpUpload& upload = m_uploads.front();
        id = upload.id;
        KeepFirstFailure(upload, {false, -1, kCommError});
        for (std::size_t i = 0; i < upload.states.size(); ++i)
            if (upload.states[i] == BpPacketState::Unsent || upload.states[i] == BpPacketState::Waiting)
                LosePacket(upload, i, why);
    });
    if (id != 0) FinishIfDone(id);
}

int CBloodPressureWin::BussDataProc_1002(const std::wstring& reply, std::uint64_t request) {
    constexpr const wchar_t* kFn = L"CBloodPressureWin::BussDataProc_1002";
    const int ownPacket = PacketOf(request);
    std::optional<struBpDeviceBussData> batch;
    std::vector<BpPacketState> states;
    WithBussData([&](struBpDeviceBussData&) {
        const BpPacketState* state = FindPacket(m_uploads, request);
        if (state == nullptr || *state != BpPacketState::Waiting) return;
        batch = FindUpload(m_uploads, request)->batch;
        states = FindUpload(m_uploads, request)->states;
    });
    // A packet stored already would be stored twice; one given up, or of an upload that
    // has ended, has no reply to come.
    if (!batch) {
        LOGF(LOG_WARNING, kFn, L"packet[%d] of upload[%d] not waiting for a reply", ownPacket, UploadOf(request));
        return 0;
    }
    if (reply.empty()) return Refused(request, 0, -1, kCommError);
    int retCode = 0;
    if (!ReplyNumber(reply, 1, retCode)) return Refused(request, -1, -1, kCommError);
    if (retCode < 0) return Refused(request, 0, retCode, records::ReplyField(reply, 2));
    int sourceNo = 0;
    int packet = 0;
    if (!ReplyNumber(reply, 4, sourceNo) || !ReplyNumber(reply, 7, packet)) return Refused(request, -1, -1, kCommError);
    // The server names another packet than the one it answers: no acceptance of this one.
    if (packet != ownPacket) {
        LOGF(LOG_WARNING, kFn, L"packet[%d] of [%d] answered as packet[%d]", ownPacket, batch->packets, packet);
        return Refused(request, -1, -1, kCommError);
    }

    std::vector<std::wstring> statements;
    CDeviceManager* devices = g_pDeviceManager;
    const int registered =
        devices != nullptr ? devices->UserDeviceProc(&statements, sourceNo, records::ReplyField(reply, 5)) : -1;
    if (registered < 0) return Refused(request, registered, registered, kRegisterFailed);
    AppendStatements(*batch, packet, statements, &states);
    const int stored = StoreStatements(kFn, L"BussDataProc_OrigData", statements);
    if (stored < 0) {
        // The registration went into the map but not into the table.
        if (devices != nullptr) devices->ReadUserDeviceFromDB();
        return Refused(request, stored, stored, kStoreFailed);
    }
    return PacketStored(request);
}

void CBloodPressureWin::PacketRequestFailed(std::uint64_t request, const std::wstring& message) {
    WithBussData([&](struBpDeviceBussData&) {
        struBpUpload* upload = FindUpload(m_uploads, request);
        const BpPacketState* state = FindPacket(m_uploads, request);
        if (upload != nullptr && state != nullptr && *state == BpPacketState::Waiting)
            LosePacket(*upload, static_cast<std::size_t>(PacketOf(request)) - 1, L"its request failed");
    });
    Refused(request, 0, -1, message);
}

int CBloodPressureWin::Refused(std::uint64_t request, int result, int retCode, const std::wstring& message) {
    WithBussData([&](struBpDeviceBussData&) {
        struBpUpload* upload = FindUpload(m_uploads, request);
        BpPacketState* state = FindPacket(m_uploads, request);
        if (upload == nullptr || state == nullptr) return;
        KeepFirstFailure(*upload, {false, retCode, message});
        if (*state == BpPacketState::Waiting) *state = BpPacketState::Lost;
    });
    FinishIfDone(UploadOf(request));
    return result;
}

int CBloodPressureWin::PacketStored(std::uint64_t request) {
    WithBussData([&](struBpDeviceBussData&) {
        BpPacketState* state = FindPacket(m_uploads, request);
        if (state == nullptr || *state != BpPacketState::Waiting) return;
        *state = BpPacketState::Stored;
        ++FindUpload(m_uploads, request)->batch.replies;
    });
    FinishIfDone(UploadOf(request));
    return 0;
}

void CBloodPressureWin::FinishIfDone(int uploadId) {
    bool done = false;
    bool allStored = false;
    bool anyKept = false;
    struDeviceDataList_1002W lastKept;
    struUploadState failure;
    WithBussData([&](struBpDeviceBussData&) {
        if (m_uploads.empty() || m_uploads.front().id != uploadId) return;
        const struBpUpload& upload = m_uploads.front();
        if (AnyPacketIs(upload, BpPacketState::Unsent) || AnyPacketIs(upload, BpPacketState::Waiting)) return;
        done = true;
        allStored = !AnyPacketIs(upload, BpPacketState::Lost);
        failure = upload.failure;
        for (const struDeviceDataList_1002W& r : upload.batch.pDeviceDataList) {
            if (r.save != 1) continue;
            lastKept = r;
            anyKept = true;
        }
        m_uploads.pop_front();
    });
    if (!done) return;
    if (allStored) {
        // A reading the user discarded must not become the current value.
        if (anyKept) SetBpElementValues(lastKept);
        PostRefreshBpData(1);
        m_uploadState.End(0, 0, kUploadDone);
    } else {
        m_uploadState.End(0, failure.retCode, failure.message);
    }
    StartUploads();
}

void CBloodPressureWin::SetBpElementValues(const struDeviceDataList_1002W& reading) {
    CHealthResources* resources = g_pHealthResources;
    if (resources == nullptr) return;
    uie::value items = uie::value::make_array();
    items.append(ElementItem(L"systolicBloodPressure", reading.systolic));
    items.append(ElementItem(L"diastolicBloodPressure", reading.diastolic));
    items.append(ElementItem(L"quietPulse", reading.pulse));
    const int result = resources->SetHealthElementValue_Batch(items);
    if (result < 0)
        LOGF(LOG_WARNING, L"CBloodPressureWin::SetBpElementValues", L"SetHealthElementValue_Batch:[%d]", result);
}

int CBloodPressureWin::BussDataProc_OrigData(const std::wstring&) { return 0; }

// ---- the page's readings ----

bool CBloodPressureWin::TakePageReadings(int sourceNo, const std::wstring& deviceID, const uie::value& readings,
                                         bool demo) {
    const wchar_t* fn = demo ? L"CBloodPressureWin::GenVirtualData" : L"CBloodPressureWin::UserInputData";
    if (!readings.is_array()) {
        LOGF(LOG_WARNING, fn, L"readings is not an array");
        return false;
    }
    struBpDeviceBussData buss;
    for (std::size_t i = 0; i < readings.length(); ++i) {
        const uie::value item = readings.nth(i);
        if (!item.is_map()) {
            LOGF(LOG_WARNING, fn, L"reading[%d] is not an object", static_cast<int>(i));
            continue;
        }
        // The page's values are taken as they are: its level and band stand.
        struDeviceDataList_1002W& r = buss.pDeviceDataList.emplace_back();
        r.recTime = records::MemberText(item, L"recTime");
        r.recDate = records::MemberInt(item, L"recDate", 0);
        r.systolic = records::MemberInt(item, L"systolic", -1);
        r.diastolic = records::MemberInt(item, L"diastolic", -1);
        r.pulse = records::MemberInt(item, L"pulse", -1);
        r.bpKbn = records::MemberInt(item, L"bpKbn", -1);
        r.bpLevel = records::MemberInt(item, L"bpLevel", 0);
        r.summary = records::MemberText(item, L"summary");
        r.bpAssessNote = records::MemberText(item, L"bpAssessNote");
        r.save = records::MemberInt(item, L"save", 0);
        if (demo) r.memoFlag = records::MemberInt(item, L"memoFlag", -1);
        r.valid = true;
    }
    buss.userNo = LoggedInUserNo();
    buss.sourceNo = sourceNo;
    buss.deviceID = deviceID;
    buss.count = static_cast<int>(buss.pDeviceDataList.size());
    buss.recordCount = buss.count;
    buss.readTime = GetCurTimeStrSeconds();
    ReplaceBatch(std::move(buss), fn);
    return true;
}

int CBloodPressureWin::UserInputData(int sourceNo, const std::wstring& deviceID, const uie::value& readings) {
    if (!TakePageReadings(sourceNo, deviceID, readings, false)) return -1;
    return BpDataUpload();
}

int CBloodPressureWin::GenVirtualData(int sourceNo, const std::wstring& deviceID, const uie::value& readings) {
    if (!TakePageReadings(sourceNo, deviceID, readings, true)) return -1;
    return VirtualBPBussDataProc();
}

int CBloodPressureWin::VirtualBPBussDataProc() {
    std::vector<std::wstring> statements;
    BpDataListSave_1002(&statements, -1);
    const int stored =
        StoreStatements(L"CBloodPressureWin::VirtualBPBussDataProc", L"VirtualBPBussDataProc", statements);
    if (stored < 0) return m_uploadState.End(stored, stored, kStoreFailed);
    PostRefreshBpData(1);
    return m_uploadState.End(0, 0, kUploadDone);
}

int CBloodPressureWin::ChooseDevDataProc(const uie::value& choices) {
    if (!choices.is_array()) {
        LOGF(LOG_WARNING, L"CBloodPressureWin::ChooseDevDataProc", L"choices is not an array");
        return -1;
    }
    bool shown = true;
    WithBussData([&](struBpDeviceBussData& buss) {
        // A choice of readings the page no longer shows would keep or discard others.
        shown = m_nBatchShown == m_nBatchNo;
        if (!shown) return;
        const std::size_t n = std::min({choices.length(), buss.pDeviceDataList.size(),
                                        static_cast<std::size_t>(std::max(buss.recordCount, 0))});
        for (std::size_t i = 0; i < n; ++i) {
            const uie::value item = choices.nth(i);
            struDeviceDataList_1002W& r = buss.pDeviceDataList[i];
            // A key the page left out keeps the reading's value: a missing "save" read as
            // 0 would delete a stored reading.
            r.save = records::MemberInt(item, L"save", r.save);
            r.summary = records::MemberText(item, L"summary", r.summary);
            r.bpLevel = records::MemberInt(item, L"bpLevel", r.bpLevel);
            r.bpAssessNote = records::MemberText(item, L"bpAssessNote", r.bpAssessNote);
        }
    });
    if (!shown) {
        LOGF(LOG_WARNING, L"CBloodPressureWin::ChooseDevDataProc", L"the readings changed since the page read them");
        return -1;
    }
    return BpDataUpload();
}

// ---- posts and copies ----

bool CBloodPressureWin::PostRefreshBpData(LPARAM lParam) const { return PostCommand(ID_CMD_BP_REFRESH, lParam); }

struBpDeviceBussData CBloodPressureWin::GetDeviceBussData() const {
    std::lock_guard lock(m_bussLock);
    return m_deviceBussData;
}

struBpDeviceReadState CBloodPressureWin::GetReadState() const {
    std::lock_guard lock(m_readLock);
    return m_readState;
}

void CBloodPressureWin::SetReadState(struBpDeviceReadState state) {
    std::lock_guard lock(m_readLock);
    m_readState = std::move(state);
}

struBpLoadStatus CBloodPressureWin::GetLoadStatus() const {
    std::lock_guard lock(m_loadLock);
    return m_loadStatus;
}

void CBloodPressureWin::SetLoadStatus(const struBpLoadStatus& status) {
    std::lock_guard lock(m_loadLock);
    m_loadStatus = status;
}
