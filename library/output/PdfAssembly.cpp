// Image-only PDF files over libharu.
//
// libharu is handed only images that were read whole first: a damaged PNG would abort the
// process inside libpng, and a damaged JPEG would give a blank or broken page. PNG images go in
// as their decoded pixels. After any error the document is reset, so later calls work.
#include "PdfAssembly.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

#include <hpdf.h>

#include "ImageFiles.h"
#include "Vimbrel.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void *user_data);

namespace
{

// libharu's page size limits, in points.
constexpr int kMinPageSide = 3;
constexpr int kMaxPageSide = 14400;

// The PDF functions are used from one thread at a time; the lock keeps an overlap from
// corrupting the document.
std::recursive_mutex g_pdfMutex;
HPDF_Doc g_document = nullptr;        /* guarded by g_pdfMutex */
std::string g_outputPath;             /* guarded by g_pdfMutex */
std::vector<std::u16string> g_images; /* guarded by g_pdfMutex */
bool g_failed = false;                /* guarded by g_pdfMutex; set by the error handler */

enum class ImageKind { None, Png, Jpeg };

ImageKind KindOf(std::string_view path)
{
	if (path.size() < 3)
		return ImageKind::None;
	const std::string_view ending = path.substr(path.size() - 3);
	if (ending == "png" || ending == "PNG")
		return ImageKind::Png;
	if (ending == "jpg" || ending == "JPG")
		return ImageKind::Jpeg;
	return ImageKind::None;
}

bool FileExists(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0;
}

// Reports an image libharu never saw as libharu would have, and fails the page.
int RejectImage(HPDF_STATUS error)
{
	PdfErrorHandler(error, 0, nullptr);
	g_failed = false;
	return 0;
}

// After an error libharu refuses every further call until the error is reset.
bool Recovered()
{
	if (!g_failed)
		return false;
	g_failed = false;
	HPDF_ResetError(g_document);
	return true;
}

HPDF_Image LoadCheckedImage(const std::string &path, ImageKind kind, int &width, int &height)
{
	if (kind == ImageKind::Jpeg) {
		int components = 0;
		if (!CheckJpegFile(path, width, height, components)) {
			RejectImage(FileExists(path) ? HPDF_INVALID_JPEG_DATA
			                             : HPDF_FILE_OPEN_ERROR);
			return nullptr;
		}
		if (width < kMinPageSide || height < kMinPageSide || width > kMaxPageSide ||
		    height > kMaxPageSide) {
			RejectImage(HPDF_PAGE_INVALID_SIZE);
			return nullptr;
		}
		return HPDF_LoadJpegImageFromFile(g_document, path.c_str());
	}
	const cv::Mat pixels = ReadPngPixels(path);
	if (pixels.empty()) {
		RejectImage(FileExists(path) ? HPDF_INVALID_PNG_IMAGE : HPDF_FILE_OPEN_ERROR);
		return nullptr;
	}
	width = pixels.cols;
	height = pixels.rows;
	if (width < kMinPageSide || height < kMinPageSide) {
		RejectImage(HPDF_PAGE_INVALID_SIZE);
		return nullptr;
	}
	return HPDF_LoadRawImageFromMem(
	    g_document, pixels.data, static_cast<HPDF_UINT>(width), static_cast<HPDF_UINT>(height),
	    pixels.channels() == 3 ? HPDF_CS_DEVICE_RGB : HPDF_CS_DEVICE_GRAY, 8);
}

int StartLocked(const char *pdfPath)
{
	g_outputPath = pdfPath ? pdfPath : "";
	if (g_document)
		HPDF_Free(g_document);
	g_failed = false;
	g_document = HPDF_New(PdfErrorHandler, nullptr);
	return g_document ? 1 : 0;
}

int AddPageLocked(const char *imagePath)
{
	if (!g_document || !imagePath)
		return 0;
	const std::string path = imagePath;
	const ImageKind kind = KindOf(path);
	if (kind == ImageKind::None)
		return RejectImage(HPDF_INVALID_IMAGE);

	// The image is loaded before its page is added, so a failed image leaves no page.
	int width = 0, height = 0;
	const HPDF_Image image = LoadCheckedImage(path, kind, width, height);
	if (!image || Recovered())
		return 0;
	const HPDF_Page added = HPDF_AddPage(g_document);
	if (!added || Recovered())
		return 0;
	const HPDF_REAL imageWidth = static_cast<HPDF_REAL>(HPDF_Image_GetWidth(image));
	const HPDF_REAL imageHeight = static_cast<HPDF_REAL>(HPDF_Image_GetHeight(image));
	HPDF_Page_SetWidth(added, imageWidth);
	HPDF_Page_SetHeight(added, imageHeight);
	HPDF_Page_DrawImage(HPDF_GetCurrentPage(g_document), image, 0, 0, imageWidth, imageHeight);
	return Recovered() ? 0 : 1;
}

int EndLocked()
{
	if (!g_document)
		return 0;
	// Saved beside the output and renamed onto it: the path never holds half a file.
	bool saved = false;
	{
		SiblingFile out(g_outputPath);
		if (out.opened()) {
			HPDF_SaveToFile(g_document, out.name().c_str());
			saved = !Recovered() && out.commit();
		} else {
			PdfErrorHandler(HPDF_FILE_OPEN_ERROR, 0, nullptr);
		}
	}
	HPDF_Free(g_document);
	g_document = nullptr;
	g_failed = false;
	return saved ? 1 : 0;
}

} // namespace

