// The charset command: detection, the three Japanese encodings, packing.
#include <iconv.h>

#include <string>

#include "script_test.h"

namespace {

using zt::ScriptTest;

const std::string ESC = "\x1b";
const std::string TO_X0208 = ESC + "$B", TO_ASCII = ESC + "(B", TO_X0212 = ESC + "$(D";

// Bytes from a literal that may hold NUL bytes.
template <size_t N>
std::string B(const char (&s)[N]) {
    return std::string(s, N - 1);
}

class Charset : public ScriptTest {
protected:
    // Runs "charset <option> $t" with t set to the bytes.
    std::string conv(const char* option, const std::string& bytes) {
        set_bytes("t", bytes);
        return ok_bytes(std::string("charset ") + option + " $t");
    }
    std::string conv_err(const char* option, const std::string& bytes) {
        set_bytes("t", bytes);
        return err(std::string("charset ") + option + " $t");
    }
    std::string file(const std::string& bytes, const char* to, const char* from) {
        set_bytes("t", bytes);
        return ok_bytes(std::string("charset convert_file $t ") + to + " " + from);
    }
    std::string file_err(const std::string& bytes, const char* to, const char* from) {
        set_bytes("t", bytes);
        return err(std::string("charset convert_file $t ") + to + " " + from);
    }
    // Puts the process-wide ISO-2022-JP decoding mode back to ASCII.
    void reset_isojp() { conv("convert_isojp_eucjp", TO_ASCII); }
};

TEST_F(Charset, DispatchAndArgumentCounts) {
    EXPECT_EQ(err("charset"), "wrong # of args: should be \"charset option arg ?arg ...?\"");
    EXPECT_EQ(err("charset frob x"),
              "bad option \"frob\": should be check_codeset, convert_file convert_eucjp_sjis, "
              "convert_eucjp_isojp, convert_isojp_eucjp, convert_sjis_eucjp, pack_codeset, or "
              "unpack_codeset");
    EXPECT_EQ(err("charset Check_codeset x").rfind("bad option \"Check_codeset\": should be", 0), 0u);
    const zt::ScriptCase cases[] = {
        {"charset check_codeset", "wrong # of args to charset check_codeset"},
        {"charset check_codeset a b", "wrong # of args to charset check_codeset"},
        {"charset convert_file a EUCJP", "wrong # of args to charset convert"},
        {"charset convert_file a EUCJP SJIS x", "wrong # of args to charset convert"},
        {"charset convert_eucjp_sjis", "wrong # of args to charset convert_sjis"},
        {"charset convert_sjis_eucjp a b", "wrong # of args to charset convert_eucjp"},
        {"charset convert_eucjp_isojp", "wrong # of args to convert_eucjp_isojp"},
        {"charset convert_isojp_eucjp a b", "wrong # of args to convert_isojp_eucjp"},
        {"charset pack_codeset", "wrong # of args to charset pack_codeset"},
        {"charset unpack_codeset a b", "wrong # of args to charset unpack_codeset"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.script), c.result) << c.script;
}

TEST_F(Charset, CheckCodeset) {
    struct {
        std::string text;
        const char* name;
    } cases[] = {
        {"", "EN"},
        {"plain ASCII, even with \x80 and \xa0 and \xff", "EN"},
        {"\xa4\xa2", "UNKNOWN"},                  // EUC hiragana a, also two half-width kana
        {"\xb4\xc1\xbb\xfa", "EUCJP"},            // ambiguous pair, then a decisive one
        {"\x93\xfa\x96\x7b", "SJIS"},             // lead 0x81..0x9F with a valid trail
        {"\x88\x40", "SJIS"},
        {"\x88\x3f\xa4\xa2", "UNKNOWN"},          // that lead with a bad trail is skipped
        {"x" + TO_X0208 + "\xb4\xc1", "ISOJP"},
        {"\xa4\xa2" + TO_X0208, "ISOJP"},         // escape after ambiguous pairs
        {ESC + "(J", "ISOJP"},
        {ESC + "(I", "ISOJP"},
        {ESC + "$@", "ISOJP"},
        {TO_X0212, "ISOJP"},
        {ESC + "$(1", "ISOJP"},
        {ESC + "$", "EN"},                        // cut-off escape goes on
        {ESC + "$(", "EN"},
        {ESC + "(Z", "EN"},
        {"\xa9", "SJIS"},                         // 0xA9..0xAF are not EUC lead bytes
        {"\xa4", "SJIS"},                         // EUC lead at the end of the text
        {"\xa4\x41", "SJIS"},
        {"\xa4\xe0", "EUCJP"},
        {"\xa2\xaf", "SJIS"},                     // unassigned in EUC-JP
        {"\xcf\xd4", "SJIS"},
        {"\xcf\xd3", "UNKNOWN"},
        {"\x8e\xb1", "UNKNOWN"},                  // EUC half-width kana
        {"\x8e\x40", "SJIS"},
        {"\x8e\xe0", "SJIS"},
        {"\x8e", "EN"},
        {"\x8e\xb1\x8e", "UNKNOWN"},
        {"\xe0\x40", "SJIS"},
        {"\xe0\xfd", "EUCJP"},
        {"\xe0\xa1", "UNKNOWN"},
        {"\xe0\x30\xa4\xe0", "EUCJP"},            // bad trail is read again as a byte
        {"\xe0", "EN"},
        {"\xfd\xa1", "EUCJP"},
        {"\xfd\x88\x40", "SJIS"},                 // put back, then read as a lead byte
        {"\xfe", "EN"},
    };
    for (const auto& c : cases) {
        set_bytes("t", c.text);
        EXPECT_EQ(ok("charset check_codeset $t"), c.name) << ok("charset pack_codeset $t");
    }
}

// Known characters: EUC-JP, Shift_JIS and the JIS X 0208 (or 0212) bytes.
struct Known {
    std::string euc, sjis, jis;
};
const Known kKnown[] = {
    {"\xc6\xfc\xcb\xdc\xb8\xec", "\x93\xfa\x96\x7b\x8c\xea", "\x46\x7c\x4b\x5c\x38\x6c"},  // nihongo
    {"\xa4\xa2", "\x82\xa0", "\x24\x22"},                                                  // hiragana a
    {"\xa5\xa2\xa5\xf3", "\x83\x41\x83\x93", "\x25\x22\x25\x73"},                          // katakana a, n
    {"\xa1\xa3\xa1\xa6\xa1\xd6", "\x81\x42\x81\x45\x81\x75", "\x21\x23\x21\x26\x21\x56"},  // punctuation
    {"\xf4\xa1", "\xea\x9f", "\x74\x21"},                                                  // row 84
    {"\xa1\xa1\xfe\xfe", "\x81\x40\xf4\xfc", "\x21\x21\x7e\x7e"},  // first cell, last user-defined cell
    {"\xf5\xa1", "\xf0\x40", "\x75\x21"},                          // first user-defined cell
};

TEST_F(Charset, KnownCharactersInEachEncoding) {
    for (const Known& k : kKnown) {
        EXPECT_EQ(conv("convert_eucjp_sjis", k.euc), k.sjis) << k.euc;
        EXPECT_EQ(conv("convert_sjis_eucjp", k.sjis), k.euc) << k.euc;
        EXPECT_EQ(conv("convert_eucjp_isojp", k.euc), TO_X0208 + k.jis + TO_ASCII) << k.euc;
        reset_isojp();
        EXPECT_EQ(conv("convert_isojp_eucjp", TO_X0208 + k.jis + TO_ASCII), k.euc) << k.euc;
    }
}

TEST_F(Charset, ShiftJisSpecialRows) {
    struct {
        std::string euc, sjis;
        bool back;  // Shift_JIS converts back to the same EUC-JP
    } cases[] = {
        {"\x8e\xb1\x8e\xdf", "\xb1\xdf", true},                // half-width katakana
        {"\x8f\xee\xa1", "\xfa\x40", true},                    // JIS X 0212 rows with lead bytes
        {"\x8f\xef\xa1", "\xfa\x9f", true},
        {"\x8f\xf0\xe0", "\xfb\x80", true},
        {"\x8f\xf3\xfe", "\xfc\xfc", true},
        {"\x8f\xf5\xa1", "\xf5\x40", true},
        {"\x8f\xfe\xfe", "\xf9\xfc", true},
        {"\x8f\xb0\xa1", "\x81\xa0", false},                   // other JIS X 0212: one placeholder
        {"\x8f\xf4\xa1", "\x81\xa0", false},
        {"a\x85z", "a\x1b\x45z", false},                       // C1 control as ESC Fe
        {B("\x00\x7f\xa0\xff"), B("\x00\x7f\xa0\xff"), false},  // copied both ways except 0xA0/0xFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(conv("convert_eucjp_sjis", c.euc), c.sjis);
        if (c.back) {
            EXPECT_EQ(conv("convert_sjis_eucjp", c.sjis), c.euc);
        }
    }
    EXPECT_EQ(conv("convert_sjis_eucjp", "\x81\xa0"), "\xa2\xa2");  // the placeholder is the white square
    // Lead bytes 0xEB..0xEF reach the user-defined rows too.
    EXPECT_EQ(conv("convert_sjis_eucjp", "\xeb\x40\xef\xfc"), "\xf5\xa1\xfe\xfe");
    EXPECT_EQ(conv("convert_sjis_eucjp", B("\x80\xa0\xfd\xfe\xff\x00")), B("\x80\xa0\xfd\xfe\xff\x00"));
}

TEST_F(Charset, InvalidAndCutOffCharactersFail) {
    const char* partial_sjis = "Input string has partial character:convert_sjis";
    const char* invalid_sjis = "Input string has Invalid character:convert_sjis ";
    const char* partial_euc = "Input string has partial character:convert_eucjp";
    const char* invalid_euc = "Input string has Invalid character:convert_eucjp ";
    struct {
        const char* option;
        std::string text;
        const char* message;
    } cases[] = {
        {"convert_eucjp_sjis", "\xa4", partial_sjis},
        {"convert_eucjp_sjis", "\xa4\x41", invalid_sjis},
        {"convert_eucjp_sjis", "\xc6\xfc\xa4\xff", invalid_sjis},  // partial output is discarded
        {"convert_eucjp_sjis", "\x8e", partial_sjis},
        {"convert_eucjp_sjis", "\x8e\xe0", invalid_sjis},
        {"convert_eucjp_sjis", "\x8f", partial_sjis},
        {"convert_eucjp_sjis", "\x8f\xb0", partial_sjis},
        {"convert_eucjp_sjis", "\x8f\x30\xa1", invalid_sjis},
        {"convert_eucjp_sjis", "\x8f\xb0\xff", invalid_sjis},
        {"convert_sjis_eucjp", "\x93", partial_euc},
        {"convert_sjis_eucjp", "abc\xfc", partial_euc},
        {"convert_sjis_eucjp", "\x93\x7f", invalid_euc},
        {"convert_sjis_eucjp", "\x93\x3f", invalid_euc},
        {"convert_sjis_eucjp", "\xe0\xfd", invalid_euc},
    };
    for (const auto& c : cases) EXPECT_EQ(conv_err(c.option, c.text), c.message) << c.option;
}

TEST_F(Charset, EucjpToIsojp) {
    struct {
        std::string euc, iso;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a\xc6\xfc" "b", "a" + TO_X0208 + "\x46\x7c" + TO_ASCII + "b"},
        {"\x8e\xb1\x8e\xa5\x8e\xa1", TO_X0208 + "\x25\x22\x21\x26\x21\x23" + TO_ASCII},  // kana widened
        {"\x8e\xb6\x8e\xde\x8e\xca\x8e\xdf", TO_X0208 + "\x25\x2b\x21\x2b\x25\x4f\x21\x2c" + TO_ASCII},
        {"\x8e\x41" "a", TO_X0208 + TO_ASCII + "a"},                            // bad kana dropped
        {"\x8f\xb0\xa1\x8f\xb0\xa2\xc6\xfc", TO_X0212 + "\x30\x21\x30\x22" + TO_X0208 + "\x46\x7c" + TO_ASCII},
        {"\xc6\xfc\x85", TO_X0208 + "\x46\x7c" + TO_ASCII + "\x1b\x45"},        // C1 control
        {"\xa4\x41\xa0\xa1\xff\xa1", TO_X0208 + "\x22\x22\x22\x22\x22\x22" + TO_ASCII},  // bad pairs
        {"a\xa4", "a"},                                                         // cut off: dropped
        {"\xc6\xfc\x8f\xb0", TO_X0208 + "\x46\x7c" + TO_ASCII},
        {"\xc6\xfc\x8e", TO_X0208 + "\x46\x7c" + TO_ASCII},
    };
    for (const auto& c : cases) EXPECT_EQ(conv("convert_eucjp_isojp", c.euc), c.iso) << c.euc;
    // Alternating ASCII and kanji grows past twice the input, and still fits.
    std::string euc, iso;
    for (int k = 0; k < 50; ++k) {
        euc += "a\xc6\xfc";
        iso += "a" + TO_X0208 + "\x46\x7c" + TO_ASCII;
    }
    EXPECT_EQ(conv("convert_eucjp_isojp", euc), iso);
}

TEST_F(Charset, IsojpToEucjp) {
    struct {
        std::string iso, euc;
    } cases[] = {
        {"plain \xb1", "plain \xb1"},
        {TO_X0208 + "\x46\x7c \x4b\x5c" + TO_ASCII + "x", "\xc6\xfc \xcb\xdc" "x"},
        {ESC + "$@\x46\x7c" + ESC + "(Jx", "\xc6\xfc" "x"},
        {ESC + "(I\x31\x5f" + ESC + "(uy", "\x8e\xb1\x8e\xdf" "y"},
        {"\x0e\x31\x0f\x31", "\x8e\xb1\x31"},                                     // SO and SI
        {TO_X0212 + "\x30\x21" + TO_ASCII, "\x8f\xb0\xa1"},
        {TO_X0208 + "\x30\x0a\x7f\x30\x21\x30\x80" + TO_ASCII, "\xa2\xa2\x7f\xb0\xa1\xa2\xa2"},
        {TO_X0208 + "\x30" + TO_ASCII, "\xa2\xa2\xa8\xc2"},                          // the pair takes the ESC
        {TO_X0208 + "\x30", ""},                                                  // lone first byte dropped
        {TO_X0212 + "\x30", ""},
        {ESC + "x", ESC + "x"},                                                   // unknown escapes copied
        {ESC + "(Zq", ESC + "(Zq"},
        {ESC + "$Zq", ESC + "$Zq"},
        {ESC + "$(Zq", ESC + "$(Zq"},
        {"ab" + ESC + "$(", "ab"},                                                // cut-off sequence ends it
        {"ab" + ESC, "ab"},
    };
    for (const auto& c : cases) {
        reset_isojp();
        EXPECT_EQ(conv("convert_isojp_eucjp", c.iso), c.euc) << ok("charset pack_codeset $t");
    }
    // The decoding mode carries over to the next conversion.
    reset_isojp();
    EXPECT_EQ(conv("convert_isojp_eucjp", TO_X0208 + "\x46\x7c"), "\xc6\xfc");
    EXPECT_EQ(conv("convert_isojp_eucjp", "\x4b\x5c"), "\xcb\xdc");
    zt::Interp other;  // shared by every interpreter of the process
    Tcl_SetVar2Ex(other.get(), "t", nullptr, znt::bytes_obj(std::string("\x38\x6c")), 0);
    EXPECT_EQ(znt::to_bytes(other.eval("charset convert_isojp_eucjp $t").c_str()), "\xb8\xec");
    reset_isojp();
    EXPECT_EQ(conv("convert_isojp_eucjp", "\x4b\x5c"), "\x4b\x5c");
}

TEST_F(Charset, ConvertFile) {
    const std::string euc = "\xb4\xc1\xbb\xfa", sjis = "\x8a\xbf\x8e\x9a", iso = TO_X0208 + "\x34\x41\x3b\x7a" + TO_ASCII;
    EXPECT_EQ(file("plain text", "SJIS", "EUCJP"), "plain text");
    EXPECT_EQ(file("plain text", "NONE", "NONE"), "plain text");
    EXPECT_EQ(file(euc, "SJIS", "ISOJP"), sjis);     // detected source wins over from
    EXPECT_EQ(file(euc, "ISOJP", "SJIS"), iso);
    EXPECT_EQ(file(euc, "EUCJP", "SJIS"), euc);
    EXPECT_EQ(file(sjis, "EUCJP-x", "EUCJP"), euc);  // names count by their beginning
    reset_isojp();
    EXPECT_EQ(file(iso, "EUCJP", "SJIS"), euc);
    // Ambiguous text: from decides, anything else means EUC-JP.
    EXPECT_EQ(file("\xa4\xa2", "EUCJP", "SJIS"), "\x8e\xa4\x8e\xa2");
    EXPECT_EQ(file("\xa4\xa2", "SJIS", "EUCJP"), "\x82\xa0");
    EXPECT_EQ(file("\xa4\xa2", "SJIS", "whatever"), "\x82\xa0");
    reset_isojp();
    EXPECT_EQ(file("\xa4\xa2", "EUCJP", "ISOJPx"), "\xa4\xa2");  // taken as ISO-2022-JP in ASCII
    EXPECT_EQ(file_err("\xa4\xa2", "ISOJP", "ISOJP"), "ISOJP to SJIS is not supported on character:convert_file");

    EXPECT_EQ(file_err(sjis, "SJIS", "x"), " SJIS to ISOJP is not supported on character:convert_file");
    EXPECT_EQ(file_err(iso, "SJIS", "x"), " SJIS to ISOJP is not supported on character:convert_file");
    EXPECT_EQ(file_err(sjis, "ISOJP", "x"), "ISOJP to SJIS is not supported on character:convert_file");
    EXPECT_EQ(file_err(euc, "UTF8", "x"), "unknown code set \"UTF8\": should be EUCJP, SJIS or ISOJP:convert_file");
    EXPECT_EQ(file_err(euc + "\xa4", "SJIS", "x"), "Input string has partial character:convert_file");
    EXPECT_EQ(file_err(euc + "\xa4\x41", "SJIS", "x"), "Input string has Invalid character:convert_file");
}

TEST_F(Charset, PackAndUnpack) {
    EXPECT_EQ(ok("charset pack_codeset abc"), "616263");
    EXPECT_EQ(ok("charset unpack_codeset 616263"), "abc");
    EXPECT_EQ(ok("charset pack_codeset {}"), "");
    EXPECT_EQ(ok("charset unpack_codeset {}"), "");
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    std::string hex = conv("pack_codeset", all);
    EXPECT_EQ(hex.substr(0, 6), "010203");
    EXPECT_EQ(hex.substr(hex.size() - 6), "FDFEFF");
    EXPECT_EQ(conv("unpack_codeset", hex), all);
    EXPECT_EQ(conv("pack_codeset", B("a\x00")), "6100");
    const zt::ScriptCase unpack[] = {
        {"charset unpack_codeset 61006263", "a"},  // ends at a zero byte
        {"charset unpack_codeset 6a4B", "jK"},
        {"charset unpack_codeset 616", "a"},       // a last single digit is ignored
        {"charset unpack_codeset 61zz62", "a"},    // so is everything from a bad pair on
    };
    for (const auto& c : unpack) EXPECT_EQ(ok(c.script), c.result) << c.script;
}

TEST_F(Charset, NulBytesPassThrough) {
    EXPECT_EQ(conv("convert_sjis_eucjp", B("a\x00\x93\xfa")), B("a\x00\xc6\xfc"));
    EXPECT_EQ(conv("convert_eucjp_sjis", B("a\x00\xc6\xfc")), B("a\x00\x93\xfa"));
    EXPECT_EQ(conv("convert_eucjp_isojp", B("\xc6\xfc\x00")), TO_X0208 + "\x46\x7c" + TO_ASCII + B("\x00"));
}

// Every JIS X 0208 cell, user-defined rows included, survives EUC-JP ->
// Shift_JIS -> EUC-JP and EUC-JP -> ISO-2022-JP -> EUC-JP; every valid
// Shift_JIS pair outside the lead bytes 0xEB..0xEF survives the reverse.
TEST_F(Charset, WholeTableRoundTrips) {
    std::string euc;
    for (int r = 0xA1; r <= 0xFE; ++r)
        for (int c = 0xA1; c <= 0xFE; ++c) euc += {static_cast<char>(r), static_cast<char>(c)};
    std::string sjis = conv("convert_eucjp_sjis", euc);
    EXPECT_EQ(sjis.size(), euc.size());
    EXPECT_EQ(conv("convert_sjis_eucjp", sjis), euc);
    reset_isojp();
    EXPECT_EQ(conv("convert_isojp_eucjp", conv("convert_eucjp_isojp", euc)), euc);

    std::string all_sjis;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if ((lead > 0x9F && lead < 0xE0) || (lead >= 0xEB && lead <= 0xEF)) continue;
        for (int t = 0x40; t <= 0xFC; ++t)
            if (t != 0x7F) all_sjis += {static_cast<char>(lead), static_cast<char>(t)};
    }
    EXPECT_EQ(conv("convert_eucjp_sjis", conv("convert_sjis_eucjp", all_sjis)), all_sjis);
}

