#include "text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tarvo::conn;

TEST(Quoted, EveryFormOnTheSameTexts) {
    using namespace std::string_literals;
    // U+00E9, U+200F (a direction mark), U+00A0 and U+0085 in UTF-8, and bytes that are not.
    const std::string e_acute = "\xc3\xa9", rlm = "\xe2\x80\x8f", nbsp = "\xc2\xa0",
                      nel = "\xc2\x85", fffd = "\xef\xbf\xbd";
    struct Case {
        std::string text;
        std::string debug, json, printable;
    } cases[] = {
        {"", R"("")", R"("")", R"("")"},
        {"plain text/ok", R"("plain text/ok")", R"("plain text/ok")", R"("plain text/ok")"},
        {R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
        {"\t\r\n", R"("\t\r\n")", R"("\t\r\n")", R"("\t\r\n")"},
        {"\0"s, R"("\u{0}")", R"("\u0000")", R"("\0")"},
        {"\t\r\n\0"s, R"("\t\r\n\u{0}")", R"("\t\r\n\u0000")", R"("\t\r\n\0")"},
        {"\x01\x1f", R"("\u{1}\u{1f}")", R"("\u0001\u001f")", R"("\u{1}\u{1f}")"},
        {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")", R"("\u{8}\u{c}")"},
        {"\x7f", R"("\u{7f}")", "\"\x7f\"", R"("\u{7f}")"},
        {"caf" + e_acute, "\"caf" + e_acute + "\"", "\"caf" + e_acute + "\"",
         "\"caf" + e_acute + "\""},
        {"a" + rlm + "b", "\"a" + rlm + "b\"", "\"a" + rlm + "b\"", R"("a\u{200f}b")"},
        {nbsp + nel, "\"" + nbsp + nel + "\"", "\"" + nbsp + nel + "\"", R"("\u{a0}\u{85}")"},
        // A lone continuation byte, a cut sequence and a byte that never starts one.
        {"a\x80z\xe2\x80", "\"a\x80z\xe2\x80\"", "\"a\x80z\xe2\x80\"",
         "\"a" + fffd + "z" + fffd + "\""},
        {"\xff" + e_acute, "\"\xff" + e_acute + "\"", "\"\xff" + e_acute + "\"",
         "\"" + fffd + e_acute + "\""},
        // Each form as its callers have written it: a provenance text, a refused fingerprint,
        // a bad pane file path.
        {"a\"b\\c/d\x01\x1f\b\t\n\f\r\x7f \xc3\xa9",
         "\"a\\\"b\\\\c/d\\u{1}\\u{1f}\\u{8}\\t\\n\\u{c}\\r\\u{7f} \xc3\xa9\"",
         "\"a\\\"b\\\\c/d\\u0001\\u001f\\b\\t\\n\\f\\r\x7f \xc3\xa9\"",
         "\"a\\\"b\\\\c/d\\u{1}\\u{1f}\\u{8}\\t\\n\\u{c}\\r\\u{7f} \xc3\xa9\""},
        {"a\"b\\c\n\x01\x7f", R"("a\"b\\c\n\u{1}\u{7f}")", "\"a\\\"b\\\\c\\n\\u0001\x7f\"",
         R"("a\"b\\c\n\u{1}\u{7f}")"},
        {"a\x01\xe2\x80\x8f"
         "b",
         "\"a\\u{1}\xe2\x80\x8f"
         "b\"",
         "\"a\\u0001\xe2\x80\x8f"
         "b\"",
         R"("a\u{1}\u{200f}b")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.text, QuoteForm::debug), c.debug) << c.debug;
        EXPECT_EQ(quoted(c.text, QuoteForm::json), c.json) << c.json;
        EXPECT_EQ(quoted(c.text, QuoteForm::printable), c.printable) << c.printable;
    }
}

TEST(Quoted, PrintableFormEscapesFormatCharactersAndSpaces) {
    // Each of these is one code point written as \u{..}; the ASCII space and ordinary letters
    // outside ASCII stay as they are.
    const char32_t escaped[] = {0x80,   0x9f,   0xa0,   0xad,    0x600,  0x605,  0x61c,
                                0x6dd,  0x70f,  0x1680, 0x180e,  0x2000, 0x200b, 0x200f,
                                0x2028, 0x202e, 0x202f, 0x205f,  0x2066, 0x206f, 0x3000,
                                0xfeff, 0xfff9, 0xfffb, 0xe0001, 0xe007f};
    for (char32_t c : escaped) {
        std::string text;
        append_utf8(text, c);
        char expected[24];
        std::snprintf(expected, sizeof expected, "\"\\u{%x}\"", static_cast<unsigned>(c));
        EXPECT_EQ(quoted(text, QuoteForm::printable), expected) << expected;
    }
    const char32_t kept[] = {' ',    0xa1,   0xae,   0x606,  0x2010,  0x2030,
                             0x2070, 0x3001, 0xfffc, 0xfffd, 0x1f600, 0xe0080};
    for (char32_t c : kept) {
        std::string text;
        append_utf8(text, c);
        EXPECT_EQ(quoted(text, QuoteForm::printable), "\"" + text + "\"")
            << static_cast<unsigned>(c);
    }
}
