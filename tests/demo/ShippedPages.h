// The shipped pages, changed in a test's copy of the program folder: the build stores them
// scrambled there, and the program reads a plain page where it finds no scrambled one.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ProgramCopy.h"
#include "TempDir.h"

// The shipped page (a path below content/) with `script` added to its first script.
inline void AddToShippedPage(const ProgramCopy& program, const std::string& page, const std::string& script) {
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(QUORV_DEMO_RUN).parent_path().parent_path() / "resources" / "content";
    std::string text = ReadFileBytes(shipped / page);
    const std::size_t end = text.find("</script>");
    ASSERT_NE(end, std::string::npos) << page;
    text.insert(end, script);
    const fs::path plain = program.Folder() / "content" / page;
    ASSERT_TRUE(fs::remove(fs::path(plain).replace_extension(".uih"))) << page;
    std::ofstream(plain) << text;
}
