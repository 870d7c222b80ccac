// The steps of one file's turn that RotateFile calls in order, each in a
// file of its own: jpegtran's runs, the copy's EXIF data made upright, and
// what follows the picture carried over. Internal to rotation/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../exif/maker_note.h"

struct HeldFile;

// A maker-note preview after the picture, as the after-picture step left it
// in the copy: where it lies now (before the EXIF segment grows), how long it
// is and its frame (0 when not turned), for the EXIF step to point at.
struct AfterPicturePreview {
    PreviewPlace place;       // as found in the input's TIFF data (ExifSegment)
    uint64_t copyFileOffset;
    uint32_t length;
    uint32_t width;
    uint32_t height;
};

// Every such preview of one file.
struct AfterPicturePreviews {
    int count;
    AfterPicturePreview previews[MAX_PREVIEWS];
    int leftSideways;  // 1 when one was left as it was (its bytes moved with the rest, but not turned)
};

// An image the MPF step turned: where it lay in the input and lies in the
// copy, and the turned one's length and frame.
struct TurnedImage {
    uint64_t inputFileOffset;
    uint32_t inputSize;
    uint64_t copyFileOffset;
    uint32_t turnedLength;
    uint32_t width;
    uint32_t height;
};

// held_reads.cpp

// Reads `length` bytes at `offset` of `file`. Returns 1, 0 when the file
// ends first, or -1 when a read fails.
int ReadWhole(HeldFile* file, uint64_t offset, unsigned char* bytes, size_t length);

// ReadFileAt on the HeldFile `context`, as the picture-end walk reads.
long ReadHeld(void* context, uint64_t offset, unsigned char* buffer, size_t length);

// jpegtran.cpp

// Runs jpegtran for `operation` ("rotate 90") on `input` into `copy`, the two
// handed to it as its standard input and output:
//   <toolPath> -rotate 90 -copy all
// Returns its status (0: the copy is written) or a TOOL_ code of platform.h.
int RunJpegtran(const std::string& toolPath, const char* operation, HeldFile* input, HeldFile* copy);

// Runs jpegtran for `operation` with `options` (null-terminated) after it on
// the `length` bytes of the JPEG at `jpeg`, through pipes, into `turned`;
// what the tool says on its error output is not shown. Returns its status
// (0: `turned` holds its output) or a TOOL_ code.
int TurnJpegBytes(const std::string& toolPath, const char* operation, const char* const* options,
                  const unsigned char* jpeg, size_t length, std::string* turned);

// copy_exif.cpp

// Outcomes of UprightCopyExif.
enum {
    COPY_EXIF_DONE = 0,    // Orientation 1, and the thumbnail turned where the input had one
    COPY_EXIF_FAILED = -1  // the copy holds no Orientation `orientation` where its own EXIF data
                           // says, or a read or write failed: it is unfit to replace the input
};

// Brings the copy's EXIF data in line with its turned picture, working from
// the copy's own layout: the segments jpegtran put ahead of the EXIF segment
// (the Adobe marker of a CMYK, YCCK or RGB-coded picture) are moved behind
// it, so that the copy begins SOI, APP1 as the input did; its Orientation
// value, which must be the input's `orientation`, becomes 1; a thumbnail the
// input's EXIF data holds (read from ExifSegment, as ReadOrientation left
// it) that the copy still holds at its place is turned by jpegtran with the
// same operation, the JFIF marker the tool adds taken out, and written over
// the old one (and the zero padding after it that counts as its room), or
// unlinked when it cannot be turned or does not fit, or when viewers find
// it through an IFD1 too damaged to write through (*thumbnailDropped is then
// 1, otherwise 0); the maker note's previews inside the segment are turned
// by TurnPreviews, and those after the picture that `afterPicture` holds
// are pointed at by PointCarriedPreviews (*previewLeftSideways is 1 when one
// was left as it was, otherwise 0). The segment keeps its length, but for a
// turned thumbnail that needs more room and ends the EXIF data (with its
// padding): then the segment grows by what it needs beyond them (within
// 65,535 bytes), all of the
// copy after it moves on by as much, and the copy's MPF index, where it
// gives the picture's length, gives the new one. The head is written back in
// one piece; then UprightCopyXmp sets the XMP Orientation. Prints nothing.
int UprightCopyExif(HeldFile* copy, int orientation, const std::string& toolPath, const char* operation,
                    const AfterPicturePreviews& afterPicture, int* thumbnailDropped, int* previewLeftSideways);

// copy_previews.cpp

// The maker note's previews whose bytes are the IFD1 thumbnail's, or lie
// inside it: the thumbnail step turns those bytes, and their numbers are
// then made to lead to what it wrote.
struct ThumbnailPreviews {
    int count;
    PreviewPlace places[MAX_PREVIEWS];
};

// Turns the previews a maker note keeps inside the copy's TIFF data (the
// `tiffLength` bytes at `tiff`, the Orientation already set) with the
// operation, as the thumbnail is: `-trim -optimize -copy none`, the JFIF
// marker jpegtran adds taken out where the preview had none, written over
// the old one with the rest of its space zeroed, its stored length (and
// width and height, where the layout keeps them) made true, and so those of
// every alias of it (a pointer to the very same bytes). A preview whose
// bytes are the thumbnail's or lie inside them is put in *thumbnailShared
// for PointThumbnailPreviews and not written. A preview the copy does not
// hold as the input does (ExifSegment), one whose frame claims more than
// 4096 on a side, that the tool fails on, that does not fit its space, that
// shares bytes with the thumbnail or with another preview but as an alias,
// or whose numbers lie in the thumbnail's bytes (or the IFD1 thumbnail's a
// damaged IFD1 names) is left exactly as it was. Previews after the picture
// are not looked at. Returns 1 when a preview was left sideways, 0
// otherwise. Prints nothing.
int TurnPreviews(unsigned char* tiff, uint32_t tiffLength, const std::string& toolPath, const char* operation,
                 ThumbnailPreviews* thumbnailShared);

