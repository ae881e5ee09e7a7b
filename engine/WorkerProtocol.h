// What the engine and its decoding worker process exchange: fixed messages over a
// SOCK_SEQPACKET socket, the frame and the results in one shared memory file.
#pragma once

#include "Symbol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vimbrel::zeda {

// Layout of the shared file: the results area first, then the upright grey frame.
constexpr size_t kResultBytes = 4 * 1024 * 1024;

// The worker's socket is this descriptor; the shared file comes with the first request.
constexpr int kWorkerSocketFd = 3;

struct DecodeRequest {
	uint64_t sharedSize; // bytes of the shared file; the worker maps it again when it changes
	uint64_t enabled;    // TypeSet bits
	int32_t width;
	int32_t height;
	int32_t safe; // 1: linear codes one at a time
};

struct DecodeReply {
	int32_t status; // 0 done, -1 the decoder threw
	int32_t count;  // symbols written to the results area
};

// Writes as many symbols as fit into `area`; returns how many.
int WriteSymbols(const std::vector<Symbol> &symbols, unsigned char *area, size_t size);
// Reads `count` symbols back; stops early at a malformed entry.
std::vector<Symbol> ReadSymbolsFrom(const unsigned char *area, size_t size, int count);

} // namespace vimbrel::zeda
