/*
 * Keeps the user's registered devices in a map keyed by source number, filled from tUserDevice and
 * updated each time a device is used, and shows them to pages as the "deviceManager" script
 * object. Registering a use builds an insert or update statement, then either appends it to the
 * caller's batch or runs it at once in its own transaction; the map changes only once that has
 * worked. Every read takes a copy under m_lock. Upload replies are passed to the pedometer or
 * blood-pressure window by their source number, and USB presence is checked by parsing device
 * instance ids.
 */
#include "deviceManager.h"

#include <cwchar>
#include <memory>

#include "Communication.h"
#include "Config.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "HealthElementSourceType.h"
#include "IntDate.h"
#include "MyDatabase.h"
#include "global.h"
#include "Text.h"
#include "UsbDevices.h"
#include "bloodPressureWin.h"
#include "pedometerWin.h"

// Every function in this file checks for null here before using it.
CDeviceManager* g_pDeviceManager = nullptr;

namespace {

constexpr const wchar_t* kFile = L"deviceManager.cpp";
// The size FormatCut is allowed to write a statement into. When FormatCut reports failure, the add
// or update returns -1 before anything runs and the map is not changed.
constexpr std::size_t kStatementChars = 520;
// Columns are read in kSql's order using the running index c, so a column added to the select
// needs its read in the same place here. userNo is not selected and stays -1.
struUserDeviceW FromRow(const std::vector<std::wstring>& row) {
    std::size_t c = 0;
    struUserDeviceW d;
    d.sourceNo = records::ColumnInt(row, c++);
    d.regTime = records::ColumnText(row, c++);
    d.lastUseTime = records::ColumnText(row, c++);
    d.useTimes = records::ColumnInt(row, c++);
    d.deviceID = records::ColumnText(row, c++);
    d.userID = records::ColumnText(row, c++);
    d.sourceName = records::ColumnText(row, c++);
    d.status = records::ColumnText(row, c++);
    d.note = records::ColumnText(row, c++);
    return d;
}

// -1 and the engine's message for a missing or mistyped argument.
uie::value ScriptGetLastDeviceSourceNo(HVM vm, const uie::NativeArgs& args) {
    try {
        const int base = uie::ArgInt(args, 0);
        const CDeviceManager* devices = g_pDeviceManager;
        // When there is no manager the page gets -1 and no script error is raised.
        return uie::value(devices != nullptr ? devices->GetLastDeviceSourceNo(base) : -1);
    } catch (const uie::ScriptError& e) {
        uie::RaiseScriptError(vm, e.text());
        return uie::value(-1);
    }
}

template <class T>
uie::NativeProperty UpdateState(const char* name, T struUploadState::*field) {
    return {name, [field](HVM, const uie::NativeArgs&) {
                const CDeviceManager* devices = g_pDeviceManager;
                return uie::value(devices != nullptr ? devices->m_updateState.Get().*field : struUploadState{}.*field);
            },
            nullptr};
}

}  // namespace

// The upload state starts as not busy, with return code -1 and an empty message.
CDeviceManager::CDeviceManager() { m_updateState.Set({false, -1, L""}); }

// The device count is discarded: loading always reports 0.
int CDeviceManager::LoadFromDB() {
    ReadUserDeviceFromDB();
    return 0;
}

int CDeviceManager::ReadUserDeviceFromDB() {
    static const std::wstring kSql =
        L"select sourceNo, regTime, lastUseTime, useTimes, deviceID, userID, sourceName, status, note from "
        L"tUserDevice order by sourceNo;";
    CMyDatabase* db = g_pMyDatabase;
    SqlRows rows;
    // With no database the result is -1 and nothing is logged, because the log line needs db.
    const int result = db != nullptr ? db->SelectTableWithReturnFromDB(g_Config.m_config.userDBName, kSql, rows) : -1;
    if (result != 0) {
        if (db != nullptr)
            LOGF(LOG_EXCEPTION, kFile, L"CSqliteException[%s]:[%d][%s]", L"ReadUserDeviceFromDB", result, kSql.c_str());
        // The devices known stay: without them the next reply of one would insert it again.
        std::lock_guard lock(m_lock);
        return static_cast<int>(m_devices.size());
    }
    // The new map is built on the side and moved in under the lock, so readers never see half of
    // it. If two rows share a sourceNo, the later row wins.
    std::map<int, struUserDeviceW> devices;
    bool pedometer = false;
    for (const auto& row : rows) {
        struUserDeviceW device = FromRow(row);
        if (CPedometerWin::IsPedometerSource(device.sourceNo)) pedometer = true;
        devices[device.sourceNo] = std::move(device);
    }
    // Set from this read alone, so a pedometer removed from the table clears the flag. It is
    // atomic and written outside the lock.
    m_bPedometer = pedometer;
    std::lock_guard lock(m_lock);
    m_devices = std::move(devices);
    return static_cast<int>(m_devices.size());
}

