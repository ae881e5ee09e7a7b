#include "DataMatrixGridReads.h"

#include "DataMatrixGrid.h"
#include "RegionMemory.h"
#include "SharedReads.h"
#include "Zeda.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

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

cv::Point2f Centre(const Symbol &symbol)
{
	cv::Point2f c(0, 0);
	for (const Point &p : symbol.corners)
		c += cv::Point2f(static_cast<float>(p.x) / 4, static_cast<float>(p.y) / 4);
	return c;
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
                                       RegionMemory *memory, int threads,
                                       GridVerdicts *verdicts)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	const cv::Rect whole(0, 0, width, height);
	// The places to read, each once: not on a code found before, not resting in the memory.
	struct Place {
		cv::RotatedRect rect;
		cv::Rect box; // the candidate with a margin
		cv::Rect inside; // the part of the box in the frame
	};
	std::vector<Place> places;
	for (const cv::RotatedRect &rect : candidates) {
		if (std::any_of(found.begin(), found.end(),
		                [&](const Symbol &s) {
			                return s.type != ZEDA_TYPE_NONE && Inside(s, rect.center);
		                }) ||
		    std::any_of(places.begin(), places.end(),
		                [&](const Place &p) { return SamePlace(p.rect, rect); }) ||
		    (memory && memory->skip(frame, rect)))
			continue;
		const int margin = static_cast<int>(Side(rect) * 0.3F) + 8;
		const cv::Rect box = rect.boundingRect() + cv::Size(2 * margin, 2 * margin) -
		                     cv::Point(margin, margin);
		const cv::Rect inside = box & whole;
		if (inside.width >= 16 && inside.height >= 16)
			places.push_back({rect, box, inside});
	}

	if (verdicts) {
		std::vector<cv::Rect> crops;
		for (const Place &place : places)
			crops.push_back(place.inside);
		verdicts->placesToRead(std::move(crops));
	}

	// Read on several threads; a place on a symbol read meanwhile is passed over and does not
	// count among the reads. The outcomes are taken in the places' order.
	enum class Outcome { Unread, Read, Failed };
	std::vector<Outcome> outcomes(places.size(), Outcome::Unread);
	std::vector<Symbol> readAt(places.size(), Symbol{ZEDA_TYPE_NONE, {}, {}});
	std::mutex readMutex;
	size_t reads = 0; /* guarded by readMutex, as readAt */
	// Each place is read through the grid reader's masks in turn (its parts): a crop the
	// frame's edge cuts is read as it is, then with the edge's pixels repeated out to the whole
	// box (the local thresholds and the outline differ at the edge, and on labels that fill a
	// photograph each view reads symbols the other loses). Threads with no place left to begin
	// read the later parts of a place under way; the first part in order that reads is the
	// outcome.
	const auto viewsOf = [&](size_t index) {
		return places[index].inside != places[index].box ? 2 : 1;
	};
	struct PartRead {
		std::string text;
		std::array<cv::Point2f, 4> corners;
	};
	std::vector<std::array<PartRead, kMaxReadParts>> partReads(places.size());
	// Each view of a place made ready once, by the first of its parts to need it; the padded
	// one keeps its pixels beside it.
	std::vector<cv::Mat> padded(places.size());
	std::vector<std::optional<GridCrop>> views(places.size() * 2);
	std::vector<std::once_flag> viewOnce(places.size() * 2);
	const auto begin = [&](size_t index) {
		const Place &place = places[index];
		const std::lock_guard lock(readMutex);
		if (reads == kMaxReads)
			return ReadStep::Stop;
		if (std::any_of(readAt.begin(), readAt.end(), [&](const Symbol &s) {
			    return s.type != ZEDA_TYPE_NONE && Inside(s, place.rect.center);
		    })) {
			if (verdicts)
				verdicts->settled(index, nullptr);
			return ReadStep::Passed;
		}
		++reads;
		return ReadStep::Read;
	};
	const auto readPart = [&](size_t index, int part, const Budget &own) {
		const Place &place = places[index];
		const cv::Rect &inside = place.inside;
		const cv::Rect &box = place.box;
		const size_t view = index * 2 + (part < kGridMasks ? 0 : 1);
		if (own.spent())
			return false;
		std::call_once(viewOnce[view], [&] {
			if (part < kGridMasks) {
				views[view].emplace(frame(inside),
				                    place.rect.center - cv::Point2f(inside.tl()));
				return;
			}
			cv::copyMakeBorder(frame(inside), padded[index], inside.y - box.y,
			                   box.br().y - inside.br().y, inside.x - box.x,
			                   box.br().x - inside.br().x, cv::BORDER_REPLICATE);
			views[view].emplace(padded[index],
			                    place.rect.center - cv::Point2f(box.tl()));
		});
		PartRead &result = partReads[index][static_cast<size_t>(part)];
		return views[view]->Read(part % kGridMasks, own, result.text, result.corners);
	};
	const auto settle = [&](size_t index, int part) {
		if (part < 0) {
			outcomes[index] = Outcome::Failed;
			if (verdicts)
				verdicts->settled(index, nullptr);
			return;
		}
		const PartRead &result = partReads[index][static_cast<size_t>(part)];
		const cv::Point origin =
		    part < kGridMasks ? places[index].inside.tl() : places[index].box.tl();
		Symbol symbol;
		symbol.type = ZEDA_TYPE_DATAMATRIX;
		symbol.text = result.text;
		for (size_t i = 0; i < 4; ++i)
			symbol.corners[i] = {
			    static_cast<int>(std::lround(result.corners[i].x)) + origin.x,
			    static_cast<int>(std::lround(result.corners[i].y)) + origin.y};
		outcomes[index] = Outcome::Read;
		if (verdicts)
			verdicts->settled(index, &symbol);
		const std::lock_guard lock(readMutex);
		readAt[index] = std::move(symbol);
	};
	size_t parts = 0;
	for (size_t index = 0; index < places.size(); ++index)
		parts += static_cast<size_t>(viewsOf(index) * kGridMasks);
	ReadSharedParts(
	    places.size(), std::min(threads, SharedReadThreads(parts)), budget, begin,
	    [&](size_t index) { return viewsOf(index) * kGridMasks; },
	    [&](size_t index) { return places[index].inside.area(); }, readPart, settle);

	std::vector<Symbol> symbols;
	for (size_t index = 0; index < places.size(); ++index) {
		if (outcomes[index] == Outcome::Failed) {
			// A read the budget cut short counts too: the next frames' budgets go to the
			// other candidates, and it is read again after them.
			if (memory)
				memory->failed(frame, places[index].rect);
			continue;
		}
		// Two places read at once may give one symbol twice.
		Symbol &symbol = readAt[index];
		if (outcomes[index] == Outcome::Read &&
		    std::none_of(symbols.begin(), symbols.end(),
		                 [&](const Symbol &s) { return Inside(s, Centre(symbol)); }))
			symbols.push_back(std::move(symbol));
	}
	return symbols;
}

} // namespace vimbrel::zeda
