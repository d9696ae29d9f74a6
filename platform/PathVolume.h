// Paths, existence tests and volumes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

bool IsPathDelimiter(char16_t c);  // '/' on POSIX
char16_t PathDelimiter();          // the one appended to folders
bool IsAbsolutePath(std::u16string_view path);
// Throws tw::EInOutError when the current folder cannot be found.
std::u16string CurrentDirectory();

// Made absolute against the current folder; ".", ".." and repeated
// delimiters folded lexically (links are not resolved), wildcards kept, a
// final delimiter kept. FullPathNameIn does the same against Base, without
// asking the disk.
std::u16string FullPathName(std::u16string_view path);
std::u16string FullPathNameIn(std::u16string_view path, std::u16string_view base);

// Existence tests follow links. FileExists is true for anything that exists
// and is not a directory.
bool FileExists(const std::u16string& path);
bool DirectoryExists(const std::u16string& path);

// The root of the volume that holds an absolute path (its mount point).
std::u16string VolumeRoot(const std::u16string& absolutePath);
// Total size in bytes of the volume at that root; -1 when it cannot be told.
int64_t VolumeSize(const std::u16string& root);

}  // namespace plat