std::optional<struUserDeviceW> CDeviceManager::GetUserDevice(int sourceNo) const {
    // Returns a copy, so the caller holds no reference into the map after the lock is released.
    std::lock_guard lock(m_lock);
    const auto found = m_devices.find(sourceNo);
    if (found == m_devices.end()) return std::nullopt;
    return found->second;
}

int CDeviceManager::GetRegDeviceID(int sourceNo, std::wstring& deviceID) const {
    const auto device = GetUserDevice(sourceNo);
    if (!device) return -1;
    deviceID = device->deviceID;
    return 0;
}

std::optional<struUserDeviceW> CDeviceManager::FindLastUsedDevice(int sourceNoBase) const {
    std::lock_guard lock(m_lock);
    std::optional<struUserDeviceW> last;
    // lower_bound starts at the first number at or above base. For example, base 20 scans 20 to
    // 29. lastUseTime is compared as text, which gives time order because it is a fixed-width
    // year-first form.
    for (auto it = m_devices.lower_bound(sourceNoBase); it != m_devices.end() && it->first < sourceNoBase + 10; ++it) {
        // Ascending numbers: only a strictly later time replaces, so a tie keeps the lower.
        if (!last || it->second.lastUseTime > last->lastUseTime) last = it->second;
    }
    return last;
}

int CDeviceManager::UserDeviceProc(std::vector<std::wstring>* statements, int sourceNo, const std::wstring& deviceID) {
    const std::wstring now = GetCurTimeStrSeconds();
    std::optional<struUserDeviceW> known = GetUserDevice(sourceNo);
    // A known device keeps its other fields (regTime, note and so on). For example, a known device
    // with useTimes 4 is written with 5 and its old regTime. An unknown one gets useTimes 1 and
    // regTime set to now.
    struUserDeviceW device = known.value_or(struUserDeviceW{});
    device.userNo = LoggedInUserNo();
    device.sourceNo = sourceNo;
    device.deviceID = deviceID;
    device.lastUseTime = now;
    device.useTimes = known ? device.useTimes + 1 : 1;
    if (!known) device.regTime = now;
    const int result = known ? UserDeviceUpdate_LocalDataProc(statements, device)
                             : UserDeviceAdd_LocalDataProc(statements, device);
    // When the statements are only appended, they have not run yet, yet the map is updated anyway.
    // A caller whose batch then fails must reload from the table.
    if (result != 0) return result;
    // Set on any pedometer use and never cleared here, only by a reload.
    if (CPedometerWin::IsPedometerSource(sourceNo)) m_bPedometer = true;
    std::lock_guard lock(m_lock);
    m_devices[sourceNo] = std::move(device);
    return 0;
}

int CDeviceManager::UserDeviceAdd_LocalDataProc(std::vector<std::wstring>* statements, const struUserDeviceW& d) {
    // Only the fields listed are written. userID, sourceName and status are left to the table.
    std::wstring insert;
    if (!FormatCut(insert, kStatementChars,
                   L"insert into tUserDevice(userNo,sourceNo,regTime,lastUseTime,useTimes,deviceID,note,modifyTime) "
                   L"values(%0d, %0d,     \t'%s', '%s', %0d, '%s','%s',datetime('now','localtime')) ;",
                   d.userNo, d.sourceNo, text::QuoteSql(d.regTime).c_str(), text::QuoteSql(d.lastUseTime).c_str(),
                   d.useTimes, text::QuoteSql(d.deviceID).c_str(), text::QuoteSql(d.note).c_str()))
        return -1;
    std::vector<std::wstring> made{insert};
    if (CBloodPressureWin::IsBloodPressureSource(d.sourceNo)) {
        // A blood-pressure monitor switches its measuring reminders on.
        for (const wchar_t* table : {L"tAlertConfig", L"tAlertConfigDetail", L"tAlertConfigItem"})
            made.push_back(std::wstring(L"update ") + table + L" set status = '1' where alertNo in(16, 17, 18);");
    }
    return Finish(statements, made);
}

int CDeviceManager::UserDeviceUpdate_LocalDataProc(std::vector<std::wstring>* statements, const struUserDeviceW& d) {
    std::wstring update;
    // The row is matched on both userNo and sourceNo, with userNo taken from the logged-in user.
    if (!FormatCut(update, kStatementChars,
                   L"update tUserDevice set regTime = '%s',lastUseTime = '%s',useTimes = %0d,deviceID = '%s',        "
                   L"note = '%s',modifyTime = datetime('now','localtime') where userNo = %0d and sourceNo = %0d ;",
                   text::QuoteSql(d.regTime).c_str(), text::QuoteSql(d.lastUseTime).c_str(), d.useTimes,
                   text::QuoteSql(d.deviceID).c_str(), text::QuoteSql(d.note).c_str(), d.userNo, d.sourceNo))
        return -1;
    return Finish(statements, {update});
}

// With no list the statements run at once and their result is returned. With a list they are
// appended and 0 is returned, leaving the run and its failure to the caller.
int CDeviceManager::Finish(std::vector<std::wstring>* statements, const std::vector<std::wstring>& made) {
    if (statements == nullptr) return RunNow(made);
    statements->insert(statements->end(), made.begin(), made.end());
    return 0;
}

