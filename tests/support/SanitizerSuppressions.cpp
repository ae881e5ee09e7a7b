// Sanitizer reports inside third-party code that the tests cannot change; linked into every test.
//
// OpenCV's image codecs load GDAL, whose lazily created mutexes are taken in an order that
// ThreadSanitizer flags as a possible deadlock on the first image read or write. OpenCV's
// parallel loops run on TBB, which is not instrumented, so its internal hand-overs show as races
// (also where the loop's body is our own code: the reports then stop at OpenCV's wrapper).
// Qt (and the GLib event loop under it) is not instrumented either: its event posting between
// threads and its own worker threads (D-Bus, thread pool, QtTest's watchdog) show as races.
// SDL's audio start-up talks to D-Bus, which keeps one buffer for the life of the process.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions()
{
	return "deadlock:libgdal.so\n"
	       "race:libtbb.so\n"
	       "race:cv::ParallelLoopBodyLambdaWrapper\n"
	       "race:libQt6Core.so\n"
	       "race:libQt6Test.so\n"
	       "race:libglib-2.0.so\n"
	       "race:libQt6Gui.so\n"
	       "race:libQt6Widgets.so\n"
	       "race:libQt6DBus.so\n"
	       "race:libQt6XcbQpa.so\n";
}

extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n";
}
