// The engine's start in the benchmarks. A sanitized decode on a loaded machine can outlast the
// engine's hang watchdog, which then ends the worker, and the frame reads nothing without a word:
// sanitizer builds give the worker longer, as the test script does, and say so.
#pragma once

#include "Zeda.h"

#include <cstdio>
#include <cstdlib>

namespace vimbrel::bench
{

// Called before ZediInit, which reads the watchdog's time.
inline void LongerWatchdogWhenSanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	if (std::getenv("ZEDA_WORKER_TIMEOUT_MS") == nullptr) {
		setenv("ZEDA_WORKER_TIMEOUT_MS", "120000", 0);
		std::fprintf(stderr, "sanitizer build: the engine's hang watchdog waits 120 s "
		                     "(ZEDA_WORKER_TIMEOUT_MS)\n");
	}
#endif
}

// The engine as the comparisons read with it: every symbology the library enables, the
// library's linear time limit. False, said on stderr, when the engine does not start.
inline bool StartEngineWithEveryType()
{
	LongerWatchdogWhenSanitized();
	if (ZediInit("Zeda") != 0) {
		std::fprintf(stderr, "engine: ZediInit failed\n");
		return false;
	}
	ZediSetBar(ZEDA_SET_BAR_PARAM, ZEDA_PARAM_LINEAR_TIME_LIMIT, 3000);
	for (int type : {1, 5, 6, 9, 7, 33, 36, 32, 34})
		ZediSetBar(ZEDA_SET_BAR_ENABLE, type, 1);
	return true;
}

} // namespace vimbrel::bench
