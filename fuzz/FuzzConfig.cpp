// Loads arbitrary bytes as a configuration file, saves what was read and loads the result again: the
// second load must be complete and equal to the first, saving it again must give the same bytes, and a
// file that did not load completely must have been kept as the backup.

#include "base/ConfigFile.h"
#include "fuzz/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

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
    static const qb::fuzz::TScratch scratch("config");
    static const fs::path file = scratch.Dir / "Quillback.Conf";
    std::error_code ec;
    fs::remove(file.string() + ".bak", ec);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    qb::TConfigFile first(file);
    if (first.Names().size() != first.SectionCount()) std::abort();
    TLoaded loaded = ReadSections(first);
    first.Save();
    const Bytes saved = ReadAll(file);
    if (!first.LoadedCompletely() && size > 0) {
        if (ReadAll(file.string() + ".bak") != Bytes(data, data + size)) std::abort();
    }

    qb::TConfigFile second(file);
    if (!second.LoadedCompletely()) std::abort();
    TLoaded reloaded = ReadSections(second);
    if (reloaded.Names != loaded.Names || reloaded.Bodies != loaded.Bodies) std::abort();
    second.Save();
    if (ReadAll(file) != saved) std::abort();
    return 0;
}
