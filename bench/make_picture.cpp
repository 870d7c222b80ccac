// Makes the benchmark's pictures. "ppm" paints a photograph-like picture
// (smooth shading, mid-sized texture and sensor-like noise, so that cjpeg
// -quality 90 gives a file of a camera's size); "shrink" averages a picture
// down to a thumbnail's size; "strip" drops cjpeg's JFIF APP0, as cameras
// store a thumbnail; "exif" puts an APP1 Exif segment with a chosen
// Orientation value and that thumbnail in IFD1 in place of cjpeg's APP0,
// and with "nikon" a Nikon maker note whose PreviewIFD holds the larger
// preview, or with "unknown" the same note under a header no camera writes,
// so that the file is as long but holds no preview any reader knows.
//
//   make_picture ppm WIDTH HEIGHT SEED OUT.ppm
//   make_picture shrink IN.ppm WIDTH HEIGHT OUT.ppm
//   make_picture strip IN.jpg OUT.jpg
//   make_picture exif ORIENTATION IN.jpg THUMBNAIL.jpg OUT.jpg [nikon|unknown PREVIEW.jpg]
//
// The same arguments give the same bytes on every run.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int Fail(const char* what, const char* path)
{
    fprintf(stderr, "make_picture: %s %s\n", what, path);
    return 1;
}

// xorshift32: the same noise on every system, unlike rand().
static uint32_t NextRandom(uint32_t* state)
{
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

static unsigned char Clamp(double value)
{
    if (value < 0)
        return 0;
    if (value > 255)
        return 255;
    return static_cast<unsigned char>(value);
}

static int PaintPpm(int width, int height, uint32_t seed, const char* outPath)
{
    FILE* out = fopen(outPath, "wb");
    if (out == nullptr)
        return Fail("cannot write", outPath);
    fprintf(out, "P6\n%d %d\n255\n", width, height);

    uint32_t state = seed * 2654435761u + 1;
    // A few soft blobs and stripes whose places depend on the seed, so that
    // no two pictures of a set are the same.
    double phase = (seed % 97) * 0.37;
    double cx = width * (0.3 + (seed % 7) * 0.06);
    double cy = height * (0.4 + (seed % 5) * 0.04);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; y++) {
        double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; x++) {
            double u = static_cast<double>(x) / width;
            double dx = (x - cx) / width;
            double dy = (y - cy) / height;
            double blob = 80.0 * std::exp(-(dx * dx + dy * dy) * 12.0);
            double texture = 18.0 * std::sin(x * 0.045 + phase) * std::cos(y * 0.031 - phase)
                             + 9.0 * std::sin((x + y) * 0.21 + phase);
            double noise[3];
            for (double& n : noise)
                n = static_cast<double>(NextRandom(&state) % 25) - 12.0;
            unsigned char* pixel = &row[static_cast<size_t>(x) * 3];
            pixel[0] = Clamp(60 + 120 * u + blob + texture + noise[0]);
            pixel[1] = Clamp(90 + 80 * v + 0.6 * blob + texture + noise[1]);
            pixel[2] = Clamp(150 - 70 * u * v + 0.3 * blob - texture + noise[2]);
        }
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) {
            (void)fclose(out);
            return Fail("cannot write", outPath);
        }
    }
    if (fclose(out) != 0)
        return Fail("cannot write", outPath);
    return 0;
}

// Reads a PPM that PaintPpm or ShrinkPpm wrote ("P6", width, height, 255,
// one blank, then the rows). Returns 0 and fills the outputs, or 1.
static int ReadPpm(const char* path, int* width, int* height, std::vector<unsigned char>* pixels)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
        return Fail("cannot read", path);
    int maximum = 0;
    if (fscanf(in, "P6 %d %d %d", width, height, &maximum) != 3 || *width <= 0 || *height <= 0 || maximum != 255
        || fgetc(in) == EOF) {
        (void)fclose(in);
        return Fail("not a PPM of 8-bit samples:", path);
    }
    pixels->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 3);
    bool whole = fread(pixels->data(), 1, pixels->size(), in) == pixels->size();
    (void)fclose(in);
    return whole ? 0 : Fail("short PPM", path);
}

