// The simulated monitor as a USB drive that a test plugs into a SimDeviceTree, refills and
// plugs again, as a user carries a monitor between measurements and the computer.
//
// Plugged, it is a USB device at its port (0b1e:5a01, its serial, one interface bound to
// usb-storage), whose interface holds a SCSI disk (vendor "SIM", model "SIMUMS", the model
// id of SimStorageModel) as real sysfs shows it: the disk's block device lies below the
// USB device's folder, linked from block/ and bus/usb/devices/. Its volume, labelled
// "SIMUMS", is mounted and holds the readings file. Unplugged, all of it is gone but the
// volume's files. Two drives have the same label, which the library cannot tell apart, and
// the same disk name: plug one at a time (a second one's Plug throws).
//
//   SimMonitorDrive drive(tree, "1-3", "SIMBP-A", 25);
//   drive.Measure(reading);   // the newest; a full memory drops its oldest
//   drive.Plug();
//   ...
//   drive.Unplug();
//   drive.Clear();
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "SimMonitor.h"

class SimDeviceTree;

class SimMonitorDrive {
public:
    // SimStorageModel's model id, which the library looks for in the disk's name and label.
    static constexpr const char* kModelId = "SIMUMS";

    // port: the USB device's name in sysfs ("1-3"); capacity: readings the memory holds.
    SimMonitorDrive(SimDeviceTree& tree, std::string port, std::string serial, std::size_t capacity);

    const std::string& Serial() const { return serial_; }

    // A new reading, the newest; when the memory is full its oldest is dropped and the
    // others move up one place.
    void Measure(const SimReading& reading);
    // The memory emptied, as the monitor's clear key does.
    void Clear();

    void Plug();
    void Unplug();

private:
    void WriteReadings() const;
    std::filesystem::path UsbFolder() const;
    std::filesystem::path InterfaceFolder() const;
    std::filesystem::path DiskFolder() const;
    std::filesystem::path BlockFolder() const;
    std::filesystem::path Node() const;

    SimDeviceTree& tree_;
    const std::string port_;
    const std::string serial_;
    const std::size_t capacity_;
    SimMonitor monitor_;  // its readings are the memory, [0] the newest
};
