// XML scan record files: one event per file, one Data line per accepted code.
//
// pugixml reads the existing file; the text is written here, because the file's layout (CR LF
// after every line, no blank before "/>", five escaped characters in attribute values) cannot be
// had from pugixml's own writer. Every write replaces the file atomically, and a file that cannot
// be extended is moved aside, so records already stored are never lost.
#include "ScanRecord.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "LibraryLog.h"
#include "Settings.h"
#include "platform/TextCodec.h"

namespace vimbrel
{

std::u16string g_recordFile;

namespace
{

namespace fs = std::filesystem;

std::atomic<ScanRecordClock> g_clock{nullptr};

constexpr std::string_view kLineEnd = "\r\n";

// The current time in the three forms a record uses, all from one reading of the clock.
struct RecordTimes {
	std::string fileStamp;
	std::string orderId;
	std::string actDate;
};

RecordTimes FormatRecordTimes(std::time_t t)
{
	std::tm local{};
	localtime_r(&t, &local);
	char text[64];
	RecordTimes times;
	times.fileStamp.assign(text, std::strftime(text, sizeof(text), "%Y%m%d_%H%M%S", &local));
	times.orderId.assign(text, std::strftime(text, sizeof(text), "Num%Y%m%d%H%M%S", &local));
	times.actDate.assign(text, std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local));
	return times;
}

bool PathExists(const std::string &path)
{
	std::error_code ec;
	return fs::exists(fs::symlink_status(path, ec));
}

bool IsFolder(const std::string &path)
{
	std::error_code ec;
	return fs::is_directory(path, ec);
}

// XML 1.0 cannot hold C0 controls other than tab, CR and LF, not even as references: each is
// written as its Unicode control picture (U+2400 + code), so a GS1 separator does not make the
// whole file unreadable.
void AppendControlPicture(std::string &out, unsigned char c)
{
	out += '\xE2';
	out += '\x90';
	out += static_cast<char>(0x80 + c);
}

void AppendEscaped(std::string &out, std::string_view value, bool attribute)
{
	for (char c : value) {
		const auto u = static_cast<unsigned char>(c);
		if (u < 0x20) {
			// A parser turns raw tab, CR and LF in an attribute into blanks; references
			// keep them.
			if (c == '\t' || c == '\r' || c == '\n') {
				if (attribute) {
					out += "&#";
					out += std::to_string(u);
					out += ';';
				} else {
					out += c;
				}
			} else {
				AppendControlPicture(out, u);
			}
			continue;
		}
		switch (c) {
		case '&':
			out += "&amp;";
			break;
		case '<':
			out += "&lt;";
			break;
		case '>':
			out += "&gt;";
			break;
		case '"':
			out += attribute ? "&quot;" : "\"";
			break;
		case '\'':
			out += attribute ? "&apos;" : "'";
			break;
		default:
			out += c;
		}
	}
}

bool HasTextChild(pugi::xml_node node)
{
	for (pugi::xml_node child : node.children())
		if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
			return true;
	return false;
}

// Writes the document in the record file layout: each tag on its own line ended by CR LF. An
// element holding text is kept on one line so its text comes back unchanged. Iterative, so a
// deeply nested foreign file cannot exhaust the stack.
class RecordTextWriter
{
public:
	std::string write(const pugi::xml_document &doc)
	{
		out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
		out_ += kLineEnd;
		pugi::xml_node node = doc.first_child();
		while (node) {
			if (enter(node)) {
				node = node.first_child();
				continue;
			}
			while (!node.next_sibling()) {
				node = node.parent();
				if (node == doc)
					return std::move(out_);
				leave(node);
			}
			node = node.next_sibling();
		}
		return std::move(out_);
	}

private:
	void lineEnd()
	{
		if (!inlineRoot_)
			out_ += kLineEnd;
	}

