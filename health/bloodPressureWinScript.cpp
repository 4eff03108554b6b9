// The script object "bloodPressure": the blood-pressure page's view of the window's
// download, its readings, the choice of what to keep, manual and demo readings, the
// upload state and the chart. Its members run on the calling page's thread and read
// g_pBloodPressure at each call, so a page made before the window answers the defaults.
#include <memory>
#include <string>
#include <vector>

#include "CheckedNative.h"
#include "CxLog.h"
#include "DataClassKit.h"
#include "DeviceWindowScript.h"
#include "HealthResources.h"
#include "Text.h"
#include "bloodPressureWin.h"
#include "deviceManager.h"

namespace {

using uie::NativeArgs;
using uie::value;

// The number a method returns to the page when there is no window, and the fallback Checked gives
// the numeric methods for a bad argument.
constexpr int kError = -1;

// A mistyped page argument is also logged: the page only sees -1.
uie::NativeFn Logged(const wchar_t* name, uie::NativeFn body) {
    // The error is thrown again after logging, so the enclosing Checked still decides what the
    // page gets. name is kept as a pointer, so it must outlive the function: every caller passes a
    // literal.
    return [name, body](HVM vm, const NativeArgs& args) {
        try {
            return body(vm, args);
        } catch (const uie::ScriptError& e) {
            LOGF(LOG_WARNING, L"bloodPressure", L"%s: %s", name, e.text().c_str());
            throw;
        }
    };
}

// The page passes the records first and the options second, but the window's method takes them the
// other way round. Without a window the chart text is empty.
value GenBloodPressureGraphData(HVM, const NativeArgs& args) {
    const value& records = uie::ArgPresent(args, 0);
    const value& options = uie::ArgPresent(args, 1);
    const CBloodPressureWin* window = g_pBloodPressure;
    const std::string xml = window != nullptr ? window->GenBloodPressureGraphData(options, records) : std::string();
    return value(text::FromAnsi(xml));  // the chart's text is GBK
}

value IsOnline_bloodPressure(HVM, const NativeArgs&) {
    return value(OnlineSourceNo(g_pBloodPressure, CBloodPressureWin::kFirstSource));
}

// Without a window the page gets an empty map rather than a number, so it can read fields the same
// way in both cases.
value GetDevDataLoadStatus(HVM, const NativeArgs&) {
    const CBloodPressureWin* window = g_pBloodPressure;
    return window != nullptr ? window->GetLoadStatusObject() : value::make_map();
}

// Every reading is offered as kept (save 1) with an empty note. The batch's single deviceID is
// copied into each object.
value Reading(const struDeviceDataList_1002W& r, const std::wstring& deviceID) {
    return records::MakeObject({{L"bpKbn", value(r.bpKbn)},
                                {L"systolic", value(r.systolic)},
                                {L"diastolic", value(r.diastolic)},
                                {L"pulse", value(r.pulse)},
                                {L"fPulseFlag", value(r.fPulseFlag)},
                                {L"recTime", value(r.recTime)},
                                {L"deviceID", value(deviceID)},
                                {L"summary", value(r.summary)},
                                {L"bpLevel", value(r.bpLevel)},
                                {L"bpAssessNote", value(r.bpAssessNote)},
                                {L"save", value(1)},
                                {L"note", value(std::wstring())}});
}

// Takes one snapshot of the window's batch and converts each reading in order. The array is empty
// when there is no window or the batch has no readings.
value ReadDevData(HVM, const NativeArgs&) {
    std::vector<value> items;
    if (CBloodPressureWin* window = g_pBloodPressure) {
        const struBpDeviceBussData batch = window->ShowDeviceBussData();
        for (const struDeviceDataList_1002W& r : batch.pDeviceDataList) items.push_back(Reading(r, batch.deviceID));
    }
    return value::make_array(items);
}

// Argument 0 must be an array. The window's result is passed through unchanged, and kError is
// returned only when there is no window.
value ChooseDevData(HVM, const NativeArgs& args) {
    const value& choices = uie::ArgArray(args, 0);
    CBloodPressureWin* window = g_pBloodPressure;
    return value(window != nullptr ? window->ChooseDevDataProc(choices) : kError);
}

// Manual entry and demo data take the same arguments: source number, device id, readings.
template <int (CBloodPressureWin::*Take)(int, const std::wstring&, const uie::value&)>
value PageReadings(HVM, const NativeArgs& args) {
    // The member pointer picks UserInputData or GenVirtualData when the template is instantiated,
    // so both share the same argument checks and the same result when there is no window.
    const int sourceNo = uie::ArgInt(args, 0);
    const std::wstring deviceID = uie::ArgString(args, 1);
    const value& readings = uie::ArgArray(args, 2);
    CBloodPressureWin* window = g_pBloodPressure;
    return value(window != nullptr ? (window->*Take)(sourceNo, deviceID, readings) : kError);
}

// The registered device of the diastolic element's source, kept in the read state.
value RegDeviceID(HVM, const NativeArgs&) {
    CBloodPressureWin* window = g_pBloodPressure;
    const CHealthResources* resources = g_pHealthResources;
    const CDeviceManager* devices = g_pDeviceManager;
    // All three globals are needed. If any is missing the page gets an empty id and the read state
    // is left untouched.
    if (window == nullptr || resources == nullptr || devices == nullptr) return value(std::wstring());
    std::wstring registered;
    const int sourceNo = resources->GetElementSourceNo(L"diastolicBloodPressure");
    // GetRegDeviceID returns 0 only for a source in the map. In every other case registered stays
    // empty and is not used.
    const bool found = devices->GetRegDeviceID(sourceNo, registered) == 0;
    std::wstring out;
    // The stored id is overwritten only when a registration was found. Otherwise the id kept from
    // an earlier call is returned, so the page still gets the last known id after the device
    // leaves the map.
    window->WithReadState([&](struBpDeviceReadState& read) {
        if (found) read.regDeviceID = registered;
        out = read.regDeviceID;
    });
    return value(out);
}

// regDeviceID has no setter. The other properties fall back to the values given here (empty id,
// not busy, code -1, empty message) while there is no window.
std::vector<uie::NativeProperty> Properties() {
    return {
        {"regDeviceID", RegDeviceID, nullptr},
        WindowProperty(
            "deviceID", g_pBloodPressure,
            [](const CBloodPressureWin& w) { return w.GetDeviceBussData().deviceID; }, std::wstring()),
        UploadProperty("updateBloodPressureData_State", g_pBloodPressure, &struUploadState::busy, false),
        UploadProperty("updateBloodPressureData_RetCode", g_pBloodPressure, &struUploadState::retCode, -1),
        UploadProperty("updateBloodPressureData_RetMsg", g_pBloodPressure, &struUploadState::message, std::wstring()),
    };
}

// Built once, on the first call, by a static local, and shared by every VM that registers the
// object. Only methods that take arguments are wrapped: the chart falls back to empty text, the
// others to kError.
std::shared_ptr<const uie::NativeObjectDef> BloodPressureObjectDef() {
    static const std::shared_ptr<const uie::NativeObjectDef> def = [] {
        auto d = std::make_shared<uie::NativeObjectDef>();
        const value error(kError);
        d->methods = {
            {"GenBloodPressureGraphData",
             Checked(value(std::wstring()), Logged(L"GenBloodPressureGraphData", GenBloodPressureGraphData))},
            {"IsOnline_bloodPressure", IsOnline_bloodPressure},
            {"GetDevDataLoadStatus", GetDevDataLoadStatus},
            {"ReadDevData", ReadDevData},
            {"ChooseDevData", Checked(error, Logged(L"ChooseDevData", ChooseDevData))},
            {"UserInputData",
             Checked(error, Logged(L"UserInputData", PageReadings<&CBloodPressureWin::UserInputData>))},
            {"GenVirtualData",
             Checked(error, Logged(L"GenVirtualData", PageReadings<&CBloodPressureWin::GenVirtualData>))},
        };
        d->properties = Properties();
        return std::shared_ptr<const uie::NativeObjectDef>(std::move(d));
    }();
    return def;
}

}  // namespace

// Returns 1 when the engine accepts the definition and 0 when it does not.
int CBloodPressureWin::RegisterScriptObject(HVM vm) {
    return uie::DefineNativeObject(vm, "bloodPressure", BloodPressureObjectDef()) ? 1 : 0;
}
