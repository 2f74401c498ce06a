#pragma once

// Shared helpers of the engine tests: a temporary folder that cleans up after
// itself, whole-file reads and writes, and small builders for tag bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "disk/fault_hooks.h"
#include "disk/file.h"

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "marlitune-id3-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

    // Names of the folder's entries, hidden ones included.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        return names;
    }

  private:
    std::string path_;
};

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes that stand in for audio: an MPEG frame sync, then a pattern of high
// bytes that never spells "ID3", "TAG" or "3DI" and never looks like a frame id.
inline Bytes Audio(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x80 + (i * 37 + seed) % 0x7F);
    if (n >= 2) b[0] = 0xFF, b[1] = 0xFB;
    return b;
}

// Concatenation of byte pieces, written the way tag bytes are read aloud:
// Cat({S("ID3"), B({3, 0, 0}), ...}).
inline Bytes B(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}
inline Bytes S(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline Bytes Zeros(size_t n) {
    return Bytes(n, 0);
}
inline Bytes Cat(std::initializer_list<Bytes> pieces) {
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `body` unsynchronised: a zero byte after each FF (ID3v2.3 section 5).
inline Bytes Unsync(const Bytes& body) {
    Bytes out;
    for (uint8_t b : body) {
        out.push_back(b);
        if (b == 0xFF) out.push_back(0);
    }
    return out;
}

inline Bytes Plain32(uint32_t v) {
    return B({int(v >> 24 & 0xFF), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}
inline Bytes SyncSafe32(uint32_t v) {
    return B({int(v >> 21 & 0x7F), int(v >> 14 & 0x7F), int(v >> 7 & 0x7F), int(v & 0x7F)});
}

// Tag header (ID3v2.4 main structure, section 3.1): "ID3", version, revision
// 0, flags, sync-safe size of what follows the header (footer excluded).
inline Bytes Header(int version, int flags, uint32_t size) {
    return Cat({S("ID3"), B({version, 0, flags}), SyncSafe32(size)});
}
// ID3v2.3 frame: id, plain size, flags 00 00, body.
inline Bytes Frame23(std::string_view id, const Bytes& body, int format = 0) {
    return Cat({S(id), Plain32(static_cast<uint32_t>(body.size())), B({0, format}), body});
}
// ID3v2.4 frame: id, sync-safe size, status flags 0, format flags, body.
inline Bytes Frame24(std::string_view id, const Bytes& body, int format = 0) {
    return Cat({S(id), SyncSafe32(static_cast<uint32_t>(body.size())), B({0, format}), body});
}
// ID3v2.2 frame: 3-character id, 3-byte plain size, body.
inline Bytes Frame22(std::string_view id, const Bytes& body) {
    const size_t n = body.size();
    return Cat({S(id), B({int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}), body});
}
// Text frame body in ISO-8859-1: encoding 0, the text, terminator.
inline Bytes Latin1Text(std::string_view text) {
    return Cat({B({0}), S(text), B({0})});
}

// A whole tag of the given version around `frames`, with `padding` zero bytes.
inline Bytes Tag(int version, const Bytes& frames, size_t padding = 0) {
    return Cat({Header(version, 0, static_cast<uint32_t>(frames.size() + padding)), frames,
                Zeros(padding)});
}

inline bool Contains(const Bytes& haystack, std::string_view needle) {
    const Bytes bytes = S(needle);  // compared as unsigned bytes
    return std::search(haystack.begin(), haystack.end(), bytes.begin(), bytes.end()) !=
           haystack.end();
}

// Installs a fault hook of the file layer for one scope.
class ScopedFaultHook {
  public:
    explicit ScopedFaultHook(disk::faults::Hook hook) { disk::faults::SetHook(hook); }
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
    ~ScopedFaultHook() { disk::faults::SetHook(nullptr); }
};

}  // namespace testfiles