	// Writes what comes before a node's children; true when there are children to visit.
	bool enter(pugi::xml_node node)
	{
		switch (node.type()) {
		case pugi::node_element:
			out_ += '<';
			out_ += node.name();
			for (pugi::xml_attribute a : node.attributes()) {
				out_ += ' ';
				out_ += a.name();
				out_ += "=\"";
				AppendEscaped(out_, a.value(), true);
				out_ += '"';
			}
			if (!node.first_child()) {
				out_ += "/>";
				lineEnd();
				return false;
			}
			out_ += '>';
			if (!inlineRoot_ && HasTextChild(node))
				inlineRoot_ = node;
			lineEnd();
			return true;
		case pugi::node_pcdata:
		case pugi::node_cdata:
			AppendEscaped(out_, node.value(), false);
			lineEnd();
			return false;
		case pugi::node_comment:
			out_ += "<!--";
			out_ += node.value();
			out_ += "-->";
			lineEnd();
			return false;
		case pugi::node_pi:
			out_ += "<?";
			out_ += node.name();
			if (*node.value()) {
				out_ += ' ';
				out_ += node.value();
			}
			out_ += "?>";
			lineEnd();
			return false;
		default:
			// Declaration and doctype are not parsed; the declaration is always ours.
			return false;
		}
	}

	void leave(pugi::xml_node element)
	{
		out_ += "</";
		out_ += element.name();
		out_ += '>';
		if (element == inlineRoot_)
			inlineRoot_ = pugi::xml_node();
		lineEnd();
	}

	std::string out_;
	pugi::xml_node inlineRoot_;
};

enum class ReadResult { Extendable, Unusable };

// Raw bytes of attribute values and text are kept (no end-of-line or white-space conversion), so
// a record read back is written again exactly as it was.
constexpr unsigned kParseOptions =
    pugi::parse_escapes | pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi;

ReadResult ReadRecordFile(const std::string &path, pugi::xml_document &doc,
                          pugi::xml_node &dataField)
{
	// Anything but a plain file (a folder, a pipe that would block the read) is set aside too.
	std::error_code ec;
	if (!fs::is_regular_file(path, ec))
		return ReadResult::Unusable;
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
		return ReadResult::Unusable;
	std::string bytes;
	char chunk[65536];
	size_t n;
	while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
		bytes.append(chunk, n);
	const bool failed = std::ferror(f) != 0;
	std::fclose(f);
	if (failed)
		return ReadResult::Unusable;

	if (!doc.load_buffer(bytes.data(), bytes.size(), kParseOptions))
		return ReadResult::Unusable;
	dataField = doc.child("Document").child("Events").child("Event").child("DataField");
	return dataField ? ReadResult::Extendable : ReadResult::Unusable;
}

// Moves a file that cannot be extended out of the way under a name no other file has, so its
// content is kept and the record can still go to the expected name.
bool MoveAside(const std::string &path)
{
	std::string aside = path + ".damaged";
	for (int i = 2; PathExists(aside); ++i) {
		if (i > 1000)
			return false;
		aside = path + ".damaged" + std::to_string(i);
	}
	return std::rename(path.c_str(), aside.c_str()) == 0;
}

bool WriteAll(int fd, const std::string &text)
{
	size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}

// Writes a temporary file beside the target, makes it durable and renames it over the target:
// after a crash or power cut the target holds either its old or its new text, never a part.
bool ReplaceFile(const std::string &path, const std::string &text)
{
	const size_t slash = path.rfind('/');
	const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
	const std::string name = path.substr(prefix.size());
	const std::string folder = prefix.empty() ? "." : prefix;
	static std::atomic<unsigned> counter{0};

	std::string temp;
	int fd = -1;
	for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
		temp = prefix + "." + name + "." + std::to_string(::getpid()) + "." +
		       std::to_string(counter++) + ".tmp";
		fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd < 0 && errno != EEXIST)
			return false;
	}
	if (fd < 0)
		return false;

	bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
	ok = ::close(fd) == 0 && ok;
	if (ok)
		ok = std::rename(temp.c_str(), path.c_str()) == 0;
	if (!ok) {
		::unlink(temp.c_str());
		return false;
	}
	// The rename itself must survive a power cut as well.
	const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		::fsync(dir);
		::close(dir);
	}
	return true;
}

bool ProcessRuns(pid_t pid)
{
	return ::kill(pid, 0) == 0 || errno == EPERM;
}