// Converts with the C library's tables, or returns false.
bool iconv_convert(const char* to, const char* from, const std::string& in, std::string& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char buf[64];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size(), ol = sizeof buf;
    char* op = buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r != static_cast<size_t>(-1)) r = iconv(cd, nullptr, nullptr, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il != 0) return false;
    out.assign(buf, op - buf);
    return true;
}

// The arithmetic gives the standard Shift_JIS and ISO-2022-JP form of
// every assigned JIS X 0208 character.
TEST_F(Charset, AgreesWithStandardTables) {
    iconv_t probe = iconv_open("SJIS", "EUC-JP");
    if (probe == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no EUC-JP tables in the C library";
    iconv_close(probe);
    int compared = 0;
    for (int r = 0xA1; r <= 0xF4; ++r) {
        for (int c = 0xA1; c <= 0xFE; ++c) {
            std::string euc{static_cast<char>(r), static_cast<char>(c)}, utf, sjis, iso;
            if (!iconv_convert("UTF-8", "EUC-JP", euc, utf)) continue;
            if (iconv_convert("SJIS", "UTF-8", utf, sjis) && sjis.size() == 2) {
                EXPECT_EQ(conv("convert_eucjp_sjis", euc), sjis) << std::hex << r << " " << c;
                ++compared;
            }
            if (iconv_convert("ISO-2022-JP", "UTF-8", utf, iso)) {
                EXPECT_EQ(conv("convert_eucjp_isojp", euc), iso) << std::hex << r << " " << c;
            }
        }
    }
    EXPECT_GT(compared, 6000);
}

}  // namespace
