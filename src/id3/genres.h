#pragma once

// The ID3v1 genre list (indices 0-147) and the genre texts of ID3v2 TCON
// frames: references ("(17)Rock", "(RX)", "(CR)"), numbers alone ("17",
// "RX", "CR") and the "((" escape.

#include <string>
#include <string_view>

namespace id3 {

constexpr int kGenreCount = 148;
// Index that stands for "no genre" in an ID3v1 block.
constexpr int kNoGenre = 255;

// The name at `index`, or the empty text outside 0-147.
std::string GenreName(int index);
// The index of `name` (blanks around it and letter case ignored), or 255.
int GenreIndex(std::string_view name);
// The list index of a genre to be written: its name (as GenreIndex), or,
// blanks around it ignored, a text that DecodeGenre reads as a name of the
// list ("17", "(17)", "(17)Rock"); else 255. The ID3v1 and ID3v2 writers
// both go by it, so the two tags agree on the genre.
int ListedGenre(std::string_view text);
// The record's genre for a TCON text: the name of a genre of the list that
// it refers to ("(17)", "(17)Rock", "17"; "RX", "CR" and their references:
// Remix, Cover); a text that opens with "((" without its first "("; any
// other text as it stands.
std::string DecodeGenre(std::string_view text);
// The TCON text for the record's genre: "(n)Name" for a genre of the list
// (ListedGenre), "(" + the text for another text that begins with "(", else
// the text.
std::string EncodeGenre(std::string_view text);

}  // namespace id3
