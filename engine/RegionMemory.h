// What the costly reads of the last frames found nothing in: a camera sees one scene for many
// frames in a row, and a region of texture that gave no code need not cost its reads each time.
#pragma once

#include "Symbol.h"
#include "Zeda.h"

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace vimbrel::zeda {

// One place: centres close and sizes alike, whatever the rotation.
float Side(const cv::RotatedRect &rect);
bool SamePlace(const cv::RotatedRect &a, const cv::RotatedRect &b);

// The failed regions of one stage. A region that gave nothing is passed over for the next
// kSkipFrames frames while the picture there stays the same, then read again; a region whose
// picture changed (a new code, the pack moved) is read at once. Not thread-safe: one stage, one
// thread at a time.
class RegionMemory
{
public:
	static constexpr long kSkipFrames = 3;

	// Starts the next frame: failures older than kSkipFrames are forgotten, all of them when the
	// frame size changed.
	void startFrame(int width, int height);

	// True when reading a rectangle at the place of `rect` gave nothing in one of the last
	// kSkipFrames frames and the picture inside that rectangle looks the same.
	bool skip(const cv::Mat &frame, const cv::RotatedRect &rect) const;

	// Reading `rect` of `frame` gave nothing in this frame.
	void failed(const cv::Mat &frame, const cv::RotatedRect &rect);

	// Codes were read at these places in this frame, by whichever stage: a region on one of them
	// did give something and is read in the next frames. Only codes of `type` count (any when
	// ZEDA_TYPE_NONE): a stage that reads one type lost nothing where another was read. A region
	// several times the code's size, print or other codes around it, still rests unless
	// `handsOn`: the stage hands the regions it failed in to the next, whose reads need them.
	void readAt(const std::vector<Symbol> &symbols, int type, bool handsOn);

	// The picture inside the rectangle's bounding box reduced to kLook x kLook means, less
	// their mean and over their spread: the same under noise and light.
	static constexpr int kLook = 32;
	using Look = std::array<float, kLook * kLook>;
	static bool LookOf(const cv::Mat &frame, const cv::RotatedRect &rect, Look &look);

private:
	struct Failure {
		cv::RotatedRect rect;
		Look look;
		long frame;
	};

	std::vector<Failure> failures_;
	long frame_ = 0;
	int width_ = 0;
	int height_ = 0;
};

// The memories of the stages that read region by region, kept from frame to frame by whoever
// decodes a camera's frames in turn.
struct DecodeMemory {
	RegionMemory locator;
	RegionMemory grid;
	RegionMemory secondLook;

	void startFrame(int width, int height)
	{
		locator.startFrame(width, height);
		grid.startFrame(width, height);
		secondLook.startFrame(width, height);
	}

	// What the whole frame read, told after its stages.
	void readAt(const std::vector<Symbol> &symbols)
	{
		locator.readAt(symbols, ZEDA_TYPE_DATAMATRIX, true);
		grid.readAt(symbols, ZEDA_TYPE_DATAMATRIX, false);
		secondLook.readAt(symbols, ZEDA_TYPE_NONE, false);
	}
};

} // namespace vimbrel::zeda