// Makes the numbers of each preview in `shared` lead to the thumbnail of the
// copy's TIFF data (the `tiffLength` bytes at `tiff`, grown with it where it
// grew), where the thumbnail step turned it (`thumbnailTurned` 1): its start,
// its length and its frame. Returns 1 when one of them could not be pointed
// at or still leads to the sideways thumbnail (unlinked or left), 0 otherwise.
int PointThumbnailPreviews(unsigned char* tiff, uint32_t tiffLength, const ThumbnailPreviews& shared,
                           int thumbnailTurned);

// Turns the `length` bytes of a maker-note preview JPEG at `jpeg` (SOI
// through EOI), inside the segment or after the picture, as the thumbnail
// is: `-trim -optimize -copy none`, without the JFIF marker jpegtran adds
// to one that had none; a frame that claims more than 4096 on a side is not
// handed to the tool. Returns 0 with `turned` holding a JPEG whose frame
// size can be read, or -1.
int TurnPreviewBytes(const std::string& toolPath, const char* operation, const unsigned char* jpeg, size_t length,
                     std::string* turned);

// copy_xmp.cpp

// Brings the copy's XMP packet in line with its upright EXIF data: in each
// XMP APP1 segment among the copy's segments up to SOS (an extended XMP
// segment is none), a tiff:Orientation of the input's `orientation` becomes
// 1, its one digit written in place; any other value is left. Returns
// COPY_EXIF_DONE, or COPY_EXIF_FAILED when a read or write of the copy
// fails. Prints nothing.
int UprightCopyXmp(HeldFile* copy, int orientation);

// after_picture.cpp

// Outcomes of CarryAfterPicture.
enum {
    AFTER_PICTURE_DONE = 0,    // the copy holds all that follows the input's picture, or nothing did
    AFTER_PICTURE_FAILED = -1  // the file must not be turned: an MPF entry partly outside the file
                               // (or wholly, unless the input is held alone), over another image, its
                               // size or offset field over the index itself, an image the tool failed
                               // on or that no longer fits its place, a patched index that does not
                               // read back as planned, or a read or write that failed
};

// jpegtran writes the picture alone: whatever the input holds after its EOI
// (further images an MPF index points to, a motion photo's video, a maker's
// trailer) is carried into the copy after the copy's picture, in its order.
// The MPF images (up to 64 MiB each) are turned with the same operation,
// without the JFIF marker jpegtran adds to one that had none, their own
// Orientation value set to 1 where it was the input's `orientation`, and
// each written where it was, zero-padded to its old length, so that every
// distance counted from the end of the file stays true; the copy's MPF index
// gets the new picture's length and the images' new offsets, also when
// nothing follows the picture. Where InputHeldAlone says no writer can still
// be adding to the input, an image wholly past its end is gone: its entry
// moves with the others and stays past the copy's end. Where the input's picture has no end to be found (a damaged
// picture), nothing is done: jpegtran's verdict stands.
int CarryAfterPicture(HeldFile* input, HeldFile* copy, int orientation, const std::string& toolPath,
                      const char* operation, AfterPicturePreviews* previews);

// after_picture_previews.cpp

// The maker-note previews of the input's EXIF data (ExifSegment) that lie
// in the file after the picture (its `inputPictureLength` bytes; the input
// holds `inputLength`), once all of it is in the copy `shift` bytes on and
// the MPF step has turned its `imageCount` images: each whose pointer leads
// to a JPEG in the input (SOI through EOI within its stored length, by the
// picture-end walk; a 00 for the first FF where the layout writes one) is
// recorded in *carried with its place in the copy: an MPF image's turned
// place where its bytes lie inside one; otherwise its own, `shift` on, and
// it is turned there with the operation where it ends the file or the
// turned one fits its room: its space and the zeros after it, up to the
// next preview, MPF image or the end (the rest of its space zeroed; read in
// 64 KiB pieces, and only for a turn longer than its space; a 00 written back for the
// first FF where the input had it); else left as it came, with
// carried->leftSideways set. A pointer to no JPEG leaves everything as it
// is. Returns 0, or -1 when a read or write failed.
int CarryPreviews(HeldFile* input, HeldFile* copy, uint64_t inputPictureLength, uint64_t inputLength, int64_t shift,
                  const TurnedImage* images, uint32_t imageCount, const std::string& toolPath, const char* operation,
                  AfterPicturePreviews* carried);

// Makes the numbers of each preview in `carried` lead to it in the copy's
// TIFF data (the `tiffLength` bytes at `tiff`, `tiffFileOffset` into the
// copy), the EXIF segment grown by `grownBy` bytes: its start, length and
// frame, where the copy holds the input's numbers. Returns 1 when a preview
// was left sideways or could not be pointed at, 0 otherwise.
int PointCarriedPreviews(unsigned char* tiff, uint32_t tiffLength, uint32_t tiffFileOffset,
                         const AfterPicturePreviews& carried, uint32_t grownBy);
