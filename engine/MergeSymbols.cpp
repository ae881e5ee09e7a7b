#include "MergeSymbols.h"

#include "Zeda.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <utility>

namespace vimbrel::zeda {

namespace {

// True when `symbol`, a Data Matrix or an undecoded region, lies on a Data Matrix read before:
// its centre inside that symbol, and the same text unless it is undecoded.
bool AlreadyRead(const std::vector<Symbol> &symbols, const Symbol &symbol)
{
	if (symbol.type != ZEDA_TYPE_DATAMATRIX && symbol.type != ZEDA_TYPE_NONE)
		return false;
	cv::Point2f centre(0, 0);
	for (const Point &p : symbol.corners)
		centre += cv::Point2f(static_cast<float>(p.x) / 4, static_cast<float>(p.y) / 4);
	return std::any_of(symbols.begin(), symbols.end(), [&](const Symbol &other) {
		if (other.type != ZEDA_TYPE_DATAMATRIX ||
		    (symbol.type != ZEDA_TYPE_NONE && other.text != symbol.text))
			return false;
		std::vector<cv::Point> quad;
		for (const Point &p : other.corners)
			quad.emplace_back(p.x, p.y);
		return cv::pointPolygonTest(quad, centre, false) >= 0;
	});
}

// True when the centre of `symbol` lies on one of `symbols`.
bool AnyContains(const std::vector<Symbol> &symbols, const Symbol &symbol)
{
	cv::Point2f centre(0, 0);
	for (const Point &p : symbol.corners)
		centre += cv::Point2f(static_cast<float>(p.x) / 4, static_cast<float>(p.y) / 4);
	return std::any_of(symbols.begin(), symbols.end(), [&](const Symbol &other) {
		std::vector<cv::Point> quad;
		for (const Point &p : other.corners)
			quad.emplace_back(p.x, p.y);
		return cv::pointPolygonTest(quad, centre, false) >= 0;
	});
}

} // namespace

void AddUnread(std::vector<Symbol> &symbols, std::vector<Symbol> later)
{
	for (Symbol &symbol : later)
		if (!AlreadyRead(symbols, symbol))
			symbols.push_back(std::move(symbol));
}

void AddReplacingRegions(std::vector<Symbol> &symbols, std::vector<Symbol> later, bool onlyNew)
{
	if (later.empty())
		return;
	std::erase_if(symbols, [&](const Symbol &symbol) {
		return symbol.type == ZEDA_TYPE_NONE && AnyContains(later, symbol);
	});
	if (onlyNew)
		AddUnread(symbols, std::move(later));
	else
		for (Symbol &symbol : later)
			symbols.push_back(std::move(symbol));
}

} // namespace vimbrel::zeda
