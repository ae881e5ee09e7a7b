// Plain ZXing-cpp 1.4 as the benchmarks set it against the engine: try-harder, rotation, no
// downscaling, every format, in a child process of its own, as 1.4 can abort on an assertion.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vimbrel::bench
{

struct ZxingRead {
	std::vector<std::string> texts; // a UPC-A code as its EAN-13 text, with the leading 0
	std::vector<std::string> bytes; // each code's bytes, in the order of texts
	double wallMs = 0, cpuMs = 0;   // the decode call's, timed in the child
	std::string failure;            // what went wrong ("pipe", "fork", "signal ...", "exit")
};

// Reads every code of an upright 8-bit grey picture; the child is ended after timeoutSeconds.
ZxingRead ReadWithPlainZxing(const cv::Mat &grey, unsigned timeoutSeconds);

} // namespace vimbrel::bench
