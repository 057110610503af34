// SPDX-License-Identifier: MIT
// Layout of the records shared with the host and of the filter's own
// records, checked on whichever target the tests run.  Expected figures
// follow from this target's pointer width and byte order, so a record built
// for the wrong width or order fails here.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "charfile.h"
#include "fake_host.h"
#include "pclproc.h"

namespace {

// Expected widths and offsets are written in terms of this, so the same tests hold for 4-byte and
// 8-byte pointers.
constexpr size_t kPointer = sizeof(void *);
constexpr bool kBigEndian = std::endian::native == std::endian::big;
constexpr uint8_t kUntouched = 0xAA;
const std::string kFormatName = "PC File 5.0 - Letter";

using Bytes = std::vector<uint8_t>;

// `value` as the target stores it in `width` bytes.
Bytes hostOrder(uint64_t value, size_t width)
{
    Bytes bytes(width);
    for (size_t i = 0; i < width; ++i) {
        // For 1043 (0x0413) in two bytes, a little-endian target shifts by 0 and then 8, giving 13
        // 04; a big-endian one shifts by 8 and then 0, giving 04 13. The width must not exceed 8,
        // since a shift by 64 bits or more is undefined.
        const size_t shift = 8 * (kBigEndian ? width - 1 - i : i);
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return bytes;
}

// Copies the bytes as they lie in memory, padding included, so a caller comparing a whole record
// has to fill it first.
Bytes raw(const void *from, size_t count)
{
    const auto *p = static_cast<const uint8_t *>(from);
    return Bytes(p, p + count);
}

// The left side is taken by value and extended, so expected records can be written as a chain of
// their parts in memory order.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds no terminator; callers append Bytes{0} where one is expected.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------- fields

enum Sign { kNotInteger, kSigned, kUnsigned, kAnySign };

// Arrays and pointers are not integral types and give kNotInteger, so a table row can also state
// that a field is no plain number.
template <class T> constexpr Sign signOf()
{
    if constexpr (std::is_integral_v<T>)
        return std::is_signed_v<T> ? kSigned : kUnsigned;
    else
        return kNotInteger;
}

// No field can lie at this offset, so it is free to mean that the offset is not checked.
constexpr size_t kAnyOffset = SIZE_MAX;

// The first four members are measured from the record by FIELD; the last three are what the test
// demands.
struct Field {
    const char *name;
    size_t offset, width;
    Sign sign;
    size_t wantOffset, wantWidth;
    Sign wantSign;
};

// Works from the type alone, without an object: offsetof, sizeof and decltype do not evaluate the
// member. The member's name is kept as text for the failure trace.
#define FIELD(Record, member, wantOffset, wantWidth, wantSign)                                      \
    Field{#member, offsetof(Record, member), sizeof(Record::member), signOf<decltype(Record::member)>(), \
          wantOffset, wantWidth, wantSign}

// Each field has its width and sign; fields lie in the given order without
// overlap; where the host reads a field at a fixed offset, it is there.
void expectLayout(const std::vector<Field> &fields)
{
    // First byte after the field before. Gaps for alignment pass, overlaps and swapped fields do
    // not: in IdEntry the fields end at 2, 3 and 44, and each next one starts exactly there.
    size_t end = 0;
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.width, f.wantWidth);
        // Rows with kAnySign fix the width only.
        if (f.wantSign != kAnySign) {
            EXPECT_EQ(f.sign, f.wantSign);
        }
        if (f.wantOffset != kAnyOffset) {
            EXPECT_EQ(f.offset, f.wantOffset);
        }
        EXPECT_GE(f.offset, end) << "out of order or overlapping the field before";
        end = f.offset + f.width;
    }
}

TEST(Layout, IdEntryFieldsAndTableSize)
{
    expectLayout({
        FIELD(IdEntry, fileType, 0, 2, kSigned),
        FIELD(IdEntry, code, 2, 1, kUnsigned),
        FIELD(IdEntry, name, 3, 41, kNotInteger),
    });
    EXPECT_EQ(sizeof(IdEntry), 44u);
    EXPECT_EQ(sizeof VwPclId, 440u);
    // The step from one entry to the next, measured in bytes; it is the distance used to find an
    // entry from the table's start.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&VwPclId[1]) - reinterpret_cast<const uint8_t *>(&VwPclId[0]), 44);
}

TEST(Layout, FileInfoFields)
{
    expectLayout({
        FIELD(FileInfo, typeCode, 0, 2, kUnsigned),
        FIELD(FileInfo, count, 2, 2, kUnsigned),
        FIELD(FileInfo, formatName, 4, VW_FORMAT_NAME_SIZE, kNotInteger),
    });
    // The 20 characters of the name and its NUL need 21 bytes.
    EXPECT_GE(sizeof(FileInfo::formatName), kFormatName.size() + 1);
}

TEST(Layout, SiblingSpecIsAPointerThenTheBaseName)
{
    expectLayout({
        FIELD(SiblingSpec, reference, 0, kPointer, kNotInteger),
        FIELD(SiblingSpec, baseName, kPointer, 256, kNotInteger),
    });
    // 260 bytes on a target with 4-byte pointers.
    EXPECT_EQ(sizeof(SiblingSpec), kPointer + 256);
}

