// SPDX-License-Identifier: MIT
#include "info.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zavar::convert {
namespace {

using Fields = std::vector<InfoField>;

void field(Fields &out, const char *label, const char *value) { out.push_back({label, value}); }

void numberField(Fields &out, const char *label, long value)
{
    // The longest 64-bit value takes 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    field(out, label, text);
}

void writeIdentity(const Filter &filter, Fields &out)
{
    // A library without the VwPclId symbol still loads, with `ids` left null, so its absence is
    // shown as a value and not as a failure.
    if (filter.ids == nullptr) {
        field(out, "identity", "(not exported)");
        return;
    }
    for (int i = 0; i < VW_ID_ENTRIES; ++i) {
        const IdEntry &id = filter.ids[i];
        // An entry is passed over only when both its type and its name are empty; the loop goes
        // on, as a later entry may be filled.
        if (id.fileType == 0 && id.name[0] == '\0')
            continue;
        // The name is copied out so a table without a terminator stays in bounds.
        char name[VW_FORMAT_NAME_SIZE + 1] = {};
        std::memcpy(name, id.name, VW_FORMAT_NAME_SIZE);
        field(out, "format name", name);
        numberField(out, "identifier", id.fileType);
        numberField(out, "code byte", id.code);
    }
}

// The answer of one item, in the form its item number gives it.
std::string itemText(const Filter &filter, uint16_t item)
{
    // Item 7 is a list whose length item 6 gives, so item 6 is asked first; for other items the
    // count stays 0.
    uint16_t count = 0;
    if (item == 7 && filter.entry.getInfo(&count, 6, 0) != 1)
        return "(unknown)";
    // Room for the largest answer any item has, with a terminator to spare.
    std::vector<unsigned char> answer(2u * count + 64, 0);
    if (filter.entry.getInfo(answer.data(), item, 0) != 1)
        return "(unknown)";
    char text[32];
    if (item == 8 || item == 9) {
        const char *chars = reinterpret_cast<const char *>(answer.data());
        // The length is bounded by the item's width, so a text that fills it without a terminator
        // is not read past.
        return std::string(chars, ::strnlen(chars, item == 8 ? 11 : 8));
    }
    if (item == 12) {
        uint32_t value;
        std::memcpy(&value, answer.data(), sizeof value);
        std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
        return text;
    }
    std::string values;
    // A count of 0 leaves item 7 an empty value, not "(unknown)".
    for (uint16_t i = 0; i < (item == 7 ? count : 1); ++i) {
        int16_t value;
        std::memcpy(&value, answer.data() + 2 * i, sizeof value);
        // The bytes FF FF show as -1 in item 7 and as 65535 in the other numeric items.
        long shown = item == 7 ? long(value) : long(uint16_t(value));
        std::snprintf(text, sizeof text, "%s%ld", i == 0 ? "" : " ", shown);
        values += text;
    }
    return values;
}

}  // namespace

// The filter must be loaded already: its entry point is called unchecked.
std::vector<InfoField> infoFields(const Filter &filter)
{
    Fields out;
    field(out, "library", filter.path.c_str());
    writeIdentity(filter, out);
    for (uint16_t item = 1; item <= 12; ++item) {
        char label[16];
        std::snprintf(label, sizeof label, "item %u", unsigned(item));
        // An item the filter does not answer keeps its line.
        out.push_back({label, itemText(filter, item)});
    }
    return out;
}

void writeInfo(const Filter &filter, std::string &out)
{
    for (const InfoField &f : infoFields(filter))
        out.append(f.label).append(": ").append(f.value).append("\n");
}

}  // namespace zavar::convert
