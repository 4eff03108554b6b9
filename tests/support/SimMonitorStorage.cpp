/*
 * Lays out a pretend block device for one disk under base: sysfs entries, a partition node, an
 * optional label link and a mounts file naming the volume folder as that partition's mount point.
 * Point aims PlatformHooks at this tree. The write methods put files into the volume: the readings
 * image built from a SimMonitor, weekly summary records and a settings image. ReadingsImage is
 * static, so SimMonitorDrive builds the same file for its own volume.
 */
#include "SimMonitorStorage.h"

#include <fstream>

#include "Hooks.h"
#include "SimMonitor.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderLength = 256;
constexpr std::size_t kRecordLength = 16;
constexpr std::size_t kKeptHead = 24;
constexpr std::size_t kKeptTail = 1686;

// Writes value as width bytes, lowest first: 0x1234 with width 2 gives 0x34, 0x12. Higher bits are
// dropped, and the caller makes sure the bytes fit.
void PutLe(std::vector<BYTE>& bytes, std::size_t at, unsigned value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

SimMonitorStorage::SimMonitorStorage(const fs::path& base, std::shared_ptr<SimMonitor> monitor,
                                     const std::string& volume, const std::string& label, bool device)
    : base_(base), monitor_(std::move(monitor)), volume_(base / volume) {
    fs::create_directories(volume_);
    const fs::path blockDevice = base_ / "sys/devices/pci0000:00/usb1/1-1/host6/block/sdz";
    fs::create_directories(blockDevice / "device");
    std::ofstream(blockDevice / "device/vendor") << "SIM     \n";
    std::ofstream(blockDevice / "device/model") << "SIMUMS          \n";
    fs::create_directories(base_ / "sys/block");
    // Without device, sys/block has no entry for the disk while its folder still exists.
    if (device) fs::create_directory_symlink(blockDevice, base_ / "sys/block/sdz");
    fs::create_directories(base_ / "dev/disk/by-label");
    std::ofstream(base_ / "dev/sdz1") << "";
    // An empty label makes no by-label link.
    if (!label.empty()) fs::create_symlink("../../sdz1", base_ / "dev/disk/by-label" / label);
    // The proc line and the malformed line come before the entry, so a reader has to get past
    // both.
    std::ofstream(base_ / "mounts") << "proc /proc proc rw 0 0\nbroken-line\n"
                                    << (base_ / "dev/sdz1").string() << " " << MountsEscaped(volume_.string())
                                    << " vfat rw,relatime 0 0\n";
}

void SimMonitorStorage::Point(PlatformHooks& hooks) const {
    hooks.sysfsRoot = base_ / "sys";
    hooks.devRoot = base_ / "dev";
    hooks.mountsFile = base_ / "mounts";
}

void SimMonitorStorage::WriteReadings() const { WriteFile(kReadingsFile, ReadingsImage(*monitor_)); }

std::vector<BYTE> SimMonitorStorage::ReadingsImage(const SimMonitor& monitor) {
    const SimMonitorState state = monitor.State();
    const std::size_t n = state.readings.size();
    std::vector<BYTE> bytes(kHeaderLength + n * kRecordLength, 0);
    // The reading count goes in bytes 0..1 and the serial value in bytes 4..5; bytes 2..3 stay
    // zero.
    PutLe(bytes, 0, static_cast<unsigned>(n), 2);
    PutLe(bytes, 4, static_cast<unsigned>(state.serialValue), 2);
    // Oldest first: with 3 readings, file records 0, 1 and 2 hold readings 2, 1 and 0. A record is
    // cut to 16 bytes, and a shorter one leaves zeros.
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<BYTE> record = monitor.ReadingRecord(n - 1 - i);
        std::copy_n(record.begin(), std::min(kRecordLength, record.size()),
                    bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderLength + i * kRecordLength));
    }
    return bytes;
}

std::string SimMonitorStorage::MountsEscaped(const std::string& path) {
    std::string text;
    // Only a blank is rewritten, to the octal \040 form that mounts lines use.
    for (char c : path) text += c == ' ' ? std::string("\\040") : std::string(1, c);
    return text;
}

void SimMonitorStorage::WriteSummaries(const std::string& name,
                                       const std::vector<std::array<SimSummaryGroup, 4>>& records, int count) const {
    // A 2-byte count, then 80 bytes per record: four 20-byte groups of three 4-byte values, the
    // valid flag, then month, year and day in bytes 16..18. Record 1, group 2 starts at 2 + 80 +
    // 40 = 122.
    std::vector<BYTE> bytes(2 + records.size() * 80, 0);
    // A negative count writes the number of records; any other count is written as given, even
    // when it differs.
    PutLe(bytes, 0, static_cast<unsigned>(count < 0 ? static_cast<int>(records.size()) : count), 2);
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::size_t j = 0; j < 4; ++j) {
            const SimSummaryGroup& g = records[r][j];
            const std::size_t at = 2 + r * 80 + j * 20;
            PutLe(bytes, at, static_cast<unsigned>(g.systolic), 4);
            PutLe(bytes, at + 4, static_cast<unsigned>(g.diastolic), 4);
            PutLe(bytes, at + 8, static_cast<unsigned>(g.pulse), 4);
            PutLe(bytes, at + 12, static_cast<unsigned>(g.valid), 4);
            // Each of these three fields keeps only its low eight bits.
            bytes[at + 16] = static_cast<BYTE>(g.month);
            bytes[at + 17] = static_cast<BYTE>(g.year);
            bytes[at + 18] = static_cast<BYTE>(g.day);
        }
    }
    WriteFile(name, bytes);
}

std::vector<BYTE> SimMonitorStorage::SettingsImage() {
    std::vector<BYTE> image(kSettingsSize, 0);
    // Bytes before kKeptHead run 0xA0, 0xA1, ... up to 0xB7. Bytes from kKeptTail on are all 0x5A,
    // and the ones between are zero.
    for (std::size_t i = 0; i < kKeptHead; ++i) image[i] = static_cast<BYTE>(0xA0 + i);
    std::fill(image.begin() + kKeptTail, image.end(), BYTE{0x5A});
    return image;
}

void SimMonitorStorage::WriteFile(const std::string& name, const std::vector<BYTE>& bytes) const {
    // Overwrites the file in place, with no temporary file and rename.
    std::ofstream(volume_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
