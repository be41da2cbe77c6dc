// The processor can tell whether the CLAP layer created it (JUCE's wrapperType cannot).

#include "engine/ChorusQuorvelProcessor.h"
#include "engine/ClapCreationScope.h"

#include <gtest/gtest.h>

#include <thread>

using chorusquorvel::ChorusQuorvelProcessor;
using chorusquorvel::ClapCreationScope;

TEST (ClapCreationScopeTest, ProcessorRecordsTheCreatingWrapper)
{
    const ChorusQuorvelProcessor plain;
    EXPECT_FALSE (plain.isCreatedByClap());
    EXPECT_EQ (plain.wrapperType, juce::AudioProcessor::wrapperType_Undefined);

    // The processor is created inside the scope but checked after it ends, so the test only passes
    // if the mark is recorded when the processor is constructed.
    std::unique_ptr<ChorusQuorvelProcessor> forClap;
    {
        const ClapCreationScope scope;
        forClap = std::make_unique<ChorusQuorvelProcessor>();
    }
    EXPECT_TRUE (forClap->isCreatedByClap());

    // The mark ends with its scope.
    const ChorusQuorvelProcessor after;
    EXPECT_FALSE (after.isCreatedByClap());
}

TEST (ClapCreationScopeTest, MarkIsPerThreadAndNests)
{
    EXPECT_FALSE (ClapCreationScope::isActive());
    {
        const ClapCreationScope outer;
        {
            const ClapCreationScope inner;
            EXPECT_TRUE (ClapCreationScope::isActive());
        }
        // The inner scope has ended, yet the outer one still marks the thread, so the mark is not
        // cleared when a nested scope closes.
        EXPECT_TRUE (ClapCreationScope::isActive());

        // This starts true, so a false result can only come from the other thread's own read.
        bool seenElsewhere = true;
        std::thread other ([&] { seenElsewhere = ClapCreationScope::isActive(); });
        // Joining first means the other thread's write is finished before it is read.
        other.join();
        EXPECT_FALSE (seenElsewhere);
    }
    EXPECT_FALSE (ClapCreationScope::isActive());
}
