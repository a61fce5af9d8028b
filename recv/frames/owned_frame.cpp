#include "recv/frames/owned_frame.h"

#include <sys/mman.h>

#include <mutex>
#include <unordered_map>

namespace qel::reference::recv {
namespace {

/// Texts at least this long are mapped one by one. Real texts are a few kB; a sender may send 16 MiB.
constexpr std::size_t mapped_text_bytes = std::size_t{1} << 20;

/// The mapped texts that are still held, by their start, with their sizes. Other texts came from the C allocator, as do
/// those of plug-ins.
class mapped_texts {
public:
    char* map(std::size_t size) {
        void* const start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        try {
            const std::scoped_lock lock(mutex_);
            sizes_.emplace(start, size);
        } catch (...) {
            ::munmap(start, size);
            throw;
        }
        return static_cast<char*>(start);
    }

    /// False when `text` was not mapped here.
    bool unmap(const char* text) {
        std::size_t size = 0;
        {
            const std::scoped_lock lock(mutex_);
            const auto found = sizes_.find(text);
            if (found == sizes_.end()) return false;
            size = found->second;
            sizes_.erase(found);
        }
        ::munmap(const_cast<char*>(text), size);
        return true;
    }

private:
    std::mutex mutex_;  // guards what follows
    std::unordered_map<const void*, std::size_t> sizes_;
};

mapped_texts& mapped() {
    static mapped_texts* const texts = new mapped_texts;  // never destroyed: a host may free a text at exit
    return *texts;
}

}  // namespace

void free_text::operator()(const char* text) const {
    if (text && !mapped().unmap(text)) std::free(const_cast<char*>(text));
}

host_text copy_text(std::string_view text) {
    const std::size_t size = text.size() + 1;
    host_text copy(size >= mapped_text_bytes ? mapped().map(size) : static_cast<char*>(std::malloc(size)));
    if (!copy) throw std::bad_alloc();
    *std::ranges::copy(text, copy.get()).out = '\0';
    return copy;
}

}  // namespace qel::reference::recv
