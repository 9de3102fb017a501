// The one escaping of foreign text for the terminal: the tool's reports and
// the settings program's --probe print names and titles through it.
#include "common/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrelune {
namespace {

TEST(PrintableText, EscapesControlsAndBrokenUtf8Only) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"", ""},
        {"Game.exe", "Game.exe"},
        {"C:\\Games\\Foo.EXE", "C:\\Games\\Foo.EXE"},  // Wine names keep their backslashes
        {"tab\there", "tab\\x09here"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xae"},
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"},  // U+009B, the one-byte CSI
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"raw\x9b", "raw\\x9b"},                       // a lone continuation byte
        {"cut\xe6\x97", "cut\\xe6\\x97"},              // a sequence cut short
        {"\xc0\xafover", "\\xc0\\xafover"},            // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(printableText(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace kestrelune
