// A process-wide object that is made at its first use and never destroyed, kept in static
// storage rather than on the heap, so that nothing of it is lost once the library is unloaded.
#pragma once

#include <new>
#include <utility>

namespace vimbrel {

template <typename T> class NeverDestroyed
{
public:
	template <typename... Args> explicit NeverDestroyed(Args &&...args)
	{
		::new (static_cast<void *>(storage_)) T(std::forward<Args>(args)...);
	}
	NeverDestroyed(const NeverDestroyed &) = delete;
	NeverDestroyed &operator=(const NeverDestroyed &) = delete;

	T &get() { return *std::launder(reinterpret_cast<T *>(storage_)); }

private:
	alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace vimbrel
