# The three OpenCV modules the project uses (core, imgproc, imgcodecs) as target OpenCV::parts.
# Debian's per-module -dev packages ship no CMake config, so the target is made by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(opencv_parts INTERFACE)
target_include_directories(opencv_parts SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(module core imgproc imgcodecs)
	find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
	target_link_libraries(opencv_parts INTERFACE ${OPENCV_${module}_LIBRARY})
endforeach()
add_library(OpenCV::parts ALIAS opencv_parts)
