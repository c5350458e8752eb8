// Loads arbitrary bytes as a configuration file, saves what was read and loads the result again: the
// second load must be complete and equal to the first, saving it again must give the same bytes, and a
// file that did not load completely must have been kept as the backup.

#include "base/ConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TScratch {
    fs::path Dir;
    fs::path File;
    TScratch() {
        // Memory-backed when possible: every save syncs to disk, which would dominate the run time.
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        Dir = base / ("qb-fuzz-config-" + std::to_string(::getpid()));
        if (!fs::create_directories(Dir, ec) && !fs::is_directory(Dir, ec)) {
            Dir = fs::temp_directory_path() / ("qb-fuzz-config-" + std::to_string(::getpid()));
            fs::create_directories(Dir);
        }
        File = Dir / "Quillback.Conf";
    }
    ~TScratch() {
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TLoaded {
    std::vector<std::string> Names;
    std::vector<Bytes> Bodies;
};

TLoaded ReadSections(qb::TConfigFile& config) {
    TLoaded out;
    for (std::size_t i = 0; i < config.SectionCount(); ++i) {
        qb::TMemoryStream& body = config.Section(i);
        body.SetPosition(0);
        Bytes bytes(body.Size());
        if (body.Read(bytes.data(), bytes.size()) != bytes.size()) std::abort();
        out.Names.push_back(config.Names()[i]);
        out.Bodies.push_back(std::move(bytes));
        if (config.GetSection(config.Names()[i], false) == nullptr) std::abort();
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TScratch scratch;
    std::error_code ec;
    fs::remove(scratch.File.string() + ".bak", ec);
    {
        std::ofstream out(scratch.File, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    qb::TConfigFile first(scratch.File);
    if (first.Names().size() != first.SectionCount()) std::abort();
    TLoaded loaded = ReadSections(first);
    first.Save();
    const Bytes saved = ReadAll(scratch.File);
    if (!first.LoadedCompletely() && size > 0) {
        if (ReadAll(scratch.File.string() + ".bak") != Bytes(data, data + size)) std::abort();
    }

    qb::TConfigFile second(scratch.File);
    if (!second.LoadedCompletely()) std::abort();
    TLoaded reloaded = ReadSections(second);
    if (reloaded.Names != loaded.Names || reloaded.Bodies != loaded.Bodies) std::abort();
    second.Save();
    if (ReadAll(scratch.File) != saved) std::abort();
    return 0;
}
