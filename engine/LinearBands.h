// Linear codes across and along a picture, read in bands of scan lines that can run side by side.
#pragma once

#include <ZXing/DecodeHints.h>
#include <ZXing/Result.h>

namespace vimbrel::zeda {

// Reads the linear codes of `hints` (rotation is done here) in the upright grey picture on
// about 512 scan lines across the picture and 512 along it. The lines of each direction are cut
// into up to `bands` bands (fewer when the picture is small), read line by line by ZXing-cpp on
// threads of their own when `parallel`; reads of one code on neighbouring lines are merged. A
// code is reported when two lines read it, or one line and a picture line one or two pixels
// beside it, as ZXing-cpp's own pass checks. Only decoded codes come back. Positions are in the
// picture's coordinates, those of a vertical code as ZXing-cpp's own rotated pass gives them.
ZXing::Results ReadLinearInBands(const unsigned char *upright, int width, int height,
                                 ZXing::DecodeHints hints, int bands, bool parallel);

} // namespace vimbrel::zeda
