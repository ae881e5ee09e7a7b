// Worker process over posix_spawn, a memfd shared with it and a SOCK_SEQPACKET socket pair.
#include "WorkerClient.h"

#include "WorkerProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// The worker is spawned with the host's own environment, so variables such as ZEDA_WORKER_FAULT
// reach it.
extern char **environ;

namespace vimbrel::zeda {

WorkerClient::WorkerClient(std::string program, int timeoutMs)
    : program_(std::move(program)), timeoutMs_(timeoutMs)
{
}

WorkerClient::~WorkerClient()
{
	// The worker is killed and reaped before the shared file is unmapped and closed.
	stop();
	if (map_)
		munmap(map_, mapSize_);
	if (shared_ >= 0)
		close(shared_);
}

unsigned char *WorkerClient::frameArea(size_t bytes)
{
	// The results area comes first, then the frame. For example, a 640x480 frame needs 4 MiB plus
	// 307200 bytes. A smaller later frame reuses the current mapping, so the file only grows.
	const size_t need = kResultBytes + bytes;
	if (need <= mapSize_)
		return map_ + kResultBytes;
	if (shared_ < 0) {
		shared_ = memfd_create("zeda-frame", MFD_CLOEXEC);
		if (shared_ < 0)
			return nullptr;
	}
	if (ftruncate(shared_, static_cast<off_t>(need)) != 0)
		return nullptr;
	// The old mapping is dropped before remapping. If mmap fails, map_ stays null and mapSize_
	// stays 0, so decode() reports Unavailable.
	if (map_)
		munmap(map_, mapSize_);
	map_ = nullptr;
	mapSize_ = 0;
	void *map = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, shared_, 0);
	if (map == MAP_FAILED)
		return nullptr;
	map_ = static_cast<unsigned char *>(map);
	mapSize_ = need;
	return map_ + kResultBytes;
}

bool WorkerClient::start()
{
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
		return false;
	// The child's end becomes descriptor 3; never hand dup2 the same number twice.
	int childEnd = pair[1];
	if (childEnd == kWorkerSocketFd) {
		// The copy lands on descriptor 4 or above, so the dup2 action moves it onto descriptor 3.
		childEnd = fcntl(pair[1], F_DUPFD_CLOEXEC, kWorkerSocketFd + 1);
		close(pair[1]);
		if (childEnd < 0) {
			close(pair[0]);
			return false;
		}
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, childEnd, kWorkerSocketFd);
	// ZXing-cpp's assertion text is of no use to the host's output.
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	char *argv[] = {program_.data(), nullptr};
	pid_t pid = -1;
	const int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	// Once the parent closes its copy of the child's end, a worker that exits leaves recv
	// returning 0 here. That short read is reported as Died.
	close(childEnd);
	if (rc != 0) {
		close(pair[0]);
		return false;
	}
	pid_ = pid;
	socket_ = pair[0];
	// A new worker has no shared file yet, so the next request must carry the descriptor.
	sendShared_ = true;
	return true;
}

void WorkerClient::stop()
{
	if (socket_ >= 0) {
		close(socket_);
		socket_ = -1;
	}
	if (pid_ > 0) {
		// The killed worker is reaped so it leaves no zombie. Resetting pid_ makes the next
		// decode() spawn a new one.
		kill(pid_, SIGKILL);
		while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
		}
		pid_ = -1;
	}
}

WorkerClient::Outcome WorkerClient::decode(int width, int height, uint64_t enabled, bool safe,
                                           std::vector<Symbol> &symbols)
{
	symbols.clear();
	if (!map_)
		return Outcome::Unavailable;
	if (missing_)
		return Outcome::Unavailable;
	// Only a failed spawn sets missing_. After that, every call answers Unavailable without trying
	// again.
	if (pid_ < 0 && !start()) {
		missing_ = true;
		return Outcome::Unavailable;
	}

	// Every byte goes over the socket, the padding included: none may be left undefined.
	DecodeRequest request;
	std::memset(&request, 0, sizeof request);
	request.sharedSize = mapSize_;
	request.enabled = enabled;
	request.width = width;
	request.height = height;
	request.safe = safe ? 1 : 0;
	iovec part{&request, sizeof request};
	msghdr message{};
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	// The descriptor goes as SCM_RIGHTS data only with the first request after a start. The worker
	// keeps it and remaps whenever sharedSize changes.
	if (sendShared_) {
		message.msg_control = control;
		message.msg_controllen = sizeof control;
		cmsghdr *header = CMSG_FIRSTHDR(&message);
		header->cmsg_level = SOL_SOCKET;
		header->cmsg_type = SCM_RIGHTS;
		header->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(header), &shared_, sizeof(int));
	}
	ssize_t sent;
	do {
		sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
	} while (sent < 0 && errno == EINTR);
	// A send error or short send means the worker is gone. MSG_NOSIGNAL turns a broken pipe into
	// an error instead of a signal.
	if (sent != static_cast<ssize_t>(sizeof request)) {
		stop();
		return Outcome::Died;
	}
	// The flag is cleared only after the worker has actually received the descriptor.
	sendShared_ = false;

	pollfd wait{socket_, POLLIN, 0};
	int ready;
	do {
		ready = poll(&wait, 1, timeoutMs_);
	} while (ready < 0 && errno == EINTR);
	if (ready == 0) {
		stop();
		return Outcome::Hung;
	}
	DecodeReply reply{};
	ssize_t got;
	do {
		got = recv(socket_, &reply, sizeof reply, 0);
	} while (got < 0 && errno == EINTR);
	// A poll error is reported only after the recv attempt.
	if (ready < 0 || got != static_cast<ssize_t>(sizeof reply)) {
		stop();
		return Outcome::Died;
	}
	// The decoder threw, but the worker still runs, so it is not stopped.
	if (reply.status != 0)
		return Outcome::Failed;
	symbols = ReadSymbolsFrom(map_, kResultBytes, reply.count);
	return Outcome::Done;
}

} // namespace vimbrel::zeda
