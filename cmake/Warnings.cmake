# Compiler warnings for the project's own targets.
add_library(vimbrel_warnings INTERFACE)
target_compile_options(vimbrel_warnings INTERFACE
	-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
	-Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
	# GCC 12 reports false -Wrestrict overlaps inside std::basic_string (GCC bug 105329).
	-Wno-restrict
	$<$<BOOL:${VIMBREL_WERROR}>:-Werror>)
