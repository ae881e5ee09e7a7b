// Still captures of a camera slot: colour processing, the three cuts, rotation and the writing
// of JPEG, BMP, PNG, TIFF or a one-page PDF at 200 dpi.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vimbrel
{

class CCameraSlot;

// The format a path's last three characters choose (0 JPEG, 1 BMP, 2 PNG, 3 TIFF, 4 PDF), or
// previous when they choose none.
int ImageFormatFromPath(std::u16string_view path, int previous);

// Everything a capture does with a frame once it has its own copy: folder creation, the format
// from the path, the cut the slot's CutType asks for, and the file. pixels: width x height x 3
// bytes, blue-green-red, bottom row first; changed in place by the colour processing. Null
// pixels (no frame came): the path is prepared and an earlier file there removed.
void SaveCapture(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path);

// The three cuts; each writes the slot's ImageFormat at path, or removes an earlier file there
// when it has no picture to write or the write fails.
void SaveWholeImage(CCameraSlot &slot, uint8_t *pixels, int width, int height, std::u16string path);
void SaveDeskewImage(CCameraSlot &slot, uint8_t *pixels, int width, int height,
                     std::u16string path);
void SaveCustomImage(CCameraSlot &slot, uint8_t *pixels, int width, int height,
                     std::u16string path);

// Stores the cut type unchanged and logs it.
void SetCutType(CCameraSlot &slot, int type);

// Colour processing on 3-byte pixels in place.
void GrayWeighted(uint8_t *pixels, int width, int height);
int ComputeOtsuThreshold(const uint8_t *pixels, int width, int height);
void BinarizeImage(uint8_t *pixels, int width, int height, int threshold);
// GrayWeighted, ComputeOtsuThreshold and BinarizeImage with its threshold, in two passes.
void BlackAndWhite(uint8_t *pixels, int width, int height);

// A one-page PDF at pdfPath of the JPEG at imagePath; no file at pdfPath (an earlier one is
// removed) when the image cannot be used or the PDF cannot be written.
void WriteImagePdf(std::u16string imagePath, std::u16string pdfPath);

} // namespace vimbrel
