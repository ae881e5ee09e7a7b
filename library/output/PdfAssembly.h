// Image-only PDF files over libharu: one page per image, each page the image's size in points.
// The exports (pdf_start ... ImageToPdf) are declared in Vimbrel.h.
#pragma once

#include <string>
#include <vector>

namespace vimbrel
{

// Frees the current document without saving it.
void DiscardPdfDocument();

// The image paths AddImageFileToPDF has listed, in order.
std::vector<std::u16string> PdfImageListEntries();

} // namespace vimbrel
