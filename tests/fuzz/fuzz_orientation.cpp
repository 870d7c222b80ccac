// libFuzzer target: arbitrary bytes, written to a real file, through the real
// ReadOrientation. The reader must answer every shape with a code, inside its
// buffer, and leave a value offset that points inside the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../exif/orientation.h"

static std::string FuzzFilePath()
{
    const char* folder = getenv("TMPDIR");
    return std::string(folder != nullptr ? folder : "/tmp") + "/vellumark-fuzz-" + std::to_string(getpid()) + ".jpg";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = FuzzFilePath();
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, file) != size)
        abort();
    if (fclose(file) != 0)
        abort();

    int result = ReadOrientation(path.c_str());
    if (result < ORIENTATION_TRUNCATED || result > 8)
        abort();
    // A value comes with the offset of its own byte, which the rotation
    // patches: inside the TIFF data, and holding that value.
    if (result >= 0) {
        if (OrientationValueOffset < 12 || static_cast<size_t>(OrientationValueOffset) >= size)
            abort();
        if (data[OrientationValueOffset] != result)
            abort();
    }
    return 0;
}
