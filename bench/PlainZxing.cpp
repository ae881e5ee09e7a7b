// Plain ZXing-cpp 1.4 in a child process; the reads come back through a pipe.
#include "PlainZxing.h"

#include <ZXing/ReadBarcode.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

namespace vimbrel::bench
{

namespace
{

// Returns the CPU time this process has used, in ms, or 0 if the clock cannot be read; for
// example, 2 s and 500000000 ns give 2500.
double CpuMs()
{
	timespec t{};
	if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
		return 0;
	return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Writes a 4-byte length in host byte order and then the bytes; parent and child are one forked
// image, so both sides read the length the same way.
void PutString(std::string &out, const std::string &s)
{
	const uint32_t n = static_cast<uint32_t>(s.size());
	out.append(reinterpret_cast<const char *>(&n), sizeof n);
	out += s;
}

// Reads one record written by PutString; returns false when the length or the body runs past the
// end of the data, which ends the caller's loops.
bool GetString(const std::string &in, size_t &at, std::string &s)
{
	uint32_t n = 0;
	if (at + sizeof n > in.size())
		return false;
	std::memcpy(&n, in.data() + at, sizeof n);
	at += sizeof n;
	if (at + n > in.size())
		return false;
	s = in.substr(at, n);
	at += n;
	return true;
}

// In the child: decodes, writes its times and then text and bytes of each code, and exits.
[[noreturn]] void DecodeAndReport(const cv::Mat &grey, int fd)
{
	ZXing::DecodeHints hints;
	hints.setTryHarder(true).setTryRotate(true).setTryDownscale(false).setBinarizer(
	    ZXing::Binarizer::LocalAverage);
	const double cpu = CpuMs();
	const auto start = std::chrono::steady_clock::now();
	const ZXing::Results results = ZXing::ReadBarcodes(
	    ZXing::ImageView(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
	                     static_cast<int>(grey.step[0])),
	    hints);
	const std::chrono::duration<double, std::milli> wall =
	    std::chrono::steady_clock::now() - start;
	std::string out;
	PutString(out, std::to_string(wall.count()));
	PutString(out, std::to_string(CpuMs() - cpu));
	for (const ZXing::Result &r : results) {
		// A leading 0 turns a UPC-A text into its EAN-13 form.
		const bool upca = r.format() == ZXing::BarcodeFormat::UPCA;
		PutString(out, upca ? "0" + r.text() : r.text());
		const ZXing::ByteArray &b = r.bytes();
		PutString(out, std::string(b.begin(), b.end()));
	}
	// write may take only part of the buffer, so it loops; on an error the child exits with 1,
	// which the parent reports as "exit".
	for (const char *p = out.data(), *end = p + out.size(); p < end;) {
		const ssize_t k = write(fd, p, static_cast<size_t>(end - p));
		if (k <= 0)
			_exit(1);
		p += k;
	}
	_exit(0);
}

} // namespace

ZxingRead ReadWithPlainZxing(const cv::Mat &grey, unsigned timeoutSeconds)
{
	ZxingRead read;
	int fds[2];
	if (pipe(fds) != 0) {
		read.failure = "pipe";
		return read;
	}
	const pid_t child = fork();
	// In the child, the default action of SIGALRM kills it after timeoutSeconds, and the parent
	// reports this as "signal ...".
	if (child == 0) {
		close(fds[0]);
		alarm(timeoutSeconds);
		DecodeAndReport(grey, fds[1]);
	}
	// The parent must close its copy of the write end, or read never sees end-of-file.
	close(fds[1]);
	if (child < 0) {
		close(fds[0]);
		read.failure = "fork";
		return read;
	}
	std::string in;
	char buffer[65536];
	// The pipe is drained before waitpid, so a child with more output than the pipe can hold does
	// not block on write forever.
	for (ssize_t k; (k = ::read(fds[0], buffer, sizeof buffer)) > 0;)
		in.append(buffer, static_cast<size_t>(k));
	close(fds[0]);
	int status = 0;
	waitpid(child, &status, 0);
	size_t at = 0;
	std::string wall, cpu, text, bytes;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !GetString(in, at, wall) ||
	    !GetString(in, at, cpu)) {
		read.failure = WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
		                                   : "exit";
		return read;
	}
	read.wallMs = std::stod(wall);
	read.cpuMs = std::stod(cpu);
	// Texts and bytes come in pairs, and a text with no bytes after it is dropped.
	while (GetString(in, at, text) && GetString(in, at, bytes)) {
		read.texts.push_back(text);
		read.bytes.push_back(bytes);
	}
	return read;
}

} // namespace vimbrel::bench