// A camera's thumbnail of the picture: each pixel the mean of the source
// pixels that fall in its cell (the cells' edges rounded down).
static int ShrinkPpm(const char* inPath, int width, int height, const char* outPath)
{
    int inWidth, inHeight;
    std::vector<unsigned char> in;
    if (ReadPpm(inPath, &inWidth, &inHeight, &in) != 0)
        return 1;
    if (width > inWidth || height > inHeight)
        return Fail("larger than the picture:", outPath);
    FILE* out = fopen(outPath, "wb");
    if (out == nullptr)
        return Fail("cannot write", outPath);
    fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; y++) {
        size_t top = static_cast<size_t>(y) * inHeight / height;
        size_t bottom = static_cast<size_t>(y + 1) * inHeight / height;
        for (int x = 0; x < width; x++) {
            size_t left = static_cast<size_t>(x) * inWidth / width;
            size_t right = static_cast<size_t>(x + 1) * inWidth / width;
            unsigned long sum[3] = {0, 0, 0};
            for (size_t sy = top; sy < bottom; sy++) {
                for (size_t sx = left; sx < right; sx++) {
                    const unsigned char* pixel = &in[(sy * inWidth + sx) * 3];
                    for (int c = 0; c < 3; c++)
                        sum[c] += pixel[c];
                }
            }
            unsigned long count = (bottom - top) * (right - left);
            for (int c = 0; c < 3; c++)
                row[static_cast<size_t>(x) * 3 + c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
        }
        if (fwrite(row.data(), 1, row.size(), out) != row.size()) {
            (void)fclose(out);
            return Fail("cannot write", outPath);
        }
    }
    if (fclose(out) != 0)
        return Fail("cannot write", outPath);
    return 0;
}

static int ReadJpeg(const char* path, std::vector<unsigned char>* jpeg)
{
    FILE* in = fopen(path, "rb");
    if (in == nullptr)
        return Fail("cannot read", path);
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        jpeg->insert(jpeg->end(), block, block + got);
    (void)fclose(in);
    return 0;
}

// cjpeg writes SOI (FF D8), then APP0 (FF E0, length, "JFIF\0" ...): the
// JPEG's bytes without that APP0, SOI first.
static int DropJfif(const char* path, std::vector<unsigned char>* jpeg)
{
    if (ReadJpeg(path, jpeg) != 0)
        return 1;
    if (jpeg->size() < 6 || (*jpeg)[0] != 0xFF || (*jpeg)[1] != 0xD8 || (*jpeg)[2] != 0xFF || (*jpeg)[3] != 0xE0)
        return Fail("no SOI and JFIF APP0 at the start of", path);
    size_t app0End = 4 + (static_cast<size_t>((*jpeg)[4]) << 8 | (*jpeg)[5]);
    if (app0End > jpeg->size())
        return Fail("APP0 runs past the end of", path);
    jpeg->erase(jpeg->begin() + 2, jpeg->begin() + static_cast<std::ptrdiff_t>(app0End));
    return 0;
}

static int WriteBytes(const char* path, const std::vector<unsigned char>& bytes)
{
    FILE* out = fopen(path, "wb");
    if (out == nullptr)
        return Fail("cannot write", path);
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (fclose(out) != 0 || !written)
        return Fail("cannot write", path);
    return 0;
}

// What the Exif IFD's maker note is: none (no Exif IFD either), Nikon's with
// a preview, or a note of the same bytes that no reader knows.
enum Note { NO_NOTE, NIKON_NOTE, UNKNOWN_NOTE };

