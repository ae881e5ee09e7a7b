#include "DataMatrixGridReads.h"

#include "DataMatrixGrid.h"
#include "RegionMemory.h"
#include "Zeda.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vimbrel::zeda {

namespace {

// Grid reads per frame at most: each costs a few milliseconds, a damaged symbol tens.
constexpr size_t kMaxReads = 8;

bool Inside(const Symbol &symbol, const cv::Point2f &point)
{
	std::vector<cv::Point> quad;
	for (const Point &p : symbol.corners)
		quad.emplace_back(p.x, p.y);
	return cv::pointPolygonTest(quad, point, false) >= 0;
}

} // namespace

std::vector<cv::RotatedRect> GridCandidates(const std::vector<cv::RotatedRect> &missed,
                                            const std::vector<TexturedRegion> &coarse)
{
	std::vector<cv::RotatedRect> rects = missed;
	for (const TexturedRegion &region : coarse)
		if (SymbolShaped(region))
			rects.push_back(region.rect);
	return rects;
}

std::vector<Symbol> ReadGridCandidates(const unsigned char *image, int width, int height,
                                       const std::vector<cv::RotatedRect> &candidates,
                                       const std::vector<Symbol> &found, const Budget &budget,
                                       RegionMemory *memory)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	const cv::Rect whole(0, 0, width, height);
	std::vector<Symbol> symbols;
	std::vector<cv::RotatedRect> tried;
	for (const cv::RotatedRect &rect : candidates) {
		if (tried.size() == kMaxReads || budget.spent())
			break;
		const auto on = [&](const Symbol &s) {
			return s.type != ZEDA_TYPE_NONE && Inside(s, rect.center);
		};
		if (std::any_of(found.begin(), found.end(), on) ||
		    std::any_of(symbols.begin(), symbols.end(), on) ||
		    std::any_of(tried.begin(), tried.end(),
		                [&](const cv::RotatedRect &t) { return SamePlace(t, rect); }) ||
		    (memory && memory->skip(frame, rect)))
			continue;
		const int margin = static_cast<int>(Side(rect) * 0.3F) + 8;
		const cv::Rect box = rect.boundingRect() + cv::Size(2 * margin, 2 * margin) -
		                     cv::Point(margin, margin);
		const cv::Rect inside = box & whole;
		if (inside.width < 16 || inside.height < 16)
			continue;
		tried.push_back(rect);
		Symbol symbol;
		std::array<cv::Point2f, 4> corners;
		// A crop the frame's edge cuts is read as it is, then with the edge's pixels
		// repeated out to the whole box: the local thresholds and the outline differ at
		// the edge, and on labels that fill a photograph each view reads symbols the
		// other loses.
		cv::Rect origin = inside;
		bool read =
		    ReadDataMatrixGrid(frame(inside), rect.center - cv::Point2f(inside.tl()),
		                       budget, symbol.text, corners);
		if (!read && inside != box && !budget.spent()) {
			cv::Mat padded;
			cv::copyMakeBorder(frame(inside), padded, inside.y - box.y,
			                   box.br().y - inside.br().y, inside.x - box.x,
			                   box.br().x - inside.br().x, cv::BORDER_REPLICATE);
			origin = box;
			read = ReadDataMatrixGrid(padded, rect.center - cv::Point2f(box.tl()),
			                          budget, symbol.text, corners);
		}
		if (!read) {
			// A read the budget cut short counts too: the next frames' budgets go to the
			// other candidates, and it is read again after them.
			if (memory)
				memory->failed(frame, rect);
			continue;
		}
		symbol.type = ZEDA_TYPE_DATAMATRIX;
		for (size_t i = 0; i < 4; ++i)
			symbol.corners[i] = {static_cast<int>(std::lround(corners[i].x)) + origin.x,
			                     static_cast<int>(std::lround(corners[i].y)) +
			                         origin.y};
		symbols.push_back(std::move(symbol));
	}
	return symbols;
}

} // namespace vimbrel::zeda
