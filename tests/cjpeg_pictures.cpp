// Looks up the pictures cjpeg made at build time.
#include "cjpeg_pictures.h"

std::vector<std::string> CjpegPictureNames()
{
    std::vector<std::string> names;
    for (size_t i = 0; i < CjpegPictureTableLength; i++) {
        // The null check keeps the placeholder entry out, since a std::string cannot be built from
        // a null pointer.
        if (CjpegPictureTable[i].name != nullptr)
            names.push_back(CjpegPictureTable[i].name);
    }
    return names;
}

Bytes CjpegPicture(const std::string& name)
{
    for (size_t i = 0; i < CjpegPictureTableLength; i++) {
        const CjpegPictureBytes& picture = CjpegPictureTable[i];
        // The null test must come first, because == would read through the pointer; the first
        // matching entry wins.
        if (picture.name != nullptr && name == picture.name)
            return Bytes(picture.bytes, picture.bytes + picture.length);
    }
    return Bytes();
}
