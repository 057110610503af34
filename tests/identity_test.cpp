// SPDX-License-Identifier: MIT
// The identity table, the dot-command table and the numbered information
// items.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "zavar_avo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Wider than the longest answer tested, the 12 bytes of the build date, so a write past an
// answer's end lands in filled bytes and shows.
constexpr size_t kRoom = 32;
// Not zero, so that a written 0, as items 10 and 11 answer, differs from a byte that was never
// written.
constexpr uint8_t kUntouched = 0xCC;

// T fixes the expected width and the copy keeps the target's byte order: uint16_t 4 gives 04 00 on
// a little-endian target and 00 04 on a big-endian one.
template <typename T> Bytes nativeBytes(T value)
{
    Bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

Bytes tableBytes(const void *table, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(table);
    return {p, p + size};
}

// Asks one item with a place of kRoom bytes, all kUntouched beforehand.
struct Answer {
    uint16_t result;
    Bytes place;
};

Answer ask(uint16_t item, int32_t unused = 0)
{
    // Each call gets a freshly filled place, so nothing from an earlier answer can pass for this
    // one.
    Answer a{0, Bytes(kRoom, kUntouched)};
    a.result = VwGetInfo(a.place.data(), item, unused);
    return a;
}

// --- Tables ----------------------------------------------------------------

TEST(Identity, FirstEntryByteForByte)
{
    // Ten entries of 44 bytes each.
    ASSERT_EQ(sizeof VwPclId, 440u);
    const Bytes entry = tableBytes(&VwPclId[0], sizeof(IdEntry));
    ASSERT_EQ(entry.size(), 44u);

    // 0x0413 is 1043, the number item 7 also answers; only the order of its two bytes depends on
    // the target.
    const Bytes id = std::endian::native == std::endian::big ? Bytes{0x04, 0x13} : Bytes{0x13, 0x04};
    Bytes want = id;
    want.push_back(0x78);
    const std::string name = "PC File 5.0 - Letter";
    want.insert(want.end(), name.begin(), name.end());
    // The number, one byte 0x78 and 20 name characters make 23 bytes; the 21 after them must be
    // zero, which also ends the name.
    want.resize(44, 0);
    EXPECT_EQ(entry, want);
}

TEST(Identity, OtherEntriesAreAllZero)
{
    const Bytes rest = tableBytes(&VwPclId[1], sizeof VwPclId - sizeof(IdEntry));
    EXPECT_EQ(rest, Bytes(9 * 44, 0));
}

TEST(Identity, DotCommandNames)
{
    ASSERT_EQ(sizeof VwPclInit, 16u);
    // Four names of three characters, each with a NUL, make 16 bytes; the literal spells out three
    // of the NULs.
    const char want[] = ".GR\0.EG\0.FO\0.FF";  // and the array's own NUL
    EXPECT_EQ(tableBytes(VwPclInit, 16), tableBytes(want, 16));
}

// --- Items with fixed answers ---------------------------------------------

struct FixedItem {
    uint16_t item;
    Bytes answer;  // exactly what is written, nothing after it
};

// GoogleTest finds this by its name and signature and prints the item number in failure messages.
void PrintTo(const FixedItem &c, std::ostream *os) { *os << "item " << c.item; }

class FixedAnswer : public ::testing::TestWithParam<FixedItem> {};

TEST_P(FixedAnswer, WritesExactlyItsBytes)
{
    const FixedItem &c = GetParam();
    const Answer a = ask(c.item);
    EXPECT_EQ(a.result, 1);
    Bytes want = c.answer;
    // Pads the expected bytes with the fill: a two-byte answer must leave the other 30 bytes at
    // 0xCC, so a write that is too wide fails as surely as a wrong value.
    want.resize(kRoom, kUntouched);
    EXPECT_EQ(a.place, want);
}

// The type given to nativeBytes states each answer's width: four bytes for item 12, two for the
// others. Items 8 and 9 are texts that change with the build and have their own tests below.
INSTANTIATE_TEST_SUITE_P(
    Items, FixedAnswer,
    ::testing::Values(FixedItem{1, nativeBytes<uint16_t>(4)}, FixedItem{2, nativeBytes<uint16_t>(40)},
                      FixedItem{3, nativeBytes<uint16_t>(16)}, FixedItem{4, nativeBytes<uint16_t>(400)},
                      FixedItem{5, nativeBytes<uint16_t>(440)}, FixedItem{6, nativeBytes<uint16_t>(1)},
                      FixedItem{7, nativeBytes<int16_t>(1043)}, FixedItem{10, nativeBytes<uint16_t>(0)},
                      FixedItem{11, nativeBytes<uint16_t>(0)},
                      FixedItem{12, nativeBytes<uint32_t>(VW_INFO_SIGNATURE)}),
    [](const auto &info) { return "Item" + std::to_string(info.param.item); });

TEST(Identity, SizesAnsweredMatchTheTables)
{
    uint16_t size = 0;
    ASSERT_EQ(VwGetInfo(&size, 3, 0), 1);
    EXPECT_EQ(size, 16u);
    ASSERT_EQ(VwGetInfo(&size, 5, 0), 1);
    EXPECT_EQ(size, 440u);
    int16_t id = 0;
    ASSERT_EQ(VwGetInfo(&id, 7, 0), 1);
    // Compared with the table itself, not a literal, so the answer and the first entry cannot
    // drift apart.
    EXPECT_EQ(id, VwPclId[0].fileType);
}

// --- Build date and time ---------------------------------------------------

bool isDigitOrBlank(char c) { return c == ' ' || std::isdigit(static_cast<unsigned char>(c)); }

// A blank in the tens place counts as 0, so " 7" gives 7 and "23" gives 23. The characters
// themselves are not checked here.
int twoDigits(const char *p)
{
    return (p[0] == ' ' ? 0 : p[0] - '0') * 10 + (p[1] - '0');
}

// The text an item writes: `length` characters, a NUL, then nothing more.
std::string askText(uint16_t item, size_t length)
{
    const Answer a = ask(item);
    EXPECT_EQ(a.result, 1);
    const char *text = reinterpret_cast<const char *>(a.place.data());
    EXPECT_EQ(text[length], '\0');
    // The byte after the NUL must still hold the fill. This needs length + 1 to stay below kRoom.
    EXPECT_EQ(a.place[length + 1], kUntouched);
    return {text, length};
}

TEST(Identity, BuildDateIsMonthDayYearInTwelveBytes)
{
    const std::string date = askText(8, 11);
    // The string was built with a fixed length, so strlen falls short only if a NUL stands inside
    // the text. Stopping here keeps the indexes below within real characters.
    ASSERT_EQ(std::strlen(date.c_str()), 11u) << date;
    const char *text = date.c_str();

    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const std::string month(text, 3);
    // A month name must start at a multiple of 3: "Feb" is found at 3, while "anF" is found at 1
    // and fails.
    EXPECT_TRUE(months.find(month) != std::string::npos && months.find(month) % 3 == 0) << text;
    EXPECT_EQ(text[3], ' ') << text;
    // Days below 10 may have a blank in the tens place, the form that __DATE__ uses.
    EXPECT_TRUE(isDigitOrBlank(text[4]) && std::isdigit(static_cast<unsigned char>(text[5]))) << text;
    const int day = twoDigits(text + 4);
    EXPECT_TRUE(day >= 1 && day <= 31) << text;
    EXPECT_EQ(text[6], ' ') << text;
    for (int i = 7; i < 11; ++i)
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
}

TEST(Identity, BuildTimeIsHoursMinutesSecondsInNineBytes)
{
    const std::string time = askText(9, 8);
    ASSERT_EQ(std::strlen(time.c_str()), 8u) << time;
    const char *text = time.c_str();

    // The other two positions, 2 and 5, hold the colons checked below.
    for (int i : {0, 1, 3, 4, 6, 7})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
    EXPECT_EQ(text[2], ':') << text;
    EXPECT_EQ(text[5], ':') << text;
    EXPECT_LT(twoDigits(text), 24) << text;
    EXPECT_LT(twoDigits(text + 3), 60) << text;
    EXPECT_LT(twoDigits(text + 6), 61) << text;  // a leap second
}

// --- Unknown items and the unused argument -------------------------------

class UnknownItem : public ::testing::TestWithParam<uint16_t> {};

TEST_P(UnknownItem, AnswersZeroAndLeavesThePlace)
{
    const Answer a = ask(GetParam());
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.place, Bytes(kRoom, kUntouched));
}

// 0 and 13 lie just outside the known items 1 to 12. 257 has the low byte 1, so it would be
// answered as item 1 if the number were cut to eight bits.
INSTANTIATE_TEST_SUITE_P(Items, UnknownItem, ::testing::Values<uint16_t>(0, 13, 14, 100, 256, 257, 0x8000, 65535));

TEST(Identity, ThirdArgumentAndRepetitionChangeNoAnswer)
{
    // Runs past both ends of the known items, so unknown ones are also shown to ignore the third
    // argument. Items 8 and 9 must repeat their text, too.
    for (uint16_t item = 0; item <= 20; ++item) {
        const Answer first = ask(item);
        for (int32_t unused : {0, 1, -1, 7, INT32_MIN, INT32_MAX}) {
            const Answer again = ask(item, unused);
            EXPECT_EQ(again.result, first.result) << "item " << item << ", third argument " << unused;
            EXPECT_EQ(again.place, first.place) << "item " << item << ", third argument " << unused;
        }
    }
}

}  // namespace