TEST(Layout, PclProcFieldOrderAndWidths)
{
    // Offsets are left open because they move with pointer width and alignment; order and widths
    // are still checked. The 65 output routines take 260 bytes with 4-byte pointers and 520 with
    // 8-byte ones.
    expectLayout({
        FIELD(PclProc, saveData, kAnyOffset, 4, kAnySign),
        FIELD(PclProc, headerNumber, kAnyOffset, 4, kUnsigned),
        FIELD(PclProc, commandNames, kAnyOffset, 4 * kPointer, kNotInteger),
        FIELD(PclProc, charFile, kAnyOffset, kPointer, kNotInteger),
        FIELD(PclProc, commandTag, kAnyOffset, 1, kUnsigned),
        FIELD(PclProc, outputRoutines, kAnyOffset, 65 * kPointer, kNotInteger),
        FIELD(PclProc, user1, kAnyOffset, 4, kAnySign),
        FIELD(PclProc, user2, kAnyOffset, 4, kAnySign),
    });
}

TEST(Layout, CharFileFieldOrderAndWidths)
{
    // The buffer must hold exactly 2048 bytes, and remaining must be signed; the offsets may vary
    // with the target.
    expectLayout({
        FIELD(CharFile, remaining, kAnyOffset, 2, kSigned),
        FIELD(CharFile, filled, kAnyOffset, 4, kUnsigned),
        FIELD(CharFile, bufferStart, kAnyOffset, 4, kUnsigned),
        FIELD(CharFile, buffer, kAnyOffset, 2048, kNotInteger),
        FIELD(CharFile, next, kAnyOffset, kPointer, kNotInteger),
        FIELD(CharFile, host, kAnyOffset, kPointer, kNotInteger),
    });
}

#undef FIELD

// ---------------------------------------------------------- byte order

TEST(ByteOrder, IdentityTableBytes)
{
    // Two bytes of number, one byte 120 and 20 of name leave 44 - 3 - 20 = 21 zero bytes.
    const Bytes entry0 = hostOrder(1043, 2) + Bytes{120} + text(kFormatName) + Bytes(44 - 3 - kFormatName.size(), 0);
    const Bytes table = raw(VwPclId, sizeof VwPclId);
    EXPECT_EQ(Bytes(table.begin(), table.begin() + 44), entry0);
    EXPECT_EQ(Bytes(table.begin() + 44, table.end()), Bytes(9 * 44, 0));
}

// Every numeric answer in the target's byte order and exactly its width.
TEST(ByteOrder, InfoAnswers)
{
    const struct {
        uint16_t item;
        uint64_t value;
        size_t width;
    } cases[] = {
        {1, 4, 2},   {2, 40, 2},  {3, 16, 2}, {4, 400, 2}, {5, 440, 2},
        {6, 1, 2},   {7, 1043, 2}, {10, 0, 2}, {11, 0, 2}, {12, VW_INFO_SIGNATURE, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        // Twice the widest numeric answer, so the bytes behind it show a write that is too wide:
        // item 1 must leave six bytes of fill after its two.
        uint8_t answer[8];
        std::memset(answer, kUntouched, sizeof answer);
        ASSERT_EQ(VwGetInfo(answer, c.item, 0), 1);
        EXPECT_EQ(raw(answer, sizeof answer), hostOrder(c.value, c.width) + Bytes(sizeof answer - c.width, kUntouched));
    }
}

TEST(ByteOrder, FileInfoAsTheOpenWritesIt)
{
    fake::Stream s("x;1,\n");
    FileInfo info;
    // Filling the whole record first gives known values to padding and to the part of formatName
    // behind the terminator, which the open must leave alone.
    std::memset(&info, kUntouched, sizeof info);
    VwStreamOpen(s.chr, 0, 0, &info, s.proc);
    const Bytes name = text(kFormatName) + Bytes{0};
    // Typecode 120, count 1 and the name with its NUL take 2 + 2 + 21 = 25 bytes; everything after
    // them must still be fill.
    EXPECT_EQ(raw(&info, sizeof info),
              hostOrder(120, 2) + hostOrder(1, 2) + name + Bytes(sizeof info - 4 - name.size(), kUntouched));
}

// What the host's open routine finds at the record's offsets: the reference
// handle's bytes, then the base name and its terminator.
TEST(ByteOrder, SiblingSpecAsTheHostReadsIt)
{
    // The longest name that fits with its terminator. The two cases also cover both separators,
    // '/' and '\'.
    const std::string longest(VW_BASE_NAME_SIZE - 1, 'n');
    const struct {
        std::string name, base;
    } cases[] = {{"dir/b.txt", "b.txt"}, {"c:\\" + longest, longest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        fake::MemoryFile reference;
        Bytes seen;
        // onOpen is a static member, so the hook serves every MemoryFile, and it keeps a reference
        // to this round's seen.
        fake::MemoryFile::onOpen = [&seen](HostFile **, int32_t specType, const void *spec, int32_t) {
            if (specType == VW_SPEC_SIBLING) {
                // Found by offset, not through SiblingSpec, so the test sees the layout as a host
                // with its own declaration would.
                const auto *name = static_cast<const char *>(spec) + kPointer;
                // Stops after the NUL, because the rest of baseName is not part of what is
                // compared.
                seen = raw(spec, kPointer + std::strlen(name) + 1);
            }
            return 1;
        };
        // The hook answers 1 and supplies no file, so the open has to fail; by then the record has
        // been copied.
        EXPECT_EQ(VwBlockOpen(reference.host(), c.name.c_str(), 0), VW_BAD_HOSTFILE);
        // Cleared before seen goes out of scope, or a later open would write through a dangling
        // reference.
        fake::MemoryFile::onOpen = nullptr;
        const Bytes want = hostOrder(reinterpret_cast<uintptr_t>(reference.host()), kPointer) + text(c.base) + Bytes{0};
        EXPECT_EQ(seen, want);
        EXPECT_LE(seen.size(), sizeof(SiblingSpec));
    }
}

}  // namespace
