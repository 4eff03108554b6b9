/*
 * Lists the USB devices found under the sysfs bus folder below the sysfsRoot hook and describes
 * each one with Windows-style hardware IDs, instance IDs and interface paths. A device that has
 * several interfaces and is not a hub also gets one entry per interface. Each notification
 * registration owns a DeviceWatcher whose thread lists the devices again every half second. It
 * compares the new list with the previous one by instance ID and sends WM_DEVICECHANGE to the
 * window for each arrival and removal. Registrations live in a map keyed by the watcher's own
 * address, and unregistering destroys the watcher, which stops its thread and joins it.
 */
#include "UsbDevices.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceBroadcast.h"
#include "Hooks.h"
#include "SmallFile.h"
#include "Text.h"
#include "Window.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kAttributeChars = 64;  // sysfs attributes here are short
// Arrivals and removals are noticed up to this long after they happen, because each comparison
// runs only after a full wait of this length.
constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const wchar_t* kUsbDeviceClassText = L"{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// The attribute's first line, bounded; "" when it cannot be read.
std::wstring Attribute(const fs::path& folder, const char* name) {
    // Trailing whitespace such as the newline is trimmed and the text is upper-cased, so an
    // idVendor of "0c45\n" comes back as "0C45", the form the IDs use.
    std::string line = FirstLineOf(folder / name, kAttributeChars);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::wstring out = text::FromUtf8(line);
    std::transform(out.begin(), out.end(), out.begin(), [](wchar_t c) { return std::towupper(c); });
    return out;
}

// The "driver" entry is a symlink whose last component names the bound driver. An unbound folder
// has no such link, so the error path returns "".
std::wstring DriverOf(const fs::path& folder) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(folder / "driver", ec);
    return ec ? std::wstring() : text::FromUtf8(target.filename().string());
}

// For example, idVendor "0c45" and idProduct "70c1" give "VID_0C45&PID_70C1"; unreadable
// attributes leave their part empty.
std::wstring VidPid(const fs::path& device) {
    return L"VID_" + Attribute(device, "idVendor") + L"&PID_" + Attribute(device, "idProduct");
}

// The interface folders of a device ("1-1:1.0" and so on), by name.
std::vector<fs::path> InterfacesOf(const fs::path& busFolder, const std::string& device) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(busFolder, ec)) {
        const std::string name = entry.path().filename().string();
        // The ':' test stops device "1-1" from claiming the interfaces of "1-10": "1-10:1.0"
        // shares the prefix "1-1", but its next character is '0', not ':'.
        if (name.size() > device.size() && name.compare(0, device.size(), device) == 0 && name[device.size()] == ':')
            out.push_back(entry.path());
    }
    // Sorting by name keeps the interface order the same from one poll to the next, whatever order
    // the directory yields.
    std::sort(out.begin(), out.end());
    return out;
}

void AddDevice(const fs::path& busFolder, const fs::path& device, std::vector<UsbDeviceInfo>& out) {
    const std::wstring ids = VidPid(device);
    const std::wstring serialNumber = Attribute(device, "serial");
    // With no serial the sysfs name (for example "1-1.2") stands in, so the instance ID still
    // differs between identical devices on different ports, while serialNumber stays "".
    const std::wstring serial = serialNumber.empty() ? text::FromUtf8(device.filename().string()) : serialNumber;
    const std::vector<fs::path> interfaces = InterfacesOf(busFolder, device.filename().string());
    UsbDeviceInfo info;
    info.hardwareID = L"USB\\" + ids + L"&REV_" + Attribute(device, "bcdDevice");
    info.instanceID = L"USB\\" + ids + L"\\" + serial;
    // Only the device entry gets an interface path. The interface entries leave it empty, and Send
    // skips any entry without one.
    info.interfacePath = L"\\\\?\\USB#" + ids + L"#" + serial + L"#" + kUsbDeviceClassText;
    info.serialNumber = serialNumber;
    if (Attribute(device, "bDeviceClass") == L"09") {
        info.service = L"usbhub";
    } else if (interfaces.size() > 1) {
        info.service = L"usbccgp";
    } else if (!interfaces.empty()) {
        // With exactly one interface the service is that interface's driver. With none, service
        // stays empty.
        info.service = DriverOf(interfaces.front());
    }
    out.push_back(info);
    // Only composite non-hub devices, those with two or more interfaces, get per-interface entries
    // after their device entry.
    if (interfaces.size() < 2 || info.service == L"usbhub") return;
    for (const fs::path& folder : interfaces) {
        UsbDeviceInfo part;
        const std::wstring number = Attribute(folder, "bInterfaceNumber");
        // For example, bInterfaceNumber "01" gives "USB\VID_0C45&PID_70C1&MI_01". The interface
        // entries share the device's serial part in their instance IDs.
        part.hardwareID = L"USB\\" + ids + L"&MI_" + number;
        part.instanceID = L"USB\\" + ids + L"&MI_" + number + L"\\" + serial;
        part.service = DriverOf(folder);
        out.push_back(std::move(part));
    }
}

