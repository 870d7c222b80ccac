// Windows device names: a file named "AUX.jpg" or "com1.JPG" is no file on
// Windows but the device, in any folder, and opening it waits on the device.
// Portable code, so that both builds test it.
#pragma once

// Whether `name` (one entry's name, no separator in it) is one Windows takes
// for a device: its part before the first dot, less blanks at its end, is
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in any ASCII case.
// "aux", "Aux.jpg", "NUL .txt" and "lpt9.tar.gz" are; "auxiliary.jpg",
// "COM0.jpg", "COM10.jpg" and "my aux.jpg" are not.
bool IsDeviceName(const char* name);
