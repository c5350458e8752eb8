// Stand-in for libFuzzer's driver when the fuzz targets are built without clang: replays every file
// of the seed folders given on the command line, then a fixed, seeded set of mutations of them, so
// the harnesses stay compiled and exercised in the ordinary test run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    seeds.emplace_back();
    std::mt19937 rng(20261212);
    std::size_t runs = 0;
    for (const auto& seed : seeds) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
        ++runs;
        for (int m = 0; m < 2000; ++m) {
            std::vector<std::uint8_t> input = seed;
            int edits = 1 + static_cast<int>(rng() % 8);
            for (int e = 0; e < edits; ++e) {
                switch (rng() % 4) {
                case 0: if (!input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng()); break;
                case 1: input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                                     static_cast<std::uint8_t>(rng())); break;
                case 2: if (!input.empty()) input.resize(rng() % input.size()); break;
                case 3: input.resize(input.size() + rng() % 64, static_cast<std::uint8_t>(rng())); break;
                }
            }
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++runs;
        }
    }
    std::printf("replayed %zu inputs from %zu seeds\n", runs, seeds.size());
    return 0;
}
