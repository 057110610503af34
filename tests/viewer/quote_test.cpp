// SPDX-License-Identifier: MIT
// Names in messages are quoted as coreutils 9 quotes them (its "NAME: why"
// messages, as cat's): each expected form below is what `cat NAME` writes
// in the same locale, but for one marked.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "quote.h"

namespace {

struct QuoteCase {
    const char *name;
    std::string fileName;
    std::string quoted;
    const char *locale = "C";
};

// Test listings name a case, not its bytes.
void PrintTo(const QuoteCase &c, std::ostream *os) { *os << c.name; }

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, MatchesCoreutils)
{
    const QuoteCase &c = GetParam();
    if (std::setlocale(LC_CTYPE, c.locale) == nullptr)
        GTEST_SKIP() << "no locale " << c.locale;
    EXPECT_EQ(zavar::convert::quoteName(c.fileName), c.quoted);
    std::setlocale(LC_CTYPE, "C");
}

const char *utf8 = "C.UTF-8";

INSTANTIATE_TEST_SUITE_P(Names, Quoting, testing::Values(
    QuoteCase{"PlainStaysBare", "letters/a.b_c-d+e,f%g@h]", "letters/a.b_c-d+e,f%g@h]"},
    QuoteCase{"EmptyIsTwoQuotes", "", "''"},
    QuoteCase{"Space", "my letter.ltr", "'my letter.ltr'"},
    QuoteCase{"ColonPartsMessageFields", "a:b", "'a:b'"},
    QuoteCase{"ShellCharacters", "a*b", "'a*b'"},
    QuoteCase{"EachShellCharacterAlone", "!", "'!'"},
    QuoteCase{"Question", "a?", "'a?'"},
    QuoteCase{"Backslash", "a\\b", "'a\\b'"},
    QuoteCase{"DoubleQuote", "a\"b", "'a\"b'"},
    QuoteCase{"HashAndTildeOnlyFirst", "#x~", "'#x~'"},
    QuoteCase{"HashAndTildeInsideAreBare", "x#y~", "x#y~"},
    QuoteCase{"BraceAlone", "{", "'{'"},
    QuoteCase{"BracesInsideAreBare", "{a}", "{a}"},
    QuoteCase{"ApostropheInDoubleQuotes", "it's", "\"it's\""},
    QuoteCase{"ApostropheWithShellCharacter", "a'b\"c", "'a'\\''b\"c'"},
    QuoteCase{"ApostropheWithInnerHash", "it's#", "'it'\\''s#'"},
    QuoteCase{"EscapeSequence", "no\x1b[31mred", "'no'$'\\033''[31mred'"},
    QuoteCase{"LineFeedForgesNoLine", "a\nzavar-view: b", "'a'$'\\n''zavar-view: b'"},
    QuoteCase{"NamedControls", "\a\t", "''$'\\a\\t'"},
    QuoteCase{"Delete", "\x7f", "''$'\\177'"},
    // cat writes '''x'\'''$'\033' here: the same word to the shell, with
    // a needless '' in front.
    QuoteCase{"EscapeAfterApostrophe", "x'\x1b", "'x'\\'''$'\\033'"},
    QuoteCase{"ApostropheAfterEscape", "\x1b'", "''$'\\033'\\'''"},
    QuoteCase{"HighBytesInTheCLocale", "caf\xc3\xa9", "'caf'$'\\303\\251'"},
    QuoteCase{"Utf8PrintsAsItIs", "caf\xc3\xa9 x", "'caf\xc3\xa9 x'", utf8},
    QuoteCase{"Utf8ApostropheInDoubleQuotes", "x'\xc3\xa9", "\"x'\xc3\xa9\"", utf8},
    QuoteCase{"Utf8AloneIsBare", "\xc3\xa9", "\xc3\xa9", utf8},
    QuoteCase{"InvalidByteInUtf8", "\xe9t\xc3\xa9", "''$'\\351''t\xc3\xa9'", utf8},
    QuoteCase{"BrokenOffAtTheEnd", "a\xc3", "'a'$'\\303'", utf8},
    QuoteCase{"C1ControlIsEscapedWhole", "a\xc2\x9b" "b", "'a'$'\\302\\233''b'", utf8},
    QuoteCase{"SurrogateIsNoCharacter", "\xed\xa0\x80", "''$'\\355\\240\\200'", utf8}));

}  // namespace
