// Writes the unit tests' kinds of byte-built headers and pictures into a
// folder, as the fuzzers' seeds: both byte orders, the entry first or among
// others, an IFD1, the shapes at the edges of the layout; heads of copies as
// jpegtran writes them, with a thumbnail in IFD1 of each shape (and one
// whose length runs past the segment); pictures with an MPF index and bytes
// after them; XMP segments' data; heads whose maker note of each layout the
// program knows holds a small preview.
#include <cstdio>
#include <string>

#include "cjpeg_pictures.h"
#include "jpeg_builder.h"
#include "after_preview_builder.h"
#include "maker_note_builder.h"
#include "trailer_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    int written = 0;
    auto put = [&](const Bytes& bytes) {
        if (WriteBytes(folder + "/seed-" + std::to_string(written) + ".jpg", bytes))
            written++;
    };
    for (bool big : {false, true}) {
        for (uint16_t value : {0, 1, 6, 8, 9}) {
            ExifLayout single;
            single.bigEndian = big;
            single.ifd0 = {ShortEntry(big, TAG_ORIENTATION, value)};
            put(BuildJpeg(single));
        }
        ExifLayout many;
        many.bigEndian = big;
        many.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2), ShortEntry(big, TAG_ORIENTATION, 3)};
        many.ifd1 = {ShortEntry(big, TAG_ORIENTATION, 5)};
        many.tiffTail = Bytes(16, 0);
        many.afterSegment = {0xFF, 0xDB, 0x00, 0x43};
        put(BuildJpeg(many));

        ExifLayout noEntries;
        noEntries.bigEndian = big;
        noEntries.entryCount = 0;
        put(BuildJpeg(noEntries));

        ExifLayout shortSegment;
        shortSegment.bigEndian = big;
        shortSegment.ifd0 = {ShortEntry(big, TAG_ORIENTATION, 6)};
        shortSegment.segmentLength = 20;
        put(BuildJpeg(shortSegment));

        // SOI, APPn segments a copy may have first (jpegtran's Adobe APP14),
        // the copied APP1 with a thumbnail, the start of the picture.
        const Bytes soi = {0xFF, 0xD8};
        const Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x00};
        const Bytes thumbnail = FrameOnlyJpeg(160, 120, 0xC0, 64);
        const uint16_t sizeTypes[] = {0, TYPE_SHORT, TYPE_LONG};
        for (uint16_t sizeType : sizeTypes) {
            ThumbnailExifLayout layout;
            layout.bigEndian = big;
            layout.ifd0 = {ShortEntry(big, TAG_MAKE, 1), ShortEntry(big, TAG_MODEL, 2)};
            layout.orientationIndex = sizeType == TYPE_SHORT ? 2 : 0;
            layout.sizeType = sizeType;
            layout.width = 160;
            layout.height = 120;
            layout.ifd1Orientation = sizeType == 0 ? -1 : 6;
            layout.locatorType = sizeType == TYPE_SHORT ? TYPE_SHORT : TYPE_LONG;
            const Bytes app1 = ExifWithThumbnail(layout, thumbnail);
            put(Concat(Concat(soi, app1), dqt));
            put(Concat(Concat(Concat(soi, JfifSegment()), app1), dqt));
            put(Concat(Concat(Concat(Concat(soi, JfifSegment()), AdobeSegment(2)), app1), dqt));
            put(Concat(Concat(Concat(soi, AdobeSegment(0)), app1), dqt));
        }
        // A thumbnail with a scan whose length field runs past the segment.
        ThumbnailExifLayout overrun;
        overrun.bigEndian = big;
        const Bytes scanned = SyntheticPicture({{0x21, 0xFF, 0x00, 0xFF, 0xD1, 0x43}});
        const ThumbnailTiff built = BuildThumbnailTiff(overrun, scanned);
        Bytes overrunTiff = built.tiff;
        Store32(&overrunTiff, built.lengthEntryOffset + 8, big, static_cast<uint32_t>(scanned.size() + 100));
        const Bytes wrapped = WrapTiff(overrunTiff);  // SOI first
        put(Concat(Concat(Concat(soi, AdobeSegment(2)), Bytes(wrapped.begin() + 2, wrapped.end())), dqt));
        // A thumbnail padded to an even length (exiftool's), and one whose
        // IFD1 count runs into it.
        ThumbnailExifLayout padded;
        padded.bigEndian = big;
        padded.ifd0 = {LongEntry(big, 0x8769, 0xFFFFFF00)};
        padded.tiffTail = {0};
        put(Concat(Concat(soi, ExifWithThumbnail(padded, thumbnail)), dqt));
        const ThumbnailTiff counted = BuildThumbnailTiff(padded, thumbnail);
        Bytes countedTiff = counted.tiff;
        Store16(&countedTiff, counted.ifd1Offset, big, 5);
        put(Concat(WrapTiff(countedTiff), dqt));
    }

    // For the picture-end walk and the MPF index: cjpeg's pictures, bare and
    // with bytes after them, files with an index in either byte order, the
    // index's data alone, and a byte-built picture of every marker kind.
    for (const std::string& name : CjpegPictureNames()) {
        const Bytes picture = CjpegPicture(name);
        put(picture);
        put(Concat(picture, {0xFF, 0xD9, 0x00, 0xFF}));
    }
    for (bool big : {false, true}) {
        TrailerPart image;
        image.bytes = SyntheticPicture({{0x01, 0xFF, 0x00, 0xFF, 0xD0, 0x02}});
        image.indexed = true;
        TrailerPart video;
        video.bytes = {0x00, 0x00, 0x00, 0x18, 'f', 't', 'y', 'p'};
        put(BuildMpfFile(WithExifOrientation(CjpegPicture("baseline"), big, 6), big, {image, video}).bytes);
        put(BuildMpfFile(SyntheticPicture({{0x11}}), big, {image, image}).bytes);
        MpfLayout layout;
        layout.bigEndian = big;
        layout.entries = {{MP_BASELINE_PRIMARY, 100, 0}, {MP_UNDEFINED_TYPE, 50, 92}};
        put(BuildMpfData(layout));
        // The MP Index IFD at 10, its attribute IFD link left 2 bytes into
        // the last entry.
        layout.ifdGap = 2;
        layout.nextIfdOffset = static_cast<uint32_t>(MpfEntriesDataOffset(layout) - MPF_HEADER_DATA_OFFSET + 32 - 2);
        layout.tail = {1, 0, 0, 0xB0, 7, 0, 4, 0, 0, 0, '0', '1', '0', '0', 0, 0, 0, 0};
        put(BuildMpfData(layout));
    }
    put(SyntheticPicture({{0x12, 0xFF, 0x00, 0xFF, 0xFF, 0xD7, 0x34}, {0xFF, 0xFF, 0x00}}));

    // XMP segments' data with tiff:Orientation in each form.
    for (const char* property : {" tiff:Orientation=\"6\"/>", " tiff:Orientation = '8'/>",
                                 "><tiff:Orientation>3</tiff:Orientation>",
                                 "><tiff:Orientation>\n 6 </tiff:Orientation>",
                                 "><tiff:Orientation rdf:parseType=\"Literal\">6</tiff:Orientation>"}) {
        const std::string data = std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf:Description", 56)
                                 + property + "</x:xmpmeta>";
        put(Bytes(data.begin(), data.end()));
    }

    // The least JPEG the preview finder takes: SOI, a frame, a scan, EOI.
    const Bytes tinyPreview = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11,
                               0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x12, 0x34, 0xFF, 0xD9};
    for (int layout = 0; layout <= static_cast<int>(NoteLayout::UNKNOWN); layout++) {
        for (bool big : {false, true}) {
            const MakerNoteTiff note = BuildMakerNoteTiff(static_cast<NoteLayout>(layout), big, 6, tinyPreview, 8);
            put(Concat(Bytes{0xFF, 0xD8}, ExifSegmentOf(note)));
        }
    }
    // Heads of Samsung's and Minolta's notes, whose preview lies after the
    // picture: the head alone, up to the picture's data.
    const Bytes tinyPicture = Concat(Bytes{0xFF, 0xD8}, Bytes(tinyPreview.begin() + 2, tinyPreview.end()));
    for (AfterLayout layout : {AfterLayout::SAMSUNG_STMN, AfterLayout::SAMSUNG_TYPE2, AfterLayout::MINOLTA}) {
        for (bool big : {false, true}) {
            const AfterPreviewFile file = BuildAfterPreviewFile(layout, big, 6, tinyPicture, tinyPreview);
            put(Prefix(file.bytes, TIFF_FILE_OFFSET + file.tiffLength));
        }
    }
    printf("%d seeds in %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