void PdfErrorHandler(HPDF_STATUS error_no, HPDF_STATUS detail_no, void *)
{
	std::printf("ERROR: error_no=%04X, detail_no=%u\n", static_cast<unsigned>(error_no),
	            static_cast<unsigned>(detail_no));
	std::fflush(stdout);
	// Returning is safe in libharu: the call that raised the error fails and the caller
	// resets the document.
	g_failed = true;
}

void DiscardPdfDocument()
{
	std::lock_guard lock(g_pdfMutex);
	if (g_document)
		HPDF_Free(g_document);
	g_document = nullptr;
	g_failed = false;
}

std::vector<std::u16string> PdfImageListEntries()
{
	std::lock_guard lock(g_pdfMutex);
	return g_images;
}

} // namespace vimbrel

using namespace vimbrel;

VIMBREL_API int pdf_start(const char *pdfPath)
{
	std::lock_guard lock(g_pdfMutex);
	return StartLocked(pdfPath);
}

VIMBREL_API int pdf_addPage(const char *imagePath)
{
	std::lock_guard lock(g_pdfMutex);
	return AddPageLocked(imagePath);
}

VIMBREL_API int pdf_addPageEx(const char *imagePath)
{
	return pdf_addPage(imagePath);
}

VIMBREL_API int pdf_end()
{
	std::lock_guard lock(g_pdfMutex);
	return EndLocked();
}

VIMBREL_API int AddImageFileToPDF(const char *imagePath)
{
	if (!imagePath)
		return 0;
	const std::u16string path = Utf8ToUtf16(imagePath);
	std::lock_guard lock(g_pdfMutex);
	if (FileExists(Utf16ToUtf8(path)) &&
	    std::find(g_images.begin(), g_images.end(), path) == g_images.end())
		g_images.push_back(path);
	return 0;
}

VIMBREL_API int CombineToPDF(const char *pdfPath)
{
	std::lock_guard lock(g_pdfMutex);
	if (g_images.empty())
		return -1;
	if (StartLocked(pdfPath) != 1)
		return -2;
	// Files gone since they were listed, and files that cannot be read whole, get no page.
	int pages = 0;
	for (const std::u16string &entry : g_images) {
		const std::string path = Utf16ToUtf8(entry);
		if (FileExists(path))
			pages += AddPageLocked(path.c_str());
	}
	g_images.clear();
	// A document without pages is no PDF a reader accepts: nothing is written.
	if (pages == 0) {
		DiscardPdfDocument();
		return -3;
	}
	return EndLocked() == 1 ? 0 : -3;
}

VIMBREL_API int ImageToPdf(const char *imagePath, const char *pdfPath)
{
	std::lock_guard lock(g_pdfMutex);
	if (StartLocked(pdfPath) != 1)
		return -1;
	if (AddPageLocked(imagePath) != 1) {
		DiscardPdfDocument();
		return -2;
	}
	if (EndLocked() != 1)
		return -3;
	return 0;
}
