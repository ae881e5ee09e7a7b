// The engine's side of its decoding worker process: starts it, hands it frames, watches it.
#pragma once

#include "Symbol.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::zeda {

// ZXing-cpp 1.4 can abort the process (an assertion) or throw past its API; it runs in a
// persistent child process so that neither takes the host down. Not thread-safe: the engine
// calls it under its lock.
class WorkerClient
{
public:
	enum class Outcome {
		Done,        // symbols read
		Failed,      // the decoder threw; the worker lives on
		Died,        // the worker ended during the call; the next call starts a new one
		Hung,        // no answer in time; the worker was killed
		Unavailable, // no worker could be started
	};

	WorkerClient(std::string program, int timeoutMs);
	~WorkerClient();
	WorkerClient(const WorkerClient &) = delete;
	WorkerClient &operator=(const WorkerClient &) = delete;

	void setTimeout(int ms) { timeoutMs_ = ms; }
	// Room for an upright frame of `bytes` in the shared file (grown when needed), or null.
	unsigned char *frameArea(size_t bytes);
	// Decodes the frame last written into frameArea().
	Outcome decode(int width, int height, uint64_t enabled, bool safe,
	               std::vector<Symbol> &symbols);

private:
	bool start();
	void stop();

	std::string program_;
	int timeoutMs_;
	pid_t pid_ = -1;
	int socket_ = -1;
	int shared_ = -1;
	unsigned char *map_ = nullptr;
	size_t mapSize_ = 0;
	bool sendShared_ = true; // the running worker has not got the shared file yet
	bool missing_ = false;   // the program could not be started: not tried again
};

} // namespace vimbrel::zeda
