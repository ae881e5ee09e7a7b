// The order of the engine's records: the selection sort by centre.
#include <gtest/gtest.h>

#include "ResultOrder.h"

#include <vector>

using namespace vimbrel::zeda;

namespace {

struct Centre {
	int x;
	int y;
};

std::vector<int> Order(const std::vector<Centre> &centres)
{
	std::vector<tagBarResult> records(centres.size());
	for (size_t i = 0; i < centres.size(); ++i) {
		records[i].centerX = centres[i].x;
		records[i].centerY = centres[i].y;
		records[i].type = static_cast<int>(i); // carries the original index
	}
	SortByCentre(records.data(), static_cast<int>(records.size()));
	std::vector<int> order;
	for (const tagBarResult &r : records)
		order.push_back(r.type);
	return order;
}

} // namespace

TEST(ResultOrderTest, RowsThenColumns)
{
	struct Case {
		const char *what;
		std::vector<Centre> centres;
		std::vector<int> order;
	};
	const Case cases[] = {
	    {"empty", {}, {}},
	    {"one", {{5, 5}}, {0}},
	    {"rows far apart", {{10, 300}, {10, 100}, {10, 200}}, {1, 2, 0}},
	    {"same row, by x", {{300, 50}, {100, 52}, {200, 48}}, {1, 2, 0}},
	    {"difference of exactly 5 is one row", {{200, 105}, {100, 100}}, {1, 0}},
	    {"difference of 6 is two rows", {{100, 106}, {200, 100}}, {1, 0}},
	    {"equal centres keep their order", {{7, 7}, {7, 7}}, {0, 1}},
	    // Not transitive: a drifting row is ordered as the selection sort leaves it.
	    {"drifting row", {{100, 0}, {50, 4}, {0, 8}}, {2, 1, 0}},
	    {"drift against y", {{0, 0}, {50, 4}, {100, 8}, {10, 12}}, {0, 1, 3, 2}},
	};
	for (const Case &c : cases)
		EXPECT_EQ(Order(c.centres), c.order) << c.what;
}
