// Writes the scan demo's pictures: two batches of 20-digit codes, each followed by empty views.
//
// The virtual camera shows one picture per frame (15 a second) in name order, so each view is
// written as many times as it should last.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "support/CodeImages.h"

namespace
{

namespace fs = std::filesystem;

// Small pictures: the camera keeps every one in memory and scales it to the capture size.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCodeFrames = 23;  // about a second and a half, long enough to be seen
constexpr int kEmptyFrames = 22; // about a second and a half

void printUsage(std::FILE *to, const char *self)
{
	std::fprintf(to,
	             "usage: %s <folder>\n"
	             "Writes the pictures of codes that the virtual camera shows into <folder>,\n"
	             "which is made when missing. Pictures of an earlier run there are replaced;\n"
	             "a folder that holds anything else is refused and left as it is.\n",
	             self);
}

// The names this tool gives its pictures, and nothing else.
bool isOurPicture(const fs::directory_entry &entry)
{
	static const std::regex name("[0-9]{3}-(codes|empty)\\.png");
	std::error_code ec;
	return !entry.is_symlink(ec) && entry.is_regular_file(ec) &&
	       std::regex_match(entry.path().filename().string(), name);
}

// Makes the folder, or readies one that holds only pictures of an earlier run by removing them.
// False, with the reason printed, for anything else.
bool prepareFolder(const fs::path &folder)
{
	std::error_code ec;
	const fs::file_status status = fs::status(folder, ec);
	if (!fs::exists(status)) {
		fs::create_directories(folder, ec);
		if (ec) {
			std::fprintf(stderr, "make-sample-codes: cannot make %s: %s\n",
			             folder.string().c_str(), ec.message().c_str());
			return false;
		}
		return true;
	}
	if (!fs::is_directory(status)) {
		std::fprintf(stderr, "make-sample-codes: %s is not a folder\n",
		             folder.string().c_str());
		return false;
	}
	std::vector<fs::path> earlier;
	for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
		if (!isOurPicture(*it)) {
			std::fprintf(
			    stderr,
			    "make-sample-codes: %s holds %s, which it did not make; give an "
			    "empty or new folder\n",
			    folder.string().c_str(), it->path().filename().string().c_str());
			return false;
		}
		earlier.push_back(it->path());
	}
	if (ec) {
		std::fprintf(stderr, "make-sample-codes: cannot read %s: %s\n",
		             folder.string().c_str(), ec.message().c_str());
		return false;
	}
	for (const fs::path &picture : earlier) {
		if (!fs::remove(picture, ec) && ec) {
			std::fprintf(stderr, "make-sample-codes: cannot remove %s: %s\n",
			             picture.string().c_str(), ec.message().c_str());
			return false;
		}
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	using namespace vimbrel::test;
	if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
		printUsage(stdout, argv[0]);
		return 0;
	}
	// A folder whose name starts with '-' is given as ./-name.
	if (argc != 2 || argv[1][0] == '-') {
		printUsage(stderr, argv[0]);
		return 2;
	}
	const fs::path folder = argv[1];
	if (!prepareFolder(folder))
		return 1;

	const cv::Mat empty = MakeFrame(kWidth, kHeight, {});
	const std::vector<cv::Mat> batches = {
	    MakeFrame(kWidth, kHeight, Code128Grid(kWidth, kHeight, 3, 2, 1)),
	    MakeFrame(kWidth, kHeight, Code128Grid(kWidth, kHeight, 2, 2, 4)),
	};
	int number = 0;
	auto write = [&](const cv::Mat &picture, const char *what) {
		char name[32];
		std::snprintf(name, sizeof name, "%03d-%s.png", ++number, what);
		const fs::path path = folder / name;
		if (cv::imwrite(path.string(), picture))
			return true;
		std::fprintf(stderr, "make-sample-codes: cannot write %s\n", path.string().c_str());
		return false;
	};
	for (const cv::Mat &batch : batches) {
		for (int i = 0; i < kCodeFrames; ++i)
			if (!write(batch, "codes"))
				return 1;
		for (int i = 0; i < kEmptyFrames; ++i)
			if (!write(empty, "empty"))
				return 1;
	}
	return 0;
}
