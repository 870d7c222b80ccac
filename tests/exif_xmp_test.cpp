// tiff:Orientation found in an XMP segment's bytes: each form writers use
// (the attribute; the element, also with white space around its value or
// marked as XML text), what looks like the property but is not, and
// segments cut at every byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../exif/xmp.h"
#include "jpeg_builder.h"

namespace {

// The length is given because the literal's NUL is part of the signature: 28 characters and the
// NUL make 29. Built from the pointer alone, the string would stop before the NUL and lose it.
const std::string SIGNATURE("http://ns.adobe.com/xap/1.0/\0", 29);

// An XMP segment's data around `property`, as writers lay out a packet.
Bytes XmpData(const std::string& property, const std::string& signature = SIGNATURE)
{
    // `property` lands inside the open rdf:Description start tag, and the text after it supplies a
    // '>'. So an attribute is passed as it is, while an element must begin with '>' to close that
    // tag and leave off its own last '>': "><tiff:Orientation>6</tiff:Orientation" comes out as a
    // whole element.
    const std::string packet = signature + "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                               "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                               "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                               " <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n  "
                               + property + ">\n </rdf:Description>\n</rdf:RDF></x:xmpmeta>\n"
                               "<?xpacket end='w'?>";
    return Bytes(packet.begin(), packet.end());
}

int Find(const Bytes& data, size_t* valueOffset)
{
    return FindXmpOrientation(data.data(), data.size(), valueOffset);
}

TEST(FindXmpOrientation, FindsTheValueInEachFormWritersUse)
{
    struct FoundCase {
        const char* property;
        int value;
    };
    const FoundCase cases[] = {
        {"tiff:Orientation=\"6\"", 6},
        {"tiff:Orientation='8'", 8},
        {"tiff:Orientation = '3'", 3},
        {"tiff:Orientation\t=\r\n\"5\"", 5},
        {"tiff:Make='Camera'\n  tiff:Orientation=\"2\"\n  tiff:Model='X'", 2},
        {"exif:PixelXDimension='4000'>\n  <tiff:Orientation>6</tiff:Orientation", 6},
        {"tiff:Orientation=\"1\"", 1},
        // The first property is the one: a packet holds it once.
        {"tiff:Orientation='3'><tiff:Orientation>6</tiff:Orientation", 3},
        // Names that only contain it, and text, are passed over.
        {"xtiff:Orientation='5' dc:title='tiff:Orientation=\"4\"' tiff:Orientation='7'", 7},
        {"tiff:OrientationNote='5'>\n  <tiff:OrientationNote>4</tiff:OrientationNote>\n  "
         "<tiff:Orientation>6</tiff:Orientation",
         6},
        {"dc:x='a'><dc:y>tiff:Orientation</dc:y><tiff:Orientation>8</tiff:Orientation", 8},
        {"tiff:Orientation is='2' tiff:Orientation='4'", 4},
        // White space around the element's value and before the tags' ends,
        // and the value marked as XML text.
        {"><tiff:Orientation> 6 </tiff:Orientation", 6},
        {"><tiff:Orientation>\n   8\n  </tiff:Orientation\t", 8},
        {"><tiff:Orientation >5</tiff:Orientation", 5},
        {"><tiff:Orientation rdf:parseType=\"Literal\">6</tiff:Orientation", 6},
        {"><tiff:Orientation\n rdf:parseType = 'Literal' > 3 </tiff:Orientation", 3},
    };
    for (const FoundCase& c : cases) {
        SCOPED_TRACE(c.property);
        const Bytes data = XmpData(c.property);
        // Byte 0 of the data is the signature's 'h', so an offset left at 0 fails the digit check
        // below.
        size_t valueOffset = 0;
        ASSERT_EQ(Find(data, &valueOffset), c.value);
        // Must hold before the byte is read; a failed ASSERT ends the test at once.
        ASSERT_LT(valueOffset, data.size());
        EXPECT_EQ(data[valueOffset], '0' + c.value);
        // The digit is the property's: what precedes it is its name's form.
        const std::string before(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(valueOffset));
        // Searched backwards from the digit, so that among several look-alike names the nearest
        // one is measured: in the xtiff case, the one before the 7.
        const size_t name = before.rfind("tiff:Orientation");
        ASSERT_NE(name, std::string::npos);
        // 16 is the length of "tiff:Orientation". For "tiff:Orientation = '3'" what is left is " =
        // '".
        std::string between = before.substr(name + 16);
        // Each word of the mark is taken out once, so ' rdf:parseType="Literal">' shrinks to '
        // ="">'. Letters or digits of anything else stay in and fail the check below.
        for (const std::string word : {"rdf:parseType", "Literal"}) {
            if (between.find(word) != std::string::npos)
                between.erase(between.find(word), word.size());
        }
        EXPECT_EQ(between.find_first_not_of(" \t\r\n='\">"), std::string::npos)
            << "only white space, '=', a quote, '>' and the Literal mark between the name and the digit";
    }
}

TEST(FindXmpOrientation, LeavesWhatIsNoSuchPropertyOrNoXmp)
{
    // Holds the whole data and not just a property, since some cases change the signature, put
    // bytes before it or have no packet at all.
    struct NotFoundCase {
        const char* name;
        Bytes data;
    };
    const NotFoundCase cases[] = {
        {"another prefix", XmpData("exif:Orientation='6'")},
        {"no property", XmpData("tiff:Make='Camera'")},
        {"two digits", XmpData("tiff:Orientation='16'")},
        {"no digit", XmpData("tiff:Orientation=''")},
        {"a letter", XmpData("tiff:Orientation='x'")},
        {"quotes that differ", XmpData("tiff:Orientation=\"6'")},
        {"no quotes", XmpData("tiff:Orientation=6")},
        {"white space in the quotes", XmpData("tiff:Orientation=' 6'")},
        {"two digits in the element", XmpData("><tiff:Orientation> 6 7 </tiff:Orientation")},
        {"a letter in the element", XmpData("><tiff:Orientation> 6 x</tiff:Orientation")},
        {"an element of another parse type", XmpData("><tiff:Orientation rdf:parseType='x'>6</tiff:Orientation")},
        {"an element of the Literal type in quotes that differ",
         XmpData("><tiff:Orientation rdf:parseType='Literal\">6</tiff:Orientation")},
        {"an element with another attribute", XmpData("><tiff:Orientation xml:lang='en'>6</tiff:Orientation")},
        {"an element with the Literal mark and another attribute",
         XmpData("><tiff:Orientation rdf:parseType='Literal' xml:lang='en'>6</tiff:Orientation")},
        {"white space in the end tag's name", XmpData("><tiff:Orientation>6</ tiff:Orientation")},
        {"an element ended by another", XmpData("><tiff:Orientation>6</tiff:Make")},
        {"the first one not a digit", XmpData("tiff:Orientation='x'><tiff:Orientation>6</tiff:Orientation")},
        {"extended XMP", XmpData("tiff:Orientation='6'", std::string("http://ns.adobe.com/xmp/extension/\0", 35))},
        {"the signature without its NUL", XmpData("tiff:Orientation='6'", "http://ns.adobe.com/xap/1.0/ ")},
        {"EXIF data", Concat({'E', 'x', 'i', 'f', 0, 0}, XmpData("tiff:Orientation='6'"))},
        {"the signature alone", Bytes(SIGNATURE.begin(), SIGNATURE.end())},
        {"nothing", Bytes()},
    };
    for (const NotFoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The data of every case is far shorter than this, so it cannot be a real offset, and
        // finding it unchanged shows that a failed search leaves the output alone.
        size_t valueOffset = 12345;
        EXPECT_EQ(Find(c.data, &valueOffset), XMP_NO_ORIENTATION);
        EXPECT_EQ(valueOffset, 12345u) << "set although nothing was found";
    }
}

TEST(FindXmpOrientation, CutAtEveryByte)
{
    for (const char* property : {"tiff:Orientation = \"6\"", "><tiff:Orientation>6</tiff:Orientation",
                                 "><tiff:Orientation rdf:parseType='Literal' > 6 </tiff:Orientation "}) {
        const Bytes data = XmpData(property);
        size_t whole = 0;
        // The uncut packet gives the offset that every long enough cut must give again. The loop
        // below stops one byte short of this length.
        ASSERT_EQ(Find(data, &whole), 6);
        // The property ends with its closing quote or end tag.
        const size_t propertyEnd = std::string(data.begin(), data.end()).find(property) + strlen(property);
        // Starting at 0 also covers cuts within the signature and ahead of the property.
        for (size_t length = 0; length < data.size(); length++) {
            SCOPED_TRACE(std::string(property) + " cut to " + std::to_string(length));
            // Built exactly as long, so that a read past it shows under the sanitizer.
            const Bytes cut = Prefix(data, length);
            size_t valueOffset = 0;
            const int value = Find(cut, &valueOffset);
            // For an element, the end tag's '>' comes from XmpData and lies just past propertyEnd,
            // so one byte more is needed: a cut ending in "</tiff:Orientation" still finds
            // nothing. The attribute is complete at its closing quote, even though the
            // rdf:Description tag around it is still open.
            if (length >= propertyEnd + (property[0] == '>' ? 1 : 0)) {
                EXPECT_EQ(value, 6);
                // A cut takes bytes from the end only, so the digit keeps its place.
                EXPECT_EQ(valueOffset, whole);
            } else {
                EXPECT_EQ(value, XMP_NO_ORIENTATION);
            }
        }
    }
}

TEST(IsXmpSegment, KnowsTheSignatureAlone)
{
    const Bytes data = XmpData("");
    // The signature is enough without any packet after it. One byte less is refused although the
    // missing byte still lies in memory, so the length passed is what counts.
    EXPECT_EQ(IsXmpSegment(data.data(), XMP_SIGNATURE_LENGTH), 1);
    EXPECT_EQ(IsXmpSegment(data.data(), XMP_SIGNATURE_LENGTH - 1), 0);
    // Longer than the signature but different from offset 21 on ('m' where the signature has 'a'),
    // so it is refused for its content and not its length.
    const std::string extended("http://ns.adobe.com/xmp/extension/\0", 35);
    EXPECT_EQ(IsXmpSegment(reinterpret_cast<const unsigned char*>(extended.data()), extended.size()), 0);
}

}  // namespace
