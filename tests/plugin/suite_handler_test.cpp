/*
 * Checks how AEGP_SuiteHandler acquires, keeps and gives back the host's suites, and that failure
 * arrives as a thrown int32_t. FakeHost records each acquire and release, and its Balanced() is
 * read only after the handler has been destroyed, because that is when suites are released.
 */
#include "plugin/AEGP_SuiteHandler.h"
#include "tests/plugin/fake_host.h"

#include <gtest/gtest.h>

namespace {

// Gives 0 when nothing is thrown. An exception of another type passes through and fails the test.
int32_t Thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (int32_t err) {
        return err;
    }
    return 0;
}

}  // namespace

TEST(SuiteHandler, NullBrokerIsAMissingSuite)
{
    EXPECT_EQ(Thrown([] { AEGP_SuiteHandler suites(nullptr); }), MissingSuiteError);
}

TEST(SuiteHandler, AcquiresOnceAndReleasesEverySuiteOnDestruction)
{
    FakeHost host;
    {
        AEGP_SuiteHandler suites(&host.basic);
        // Constructing the handler acquires nothing; a suite is fetched on first use.
        EXPECT_TRUE(host.acquired.empty());
        const void* first = suites.LoadSuite(FX_ITERATE8_SUITE, 1);
        // A repeated request and the named accessor both return the first pointer, and the host
        // still counts one acquire below.
        EXPECT_EQ(suites.LoadSuite(FX_ITERATE8_SUITE, 1), first);
        EXPECT_EQ(suites.Iterate8Suite1(), first);
        EXPECT_NE(suites.ANSICallbacksSuite1(), nullptr);
        EXPECT_NE(suites.Iterate16Suite1(), nullptr);
        EXPECT_EQ(host.acquired,
            (std::map<std::string, int>{{FX_ANSI_SUITE, 1}, {FX_ITERATE8_SUITE, 1}, {FX_ITERATE16_SUITE, 1}}));
        EXPECT_TRUE(host.released.empty());
    }
    EXPECT_TRUE(host.Balanced());
}

TEST(SuiteHandler, RefusedOrNullSuiteThrowsAndWhatWasAcquiredIsReleased)
{
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "null table");
        FakeHost host;
        (refused ? host.refuse : host.null_suite).insert(FX_ITERATE16_SUITE);
        // The handler lives inside the lambda, so the exception destroys it before the host's
        // counts are read. The first suite is acquired so that there is something to release.
        EXPECT_EQ(Thrown([&] {
            AEGP_SuiteHandler suites(&host.basic);
            suites.ANSICallbacksSuite1();
            suites.Iterate16Suite1();
        }),
            MissingSuiteError);
        EXPECT_EQ(host.acquired[FX_ANSI_SUITE], 1);
        // A refused suite was never acquired, but one granted with a null table was, so it has to
        // be released too.
        EXPECT_EQ(host.acquired.count(FX_ITERATE16_SUITE), refused ? 0u : 1u);
        EXPECT_TRUE(host.Balanced());
    }
}

TEST(SuiteHandler, UnknownVersionIsAMissingSuite)
{
    FakeHost host;
    EXPECT_EQ(Thrown([&] {
        AEGP_SuiteHandler suites(&host.basic);
        // The name is known but version 2 is not, so nothing is acquired and nothing is owed back.
        suites.LoadSuite(FX_ANSI_SUITE, 2);
    }),
        MissingSuiteError);
    EXPECT_TRUE(host.acquired.empty());
    EXPECT_TRUE(host.released.empty());
}
