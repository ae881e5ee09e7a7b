// Benchmarks in sanitizer builds: a sanitized decode on a loaded machine can outlast the engine's
// hang watchdog, which then ends the worker, and the frame reads nothing without a word. Such
// builds give the worker longer, as the test script does, and say so.
#pragma once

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

} // namespace vimbrel::bench