int CDeviceManager::RunNow(const std::vector<std::wstring>& statements) {
    CMyDatabase* db = g_pMyDatabase;
    const int result = db != nullptr ? db->ExecSQLSet(statements, true) : -1;
    if (result != 0) LOGF(LOG_ERROR, kFile, L"ExecSQLSet fail[%d]", result);
    return result;
}

int CDeviceManager::GetLastDeviceSourceNo(int base) const {
    CHealthElementSourceType* sources = g_pHealthElementSourceType;
    // Order of choice: a device present now, then the family's last used registration, then a
    // fixed default per family. For example, the blood-pressure base with neither of the first two
    // answers kMonitorSource. A base of 0 or below answers -1.
    if (sources == nullptr || base <= 0) return -1;
    if (const struHealthElementSourceTypeW* present = sources->FindPresentDevice(base)) return present->sourceNo;
    if (const auto last = FindLastUsedDevice(base)) return last->sourceNo;
    if (base == CPedometerWin::kFirstSource) return CPedometerWin::kDaySource;
    if (base == CBloodPressureWin::kFirstSource || base == CBloodPressureWin::kMonitorSource) {
        return CBloodPressureWin::kMonitorSource;
    }
    return -1;
}

int CDeviceManager::BussDataProc(const std::wstring& reply) {
    // The source number is read from field 4 of the reply. Replies for other families, or for a
    // family whose window does not exist, are answered 0.
    const int sourceNo = records::ReplyInt(reply, 4);
    if (CPedometerWin::IsPedometerSource(sourceNo)) {
        CPedometerWin* window = g_pPedometer;
        return window != nullptr ? window->BussDataProc_OrigData(reply) : 0;
    }
    if (CBloodPressureWin::IsBloodPressureSource(sourceNo)) {
        CBloodPressureWin* window = g_pBloodPressure;
        return window != nullptr ? window->BussDataProc_OrigData(reply) : 0;
    }
    return 0;
}

int CDeviceManager::IsUsbDevicePresent(int vendorID, int productID) {
    std::vector<UsbDeviceInfo> devices;
    if (!ListUsbDevices(devices)) return -1;
    // The first matching device is enough; the rest of the list is not checked.
    for (const UsbDeviceInfo& device : devices) {
        if (IsUsbInstanceOf(device.instanceID, vendorID, productID)) return 1;
    }
    return 0;
}

std::wstring CDeviceManager::UsbDeviceIdentity(int vendorID, int productID) {
    std::vector<UsbDeviceInfo> devices;
    if (!ListUsbDevices(devices)) return L"";
    std::vector<std::wstring> serials;
    for (const UsbDeviceInfo& device : devices) {
        // A device's interfaces carry its ids too; the device alone counts.
        if (!device.interfacePath.empty() && IsUsbInstanceOf(device.instanceID, vendorID, productID))
            serials.push_back(device.serialNumber);
    }
    // With two or more matches no serial is returned, because which device was read cannot be
    // told. A single match returns its serial, which may itself be empty.
    if (serials.size() > 1)
        LOGF(LOG_WARNING, L"CDeviceManager::UsbDeviceIdentity", L"[%04X:%04X] %d devices plugged in: none is named",
             vendorID, productID, static_cast<int>(serials.size()));
    return serials.size() == 1 ? serials.front() : L"";
}

bool CDeviceManager::IsUsbInstanceOf(const std::wstring& instanceID, int vendorID, int productID) {
    if (instanceID.compare(0, 3, L"USB") != 0) return false;
    unsigned vendor = 0;
    unsigned product = 0;
    // %X reads hex of any length. For example, "USB\VID_1234&PID_5678\X" gives vendor 0x1234 and
    // product 0x5678. An id where either number is missing does not match.
    if (std::swscanf(instanceID.c_str(), L"USB\\VID_%X&PID_%X", &vendor, &product) != 2) return false;
    return static_cast<int>(vendor) == vendorID && static_cast<int>(product) == productID;
}

int CDeviceManager::RegisterScriptObject(HVM vm) {
    // Built once and shared by every VM, like the blood-pressure object. Registration returns 1
    // whatever DefineNativeObject answers.
    static const std::shared_ptr<const uie::NativeObjectDef> def = [] {
        auto d = std::make_shared<uie::NativeObjectDef>();
        d->methods = {{"GetLastDeviceSourceNo", ScriptGetLastDeviceSourceNo}};
        d->properties = {
            UpdateState("updateUserDevice_State", &struUploadState::busy),
            UpdateState("updateUserDevice_RetCode", &struUploadState::retCode),
            UpdateState("updateUserDevice_RetMsg", &struUploadState::message),
        };
        return std::shared_ptr<const uie::NativeObjectDef>(std::move(d));
    }();
    uie::DefineNativeObject(vm, "deviceManager", def);
    return 1;
}
