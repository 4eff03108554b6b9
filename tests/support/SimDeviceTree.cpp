/*
 * Keeps a fake sysfs root, device folder and mounts file in a temporary folder. The constructor
 * creates the folders a program scans and a first mounts file, and Environment hands their paths
 * to the started program. Mount and Unmount edit a table keyed by device, and WriteMounts rewrites
 * the file whole each time.
 */
#include "SimDeviceTree.h"

#include <fstream>

#include "SimMonitorStorage.h"

namespace fs = std::filesystem;

SimDeviceTree::SimDeviceTree() {
    fs::create_directories(Sys() / "bus" / "usb" / "devices");
    fs::create_directories(Sys() / "block");
    fs::create_directories(Dev() / "disk" / "by-label");
    WriteMounts();
}

std::vector<std::string> SimDeviceTree::Environment() const {
    return {"QUORV_SYSFS_ROOT=" + Sys().string(), "QUORV_DEV_ROOT=" + Dev().string(),
            "QUORV_MOUNTS=" + MountsFile().string(), "QUORV_COMPORTS="};
}

void SimDeviceTree::Mount(const fs::path& device, const fs::path& folder) {
    mounts_[device.string()] = SimMonitorStorage::MountsEscaped(device.string()) + " " +
                               SimMonitorStorage::MountsEscaped(folder.string()) + " vfat rw,relatime 0 0\n";
    WriteMounts();
}

void SimDeviceTree::Unmount(const fs::path& device) {
    mounts_.erase(device.string());
    WriteMounts();
}

void SimDeviceTree::WriteMounts() const {
    // Written beside the target and renamed over it. The inner scope closes the stream, so the
    // bytes are flushed before the rename.
    const fs::path next = MountsFile().string() + ".next";
    {
        std::ofstream out(next);
        out << "proc /proc proc rw 0 0\n";
        for (const auto& [device, line] : mounts_) out << line;
    }
    fs::rename(next, MountsFile());
}