// Compares the whole GUID bytewise, so every field and every byte of Data4 must match.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One registration: a thread that compares the device list every half second.
class DeviceWatcher {
public:
    // The first list is taken before the thread starts, so devices already plugged in cause no
    // arrivals. If that listing fails, known_ stays empty and the first successful comparison
    // reports every device as an arrival.
    explicit DeviceWatcher(HWND window) : window_(window) {
        ListUsbDevices(known_);
        thread_ = std::thread([this] { Run(); });
    }
    ~DeviceWatcher() {
        {
            // stop_ is set under the lock, so Run's predicate cannot miss it between checking and
            // waiting. The join then waits for any comparison under way, including a SendMessageW
            // that is blocked on the window.
            std::lock_guard lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

private:
    void Run() {
        std::unique_lock lock(lock_);
        // wait_for returns true as soon as stop_ is set, which ends the loop. A timeout returns
        // false, which runs one poll.
        while (!wake_.wait_for(lock, kPollInterval, [this] { return stop_; })) {
            // The lock is dropped during listing and sending so that the destructor can take it
            // and set stop_ while a poll is blocked in SendMessageW.
            lock.unlock();
            const bool windowAlive = IsWindow(window_) != 0;
            if (windowAlive) Compare();
            lock.lock();
            // Once the window is gone the thread ends by itself. The watcher object stays in the
            // registry until it is unregistered, and the join in its destructor then returns at
            // once.
            if (!windowAlive) return;
        }
    }
    void Compare() {
        std::vector<UsbDeviceInfo> now;
        // A failed listing leaves known_ as it was, so a passing read error reports no removals.
        if (!ListUsbDevices(now)) return;
        for (const UsbDeviceInfo& device : now) {
            // Devices are matched by instanceID alone, so an entry whose other fields change but
            // whose instance ID stays the same is not reported. Arrivals are sent before removals.
            if (!Contains(known_, device)) Send(DBT_DEVICEARRIVAL, device);
        }
        for (const UsbDeviceInfo& device : known_) {
            if (!Contains(now, device)) Send(DBT_DEVICEREMOVECOMPLETE, device);
        }
        known_ = std::move(now);
    }
    static bool Contains(const std::vector<UsbDeviceInfo>& list, const UsbDeviceInfo& device) {
        return std::any_of(list.begin(), list.end(),
                           [&device](const UsbDeviceInfo& d) { return d.instanceID == device.instanceID; });
    }
    // Sent, not posted: the record lives on this stack until the window has read it.
    void Send(WPARAM event, const UsbDeviceInfo& device) {
        if (device.interfacePath.empty()) return;
        const std::size_t chars = device.interfacePath.size() + 1;
        // Header bytes up to dbcc_name plus the name and its terminator. The storage is rounded up
        // to whole 8-byte words and zero-filled, so, for example, a size of 100 bytes takes 13
        // words, or 104 bytes.
        const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + chars * sizeof(wchar_t);
        std::vector<std::uint64_t> storage((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
        auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
        record->dbcc_size = static_cast<DWORD>(size);
        record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record->dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
        std::wmemcpy(record->dbcc_name, device.interfacePath.c_str(), chars);
        // SendMessageW does not return until the window's thread has run its procedure, so the
        // record on this stack stays valid for the whole call.
        SendMessageW(window_, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
    }

    const HWND window_;
    std::vector<UsbDeviceInfo> known_;  // only the watcher's thread touches it after start
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// Maps each handle, which is the watcher's own address, to the watcher that owns the polling
// thread.
struct Registry {
    std::mutex lock;
    std::map<HDEVNOTIFY, std::unique_ptr<DeviceWatcher>> watchers;
};

Registry& Watchers() {
    static Registry registry;
    return registry;
}

}  // namespace

bool ListUsbDevices(std::vector<UsbDeviceInfo>& out) {
    out.clear();
    const fs::path bus = Hooks().sysfsRoot / "bus" / "usb" / "devices";
    std::error_code ec;
    fs::directory_iterator it(bus, ec);
    if (ec) return false;
    std::vector<fs::path> devices;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.find(':') == std::string::npos) devices.push_back(entry.path());
    }
    std::sort(devices.begin(), devices.end());
    for (const fs::path& device : devices) AddDevice(bus, device, out);
    return true;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, const void* filter, DWORD flags) {
    const auto* wanted = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    const HWND window = static_cast<HWND>(recipient);
    // Only window recipients with a non-null filter are accepted. The filter must be a
    // device-interface record for the USB device class GUID.
    if (wanted == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) return nullptr;
    if (wanted->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        !SameGuid(wanted->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE))
        return nullptr;
    // The watcher's thread is already polling before the watcher is entered in the map.
    auto watcher = std::make_unique<DeviceWatcher>(window);
    const HDEVNOTIFY handle = watcher.get();
    std::lock_guard lock(Watchers().lock);
    Watchers().watchers.emplace(handle, std::move(watcher));
    return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    std::unique_ptr<DeviceWatcher> watcher;
    {
        std::lock_guard lock(Watchers().lock);
        const auto found = Watchers().watchers.find(handle);
        // An unknown or already unregistered handle gives FALSE and touches nothing.
        if (found == Watchers().watchers.end()) return FALSE;
        // Moving the watcher out of the map before erasing the entry means its destructor runs
        // only when this function returns.
        watcher = std::move(found->second);
        Watchers().watchers.erase(found);
    }
    return TRUE;  // the watcher's thread is joined here, outside the registry's lock
}
