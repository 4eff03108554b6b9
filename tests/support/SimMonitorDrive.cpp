/*
 * Keeps a SimMonitor whose readings are the drive's memory, and rewrites the readings file in the
 * drive's storage folder after every change to them, so the volume always matches the memory,
 * plugged or not. Plug builds the device's sysfs and dev entries inside the SimDeviceTree and
 * mounts the disk node on that storage folder. Unplug takes them away again but leaves the storage
 * folder alone. The folder helpers nest: the interface lies inside the USB device, the SCSI disk
 * inside the interface, the block device inside the disk.
 */
#include "SimMonitorDrive.h"

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "SimDeviceTree.h"
#include "SimMonitorStorage.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kHub = "devices/pci0000:00/0000:00:14.0/usb1";
constexpr const char* kScsiDevice = "host6/target6:0:0/6:0:0:0";
constexpr const char* kDisk = "sdb";

// The newline ends the text as sysfs attribute files end theirs.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text << "\n"; }

// Replaced whole, so that a reader never sees half a file.
void WriteWhole(const fs::path& file, const std::vector<BYTE>& bytes) {
    // The temporary file sits beside the target, so the rename stays inside one directory and
    // swaps the whole file in one step.
    const fs::path next = file.string() + ".next";
    std::ofstream(next, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::rename(next, file);
}

// Errors are swallowed, so Unplug goes on when an entry is already gone.
void RemoveLink(const fs::path& link) {
    std::error_code ec;
    fs::remove(link, ec);
}

}  // namespace

SimMonitorDrive::SimMonitorDrive(SimDeviceTree& tree, std::string port, std::string serial, std::size_t capacity)
    : tree_(tree), port_(std::move(port)), serial_(std::move(serial)), capacity_(capacity) {
    // Made before the first write, so the readings file is there, with no readings, before the
    // first Plug.
    fs::create_directories(tree_.Storage(serial_));
    WriteReadings();
}

void SimMonitorDrive::Measure(const SimReading& reading) {
    SimMonitorState state = monitor_.State();
    state.readings.insert(state.readings.begin(), reading);
    // With capacity 25 and 25 readings, the insert makes 26 and the resize cuts off index 25, the
    // oldest.
    if (state.readings.size() > capacity_) state.readings.resize(capacity_);
    monitor_.SetState(state);
    WriteReadings();
}

void SimMonitorDrive::Clear() {
    SimMonitorState state = monitor_.State();
    state.readings.clear();
    monitor_.SetState(state);
    WriteReadings();
}

// Everything below the USB device first and its entry in bus/usb/devices last, the one a
// device watch lists: a device it finds is whole.
void SimMonitorDrive::Plug() {
    // This one call makes the USB, interface and disk folders, since each lies inside the one
    // before.
    fs::create_directories(DiskFolder());
    Write(UsbFolder() / "idVendor", "0b1e");
    Write(UsbFolder() / "idProduct", "5a01");
    Write(UsbFolder() / "serial", serial_);
    Write(UsbFolder() / "bcdDevice", "0100");
    Write(UsbFolder() / "bDeviceClass", "00");
    // Padded to two characters, as sysfs shows this count.
    Write(UsbFolder() / "bNumInterfaces", " 1");
    Write(InterfaceFolder() / "bInterfaceNumber", "00");
    Write(InterfaceFolder() / "bInterfaceClass", "08");
    fs::create_directory_symlink(tree_.Sys() / "bus/usb/drivers/usb-storage", InterfaceFolder() / "driver");
    // SCSI pads its texts with blanks.
    Write(DiskFolder() / "vendor", "SIM     ");
    Write(DiskFolder() / "model", std::string(kModelId) + "          ");
    fs::create_directories(BlockFolder());
    // From inside BlockFolder, three steps up reach the target folder, so "device" points back at
    // the SCSI disk folder.
    fs::create_directory_symlink("../../../6:0:0:0", BlockFolder() / "device");
    // An empty file stands in for the disk node that gets mounted and labelled.
    std::ofstream(Node()) << "";
    fs::create_symlink(fs::path("..") / ".." / kDisk, tree_.Dev() / "disk/by-label" / kModelId);
    tree_.Mount(Node(), tree_.Storage(serial_));
    fs::create_directory_symlink(BlockFolder(), tree_.Sys() / "block" / kDisk);
    fs::create_directory_symlink(InterfaceFolder(), tree_.Sys() / "bus/usb/devices" / (port_ + ":1.0"));
    fs::create_directory_symlink(UsbFolder(), tree_.Sys() / "bus/usb/devices" / port_);
}

// Undoes Plug in reverse: the bus/usb/devices entries go first, so a watch stops finding the
// device before its parts vanish. remove_all then clears everything below the USB folder.
void SimMonitorDrive::Unplug() {
    RemoveLink(tree_.Sys() / "bus/usb/devices" / port_);
    RemoveLink(tree_.Sys() / "bus/usb/devices" / (port_ + ":1.0"));
    RemoveLink(tree_.Sys() / "block" / kDisk);
    tree_.Unmount(Node());
    RemoveLink(tree_.Dev() / "disk/by-label" / kModelId);
    RemoveLink(Node());
    fs::remove_all(UsbFolder());
}

void SimMonitorDrive::WriteReadings() const {
    WriteWhole(tree_.Storage(serial_) / SimMonitorStorage::kReadingsFile, SimMonitorStorage::ReadingsImage(monitor_));
}

fs::path SimMonitorDrive::UsbFolder() const { return tree_.Sys() / kHub / port_; }
fs::path SimMonitorDrive::InterfaceFolder() const { return UsbFolder() / (port_ + ":1.0"); }
fs::path SimMonitorDrive::DiskFolder() const { return InterfaceFolder() / kScsiDevice; }
fs::path SimMonitorDrive::BlockFolder() const { return DiskFolder() / "block" / kDisk; }
fs::path SimMonitorDrive::Node() const { return tree_.Dev() / kDisk; }
