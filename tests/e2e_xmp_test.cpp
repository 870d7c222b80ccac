// The XMP packet follows the EXIF Orientation: a tiff:Orientation equal to
// the EXIF value comes back as 1, one digit changed, in each form writers
// use (the element also with white space around its value, or marked as
// XML text) and wherever its segment lies among the copy's; a differing
// value and an extended XMP segment are left, and a second run changes
// nothing. The real jpegtran, the result compared
// byte for byte with its own output, XMP read back through exiftool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e_harness.h"
#include "trailer_builder.h"

namespace e2e {
namespace {

const std::string XMP_SIGNATURE("http://ns.adobe.com/xap/1.0/\0", 29);

// An XMP APP1 segment whose rdf:Description holds `property`, as an
// attribute of its start tag or, with `element`, in its content.
Bytes XmpSegment(const std::string& property, bool element, const std::string& signature = XMP_SIGNATURE)
{
    const std::string description = "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";
    const std::string packet =
        signature + "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n "
        + (element ? description + ">\n  " + property + "\n </rdf:Description>" : description + "\n  " + property + "/>")
        + "\n</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
    return MarkerSegment(0xE1, Bytes(packet.begin(), packet.end()));
}

// Where `part` first lies in `bytes`, or bytes.size().
size_t Find(const Bytes& bytes, const Bytes& part)
{
    return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) - bytes.begin());
}

struct XmpCase {
    const char* name;
    bool bigEndian;
    const char* property;
    bool element;
    bool changed;   // the value is the EXIF one: it becomes 1
    bool far;       // after a full 64 KiB EXIF segment and an ICC profile
    bool extended;  // an extended XMP segment holding the same property follows
    const char* xmpSays;  // exiftool's XMP-tiff:Orientation of the result ("" for none)
};

void PrintTo(const XmpCase& c, std::ostream* out)
{
    *out << c.name;
}

class XmpOrientation : public testing::TestWithParam<XmpCase> {};

const XmpCase XMP_CASES[] = {
    {"AttributeInDoubleQuotes", false, "tiff:Orientation=\"6\"", false, true, false, false, "1"},
    {"AttributeInSingleQuotesWithSpaces", true, "tiff:Orientation = '6'", false, true, false, false, "1"},
    {"Element", false, "<tiff:Orientation>6</tiff:Orientation>", true, true, false, false, "1"},
    {"DifferingAttribute", true, "tiff:Orientation=\"3\"", false, false, false, false, "3"},
    {"DifferingElement", false, "<tiff:Orientation>8</tiff:Orientation>", true, false, false, false, "8"},
    {"AnotherPrefix", false, "exif:Orientation=\"6\"", false, false, false, false, ""},
    {"AfterAFullExifSegmentAndAnIccProfile", true, "tiff:Orientation='6'", false, true, true, false, "1"},
    {"ElementAfterAFullExifSegment", false, "<tiff:Orientation>6</tiff:Orientation>", true, true, true, false, "1"},
    {"ExtendedXmpLeft", false, "tiff:Orientation=\"6\"", false, true, false, true, "1"},
    // exiftool gives the element's text as it stands, less white space at its end.
    {"ElementWithWhiteSpaceAroundTheValue", true, "<tiff:Orientation> 6 </tiff:Orientation>", true, true, false, false, " 1"},
    {"ElementMarkedLiteral", false, "<tiff:Orientation rdf:parseType=\"Literal\">6</tiff:Orientation>", true, true,
     false, false, "1"},
    {"DifferingElementWithWhiteSpace", false, "<tiff:Orientation> 3 </tiff:Orientation>", true, false, false, false, " 3"},
};

TEST_P(XmpOrientation, FollowsTheExifValue)
{
    const XmpCase& c = GetParam();
    const int orientation = 6;
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");

    // SOI, the EXIF APP1 (filled to 65,535 bytes when far), an ICC profile
    // when far, the XMP segment, an extended one, then cjpeg's picture.
    ExifLayout exif;
    exif.bigEndian = c.bigEndian;
    exif.ifd0 = {ShortEntry(c.bigEndian, TAG_ORIENTATION, orientation)};
    if (c.far)
        exif.tiffTail = Bytes(65527 - (8 + 2 + 12 + 4), 0);
    const Bytes xmp = XmpSegment(c.property, c.element);
    Bytes afterExif;
    if (c.far) {
        const std::string icc("ICC_PROFILE\0\1\1", 14);
        afterExif = MarkerSegment(0xE2, Concat(Bytes(icc.begin(), icc.end()), Bytes(6000, 0x42)));
    }
    afterExif = Concat(afterExif, xmp);
    Bytes extended;
    if (c.extended) {
        // The signature, a GUID, the full length and this part's offset.
        extended = XmpSegment(c.property, c.element,
                              std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(32, 'A')
                                  + std::string("\0\0\1\0\0\0\0\0", 8));
        afterExif = Concat(afterExif, extended);
    }
    exif.afterSegment = Concat(afterExif, CjpegBodyOf(TestPpm(64, 48, 5, false)));
    const Bytes input = BuildJpeg(exif);
    const size_t valueByte = TIFF_FILE_OFFSET + 8 + 2 + 8 + (c.bigEndian ? 1 : 0);
    ASSERT_EQ(input[valueByte], orientation);
    sandbox.WriteFile("t/p.jpg", input);

    // jpegtran's own output, with the EXIF byte and the XMP digit set to 1.
    Bytes expected = ReferenceRotation(sandbox, input, orientation, valueByte);
    const size_t xmpAt = Find(expected, xmp);
    ASSERT_LT(xmpAt, expected.size()) << "jpegtran did not copy the XMP segment as it was";
    if (c.far) {
        ASSERT_GT(xmpAt, 65536u + 4096u) << "the XMP segment must lie past the head the EXIF step reads";
    }
    if (c.changed) {
        const std::string property = c.property;
        const size_t digit = std::string(xmp.begin(), xmp.end()).find(property) + property.find('6');
        expected[xmpAt + digit] = '1';
    }

    RunResult run = sandbox.Run({Shown("t")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1));
    const Bytes result = sandbox.ReadFile("t/p.jpg");
    EXPECT_TRUE(SameBytes(result, expected));
    if (c.extended) {
        EXPECT_LT(Find(result, extended), result.size()) << "the extended segment was changed";
    }

    const Bytes xmpValue = HelperOutputOn(sandbox, {EXIFTOOL_BINARY, "-n", "-s3", "-XMP-tiff:Orientation"}, result);
    EXPECT_EQ(std::string(xmpValue.begin(), xmpValue.end()), *c.xmpSays ? std::string(c.xmpSays) + "\n" : "");

    EXPECT_TRUE(SecondRunChangesNothing(sandbox, {Shown("t")}, "t/p.jpg", result));
}

INSTANTIATE_TEST_SUITE_P(RealTool, XmpOrientation, testing::ValuesIn(XMP_CASES),
                         [](const testing::TestParamInfo<XmpCase>& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