// The APP1 segment, as many cameras lay it out: "Exif\0\0", a little-endian
// TIFF header with IFD0 at 8, IFD0 with Make, Model, Orientation and
// DateTime (tags in rising order), with a note also the Exif IFD's offset,
// and a link to IFD1, their strings, the Exif IFD and its note, then
// IFD1 with what a camera writes there (Compression 6, X/YResolution 72/1,
// ResolutionUnit 2, JPEGInterchangeFormat and its Length), the two
// resolutions, and the thumbnail last. Orientation is IFD0's third entry, so
// its value byte lies at file offset 12 + 8 + 2 + 2 * 12 + 8 = 54.
//
// Nikon's note (type 3) as its cameras write it: "Nikon\0", the version 02
// 10, two zero bytes, then a TIFF header of its own ("II", 42, IFD at 8),
// from which its offsets count; its IFD holds the MakerNoteVersion "0210"
// and the PreviewIFD (0x0011), which gives the preview's Compression 6, its
// start (0x0201) and length (0x0202); the preview follows, zero-padded to an
// even length.
static int ExifSegment(int orientation, const std::vector<unsigned char>& thumbnail, Note note,
                       const std::vector<unsigned char>& preview, std::vector<unsigned char>* segment)
{
    static const char make[] = "Vellumark bench";      // 16 bytes with the terminator
    static const char model[] = "Camera 12MP";         // 12
    static const char dateTime[] = "2024:05:01 12:00:00";  // 20
    const uint32_t ifd0EntryCount = note == NO_NOTE ? 4 : 5;
    const uint32_t ifd1EntryCount = 6;
    const uint32_t makeOffset = 8 + 2 + ifd0EntryCount * 12 + 4;  // after IFD0 and its link to IFD1
    const uint32_t modelOffset = makeOffset + sizeof make;
    const uint32_t dateOffset = modelOffset + sizeof model;
    const uint32_t exifIfdOffset = dateOffset + sizeof dateTime;
    // The note's header (10), its TIFF header (8), its IFD (2 entries) and
    // the PreviewIFD (3 entries), each with its count and link, then the preview.
    const uint32_t noteOffset = exifIfdOffset + 2 + 2 * 12 + 4;
    const uint32_t noteIfdInner = 8;
    const uint32_t previewIfdInner = noteIfdInner + 2 + 2 * 12 + 4;
    const uint32_t previewInner = previewIfdInner + 2 + 3 * 12 + 4;
    const uint32_t previewLength = static_cast<uint32_t>(preview.size());
    const uint32_t noteLength = 10 + previewInner + previewLength + (previewLength & 1);
    const uint32_t ifd1Offset = note == NO_NOTE ? exifIfdOffset : noteOffset + noteLength;
    const uint32_t resolutionOffset = ifd1Offset + 2 + ifd1EntryCount * 12 + 4;  // X, then Y
    const uint32_t thumbnailOffset = resolutionOffset + 16;
    const uint32_t tiffLength = thumbnailOffset + static_cast<uint32_t>(thumbnail.size());
    // FF E1 and a 16-bit length that counts itself, "Exif\0\0" and the TIFF data.
    if (2 + 6 + static_cast<size_t>(tiffLength) > 0xFFFF)
        return 1;

    std::vector<unsigned char> tiff;
    auto put16 = [&tiff](uint32_t value) {
        tiff.push_back(static_cast<unsigned char>(value & 0xFF));
        tiff.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
    };
    auto put32 = [&put16](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    tiff.push_back('I');
    tiff.push_back('I');
    put16(0x2A);
    put32(8);
    // tag, type (2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL), count, value or offset
    put16(ifd0EntryCount);
    put16(0x010F), put16(2), put32(sizeof make), put32(makeOffset);
    put16(0x0110), put16(2), put32(sizeof model), put32(modelOffset);
    put16(0x0112), put16(3), put32(1), put16(static_cast<uint32_t>(orientation)), put16(0);
    put16(0x0132), put16(2), put32(sizeof dateTime), put32(dateOffset);
    if (note != NO_NOTE)
        put16(0x8769), put16(4), put32(1), put32(exifIfdOffset);
    put32(ifd1Offset);
    tiff.insert(tiff.end(), make, make + sizeof make);
    tiff.insert(tiff.end(), model, model + sizeof model);
    tiff.insert(tiff.end(), dateTime, dateTime + sizeof dateTime);
    if (note != NO_NOTE) {
        // The Exif IFD: ExifVersion "0230" (7 UNDEFINED), the MakerNote.
        put16(2);
        put16(0x9000), put16(7), put32(4);
        tiff.insert(tiff.end(), {'0', '2', '3', '0'});
        put16(0x927C), put16(7), put32(noteLength), put32(noteOffset);
        put32(0);
        static const unsigned char nikon[10] = {'N', 'i', 'k', 'o', 'n', 0, 0x02, 0x10, 0, 0};
        static const unsigned char unknown[10] = {'A', 'c', 'm', 'e', 'x', 0, 0x02, 0x10, 0, 0};
        const unsigned char* header = note == NIKON_NOTE ? nikon : unknown;
        tiff.insert(tiff.end(), header, header + 10);
        tiff.push_back('I');
        tiff.push_back('I');
        put16(0x2A);
        put32(noteIfdInner);
        put16(2);
        put16(0x0001), put16(7), put32(4);
        tiff.insert(tiff.end(), {'0', '2', '1', '0'});
        put16(0x0011), put16(4), put32(1), put32(previewIfdInner);
        put32(0);
        put16(3);
        put16(0x0103), put16(3), put32(1), put16(6), put16(0);
        put16(0x0201), put16(4), put32(1), put32(previewInner);
        put16(0x0202), put16(4), put32(1), put32(previewLength);
        put32(0);
        tiff.insert(tiff.end(), preview.begin(), preview.end());
        if (previewLength & 1)
            tiff.push_back(0);
        if (tiff.size() != ifd1Offset)
            abort();
    }
    put16(ifd1EntryCount);
    put16(0x0103), put16(3), put32(1), put16(6), put16(0);
    put16(0x011A), put16(5), put32(1), put32(resolutionOffset);
    put16(0x011B), put16(5), put32(1), put32(resolutionOffset + 8);
    put16(0x0128), put16(3), put32(1), put16(2), put16(0);
    put16(0x0201), put16(4), put32(1), put32(thumbnailOffset);
    put16(0x0202), put16(4), put32(1), put32(static_cast<uint32_t>(thumbnail.size()));
    put32(0);  // no IFD2
    put32(72), put32(1), put32(72), put32(1);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    if (tiff.size() != tiffLength)
        abort();

    uint32_t segmentLength = 2 + 6 + tiffLength;
    *segment = {0xFF, 0xE1, static_cast<unsigned char>(segmentLength >> 8),
                static_cast<unsigned char>(segmentLength & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
    segment->insert(segment->end(), tiff.begin(), tiff.end());
    return 0;
}

static int SpliceExif(int orientation, const char* inPath, const char* thumbnailPath, Note note,
                      const char* previewPath, const char* outPath)
{
    std::vector<unsigned char> jpeg, thumbnail, preview, segment;
    if (DropJfif(inPath, &jpeg) != 0 || DropJfif(thumbnailPath, &thumbnail) != 0
        || (note != NO_NOTE && DropJfif(previewPath, &preview) != 0))
        return 1;
    if (ExifSegment(orientation, thumbnail, note, preview, &segment) != 0)
        return Fail("thumbnail too large for APP1:", thumbnailPath);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return WriteBytes(outPath, jpeg);
}

int main(int argc, char** argv)
{
    if (argc == 6 && strcmp(argv[1], "ppm") == 0) {
        int width = atoi(argv[2]);
        int height = atoi(argv[3]);
        if (width <= 0 || height <= 0)
            return Fail("bad size", argv[2]);
        return PaintPpm(width, height, static_cast<uint32_t>(strtoul(argv[4], nullptr, 10)), argv[5]);
    }
    if (argc == 6 && strcmp(argv[1], "shrink") == 0) {
        int width = atoi(argv[3]);
        int height = atoi(argv[4]);
        if (width <= 0 || height <= 0)
            return Fail("bad size", argv[3]);
        return ShrinkPpm(argv[2], width, height, argv[5]);
    }
    if (argc == 4 && strcmp(argv[1], "strip") == 0) {
        std::vector<unsigned char> jpeg;
        return DropJfif(argv[2], &jpeg) != 0 ? 1 : WriteBytes(argv[3], jpeg);
    }
    if ((argc == 6 || argc == 8) && strcmp(argv[1], "exif") == 0) {
        int orientation = atoi(argv[2]);
        if (orientation < 0 || orientation > 255)
            return Fail("bad orientation", argv[2]);
        Note note = NO_NOTE;
        if (argc == 8 && strcmp(argv[6], "nikon") == 0)
            note = NIKON_NOTE;
        else if (argc == 8 && strcmp(argv[6], "unknown") == 0)
            note = UNKNOWN_NOTE;
        else if (argc == 8)
            return Fail("no such note:", argv[6]);
        return SpliceExif(orientation, argv[3], argv[4], note, argc == 8 ? argv[7] : nullptr, argv[5]);
    }
    fprintf(stderr,
            "usage: make_picture ppm WIDTH HEIGHT SEED OUT.ppm\n"
            "       make_picture shrink IN.ppm WIDTH HEIGHT OUT.ppm\n"
            "       make_picture strip IN.jpg OUT.jpg\n"
            "       make_picture exif ORIENTATION IN.jpg THUMBNAIL.jpg OUT.jpg [nikon|unknown PREVIEW.jpg]\n");
    return 2;
}
