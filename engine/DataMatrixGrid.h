// Reads a Data Matrix symbol by placing its module grid ourselves, for photographs where ZXing-cpp
// 1.4's own detector loses the symbol: finder or timing edges partly damaged, curved packs, uneven
// light, modules grown or shrunk in print.
#pragma once

#include "DecodeBudget.h"

#include <opencv2/core.hpp>

#include <array>
#include <string>

namespace vimbrel::zeda
{

// Looks for one symbol around the middle of `crop` (grey, top row first): its outline, the solid
// L of its finder and the dashed timing edges, each edge followed along the picture; then reads
// every module through those edges (region by region for symbols with alignment patterns),
// draws the symbol cleanly, finder and alignment patterns included, and has ZXing-cpp decode the
// drawing. On success returns true with the text and the corners (in `crop`'s pixels, in order
// around the symbol). May throw what ZXing-cpp or OpenCV throw.
bool ReadDataMatrixGrid(const cv::Mat &crop, std::string &text,
                        std::array<cv::Point2f, 4> &corners);

// The same for the symbol lying at `centre` (crop pixels), giving up once `budget` is spent
// (false). A crop larger than 1800 pixels a side is read at a reduced size.
bool ReadDataMatrixGrid(const cv::Mat &crop, cv::Point2f centre, const Budget &budget,
                        std::string &text, std::array<cv::Point2f, 4> &corners);

// The read above tries the crop through a few dark masks in turn (0 first). A crop made ready
// once (doubled when small, reduced when large, its masks' margin found) is read through each
// mask on its own, from any thread: the masks of one crop can be read side by side, the first in
// order that reads being the read's outcome. The crop's pixels are not copied: they must outlive
// it unchanged.
constexpr int kGridMasks = 2;
class GridCrop
{
public:
	GridCrop(const cv::Mat &crop, cv::Point2f centre);
	bool Read(int mask, const Budget &budget, std::string &text,
	          std::array<cv::Point2f, 4> &corners) const;

private:
	cv::Mat grey_;
	double scale_ = 1; // pixels of `grey_` per pixel of the crop
	cv::Point2f middle_;
	int margin_ = 0;
};

} // namespace vimbrel::zeda
