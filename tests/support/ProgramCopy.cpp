/*
 * Builds and runs a throwaway copy of the program folder. The constructor copies dist into the
 * temporary folder and clears what earlier runs left in it. The settings accessors read and write
 * the [Login] section of the copy's own Quorv10.ini. Both starters launch the copy's quorvix with
 * HOME and the XDG folders set inside the temporary folder, and Log reads what the copy has
 * logged.
 */
#include "ProgramCopy.h"

#include "LogReader.h"
#include "Profile.h"
#include "Text.h"

namespace {
const wchar_t* const kSection = L"Login";
}

// dir_ is declared before folder_, so the temporary folder exists when folder_ is built from it.
// The recursive copy also takes subfolders, and std::filesystem::copy throws if the copy fails.
ProgramCopy::ProgramCopy(const std::filesystem::path& dist) : folder_(dir_ / "dist") {
    std::filesystem::copy(dist, folder_, std::filesystem::copy_options::recursive);
    // What a run in the build folder leaves: the log and the user folders.
    std::vector<std::filesystem::path> leftovers;
    // Matches are collected first and removed after the loop, because removing entries while a
    // directory_iterator walks them leaves what it visits unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name == "Log" || (entry.is_directory() && name.starts_with("quorv_"))) leftovers.push_back(entry.path());
    }
    for (const auto& path : leftovers) std::filesystem::remove_all(path);
}

std::wstring ProgramCopy::LoginSetting(const std::wstring& key) const {
    // An absent key or section yields the empty default given here.
    return GetProfileText(kSection, key.c_str(), L"", IniPath().c_str());
}

void ProgramCopy::SetLoginSetting(const std::wstring& key, const std::wstring& value) const {
    WritePrivateProfileStringW(kSection, key.c_str(), value.c_str(), IniPath().c_str());
}

// The settings file inside the copy, so writes never touch the one in dist.
std::wstring ProgramCopy::IniPath() const { return text::FromUtf8((folder_ / "Quorv10.ini").string()); }

std::vector<std::string> ProgramCopy::Environment(const std::vector<std::string>& environment) const {
    const std::string home = dir_.Path().string();
    // All three point into the temporary folder that holds the copy, so the program's home,
    // runtime and config folders are its own. The caller's entries come after these.
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + home, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config"};
    env.insert(env.end(), environment.begin(), environment.end());
    return env;
}

std::unique_ptr<ChildProcess> ProgramCopy::Start(const std::vector<std::string>& args, const std::string& outputName,
                                                 const std::vector<std::string>& environment) const {
    return std::make_unique<ChildProcess>(folder_ / "quorvix", args, dir_ / outputName, Environment(environment));
}

std::unique_ptr<ChildProcess> ProgramCopy::StartFromShell(const std::string& script,
                                                          const std::vector<std::string>& args,
                                                          const std::string& outputName) const {
    // The program's path becomes $0 of the script, so its closing exec "$0" "$@" starts this
    // copy's binary with args.
    std::vector<std::string> shellArgs{"-c", script, (folder_ / "quorvix").string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>("/bin/sh", shellArgs, dir_ / outputName, Environment({}));
}

std::wstring ProgramCopy::Log() const { return ReadProgramLog(folder_); }
