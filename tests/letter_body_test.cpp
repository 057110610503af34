// The body reader: the worked example, call for call.
#include <gtest/gtest.h>

#include "fake_host.h"

namespace {

const std::string kExample = "X;5,Y\r\nHi\r\n .FO x\r\nok";

TEST(LetterBody, WorkedExampleCallForCall)
{
    fake::Stream s(kExample);
    ASSERT_EQ(s.openResult, 0);
    EXPECT_EQ(s.read(), 0);
    EXPECT_EQ(s.rec.lines(), (std::vector<std::string>{
                                 "6 1", "5 14", "11 0 720", "1 72", "1 105", "1 32", "13 1 0", "1 32", "2 46 7",
                                 "2 70 7", "2 79 7", "2 32 7", "2 120 7", "1 32", "13 1 0", "1 111", "1 107", "1 32",
                                 "13 2 0", "13 2 0"}));
    EXPECT_TRUE(s.rec.userValuesIntact());
}

}  // namespace