// A writer killed between its write and its rename leaves ".<name>.xml.<pid>.<n>.tmp" behind;
// those of processes that no longer run are removed. Files of running writers are kept.
void RemoveLeftoverTempFiles(const std::string &folder)
{
	std::error_code ec;
	for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
		const std::string name = it->path().filename().string();
		constexpr std::string_view kTail = ".tmp";
		if (name.size() < 1 + kTail.size() || name[0] != '.' ||
		    name.compare(name.size() - kTail.size(), kTail.size(), kTail) != 0)
			continue;
		const std::string stem = name.substr(0, name.size() - kTail.size());
		const size_t counterDot = stem.rfind('.');
		if (counterDot == std::string::npos || counterDot == 0)
			continue;
		const size_t pidDot = stem.rfind('.', counterDot - 1);
		if (pidDot == std::string::npos || pidDot < 5 ||
		    stem.compare(pidDot - 4, 4, ".xml") != 0)
			continue;
		const std::string pidText = stem.substr(pidDot + 1, counterDot - pidDot - 1);
		const std::string counterText = stem.substr(counterDot + 1);
		const auto digits = [](const std::string &t) {
			return !t.empty() && t.size() <= 10 &&
			       t.find_first_not_of("0123456789") == std::string::npos;
		};
		if (!digits(pidText) || !digits(counterText))
			continue;
		const long long pid = std::stoll(pidText);
		if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid() ||
		    ProcessRuns(static_cast<pid_t>(pid)))
			continue;
		if (it->is_regular_file(ec))
			::unlink(it->path().c_str());
	}
}

void BuildNewDocument(pugi::xml_document &doc, pugi::xml_node &dataField)
{
	const bool in = g_settings.StoreInOrOut.load() == 0;
	pugi::xml_node event =
	    doc.append_child("Document").append_child("Events").append_child("Event");
	event.append_attribute("Name").set_value(in ? "PurchaseWareHouseIn" : "SalesWareHouseOut");
	event.append_attribute("MainAction").set_value(in ? "WareHouseIn" : "WareHouseOut");
	dataField = event.append_child("DataField");
}

void StoreRecord(const std::u16string &code, int index)
{
	const std::string folder = Utf16ToUtf8(GetDocumentsFolder()) + "/ScanRecord";
	if (!PathExists(folder))
		CreateDirectoryPath(Utf8ToUtf16(folder));

	const ScanRecordClock clock = g_clock.load();
	const std::time_t now = clock ? clock() : std::time(nullptr);
	const RecordTimes times = FormatRecordTimes(now);

	if (index == 0) {
		RemoveLeftoverTempFiles(folder);
		const char *direction = g_settings.StoreInOrOut.load() == 0 ? "In" : "Out";
		g_recordFile =
		    Utf8ToUtf16(folder + "/" + direction + "_" + times.fileStamp + ".xml");
	}
	const std::string path = Utf16ToUtf8(g_recordFile);
	if (path.empty())
		return; // no record with index 0 yet: there is no file to extend

	pugi::xml_document doc;
	pugi::xml_node dataField;
	if (PathExists(path) && ReadRecordFile(path, doc, dataField) != ReadResult::Extendable) {
		if (!MoveAside(path))
			return; // the record is dropped rather than the file replaced
		doc.reset();
		dataField = pugi::xml_node();
	}
	if (!dataField)
		BuildNewDocument(doc, dataField);

	pugi::xml_node data = dataField.append_child("Data");
	// A NUL would end the value early; it is stored as its control picture like the others.
	std::string codeText;
	for (char c : Utf16ToUtf8(code)) {
		if (c == '\0')
			AppendControlPicture(codeText, 0);
		else
			codeText += c;
	}
	if (!data || !data.append_attribute("Code").set_value(codeText.c_str()) ||
	    !data.append_attribute("CorpOrderID").set_value(times.orderId.c_str()) ||
	    !data.append_attribute("ActDate").set_value(times.actDate.c_str()) ||
	    !data.append_attribute("FromCropID").set_value(""))
		return;

	ReplaceFile(path, RecordTextWriter().write(doc));
}

} // namespace

void SetScanRecordClock(ScanRecordClock clock)
{
	g_clock.store(clock);
}

void WriteScanRecord(std::u16string code, int index)
{
	try {
		StoreRecord(code, index);
	} catch (const std::exception &) {
		// Out of memory for a huge file: the record is dropped and the pass goes on.
	}
}

int CreateDirectoryPath(std::u16string path)
{
	const std::string full = Utf16ToUtf8(path);
	std::vector<std::string> prefixes;
	for (size_t slash = full.find('/'); slash != std::string::npos;
	     slash = full.find('/', slash + 1))
		prefixes.push_back(full.substr(0, slash + 1));
	prefixes.push_back(full);

	for (const std::string &prefix : prefixes) {
		if (IsFolder(prefix))
			continue;
		// A level that exists as a file is no folder: report it instead of claiming
		// success.
		if (PathExists(prefix))
			return 0;
		if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(prefix)))
			return 0;
	}
	return 1;
}

} // namespace vimbrel
