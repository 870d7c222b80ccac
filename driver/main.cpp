// vellumark: straightens JPEG photographs losslessly and in place.
#include "driver.h"

int main(int argc, char** argv)
{
    return VellumarkMain(argc, argv);
}
