#pragma once

// The order in which the walk lists the names of one folder: the order a
// Linux file manager shows them in. The file system's own listing order is
// its hash order, which no user recognises.

#include <string_view>

namespace filelist {

// True when `a` comes before `b`: letter case ignored, runs of digits
// compared by their value ("Track 2" before "Track 10"). Names that are
// equal that way ("a.mp3", "A.mp3") are ordered by their bytes, so no two
// different names tie. Names need not be UTF-8: a byte that begins no
// character sorts after every character.
bool NameBefore(std::string_view a, std::string_view b);

}  // namespace filelist
