// A device tree of a test's own, in a temporary folder, for a program that the test starts
// and points at it: sys/ below the sysfs root, dev/ for device nodes and disk labels, and a
// mounts file. Simulated devices plug themselves into it (SimMonitorDrive).
//
//   SimDeviceTree tree;
//   auto run = program.Start({"/autoRun"}, "program.out", tree.Environment());
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

class SimDeviceTree {
public:
    SimDeviceTree();

    std::filesystem::path Sys() const { return dir_ / "sys"; }
    std::filesystem::path Dev() const { return dir_ / "dev"; }
    std::filesystem::path MountsFile() const { return dir_ / "mounts"; }
    // Where a device keeps what stays on it while it is unplugged.
    std::filesystem::path Storage(const std::string& name) const { return dir_ / "storage" / name; }

    // The environment that points a program here, and at no serial port at all.
    std::vector<std::string> Environment() const;

    // Adds or removes the mounts line of device; the file is replaced whole, so that a
    // reader never sees half of it.
    void Mount(const std::filesystem::path& device, const std::filesystem::path& folder);
    void Unmount(const std::filesystem::path& device);

private:
    void WriteMounts() const;

    TempDir dir_;
    std::map<std::string, std::string> mounts_;  // by device
};
