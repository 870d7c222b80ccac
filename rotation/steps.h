// The steps of one file's turn that RotateFile calls in order, each in a
// file of its own: jpegtran's runs, the copy's EXIF data made upright, and
// what follows the picture carried over. Internal to rotation/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HeldFile;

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
// 1, otherwise 0). The segment keeps its length, but for a turned thumbnail
// that needs more room and ends the EXIF data (with its padding): then the
// segment grows by what it needs beyond them (within 65,535 bytes), all of the
// copy after it moves on by as much, and the copy's MPF index, where it
// gives the picture's length, gives the new one. The head is written back in
// one piece; then UprightCopyXmp sets the XMP Orientation. Prints nothing.
int UprightCopyExif(HeldFile* copy, int orientation, const std::string& toolPath, const char* operation,
                    int* thumbnailDropped);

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
                      const char* operation);
