/*
 * Checks the table of texts and the registration call that hands some of the plug-in's texts to a
 * host. The table is read both directly and through GetStringPtr, which must agree. For
 * registration, PluginDataEntryFunction is called with a callback that records its arguments in
 * g_reg and answers with g_reg_result, so a test sets both globals before each call.
 */
#include "plugin/Trellion_Strings.h"
#include "api/effect_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(Strings, TableHoldsEveryTextAtItsIndexZeroFilled)
{
    // Listed in index order. The array has StrCount elements, so a missing text leaves a null
    // pointer, which fails the comparison below.
    const char* expected[StrCount] = {"", "Morvellante", "Plinkotta Morvellante", "Vignetting Radius",
        "Vignetting Amount", "Dodge", "Color", "Color Type", "Type1|Type2", "Contrast", "Brightness", "X-Process",
        "X-Process Type", "Type1|Type2|Type3|Type4|Type5|E6C41|BW|Vintage", "Lens Type",
        "Normal|F.Zuiko|Expired Film|Warm Lens"};
    for (int32_t i = 0; i < StrCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_strs[i].index, i);
        // Compares addresses: the function must return the table's own storage, not a copy.
        EXPECT_EQ(GetStringPtr(i), g_strs[i].text);
        EXPECT_STREQ(GetStringPtr(i), expected[i]);
        const size_t n = std::strlen(g_strs[i].text);
        // Checks from the terminator to the end of the array; ASSERT stops at the first stray
        // byte.
        for (size_t k = n; k < sizeof g_strs[i].text; ++k) ASSERT_EQ(g_strs[i].text[k], '\0');
    }
}

TEST(Strings, IndexOutsideTheTableGivesTheEmptyText)
{
    // Just below the table, the first index past it, and far beyond it.
    for (int32_t i : {-1, int32_t{StrCount}, 1000}) EXPECT_STREQ(GetStringPtr(i), "");
}

namespace {

struct Registration {
    int calls = 0;
    FxPluginHandle handle = nullptr;
    std::vector<std::string> texts;
    uint32_t kind = 0;
    int32_t major = 0, minor = 0, reserved = 0;
};
Registration g_reg;
FxErr g_reg_result = 0;

FxErr Register(FxPluginHandle handle, const char* name, const char* matchName, const char* category,
    const char* entryPointName, uint32_t kind, int32_t apiMajor, int32_t apiMinor, int32_t reserved)
{
    ++g_reg.calls;
    g_reg.handle = handle;
    g_reg.texts = {name, matchName, category, entryPointName};
    g_reg.kind = kind;
    g_reg.major = apiMajor;
    g_reg.minor = apiMinor;
    g_reg.reserved = reserved;
    return g_reg_result;
}

FxErr RegisterThrows(
    FxPluginHandle, const char*, const char*, const char*, const char*, uint32_t, int32_t, int32_t, int32_t)
{
    // A std::string is neither an FxErr nor a std::exception, so handlers for those two types
    // would let it through.
    throw std::string("not an error code");
}

}  // namespace

TEST(Registration, PassesTheNineValuesOnceAndReturnsTheCallbacksCode)
{
    int token = 0;
    // Success, a positive code and a negative one must all come back unchanged.
    for (FxErr result : {0, 7, -3}) {
        // Starts from zero so that the call count covers this pass alone.
        g_reg = Registration{};
        g_reg_result = result;
        EXPECT_EQ(PluginDataEntryFunction(&token, Register, nullptr, nullptr), result);
        EXPECT_EQ(g_reg.calls, 1);
        EXPECT_EQ(g_reg.handle, &token);
        EXPECT_EQ(g_reg.texts, (std::vector<std::string>{"Trellion", "SRVX MV", "Sorvanex", "EffectMain"}));
        EXPECT_EQ(g_reg.kind, 0x65464B54u);
        EXPECT_EQ(g_reg.major, 13);
        EXPECT_EQ(g_reg.minor, 25);
        EXPECT_EQ(g_reg.reserved, 8);
    }
}

TEST(Registration, NoExceptionReachesTheHost)
{
    EXPECT_EQ(PluginDataEntryFunction(nullptr, RegisterThrows, nullptr, nullptr), FX_ERR_INTERNAL);
    // A missing callback is reported as an error instead of being called.
    EXPECT_EQ(PluginDataEntryFunction(nullptr, nullptr, nullptr, nullptr), FX_ERR_BAD_ARGUMENT);
}
