#pragma once

// Installs the process log for the lifetime of the object, writing to a private file with a fixed
// time and thread id, so tests can compare logged lines exactly. Restores the previous log after.

#include "base/LogFile.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace qb::testing {

class TLogCapture {
public:
    // What every line starts with: the fixed time and thread id.
    static inline const std::string LinePrefix = "09-12-26 13:05:07,1234,";

    TLogCapture() {
        TLogEnvironment env;
        env.Now = [] { return TLogTime{2026, 12, 9, 13, 5, 7}; };
        env.ThreadId = [] { return std::int64_t{1234}; };
        auto log =
            std::make_unique<TClientLogFile>((FDir / "QBClient.log").string(), DebugLogLevels, AllLogCategories, env);
        log->StartLogging();
        FPrevious = InstallLogFile(std::move(log));
    }
    ~TLogCapture() { InstallLogFile(std::move(FPrevious)); }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // Every line of the file, banners included, without line ends.
    std::vector<std::string> Lines() const {
        std::ifstream in(FDir / "QBClient.log", std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
    // The logged messages as "LEVEL,Category,Source,Msg" (banners left out).
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& line : Lines())
            if (line.starts_with(LinePrefix)) out.push_back(line.substr(LinePrefix.size()));
        return out;
    }
    std::string LastMessage() const {
        auto messages = Messages();
        return messages.empty() ? std::string() : messages.back();
    }

private:
    TTempFolder FDir{"qb-log"};
    std::unique_ptr<TClientLogFile> FPrevious;
};

} // namespace qb::testing
