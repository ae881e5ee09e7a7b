// Image-only PDF files: pages of the images' sizes, the image list, damaged images and outputs
// that cannot be written; every PDF is read back with poppler.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "Vimbrel.h"
#include "output/ImageFiles.h"
#include "output/PdfAssembly.h"
#include "support/OversizedImages.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

// Runs the command through a shell and returns everything it wrote to stdout; the exit status is
// never looked at, so callers judge success only by the text, and a pipe that cannot be opened
// gives an empty string.
std::string Shell(const std::string &command)
{
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char buffer[4096];
	size_t n;
	// Reads until fread returns 0 and appends exactly n bytes each time, so a short last chunk or
	// binary output is kept whole.
	while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		out.append(buffer, n);
	pclose(pipe);
	return out;
}

// stat succeeds for any kind of entry, not only regular files, so a false result means nothing at
// all exists at the path.
bool Exists(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0;
}

// Page sizes in points as pdfinfo reports them ("640 x 480"); empty when it cannot read the file.
std::vector<std::string> PageSizes(const std::string &pdf)
{
	// Asks for the size lines of pages 1 to 100, so a longer document would be cut at 100; stderr
	// is merged in so an unreadable file yields error text that the pattern below never matches,
	// giving an empty list.
	const std::string info = Shell("pdfinfo -f 1 -l 100 '" + pdf + "' 2>&1");
	std::vector<std::string> sizes;
	// The group keeps the text after "size:", e.g. "640 x 480" from "Page    1 size: 640 x 480
	// pts"; a fractional size such as "640.5 x 480" would not equal the whole-number strings the
	// tests expect.
	const std::regex page(R"(Page +\d+ size: +([0-9.]+ x [0-9.]+) pts)");
	for (std::sregex_iterator it(info.begin(), info.end(), page), end; it != end; ++it)
		sizes.push_back((*it)[1]);
	return sizes;
}

// The page rendered at 72 dpi (one pixel a point).
cv::Mat Render(const std::string &pdf, int page, const std::string &out)
{
	// With -singlefile the output is named out + ".png" with no page suffix, which is why imread
	// adds ".png"; a failed render leaves no file, so imread returns an empty Mat that the callers
	// assert against.
	Shell("pdftoppm -r 72 -png -singlefile -f " + std::to_string(page) + " -l " +
	      std::to_string(page) + " '" + pdf + "' '" + out + "'");
	return cv::imread(out + ".png");
}

// A picture whose left half is red and right half blue.
cv::Mat Halves(int width, int height)
{
	// OpenCV stores BGR, so Scalar(0, 0, 255) is red and Scalar(255, 0, 0) blue; the right part
	// starts at width / 2 and spans width - width / 2, so odd widths are covered fully, e.g. width
	// 101 gives 50 red and 51 blue columns.
	cv::Mat picture(height, width, CV_8UC3, cv::Scalar(0, 0, 255));
	picture(cv::Rect(width / 2, 0, width - width / 2, height)).setTo(cv::Scalar(255, 0, 0));
	return picture;
}

class PdfTest : public ::testing::Test
{
protected:
	// The image list and the step-by-step document are shared by every test; combining into
	// cleanup.pdf empties any list a test left behind, returning -1 without a file when the list
	// is already empty, and discarding drops any document begun with pdf_start.
	~PdfTest() override
	{
		// Leaves neither a list nor a document to the next test.
		CombineToPDF(dir.file("cleanup.pdf").c_str());
		DiscardPdfDocument();
	}

	// imwrite picks the format from the extension; EXPECT rather than ASSERT, so a failed write is
	// reported but the path is still returned.
	std::string image(const std::string &name, int width, int height)
	{
		const std::string path = dir.file(name);
		EXPECT_TRUE(cv::imwrite(path, Halves(width, height)));
		return path;
	}
	// Writes raw bytes, for inputs that imwrite cannot produce, such as empty or damaged images.
	std::string file(const std::string &name, const std::string &content)
	{
		WriteFile(dir.file(name), content);
		return dir.file(name);
	}

	TempDir dir;
};

