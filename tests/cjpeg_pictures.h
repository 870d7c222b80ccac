// Pictures made by cjpeg when the tests are built (make_cjpeg_pictures.cmake):
// one noisy 64x48 picture encoded as baseline, progressive, with restart
// markers and in gray, each a whole JFIF file from SOI to EOI.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "jpeg_builder.h"

struct CjpegPictureBytes {
    const char* name;  // null in the one entry of a build that found no cjpeg
    const unsigned char* bytes;
    size_t length;
};
extern const CjpegPictureBytes CjpegPictureTable[];
extern const size_t CjpegPictureTableLength;

// The names of every picture made (none when the build found no cjpeg).
std::vector<std::string> CjpegPictureNames();

// The picture of that name, or no bytes when there is none.
Bytes CjpegPicture(const std::string& name);
