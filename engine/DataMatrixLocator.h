// Finds Data Matrix symbols anywhere in a frame and has ZXing-cpp decode each one.
#pragma once

#include "Symbol.h"

#include <vector>

namespace vimbrel::zeda {

// ZXing-cpp 1.4, built without coroutines, looks for Data Matrix only along the image's centre
// lines and returns one symbol at most. This locates textured blobs of symbol size on a reduced
// image (square, or rectangular with module edges both ways) and hands each candidate crop (as
// found, then turned upright) to its Data Matrix reader. `image` is top row first, rows width bytes apart; corners are in its coordinates.
// May throw what ZXing-cpp or OpenCV throw.
std::vector<Symbol> ReadDataMatrix(const unsigned char *image, int width, int height);

} // namespace vimbrel::zeda