TEST_F(PdfTest, EachImageBecomesAPageOfItsPixelSizeInPointsInListOrder)
{
	// The list keeps the order of adding, which becomes the page order; the upper-case ".JPG" is
	// still taken as a JPEG.
	AddImageFileToPDF(image("a.jpg", 640, 480).c_str());
	AddImageFileToPDF(image("b.JPG", 800, 600).c_str());
	AddImageFileToPDF(image("c.jpg", 3264, 2448).c_str());
	AddImageFileToPDF(image("d.png", 100, 300).c_str());
	const std::string pdf = dir.file("all.pdf");
	ASSERT_EQ(CombineToPDF(pdf.c_str()), 0);
	EXPECT_EQ(PageSizes(pdf),
	          (std::vector<std::string>{"640 x 480", "800 x 600", "3264 x 2448", "100 x 300"}));
	// The image covers its page: red on the left, blue on the right, from JPEG and PNG.
	for (const int page : {1, 4}) {
		// Page 1 comes from a JPEG and page 4 from a PNG; at 72 dpi one image pixel becomes one
		// rendered pixel.
		const cv::Mat shown = Render(pdf, page, dir.file("page"));
		ASSERT_FALSE(shown.empty());
		// Samples two pixels in from each edge at mid height, away from the red/blue boundary
		// where JPEG blurs; the 200 and 60 limits leave room for compression loss, and Vec3b index
		// 2 is red, index 0 blue.
		const cv::Vec3b left = shown.at<cv::Vec3b>(shown.rows / 2, 2);
		const cv::Vec3b right = shown.at<cv::Vec3b>(shown.rows / 2, shown.cols - 3);
		EXPECT_GT(left[2], 200);
		EXPECT_LT(left[0], 60);
		EXPECT_GT(right[0], 200);
		EXPECT_LT(right[2], 60);
	}
}

TEST_F(PdfTest, TheListTakesExistingFilesOnceByExactTextAndIsEmptiedByCombining)
{
	const std::string pdf = dir.file("out.pdf");
	// An empty list is refused with -1 and writes nothing.
	EXPECT_EQ(CombineToPDF(pdf.c_str()), -1);
	EXPECT_FALSE(Exists(pdf));

	const std::string a = image("a.jpg", 64, 48);
	const std::string upper = image("A.jpg", 64, 48);
	// Adding returns 0 in every case, but a repeated path text is not listed twice, "A.jpg"
	// differs from "a.jpg" by its text, and a missing file is not listed, so two entries remain.
	EXPECT_EQ(AddImageFileToPDF(a.c_str()), 0);
	EXPECT_EQ(AddImageFileToPDF(a.c_str()), 0);
	EXPECT_EQ(AddImageFileToPDF(upper.c_str()), 0);
	EXPECT_EQ(AddImageFileToPDF(dir.file("missing.jpg").c_str()), 0);
	const std::vector<std::u16string> listed = PdfImageListEntries();
	ASSERT_EQ(listed.size(), 2u);

	// A listed file that has gone by the time of combining gets no page.
	std::remove(upper.c_str());
	EXPECT_EQ(CombineToPDF(pdf.c_str()), 0);
	EXPECT_EQ(PageSizes(pdf), std::vector<std::string>{"64 x 48"});
	// Combining empties the list, so the next combine finds nothing, returns -1 and creates no
	// file.
	EXPECT_TRUE(PdfImageListEntries().empty());
	EXPECT_EQ(CombineToPDF(dir.file("again.pdf").c_str()), -1);
	EXPECT_FALSE(Exists(dir.file("again.pdf")));
}

TEST_F(PdfTest, StepByStepBothPageExportsGiveTheSameDocumentAndOnlyTheLastStartIsSaved)
{
	const std::string picture = image("p.jpg", 320, 240);
	const std::string first = dir.file("first.pdf"), second = dir.file("second.pdf");
	const std::string third = dir.file("third.pdf");
	// Each pdf_start returns 1; the second one replaces the first target, so only second.pdf is
	// written when pdf_end runs.
	EXPECT_EQ(pdf_start(first.c_str()), 1);
	EXPECT_EQ(pdf_start(second.c_str()), 1);
	EXPECT_EQ(pdf_addPage(picture.c_str()), 1);
	EXPECT_EQ(pdf_addPage(picture.c_str()), 1);
	EXPECT_EQ(pdf_end(), 1);
	EXPECT_EQ(pdf_start(third.c_str()), 1);
	EXPECT_EQ(pdf_addPageEx(picture.c_str()), 1);
	EXPECT_EQ(pdf_addPageEx(picture.c_str()), 1);
	EXPECT_EQ(pdf_end(), 1);
	EXPECT_FALSE(Exists(first));
	EXPECT_EQ(PageSizes(second), (std::vector<std::string>{"320 x 240", "320 x 240"}));
	// Comparing whole files shows that both page calls and both runs produce byte-identical
	// output.
	EXPECT_EQ(ReadFile(second), ReadFile(third));

	ASSERT_EQ(ImageToPdf(picture.c_str(), dir.file("one.pdf").c_str()), 0);
	EXPECT_EQ(PageSizes(dir.file("one.pdf")), std::vector<std::string>{"320 x 240"});
}

