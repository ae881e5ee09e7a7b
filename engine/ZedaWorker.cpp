// zeda_worker: decodes the frames the engine hands over until the engine closes its socket.
#include "WorkerProtocol.h"
#include "Zeda.h"
#include "DecodePipeline.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

using namespace vimbrel::zeda;

namespace
{

// ZXing-cpp 1.4's Micro QR decoder now and then throws std::out_of_range out of the whole call,
// on frames no test can make on purpose; the test suite has the worker throw the same way with
// ZEDA_WORKER_FAULT=microqr-throws in its environment.
bool MicroQrThrows()
{
	const char *fault = std::getenv("ZEDA_WORKER_FAULT");
	return fault != nullptr && std::strcmp(fault, "microqr-throws") == 0;
}

} // namespace

int main()
{
	const bool microQrThrows = MicroQrThrows();
	// An abort here is expected now and then (ZXing-cpp's assertion): leave no core files.
	const rlimit noCore{0, 0};
	setrlimit(RLIMIT_CORE, &noCore);
	// Every pass allocates and frees frame-sized buffers (ZXing-cpp's among them): kept in the
	// heap rather than mapped and unmapped each time, they cost no page faults after the first.
	mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
	mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
	// The decode's threads are new on every frame and each would take an arena of its own, cold
	// (and with its own frame-sized buffers to fault in) until every arena has served them all:
	// one heap for all of them stays warm from frame to frame.
	mallopt(M_ARENA_MAX, 1);

	// The camera's scene stays in view for many frames: what the costly reads found nothing in
	// lately is not read again at once.
	DecodeMemory memory;
	int shared = -1;
	unsigned char *map = nullptr;
	size_t mapSize = 0;
	for (;;) {
		DecodeRequest request{};
		iovec part{&request, sizeof request};
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
		msghdr message{};
		message.msg_iov = &part;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof control;
		const ssize_t got = recvmsg(kWorkerSocketFd, &message, MSG_CMSG_CLOEXEC);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return 0; // the engine is gone
		for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
			if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
				if (shared >= 0)
					close(shared);
				std::memcpy(&shared, CMSG_DATA(h), sizeof(int));
				if (map)
					munmap(map, mapSize);
				map = nullptr;
				mapSize = 0;
			}
		}
		DecodeReply reply{-1, 0};
		if (got == static_cast<ssize_t>(sizeof request) && shared >= 0) {
			if (mapSize != request.sharedSize) {
				if (map)
					munmap(map, mapSize);
				void *m = mmap(nullptr, request.sharedSize, PROT_READ | PROT_WRITE,
				               MAP_SHARED, shared, 0);
				map = m == MAP_FAILED ? nullptr : static_cast<unsigned char *>(m);
				mapSize = map ? request.sharedSize : 0;
			}
			const size_t frame = static_cast<size_t>(request.width) *
			                     static_cast<size_t>(request.height);
			if (map && request.width > 0 && request.height > 0 &&
			    kResultBytes + frame <= mapSize) {
				try {
					if (microQrThrows &&
					    TypeSet(request.enabled).test(ZEDA_TYPE_MICROQR))
						throw std::out_of_range("Micro QR");
					const std::vector<Symbol> symbols = ReadUpright(
					    map + kResultBytes, request.width, request.height,
					    TypeSet(request.enabled), request.safe != 0, true, &memory);
					reply.count = WriteSymbols(symbols, map, kResultBytes);
					reply.status = 0;
				} catch (...) {
					reply.status = -1;
				}
			}
		}
		if (send(kWorkerSocketFd, &reply, sizeof reply, MSG_NOSIGNAL) < 0)
			return 0;
	}
}
