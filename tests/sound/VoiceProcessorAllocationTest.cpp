// Counts heap allocations (tests/protocol/AllocationCounter), so it lives in a test binary of its own: the ring's Push runs
// on the playback thread and Process on the capture thread, block after block.

#include "sound/VoiceProcessor.h"
#include "tests/protocol/AllocationCounter.h"
#include "tests/sound/VoiceProcessorSignals.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(VoiceProcessorAllocation, blocks_pass_without_allocating_once_configured) {
    const auto far = testing::ToFloats(testing::SpeechPhrases(16000, 21));
    const auto mic = testing::RoomEcho(far, 320, -6.0);
    for (TVoiceProcessing settings : {TVoiceProcessing{TNoiseSuppression::High, true},
                                      TVoiceProcessing{TNoiseSuppression::Medium, false},
                                      TVoiceProcessing{TNoiseSuppression::Off, true}}) {
        TFarEndRing ring;
        TVoiceProcessor processor;
        processor.Configure(settings, &ring);
        std::vector<float> block(186);
        const long allocations = AllocationsOf([&] {
            for (std::size_t at = 0; at + block.size() <= mic.size(); at += block.size()) {
                std::copy_n(mic.begin() + long(at), block.size(), block.begin());
                ring.Push(far.data() + at, int(block.size()));
                processor.Process(block.data(), int(block.size()));
            }
        });
        EXPECT_EQ(allocations, 0) << NoiseSuppressionName(settings.Suppression) << " " << settings.EchoCancellation;
        // The count must be able to see the library: its states come from the C allocator.
        const long configuring = AllocationsOf([&] { processor.Configure(settings, &ring); });
        if (CountingCAllocations()) {
            EXPECT_GT(configuring, 0);
        }
    }
}

} // namespace
} // namespace qb