TEST_F(PdfTest, APngWhoseMemoryCannotBeHadIsADamagedImage)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	// A failed allocation under these runtimes kills the process instead of returning, so the
	// expected -2 could never be seen.
	GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
#endif
	// Within the side limit, but 622 MB of pixels.
	const std::string large = file("large.png", PngClaiming(kMaxPngSide, kMaxPngSide));
	const std::string pdf = dir.file("large.pdf");
	// "threadsafe" makes the death-test child re-run the test binary instead of forking the
	// current process; the old style is put back afterwards.
	const std::string style = GTEST_FLAG_GET(death_test_style);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// In the child the address space is capped at 256 MiB (256 << 20 bytes) so the large decode
	// must fail; exit code 2 means the cap could not be set, and 0 only when the result is -2 and
	// no PDF exists.
	EXPECT_EXIT(
	    {
		    if (!LimitAddressSpace(size_t{256} << 20))
			    std::exit(2);
		    const int result = ImageToPdf(large.c_str(), pdf.c_str());
		    std::exit(result == -2 && !Exists(pdf) ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
	GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(PdfTest, DamagedImagesAreReportedAndNeverMakeAPage)
{
	// Bytes of valid images, cut or overwritten below to make damaged ones of the same format.
	const std::string goodJpeg = ReadFile(image("good.jpg", 200, 100));
	const std::string goodPng = ReadFile(image("good.png", 200, 100));
	struct Case {
		const char *name;
		std::string content;
		const char *error; // the line printed for it
	};
	// JPEG failures share one printed line and PNG failures another; a valid but tiny PNG and PNG
	// bytes under a ".gif" name are each refused with a line of their own.
	const Case cases[] = {
	    {"empty.jpg", "", "ERROR: error_no=1031, detail_no=0\n"},
	    {"garbage.jpg", std::string(5000, 'x'), "ERROR: error_no=1031, detail_no=0\n"},
	    {"marker.jpg", "\xff\xd8" + std::string(3000, '\x5a'),
	     "ERROR: error_no=1031, detail_no=0\n"},
	    {"truncated.jpg", goodJpeg.substr(0, goodJpeg.size() / 2),
	     "ERROR: error_no=1031, detail_no=0\n"},
	    {"empty.png", "", "ERROR: error_no=103B, detail_no=0\n"},
	    {"garbage.png", std::string(5000, 'x'), "ERROR: error_no=103B, detail_no=0\n"},
	    {"truncated.png", goodPng.substr(0, goodPng.size() / 2),
	     "ERROR: error_no=103B, detail_no=0\n"},
	    {"corrupt.png", goodPng.substr(0, 60) + std::string(200, '\x01') + goodPng.substr(260),
	     "ERROR: error_no=103B, detail_no=0\n"},
	    {"tiny.png", ReadFile(image("tiny.png", 2, 2)), "ERROR: error_no=1054, detail_no=0\n"},
	    // A few bytes that claim a picture far larger than memory.
	    {"huge.png", PngClaiming(1000000, 1000000), "ERROR: error_no=103B, detail_no=0\n"},
	    {"huge.jpg", JpegClaiming(65500, 65500), "ERROR: error_no=1031, detail_no=0\n"},
	    {"picture.gif", goodPng, "ERROR: error_no=1030, detail_no=0\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string bad = file(c.name, c.content);
		// The same output name is used for every case and deleted at the end of the loop, so the
		// Exists check below concerns only the current case.
		const std::string pdf = dir.file("bad.pdf");
		::testing::internal::CaptureStdout();
		const int result = ImageToPdf(bad.c_str(), pdf.c_str());
		// The printed line must match exactly, newline included.
		EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.error);
		EXPECT_EQ(result, -2);
		EXPECT_FALSE(Exists(pdf));

		// In a list it is left out, and the document goes on to take good pages.
		AddImageFileToPDF(dir.file("good.jpg").c_str());
		// The damaged file sits between two good ones to show it neither stops the document nor
		// displaces the pages after it.
		AddImageFileToPDF(bad.c_str());
		AddImageFileToPDF(dir.file("good.png").c_str());
		::testing::internal::CaptureStdout();
		// Its error line is captured only to keep it out of the test output.
		EXPECT_EQ(CombineToPDF(pdf.c_str()), 0);
		::testing::internal::GetCapturedStdout();
		EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{"200 x 100", "200 x 100"}));
		std::remove(pdf.c_str());
	}
}

TEST_F(PdfTest, AListWithoutOneUsableImageWritesNoFileAndFails)
{
	const std::string good = image("good.jpg", 64, 48);
	const std::string pdf = dir.file("none.pdf");
	// Listed names get 3000 'x' bytes that no decoder accepts; gone names get the good JPEG bytes
	// and are deleted before combining, whatever their extension.
	struct Case {
		const char *name;
		std::vector<std::string> listed; // file names with their contents
		std::vector<std::string> gone;   // listed, then removed before combining
	};
	const Case cases[] = {
	    {"damaged jpeg", {"bad.jpg"}, {}},
	    {"damaged png and a picture of another kind", {"bad.png", "bad.gif"}, {}},
	    {"all gone", {}, {"gone.jpg"}},
	    {"damaged and gone", {"bad.jpg"}, {"gone.png"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		for (const std::string &name : c.listed)
			AddImageFileToPDF(file(name, std::string(3000, 'x')).c_str());
		for (const std::string &name : c.gone) {
			AddImageFileToPDF(file(name, ReadFile(good)).c_str());
			std::remove(dir.file(name).c_str());
		}
		::testing::internal::CaptureStdout();
		// -3 means images were listed but none made a page, unlike -1 for an empty list.
		EXPECT_EQ(CombineToPDF(pdf.c_str()), -3);
		::testing::internal::GetCapturedStdout();
		EXPECT_FALSE(Exists(pdf));
		// The list is emptied even on failure, so each case starts with no entries.
		EXPECT_TRUE(PdfImageListEntries().empty());
	}

	// The next list with a usable image is written.
	AddImageFileToPDF(dir.file("bad.jpg").c_str());
	// bad.jpg is still on disk from the first case; one usable image is enough for the file to be
	// written.
	AddImageFileToPDF(good.c_str());
	::testing::internal::CaptureStdout();
	EXPECT_EQ(CombineToPDF(pdf.c_str()), 0);
	::testing::internal::GetCapturedStdout();
	EXPECT_EQ(PageSizes(pdf), std::vector<std::string>{"64 x 48"});
}

TEST_F(PdfTest, AnOutputThatCannotBeWrittenIsAFailureAndLaterCallsWork)
{
	const std::string picture = image("p.png", 64, 48);
	// The parent folders do not exist, so the output cannot be created.
	const std::string nowhere = dir.file("no/such/folder/out.pdf");
	::testing::internal::CaptureStdout();
	EXPECT_EQ(ImageToPdf(picture.c_str(), nowhere.c_str()), -3);
	AddImageFileToPDF(picture.c_str());
	EXPECT_EQ(CombineToPDF(nowhere.c_str()), -3);
	const std::string printed = ::testing::internal::GetCapturedStdout();
	// Only that an error line was printed is checked, not its code.
	EXPECT_NE(printed.find("ERROR: error_no="), std::string::npos);
	EXPECT_FALSE(Exists(nowhere));
	EXPECT_TRUE(PdfImageListEntries().empty());

	// The step functions report the failed save, and work again afterwards.
	EXPECT_EQ(pdf_start(nowhere.c_str()), 1);
	// Adding a page still succeeds; the unwritable target only shows when pdf_end saves and
	// returns 0.
	EXPECT_EQ(pdf_addPage(picture.c_str()), 1);
	::testing::internal::CaptureStdout();
	EXPECT_EQ(pdf_end(), 0);
	::testing::internal::GetCapturedStdout();
	EXPECT_EQ(ImageToPdf(picture.c_str(), dir.file("ok.pdf").c_str()), 0);
	EXPECT_EQ(PageSizes(dir.file("ok.pdf")), std::vector<std::string>{"64 x 48"});

	// Without a current document the steps fail instead of crashing.
	EXPECT_EQ(pdf_addPage(picture.c_str()), 0);
	// pdf_end ended the document, so these calls find none and return 0.
	EXPECT_EQ(pdf_end(), 0);
}

} // namespace
} // namespace vimbrel::test
