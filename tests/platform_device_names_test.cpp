// The Windows device names, told by their text in both builds: the part
// before the first dot, less blanks at its end, in any case.
#include <gtest/gtest.h>

#include "../platform/device_names.h"

namespace {

TEST(IsDeviceName, TellsDevicesFromPlainNames)
{
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"AUX", true},           {"aux.jpg", true},        {"Aux.JPG", true},        {"CON.jpg", true},
        {"prn.jpg", true},       {"NUL", true},            {"nul.tar.gz", true},     {"NUL .jpg", true},
        {"nul  .jpg", true},     {"COM1.jpg", true},       {"com9.jpg", true},       {"LPT1", true},
        {"lpt9.jpg", true},      {"AUX.", true},
        {"COM\xC2\xB9.jpg", true}, {"lpt\xC2\xB3.jpg", true}, {"COM\xB2.jpg", true},
        {"COM\xC2\xB4.jpg", false}, {"COM\xC3\xB9.jpg", false}, {"CON\xC2\xB9.jpg", false},
        {"", false},             {".jpg", false},          {"AU.jpg", false},        {"AUXX.jpg", false},
        {"auxiliary.jpg", false}, {"my aux.jpg", false},   {" AUX.jpg", false},      {"COM0.jpg", false},
        {"COM10.jpg", false},    {"LPT0.jpg", false},      {"COM.jpg", false},       {"COMA.jpg", false},
        {"x.AUX", false},        {"CONIN.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsDeviceName(c.name), c.device);
    }
}

}  // namespace
