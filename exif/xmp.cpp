// Finds tiff:Orientation in an XMP packet's UTF-8 text by its name and the
// few bytes around it: the packet is no document to parse, only a place to
// set one digit.
#include "xmp.h"

#include <cstring>

static const char SIGNATURE[XMP_SIGNATURE_LENGTH + 1] = "http://ns.adobe.com/xap/1.0/";  // its NUL is the 29th byte
static const char NAME[] = "tiff:Orientation";
static const size_t NAME_LENGTH = sizeof NAME - 1;

int IsXmpSegment(const unsigned char* data, size_t length)
{
    return length >= XMP_SIGNATURE_LENGTH && memcmp(data, SIGNATURE, XMP_SIGNATURE_LENGTH) == 0 ? 1 : 0;
}

static bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The value of the attribute whose name ends just before `at`: white space,
// '=', white space, a quote, one digit, the same quote. Returns the digit's
// offset, or 0 when the bytes are no such attribute (no digit lies at 0).
static size_t AttributeValue(const unsigned char* data, size_t length, size_t at)
{
    while (at < length && IsSpace(data[at]))
        at++;
    if (at >= length || data[at] != '=')
        return 0;
    at++;
    while (at < length && IsSpace(data[at]))
        at++;
    if (length - at < 3 || (data[at] != '"' && data[at] != '\'') || !IsDigit(data[at + 1]) || data[at + 2] != data[at])
        return 0;
    return at + 1;
}

// Whether the bytes at `at` begin with the `textLength` bytes of `text`.
static bool BeginsWith(const unsigned char* data, size_t length, size_t at, const char* text, size_t textLength)
{
    return at <= length && length - at >= textLength && memcmp(data + at, text, textLength) == 0;
}

static size_t SkipSpace(const unsigned char* data, size_t length, size_t at)
{
    while (at < length && IsSpace(data[at]))
        at++;
    return at;
}

// The value of the element whose start tag's name ends just before `at`:
// the start tag's end ('>', after white space and, where the writer marks
// the value as XML text, the one attribute rdf:parseType="Literal" in
// either quotes), white space, one digit, white space, then the end tag
// ("</" name, white space, '>'). Returns the digit's offset, or 0.
static size_t ElementValue(const unsigned char* data, size_t length, size_t at)
{
    static const char PARSE_TYPE[] = "rdf:parseType";
    static const char LITERAL[] = "Literal";
    at = SkipSpace(data, length, at);
    if (at < length && data[at] != '>') {
        if (!BeginsWith(data, length, at, PARSE_TYPE, sizeof PARSE_TYPE - 1))
            return 0;
        at = SkipSpace(data, length, at + sizeof PARSE_TYPE - 1);
        if (at >= length || data[at] != '=')
            return 0;
        at = SkipSpace(data, length, at + 1);
        if (at >= length || (data[at] != '"' && data[at] != '\''))
            return 0;
        const unsigned char quote = data[at];
        if (!BeginsWith(data, length, at + 1, LITERAL, sizeof LITERAL - 1))
            return 0;
        at += 1 + sizeof LITERAL - 1;
        if (at >= length || data[at] != quote)
            return 0;
        at = SkipSpace(data, length, at + 1);
    }
    if (at >= length || data[at] != '>')
        return 0;
    const size_t value = SkipSpace(data, length, at + 1);
    if (value >= length || !IsDigit(data[value]))
        return 0;
    at = SkipSpace(data, length, value + 1);
    if (!BeginsWith(data, length, at, "</", 2) || !BeginsWith(data, length, at + 2, NAME, NAME_LENGTH))
        return 0;
    at = SkipSpace(data, length, at + 2 + NAME_LENGTH);
    return at < length && data[at] == '>' ? value : 0;
}

int FindXmpOrientation(const unsigned char* data, size_t length, size_t* valueOffset)
{
    if (IsXmpSegment(data, length) == 0)
        return XMP_NO_ORIENTATION;
    // Each name found begins after the signature, so a byte lies before it.
    for (size_t at = XMP_SIGNATURE_LENGTH; length - at >= NAME_LENGTH; at++) {
        if (data[at] != 't' || memcmp(data + at, NAME, NAME_LENGTH) != 0)
            continue;
        const unsigned char before = data[at - 1];
        const size_t end = at + NAME_LENGTH;
        size_t value = 0;
        if (before == '<') {
            // A start tag: its content is the value, or it is not ours.
            if (end < length && data[end] != '>' && !IsSpace(data[end]))
                continue;
            value = ElementValue(data, length, end);
        } else if (IsSpace(before)) {
            // An attribute: its name must end here.
            size_t next = end;
            while (next < length && IsSpace(data[next]))
                next++;
            if (next < length && data[next] != '=')
                continue;
            value = AttributeValue(data, length, end);
        } else {
            // Part of a longer name, an end tag, or text.
            continue;
        }
        if (value == 0)
            return XMP_NO_ORIENTATION;
        *valueOffset = value;
        return data[value] - '0';
    }
    return XMP_NO_ORIENTATION;
}
