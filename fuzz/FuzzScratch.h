#pragma once

// A private folder for the targets that must go through real files; removed when the run ends. Memory-backed
// where possible: saves sync to disk, which would otherwise dominate the run time.

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qb::fuzz {

struct TScratch {
    std::filesystem::path Dir;

    explicit TScratch(const std::string& name) {
        namespace fs = std::filesystem;
        const std::string leaf = "qb-fuzz-" + name + "-" + std::to_string(::getpid());
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        Dir = base / leaf;
        if (!fs::create_directories(Dir, ec) && !fs::is_directory(Dir, ec)) {
            Dir = fs::temp_directory_path() / leaf;
            fs::create_directories(Dir);
        }
    }
    ~TScratch() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
};

} // namespace qb::fuzz
