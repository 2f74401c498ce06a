#include "id3/genres.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "id3/bytes.h"

namespace id3 {

namespace {

// One literal, split on first use, as the names are looked up far less often
// than the program starts.
constexpr std::string_view kGenreText =
    "Blues#Classic Rock#Country#Dance#Disco#Funk#Grunge#Hip-Hop#Jazz#Metal#New Age#Oldies#"
    "Other#Pop#R&B#Rap#Reggae#Rock#Techno#Industrial#Alternative#Ska#Death Metal#Pranks#"
    "Soundtrack#Euro-Techno#Ambient#Trip-Hop#Vocal#Jazz+Funk#Fusion#Trance#Classical#"
    "Instrumental#Acid#House#Game#Sound Clip#Gospel#Noise#Alt. Rock#Bass#Soul#Punk#Space#"
    "Meditative#Instrumental Pop#Instrumental Rock#Ethnic#Gothic#Darkwave#Techno-Industrial#"
    "Electronic#Pop-Folk#Eurodance#Dream#Southern Rock#Comedy#Cult#Gangsta#Top 40#"
    "Christian Rap#Pop/Funk#Jungle#Native American#Cabaret#New Wave#Psychadelic#Rave#"
    "Showtunes#Trailer#Lo-Fi#Tribal#Acid Punk#Acid Jazz#Polka#Retro#Musical#Rock & Roll#"
    "Hard Rock#Folk#Folk-Rock#National Folk#Swing#Fast Fusion#Bebob#Latin#Revival#Celtic#"
    "Bluegrass#Avantgarde#Gothic Rock#Progressive Rock#Psychedelic Rock#Symphonic Rock#"
    "Slow Rock#Big Band#Chorus#Easy Listening#Acoustic#Humour#Speech#Chanson#Opera#"
    "Chamber Music#Sonata#Symphony#Booty Bass#Primus#Porn Groove#Satire#Slow Jam#Club#Tango#"
    "Samba#Folklore#Ballad#Power Ballad#Rhythmic Soul#Freestyle#Duet#Punk Rock#Drum Solo#"
    "A capella#Euro-House#Dance Hall#Goa#Drum & Bass#Club-House#Hardcore#Terror#Indie#"
    "BritPop#Negerpunk#Polsk Punk#Beat#Christian Gangsta#Heavy Metal#Black Metal#Crossover#"
    "Contemporary C#Christian Rock#Merengue#Salsa#Thrash Metal#Anime#JPop#SynthPop";

using GenreList = std::array<std::string_view, kGenreCount>;

const GenreList& Genres() {
    static const GenreList list = [] {
        GenreList names{};
        size_t start = 0;
        for (auto& name : names) {
            const size_t end = kGenreText.find('#', start);
            name = kGenreText.substr(start, end - start);
            start = end + 1;
        }
        return names;
    }();
    return list;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// True when `text` is a whole number, optionally with blanks around it.
bool ReadNumber(std::string_view text, long long& value) {
    text = TrimSpaces(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err == std::errc::result_out_of_range && end == text.data() + text.size()) {
        value = -1;  // a number, but no index
        return true;
    }
    return err == std::errc{} && end == text.data() + text.size();
}

// The list index that `text` states when it is only digits and names a
// genre of the list, else kNoGenre.
int ListedNumber(std::string_view text) {
    if (text.empty()) return kNoGenre;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kNoGenre;
        value = std::min(value * 10 + (c - '0'), kGenreCount);  // stops growing past the list
    }
    return value < kGenreCount ? value : kNoGenre;
}

}  // namespace

std::string GenreName(int index) {
    if (index < 0 || index >= kGenreCount) return {};
    return std::string(Genres()[index]);
}

int GenreIndex(std::string_view name) {
    const std::string wanted = AsciiLower(TrimSpaces(name));
    if (wanted.empty()) return kNoGenre;
    const GenreList& names = Genres();
    for (int i = 0; i < kGenreCount; ++i)
        if (AsciiLower(names[i]) == wanted) return i;
    return kNoGenre;
}

std::string DecodeGenre(std::string_view text) {
    // "((" opens a custom genre that begins with "(" (ID3v2.3 section 4.2.1).
    if (text.substr(0, 2) == "((") return std::string(text.substr(1));
    // ID3v2.4 stores a genre of the list as its number alone, and Remix and
    // Cover as "RX" and "CR" (ID3v2.4 frames section 4.2.3); many ID3v2.3
    // writers did the same.
    if (const int index = ListedNumber(text); index != kNoGenre) return GenreName(index);
    if (text == "RX") return "Remix";
    if (text == "CR") return "Cover";
    const size_t open = text.find('(');
    const size_t close = text.find(')');
    // A ")" before the first "(" is no reference: the text stays as it is.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::string(text);
    const std::string_view inner = text.substr(open + 1, close - open - 1);
    long long number;
    if (ReadNumber(inner, number))
        return number >= 0 && number < kGenreCount ? GenreName(static_cast<int>(number)) : "";
    if (inner == "RX") return "Remix";
    if (inner == "CR") return "Cover";
    return std::string(text);
}

int ListedGenre(std::string_view text) {
    const int index = GenreIndex(text);
    if (index != kNoGenre) return index;
    // What a reader makes of the text: the escape "((" leaves a text that
    // begins with "(", which names no genre of the list.
    return GenreIndex(DecodeGenre(TrimSpaces(text)));
}

std::string EncodeGenre(std::string_view text) {
    // Built front to back: "(" + a string inserts in front of the string,
    // which GCC 12 with Debian's hardening flags at -O3 takes for an
    // overlapping copy of 2^63 bytes (-Wrestrict).
    std::string out;
    const int index = ListedGenre(text);
    if (index != kNoGenre) {
        out.append("(").append(std::to_string(index)).append(")").append(GenreName(index));
        return out;
    }
    // Read as it stands, a leading "(" would open a reference.
    if (text.substr(0, 1) == "(") out.append("(");
    return out.append(text);
}

}  // namespace id3
