// The MPF index (APP2 "MPF\0") that points from a picture at the further
// images its file holds after it (gain maps, large previews): read from the
// segment's own bytes, patched in them, and the plan that moves the images
// when the picture before them changes its length.
#pragma once

#include <cstdint>

enum { MPF_MAX_IMAGES = 32 };  // an index of more images is not used

const uint32_t MPF_DATA_FILE_OFFSET = 4;  // a segment's data follows its marker (2) and length field (2)

// One entry of the index.
struct MpfImage {
    uint32_t attribute;          // flags, image data format and MP type, as stored
    uint32_t size;               // the image's length in bytes
    uint32_t offset;             // counted from the MP header's first byte; 0 for the first image (the picture)
    uint32_t sizeFieldOffset;    // data offset of the size field's first byte
    uint32_t offsetFieldOffset;  // data offset of the offset field's first byte
};

// An index as ParseMpfIndex reads it. "Data offset" counts from the first
// byte of the segment's data, the 'M' of "MPF\0".
struct MpfIndex {
    bool bigEndian;         // "MM": the header and every field big-endian; "II" otherwise
    uint32_t headerOffset;  // data offset of the MP header (4, just after "MPF\0")
    uint32_t imageCount;    // 1 to MPF_MAX_IMAGES
    MpfImage images[MPF_MAX_IMAGES];
};

// Results of ParseMpfIndex.
enum {
    MPF_INDEX_READ = 1,
    MPF_INDEX_NONE = 0,      // no index laid out as below
    MPF_INDEX_OVERLAPS = -1  // an index, but its MP entries' size or offset fields share bytes with its
                             // header, an IFD or a value an IFD points at: writing them would change
                             // the index itself
};

// Reads the index from `data`, a segment's bytes after its length field
// ("MPF\0" first), `dataLength` of them (the length field less 2): the MP
// header, the MP Index IFD it points to, the NumberOfImages entry (0xB001,
// LONG, count 1) and the MPEntry entry (0xB002, UNDEFINED, count 16 times
// that number) with its entries. Every IFD entry and every MP entry must lie
// wholly inside `data`; each of the two tags must appear once. Returns
// MPF_INDEX_READ with `index` filled, or MPF_INDEX_NONE when the bytes are no
// index of 1 to MPF_MAX_IMAGES images laid out so (then `index` is left as it
// was). MPF_INDEX_OVERLAPS, with `index` filled as read, when the size or
// offset field of an MP entry (the bytes SetMpfImage writes) shares a byte
// with the 8-byte MP header, the MP Index IFD (its count, entries and
// next-IFD link), the MP attribute IFD that link names (the same), or a
// value longer than 4 bytes that an entry of either IFD points at (the
// unique IDs among them; an entry of a type TIFF does not define points at
// nothing): such an index would be broken by its own patch. Where only the
// entries' attribute and dependent-image fields, which are never written,
// share bytes with them (an index IFD moved from 8 to 10 whose attribute
// IFD link was not moved with it reads that IFD's count from the last
// entry's dependent-image field), the index is read.
int ParseMpfIndex(const unsigned char* data, uint32_t dataLength, MpfIndex* index);

// Writes `size` and `offset` into entry `image` (0 is the first) of the
// index in `data`, in the index's byte order, and nothing else. `index` must
// have been parsed from these very bytes; an `image` not below
// index.imageCount writes nothing.
void SetMpfImage(unsigned char* data, const MpfIndex& index, uint32_t image, uint32_t size, uint32_t offset);

// The file offset of the MP header of an index whose segment's marker lies
// at `segmentFileOffset` (PictureLayout::mpfSegmentOffset).
uint64_t MpfHeaderFileOffset(uint64_t segmentFileOffset, const MpfIndex& index);

// Where the input's picture and MP header lie, and the copy's.
struct MpfFilePlaces {
    uint64_t inputLength;            // the input file's length
    uint64_t inputPictureLength;     // the input's SOI through EOI
    uint64_t inputHeaderFileOffset;  // the input's MP header
    uint64_t copyPictureLength;      // the copy's picture, as jpegtran wrote it
    uint64_t copyHeaderFileOffset;   // the copy's MP header, found in the copy
};

// Where one image lies in the input and goes in the copy, and its entry there.
struct MpfImagePlace {
    uint64_t inputFileOffset;  // where it lies in the input (0 for the picture)
    uint64_t copyFileOffset;   // where it goes in the copy: moved by the change in the picture's length
    uint32_t size;             // the entry's size in the copy: the room the image keeps (the picture's new length for the first)
    uint32_t offset;           // the entry's offset in the copy, counted from the copy's MP header (0 for the first)
    bool absent;               // nothing of it is in the input: its entry is moved, no bytes are carried
};

struct MpfPlan {
    uint32_t imageCount;                     // as in the index
    MpfImagePlace images[MPF_MAX_IMAGES];    // by entry number; [0] is the picture
    uint32_t carriedCount;                   // the further images in the input: fileOrder's length
    uint32_t fileOrder[MPF_MAX_IMAGES - 1];  // their entry numbers, in the order their images lie in the file
};

// Results of PlanMpfImages.
enum {
    MPF_PLAN_MADE = 0,
    MPF_PLAN_BAD_ENTRY = -1,    // an entry is empty, lies partly outside the file (or wholly, unless absent
                                // images are allowed), before the picture's end or over another image, the
                                // first image's offset is not 0, or a new size or offset needs more than 32
                                // bits: the file must not be turned
    MPF_PLAN_COPY_DIFFERS = -2  // the copy's index does not hold the input's entries: it must not be patched
};

// Plans the copy's index from the input's (`input`, parsed from the input)
// and checks it against the copy's own (`copy`, parsed from the copy, whose
// field offsets SetMpfImage then writes at): each further image must lie
// whole after the input's picture and inside the input, apart from the
// others, and keeps its size and its distance from the picture's end. With
// `absentAllowed` (no writer can still be adding to the input), an image
// that begins at or past the input's end is absent: it is not carried, and
// its entry keeps its size and moves as the others do, so that it lies as
// far past the copy's end as it did past the input's. Returns MPF_PLAN_MADE
// with `plan` filled, or one of the codes above (then `plan` holds nothing
// to use).
int PlanMpfImages(const MpfIndex& input, const MpfIndex& copy, const MpfFilePlaces& places, bool absentAllowed,
                  MpfPlan* plan);
