// Makes the benchmark's pictures. "ppm" paints a photograph-like picture
// (smooth shading, mid-sized texture and sensor-like noise, so that cjpeg
// -quality 90 gives a file of a camera's size); "exif" puts an APP1 Exif
// segment with a chosen Orientation value in place of cjpeg's JFIF APP0.
//
//   make_picture ppm WIDTH HEIGHT SEED OUT.ppm
//   make_picture exif ORIENTATION IN.jpg OUT.jpg
//
// The same arguments give the same bytes on every run.
#include <cmath>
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

// The APP1 segment, as many cameras lay it out: "Exif\0\0", a little-endian
// TIFF header with IFD0 at 8, and IFD0 with Make, Model, Orientation and
// DateTime (tags in rising order). Orientation is the third entry, so its
// value byte lies at file offset 12 + 8 + 2 + 2 * 12 + 8 = 54.
static std::vector<unsigned char> ExifSegment(int orientation)
{
    static const char make[] = "Vellumark bench";      // 16 bytes with the terminator
    static const char model[] = "Camera 12MP";         // 12
    static const char dateTime[] = "2024:05:01 12:00:00";  // 20
    const uint32_t entryCount = 4;
    const uint32_t dataOffset = 8 + 2 + entryCount * 12 + 4;  // after IFD0 and its next-IFD link
    const uint32_t makeOffset = dataOffset;
    const uint32_t modelOffset = makeOffset + sizeof make;
    const uint32_t dateOffset = modelOffset + sizeof model;
    const uint32_t tiffLength = dateOffset + sizeof dateTime;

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
    put16(entryCount);
    // tag, type (2 ASCII, 3 SHORT), count, value or offset
    put16(0x010F), put16(2), put32(sizeof make), put32(makeOffset);
    put16(0x0110), put16(2), put32(sizeof model), put32(modelOffset);
    put16(0x0112), put16(3), put32(1), put16(static_cast<uint32_t>(orientation)), put16(0);
    put16(0x0132), put16(2), put32(sizeof dateTime), put32(dateOffset);
    put32(0);  // no IFD1
    tiff.insert(tiff.end(), make, make + sizeof make);
    tiff.insert(tiff.end(), model, model + sizeof model);
    tiff.insert(tiff.end(), dateTime, dateTime + sizeof dateTime);
    if (tiff.size() != tiffLength)
        abort();

    // FF E1, the length (counting itself, big-endian), "Exif\0\0", the TIFF data.
    uint32_t segmentLength = 2 + 6 + tiffLength;
    std::vector<unsigned char> segment = {0xFF, 0xE1, static_cast<unsigned char>(segmentLength >> 8),
                                          static_cast<unsigned char>(segmentLength & 0xFF)};
    static const unsigned char exifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), exifHeader, exifHeader + 6);
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

static int SpliceExif(int orientation, const char* inPath, const char* outPath)
{
    FILE* in = fopen(inPath, "rb");
    if (in == nullptr)
        return Fail("cannot read", inPath);
    std::vector<unsigned char> jpeg;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0)
        jpeg.insert(jpeg.end(), block, block + got);
    (void)fclose(in);

    // cjpeg writes SOI (FF D8), then APP0 (FF E0, length, "JFIF\0" ...).
    if (jpeg.size() < 6 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF || jpeg[3] != 0xE0)
        return Fail("no SOI and JFIF APP0 at the start of", inPath);
    size_t app0End = 4 + (static_cast<size_t>(jpeg[4]) << 8 | jpeg[5]);
    if (app0End > jpeg.size())
        return Fail("APP0 runs past the end of", inPath);

    std::vector<unsigned char> segment = ExifSegment(orientation);
    FILE* out = fopen(outPath, "wb");
    if (out == nullptr)
        return Fail("cannot write", outPath);
    bool written = fwrite(jpeg.data(), 1, 2, out) == 2
                   && fwrite(segment.data(), 1, segment.size(), out) == segment.size()
                   && fwrite(jpeg.data() + app0End, 1, jpeg.size() - app0End, out) == jpeg.size() - app0End;
    if (fclose(out) != 0 || !written)
        return Fail("cannot write", outPath);
    return 0;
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
    if (argc == 5 && strcmp(argv[1], "exif") == 0) {
        int orientation = atoi(argv[2]);
        if (orientation < 0 || orientation > 255)
            return Fail("bad orientation", argv[2]);
        return SpliceExif(orientation, argv[3], argv[4]);
    }
    fprintf(stderr,
            "usage: make_picture ppm WIDTH HEIGHT SEED OUT.ppm\n"
            "       make_picture exif ORIENTATION IN.jpg OUT.jpg\n");
    return 2;
}
